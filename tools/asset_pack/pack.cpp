#include "asset_pack/pack.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <system_error>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "common/base64.h"

namespace talvex::asset_pack {

namespace fs = std::filesystem;
namespace ph = context::perfect_hash;

namespace {

// Keys per bucket on average; a few keys per displacement pair keeps the
// index small and the search short.
constexpr std::size_t kBucketLoad = 5;
constexpr int kMaxAttempts = 1000;

std::uint64_t next_seed(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  return ph::mix(state);
}

bool try_displace(const std::vector<ph::Hashes>& hashes, std::size_t bucket_count,
                  PerfectHash& out) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> by_size(bucket_count);
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> owner(n, kFree);
  std::vector<std::uint64_t> tried(n, 0);  // generation stamps for one trial
  std::uint64_t generation = 0;
  out.displacements.assign(bucket_count, {});

  for (std::size_t b : by_size) {
    const std::vector<std::size_t>& members = buckets[b];
    if (members.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        const context::Displacement d{d1, d2};
        bool fits = true;
        for (std::size_t k : members) {
          const std::size_t slot = ph::slot_index(hashes[k], d, n);
          if (owner[slot] != kFree || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
        }
        if (!fits) continue;
        for (std::size_t k : members) owner[ph::slot_index(hashes[k], d, n)] = k;
        out.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.order = std::move(owner);
  return true;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Status walk(const fs::path& dir, const std::string& prefix, Pack& pack) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const fs::directory_entry& e : entries) {
    const std::string path = prefix + "/" + e.path().filename().string();
    if (e.is_directory(ec)) {
      TALVEX_TRY(walk(e.path(), path, pack));
    } else if (e.is_regular_file(ec)) {
      Result<std::string> bytes = read_file(e.path());
      TALVEX_TRY(bytes);
      Result<std::string> compressed = compress(*bytes);
      if (!compressed) return fail(compressed.error() + ": " + path);
      if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
        pack.script_hashes.push_back(sha256_hash_source(*bytes));
      }
      pack.files.push_back({path, std::move(compressed).value()});
    }
  }
  return {};
}

// A C++ string literal; octal escapes cannot run into following digits.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// Writes only when the content differs, so an unchanged front end does not
// recompile the table.
Status write_if_changed(const fs::path& path, const std::string& content) {
  if (Result<std::string> old = read_file(path); old && *old == content) return {};
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    return fail("duplicate key in perfect-hash input");
  }
  PerfectHash out;
  if (keys.empty()) return out;
  const std::size_t bucket_count = (keys.size() + kBucketLoad - 1) / kBucketLoad;
  std::uint64_t state = 0x243f6a8885a308d3ULL;
  std::vector<ph::Hashes> hashes(keys.size());
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    out.key = next_seed(state);
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = ph::hash(keys[i], out.key);
    if (try_displace(hashes, bucket_count, out)) return out;
  }
  return fail("no perfect hash found");
}

Result<std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound is 0 only on overflow or for tiny inputs
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" +
         base64::encode(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
}

Result<Pack> pack_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("not a folder: " + folder.string());
  Pack pack;
  TALVEX_TRY(walk(folder, "", pack));
  std::vector<std::string> paths;
  paths.reserve(pack.files.size());
  for (const PackedFile& f : pack.files) paths.push_back(f.path);
  Result<PerfectHash> index = build_perfect_hash(paths);
  TALVEX_TRY(index);
  pack.index = std::move(index).value();
  return pack;
}

Status write_pack(const Pack& pack, const fs::path& out_dir, std::string_view name) {
  if (!is_identifier(name)) return fail("not an identifier: " + std::string(name));
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail("cannot create " + out_dir.string() + ": " + ec.message());
  const fs::path bin_path = fs::absolute(out_dir / (std::string(name) + ".bin"));
  if (bin_path.string().find_first_of("\"\\\n") != std::string::npos) {
    return fail("output folder name not usable in an assembler string: " + out_dir.string());
  }
  const std::string blob_symbol = "talvex_" + std::string(name) + "_blob";

  std::string blob;
  std::ostringstream slots;
  for (std::size_t file_index : pack.index.order) {
    const PackedFile& f = pack.files[file_index];
    slots << "    {" << literal(f.path) << ", " << blob_symbol << " + " << blob.size() << ", "
          << f.compressed.size() << "},\n";
    blob += f.compressed;
  }

  std::ostringstream cpp;
  cpp << "// Generated by asset_pack; do not edit.\n"
         "#include <span>\n#include <string_view>\n\n#include \"context/asset_table.h\"\n\n"
         "// The compressed streams stay out of the C++ source: the assembler\n"
         "// includes the file as it is.\n"
         "__asm__(\n"
         "    \".section .rodata."
      << blob_symbol
      << ",\\\"a\\\"\\n\"\n"
         "    \".p2align 4\\n\"\n"
         "    \".globl "
      << blob_symbol << "\\n\"\n    \".hidden " << blob_symbol << "\\n\"\n    \".type "
      << blob_symbol << ", %object\\n\"\n    \"" << blob_symbol
      << ":\\n\"\n"
         "    \".incbin \\\""
      << bin_path.string()
      << "\\\"\\n\"\n"
         "    \".byte 0\\n\"\n"
         "    \".size "
      << blob_symbol << ", .-" << blob_symbol
      << "\\n\"\n"
         "    \".previous\\n\");\n\n"
         "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char "
      // A known bound keeps the slot pointers constant expressions, so the
      // table is initialised statically.
      << blob_symbol << "[" << blob.size() + 1 << "];\n\nnamespace {\n\n"
      // The digest makes any change of the blob a change of this source, so
      // no compiler cache can hand back an object with stale bytes.
      << "[[maybe_unused]] constexpr char kBlobDigest[] = \"sha256:" << sha256_hex(blob)
      << "\";\n\n";
  const bool empty = pack.files.empty();
  if (!empty) {
    cpp << "constexpr talvex::context::AssetSlot kSlots[] = {\n" << slots.str() << "};\n\n";
    cpp << "constexpr talvex::context::Displacement kDisplacements[] = {\n";
    for (const context::Displacement& d : pack.index.displacements) {
      cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    }
    cpp << "};\n\n";
  }
  if (!pack.script_hashes.empty()) {
    cpp << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : pack.script_hashes) cpp << "    " << literal(h) << ",\n";
    cpp << "};\n\n";
  }
  cpp << "}  // namespace\n\nnamespace talvex::context::generated {\n\n"
      << "const AssetTable& " << name << "() {\n"
      << "  static const AssetTable table{\n"
      << "      {" << pack.index.key << "ULL, "
      << (empty ? "{}, {}" : "kDisplacements, kSlots") << "},\n"
      << "      " << (pack.script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
      << "      {0, {}, {}},  // no page carries hashes of its own\n"
      << "  };\n  return table;\n}\n\n}  // namespace talvex::context::generated\n";

  TALVEX_TRY(write_if_changed(bin_path, blob));
  TALVEX_TRY(write_if_changed(out_dir / (std::string(name) + ".cpp"), cpp.str()));
  return {};
}

}  // namespace talvex::asset_pack
