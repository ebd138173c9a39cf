#pragma once
// The layout of a whisper model file, walked before the engine reads it. The
// engine trusts every count and length in the file: a truncated or foreign
// file makes it read uninitialised lengths, allocate without bound or abort
// the process. Only files whose every part lies inside them reach it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace talvex::speech {

struct TensorTypeSize {
  std::uint64_t block_bytes = 0;
  std::uint64_t block_values = 0;
};

// What the engine at hand accepts.
struct ModelFileRules {
  // Byte size of a tensor type code; nullopt for a code the engine lacks.
  std::function<std::optional<TensorTypeSize>(std::int32_t)> tensor_type;
  // Whether the engine maps a weight type code (without its quantisation
  // version) to a tensor type.
  std::function<bool(std::int32_t)> weight_type;
  // Frequency bins of the engine's spectrum, which the mel filters must match.
  std::int32_t fft_bins = 201;
};

struct ModelHeader {
  std::int32_t n_vocab = 0, n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0;
  std::int32_t n_text_ctx = 0, n_text_state = 0, n_text_head = 0, n_text_layer = 0, n_mels = 0, ftype = 0;
};

struct ModelFileLayout {
  ModelHeader header;
  std::uint32_t tokens = 0;
  std::uint32_t tensors = 0;
};

// Sequential bytes of known size.
class ModelBytes {
 public:
  virtual ~ModelBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `n` bytes at the current position; only called within the size.
  virtual bool read(void* out, std::size_t n) = 0;
  virtual bool skip(std::uint64_t n) = 0;
};

// The layout, or why the engine must not be given the file.
Result<ModelFileLayout> check_whisper_model(ModelBytes& bytes, const ModelFileRules& rules);
Result<ModelFileLayout> check_whisper_model(std::string_view bytes, const ModelFileRules& rules);
Result<ModelFileLayout> check_whisper_model_file(const std::filesystem::path& path, const ModelFileRules& rules);

}  // namespace talvex::speech
