#pragma once
// Zip archives made in memory with libzip's writer, for the install tests.

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex::extensions::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  std::int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;
  bool folder = false;  // added as a folder entry ("name/")
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error(zip_error_strerror(&error));
  zip_source_keep(buffer);
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (e.folder) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip keeps the data until zip_close, so the source points at it.
      zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    if (!e.folder && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.method, 0) != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
    if (e.encrypted &&
        zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));

  std::string bytes;
  zip_stat_t stat;
  if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &stat) != 0) throw std::runtime_error("zip source");
  bytes.resize(stat.size);
  if (zip_source_read(buffer, bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
    throw std::runtime_error("zip source read");
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// Rewrites a little-endian 32-bit field of the first local header and of the
// first central-directory record (offsets from each record's signature).
inline void patch_u32(std::string& zip, std::size_t local_offset, std::size_t central_offset, std::uint32_t value) {
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const std::size_t local = zip.find("PK\x03\x04");
  const std::size_t central = zip.find("PK\x01\x02");
  if (local == std::string::npos || central == std::string::npos) throw std::runtime_error("not a zip");
  put(local + local_offset);
  put(central + central_offset);
}

}  // namespace talvex::extensions::testing
