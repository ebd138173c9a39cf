#pragma once
// Declarations of the generated context unit.

#include <cstdint>
#include <span>
#include <string>

#include "context/application_context.h"
#include "context/permissions.h"

namespace talvex::context::generated {

struct RawPackage {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

ApplicationConfiguration configuration();
RawPackage package();
std::span<const std::uint8_t> default_window_icon();

}  // namespace talvex::context::generated
