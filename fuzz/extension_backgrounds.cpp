// `contributes.backgrounds` of an extension's package.json. Properties:
// every contributed image lies inside the extension folder and exists, has
// an image extension, and no two share a file name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "extensions/backgrounds.h"
#include "fuzz/check.h"
#include "fuzz/scratch.h"

namespace fs = std::filesystem;
namespace e = talvex::extensions;

namespace {

// An extension with images inside, one beside it and one above it.
const fs::path& extension_dir() {
  static const talvex::fuzz::Scratch scratch("backgrounds");
  static const fs::path dir = [] {
    const fs::path& base = scratch.path;
    const fs::path ext = base / "exts" / "ext";
    for (const char* file : {"backgrounds/a.png", "backgrounds/b.JPG", "art/c.webp", "top.gif", "x.txt"}) {
      fs::create_directories((ext / file).parent_path());
      std::ofstream(ext / file) << file;
    }
    fs::create_directories(base / "exts" / "shared");
    std::ofstream(base / "exts" / "shared" / "outside.png") << "outside";
    std::ofstream(base / "exts" / "above.png") << "above";
    return ext;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& ext = extension_dir();
  std::ofstream(ext / "package.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const fs::path inside = fs::canonical(ext);
  std::set<std::string> names;
  for (const auto& b : e::read_contributed_backgrounds(ext)) {
    std::error_code ec;
    const fs::path real = fs::canonical(b.path, ec);
    TALVEX_FUZZ_CHECK(!ec, b.path.string());
    const auto rel = real.lexically_relative(inside);
    TALVEX_FUZZ_CHECK(!rel.empty() && *rel.begin() != "..", b.path.string());
    TALVEX_FUZZ_CHECK(e::mime_type_for_image(b.path) != "application/octet-stream", b.path.string());
    TALVEX_FUZZ_CHECK(names.insert(b.file_name).second, "twice: " + b.file_name);
  }
  return 0;
}
