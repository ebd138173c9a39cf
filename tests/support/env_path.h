#pragma once
// Paths ctest hands a test in its environment (a program the build made, a
// folder of the checkout). They stay out of the compiled code, so a test
// object is the same in every checkout and the compiler cache serves a clone
// elsewhere.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvex::testing {

inline std::string env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "%s is not set: run the test through ctest\n", name);
    std::abort();
  }
  return value;
}

}  // namespace talvex::testing
