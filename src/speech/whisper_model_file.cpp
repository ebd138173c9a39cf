#include "speech/whisper_model_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>

namespace talvex::speech {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
// Far above every published model, low enough that the engine's size
// arithmetic (counts of tensors, 4 x state) cannot overflow a 32-bit int.
constexpr std::int32_t kMaxDimension = 1 << 20;

class Walk {
 public:
  explicit Walk(ModelBytes& bytes) : bytes_(bytes), size_(bytes.size()) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return size_ - position_; }

  Status need(std::uint64_t n, std::string_view what) const {
    if (n <= remaining()) return {};
    return fail(fmt::format("truncated model file: {} needs {} bytes at offset {}, the file has {}", what, n,
                            position_, size_));
  }
  Status read(void* out, std::size_t n, std::string_view what) {
    TALVEX_TRY(need(n, what));
    if (!bytes_.read(out, n)) return fail(fmt::format("cannot read the model file at offset {}", position_));
    position_ += n;
    return {};
  }
  Status skip(std::uint64_t n, std::string_view what) {
    TALVEX_TRY(need(n, what));
    if (!bytes_.skip(n)) return fail(fmt::format("cannot read the model file at offset {}", position_));
    position_ += n;
    return {};
  }
  // Little-endian, as the engine reads it on the machines we build for.
  template <typename T>
  Result<T> number(std::string_view what) {
    static_assert(sizeof(T) == 4);
    std::array<unsigned char, sizeof(T)> raw{};
    TALVEX_TRY(read(raw.data(), raw.size(), what));
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) v |= static_cast<std::uint32_t>(raw[i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }

 private:
  ModelBytes& bytes_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

Status check_dimension(const char* name, std::int32_t value) {
  if (value < 1 || value > kMaxDimension) return fail(fmt::format("invalid model header: {} is {}", name, value));
  return {};
}

Status check_header(const ModelHeader& h, const ModelFileRules& rules) {
  const std::pair<const char*, std::int32_t> dimensions[] = {
      {"n_vocab", h.n_vocab},           {"n_audio_ctx", h.n_audio_ctx},   {"n_audio_state", h.n_audio_state},
      {"n_audio_head", h.n_audio_head}, {"n_audio_layer", h.n_audio_layer}, {"n_text_ctx", h.n_text_ctx},
      {"n_text_state", h.n_text_state}, {"n_text_head", h.n_text_head},   {"n_text_layer", h.n_text_layer},
      {"n_mels", h.n_mels}};
  for (const auto& [name, value] : dimensions) TALVEX_TRY(check_dimension(name, value));
  // The engine asserts both only in its debug builds and otherwise computes
  // with shapes that do not fit.
  if (h.n_text_state != h.n_audio_state) {
    return fail(fmt::format("invalid model header: n_text_state {} differs from n_audio_state {}", h.n_text_state,
                            h.n_audio_state));
  }
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
    return fail("invalid model header: a state size is not a multiple of its head count");
  }
  // An unknown weight type aborts the engine instead of failing the load.
  if (h.ftype < 0 || !rules.weight_type(h.ftype % 1000)) {
    return fail(fmt::format("invalid model header: unknown weight type {}", h.ftype));
  }
  return {};
}

Result<ModelHeader> read_header(Walk& walk) {
  ModelHeader h;
  std::int32_t* fields[] = {&h.n_vocab,      &h.n_audio_ctx,  &h.n_audio_state, &h.n_audio_head,
                            &h.n_audio_layer, &h.n_text_ctx,   &h.n_text_state,  &h.n_text_head,
                            &h.n_text_layer,  &h.n_mels,       &h.ftype};
  for (auto* field : fields) {
    TALVEX_TRY_ASSIGN(auto v, walk.number<std::int32_t>("the header"));
    *field = v;
  }
  return h;
}

Status check_mel_filters(Walk& walk, const ModelHeader& h, const ModelFileRules& rules) {
  TALVEX_TRY_ASSIGN(auto n_mel, walk.number<std::int32_t>("the mel filters"));
  TALVEX_TRY_ASSIGN(auto n_fft, walk.number<std::int32_t>("the mel filters"));
  // The engine multiplies the filters with its own spectrum of fixed size.
  if (n_mel != h.n_mels || n_fft != rules.fft_bins) {
    return fail(fmt::format("invalid mel filters: {} x {}, expected {} x {}", n_mel, n_fft, h.n_mels, rules.fft_bins));
  }
  return walk.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4, "the mel filters");
}

