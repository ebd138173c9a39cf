#pragma once
// What a fuzz target uses to state its properties. A broken property prints
// what was expected and aborts, so libFuzzer keeps the input as a crash and
// the corpus replay fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace talvex::fuzz {

[[noreturn]] inline void property_failed(const char* file, int line, const char* expr, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, expr);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Printable form of bytes for a failure message: escapes for everything
// outside printable ASCII, cut after `limit` bytes.
inline std::string shown(std::string_view bytes, std::size_t limit = 200) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (bytes.size() > limit) out += "...";
  return out + "\"";
}

}  // namespace talvex::fuzz

// CHECK(condition) or CHECK(condition, detail): detail is any std::string
// expression, evaluated only when the property is broken.
#define TALVEX_FUZZ_CHECK(cond, ...)                                                         \
  do {                                                                                       \
    if (!(cond)) ::talvex::fuzz::property_failed(__FILE__, __LINE__, #cond, std::string(__VA_ARGS__)); \
  } while (0)
