// Extension archives as the marketplace receives them (the page sends the
// zip as base64). Properties: an install either fails with a message and
// leaves the installed version exactly as it was, or succeeds; either way
// nothing is written outside the install folder and no staging is left.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/base64.h"
#include "extensions/marketplace.h"
#include "fuzz/check.h"
#include "fuzz/scratch.h"

namespace fs = std::filesystem;
namespace e = talvex::extensions;

namespace {

const fs::path& data_dir() {
  static const talvex::fuzz::Scratch scratch("archive");
  return scratch.path;
}

// Every entry below `folder`, relative to it.
std::string listing(const fs::path& folder) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out += fs::relative(it->path(), folder).string() + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = data_dir();
  const fs::path install = dir / "extensions" / "acme" / "notes";
  fs::remove_all(dir / "extensions");
  fs::create_directories(install);
  std::ofstream(install / "keep.txt") << "installed before";

  const e::ArchiveLimits limits{.max_entries = 64, .max_entry_bytes = 1 << 16, .max_total_bytes = 1 << 18};
  const auto zip = talvex::base64::encode(std::string(reinterpret_cast<const char*>(data), size));
  const auto outcome = e::install_extension_from_zip([&] { return talvex::Result<fs::path>(dir); }, "acme/notes",
                                                     zip, limits);
  if (!outcome.ok()) {
    TALVEX_FUZZ_CHECK(!outcome.error().empty());
    TALVEX_FUZZ_CHECK(listing(install) == "keep.txt\n", outcome.error() + " left " + listing(install));
  }
  // Only the install folder and its parents, and an empty staging folder.
  TALVEX_FUZZ_CHECK(listing(dir / ".extensions-staging").empty(), listing(dir / ".extensions-staging"));
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    TALVEX_FUZZ_CHECK(name == "extensions" || name == ".extensions-staging", name);
  }
  TALVEX_FUZZ_CHECK(listing(dir / "extensions").starts_with("acme\nacme/notes\n"), listing(dir / "extensions"));
  for (const auto& entry : fs::recursive_directory_iterator(dir / "extensions")) {
    TALVEX_FUZZ_CHECK(!entry.is_symlink(), entry.path().string());
    const std::string rel = fs::relative(entry.path(), dir / "extensions").string();
    TALVEX_FUZZ_CHECK(rel == "acme" || rel.starts_with("acme/notes"), rel);
  }
  return 0;
}
