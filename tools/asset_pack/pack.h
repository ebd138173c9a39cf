#pragma once
// Packs a front-end folder into an asset table: every file brotli-compressed,
// a perfect-hash index over the asset paths, and the script hashes. Used by
// the build-time tool and by the tests that check its output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/asset_table.h"

namespace talvex::asset_pack {

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<context::Displacement> displacements;
  // order[slot] is the index of the input key stored in that slot.
  std::vector<std::size_t> order;
};

// Keys must be distinct. Deterministic: the same keys give the same index.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// One complete brotli stream, quality 11, 22-bit window.
Result<std::string> compress(std::string_view bytes);

// "'sha256-<standard base64 of the digest>'".
std::string sha256_hash_source(std::string_view bytes);

struct PackedFile {
  std::string path;        // "/" + path relative to the folder
  std::string compressed;
};

struct Pack {
  std::vector<PackedFile> files;        // in walk order
  std::vector<std::string> script_hashes;
  PerfectHash index;                    // over files[*].path
};

// Walks `folder` depth first, entries sorted by name.
Result<Pack> pack_folder(const std::filesystem::path& folder);

// Writes <name>.bin (the streams in table order) and <name>.cpp (the table,
// defining talvex::context::generated::<name>()) into out_dir.
Status write_pack(const Pack& pack, const std::filesystem::path& out_dir, std::string_view name);

}  // namespace talvex::asset_pack