Result<std::uint32_t> check_vocabulary(Walk& walk) {
  TALVEX_TRY_ASSIGN(auto count, walk.number<std::int32_t>("the vocabulary"));
  if (count < 0) return fail(fmt::format("invalid vocabulary: {} tokens", count));
  for (std::int32_t i = 0; i < count; ++i) {
    TALVEX_TRY_ASSIGN(auto length, walk.number<std::uint32_t>("the vocabulary"));
    TALVEX_TRY(walk.skip(length, "the vocabulary"));
  }
  return static_cast<std::uint32_t>(count);
}

// One tensor: its header, then its data; the engine itself matches names and
// shapes against the model it builds from the header.
Status check_tensor(Walk& walk, std::uint32_t index, const ModelFileRules& rules, std::set<std::string>& names) {
  const auto what = fmt::format("tensor {}", index);
  std::int32_t head[3];
  for (auto& field : head) {
    TALVEX_TRY_ASSIGN(field, walk.number<std::int32_t>(what));
  }
  const auto [n_dims, name_length, type_code] = head;
  if (n_dims < 0 || n_dims > 4) return fail(fmt::format("invalid {}: {} dimensions", what, n_dims));
  if (name_length < 1) return fail(fmt::format("invalid {}: a name of {} bytes", what, name_length));
  const auto type = rules.tensor_type(type_code);
  if (!type || type->block_bytes == 0 || type->block_values == 0) {
    return fail(fmt::format("invalid {}: unknown tensor type {}", what, type_code));
  }
  // The engine counts elements in a signed 32-bit int.
  std::int64_t elements = 1;
  for (std::int32_t d = 0; d < n_dims; ++d) {
    TALVEX_TRY_ASSIGN(auto extent, walk.number<std::int32_t>(what));
    if (extent < 1) return fail(fmt::format("invalid {}: dimension {} is {}", what, d, extent));
    elements *= extent;
    if (elements > std::numeric_limits<std::int32_t>::max()) {
      return fail(fmt::format("invalid {}: more elements than the engine can count", what));
    }
  }
  // Before allocating: the length is the file's word.
  TALVEX_TRY(walk.need(static_cast<std::uint64_t>(name_length), what));
  std::string name(static_cast<std::size_t>(name_length), '\0');
  TALVEX_TRY(walk.read(name.data(), name.size(), what));
  // A name given twice would count as two loaded tensors and leave another unset.
  if (!names.insert(name).second) return fail(fmt::format("invalid {}: '{}' appears twice", what, name));
  const std::uint64_t data = static_cast<std::uint64_t>(elements) * type->block_bytes / type->block_values;
  return walk.skip(data, fmt::format("the data of tensor '{}'", name));
}

class MemoryBytes final : public ModelBytes {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(void* out, std::size_t n) override {
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool skip(std::uint64_t n) override {
    at_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

class FileBytes final : public ModelBytes {
 public:
  FileBytes(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(void* out, std::size_t n) override { return std::fread(out, 1, n, file_) == n; }
  bool skip(std::uint64_t n) override {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return fseeko(file_, static_cast<off_t>(n), SEEK_CUR) == 0;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

}  // namespace

Result<ModelFileLayout> check_whisper_model(ModelBytes& bytes, const ModelFileRules& rules) {
  if (bytes.size() == 0) return fail("the model file is empty");
  Walk walk(bytes);
  std::uint32_t magic = 0;
  if (walk.remaining() >= 4) {
    TALVEX_TRY_ASSIGN(magic, walk.number<std::uint32_t>("the magic number"));
  }
  if (magic != kMagic) return fail("not a whisper model file (bad magic)");
  ModelFileLayout layout;
  TALVEX_TRY_ASSIGN(auto header, read_header(walk));
  TALVEX_TRY(check_header(header, rules));
  layout.header = header;
  TALVEX_TRY(check_mel_filters(walk, layout.header, rules));
  TALVEX_TRY_ASSIGN(layout.tokens, check_vocabulary(walk));
  // Tensors run to the end of the file. None at all is the engine's test
  // model; any fewer than the model needs the engine refuses itself.
  std::set<std::string> names;
  while (walk.remaining() > 0) {
    TALVEX_TRY(check_tensor(walk, layout.tensors, rules, names));
    ++layout.tensors;
  }
  return layout;
}

Result<ModelFileLayout> check_whisper_model(std::string_view bytes, const ModelFileRules& rules) {
  MemoryBytes source(bytes);
  return check_whisper_model(source, rules);
}

Result<ModelFileLayout> check_whisper_model_file(const std::filesystem::path& path, const ModelFileRules& rules) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read the model file: " + ec.message());
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(std::string("cannot open the model file: ") + std::strerror(errno));
  FileBytes source(file, size);
  auto layout = check_whisper_model(source, rules);
  std::fclose(file);
  return layout;
}

}  // namespace talvex::speech
