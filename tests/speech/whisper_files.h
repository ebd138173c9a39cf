#pragma once
// Whisper model files made to order, the shared third-party test files
// (the engine's test model, a speech sample), and a reader for the sample.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace talvex::speech::test {

inline void put_i32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

// A small model in the engine's layout: header, mel filters, vocabulary,
// tensors. Every part can be bent for a test.
struct SyntheticModel {
  struct Tensor {
    std::vector<std::int32_t> dims;
    std::string name;
    std::int32_t type = 0;  // f32
    std::optional<std::uint64_t> data_bytes;  // default: what the dims need as f32
  };
  std::uint32_t magic = 0x67676d6c;
  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
  // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype.
  std::array<std::int32_t, 11> header{51864, 1500, 384, 6, 4, 448, 384, 6, 4, 2, 1};
  std::optional<std::int32_t> mel_rows;  // default: n_mels
  std::int32_t mel_bins = 201;
  std::vector<std::string> tokens{"!", "hello", ""};
  std::optional<std::int32_t> token_count;  // default: tokens.size()
  std::vector<Tensor> tensors;

  std::string bytes() const {
    std::string out;
    put_i32(out, static_cast<std::int32_t>(magic));
    for (auto v : header) put_i32(out, v);
    const std::int32_t rows = mel_rows.value_or(header[9]);
    put_i32(out, rows);
    put_i32(out, mel_bins);
    out.append(static_cast<std::size_t>(rows > 0 && mel_bins > 0 ? rows * mel_bins * 4 : 0), '\0');
    put_i32(out, token_count.value_or(static_cast<std::int32_t>(tokens.size())));
    for (const auto& t : tokens) {
      put_i32(out, static_cast<std::int32_t>(t.size()));
      out += t;
    }
    for (const auto& t : tensors) {
      put_i32(out, static_cast<std::int32_t>(t.dims.size()));
      put_i32(out, static_cast<std::int32_t>(t.name.size()));
      put_i32(out, t.type);
      std::uint64_t elements = 1;
      for (auto d : t.dims) {
        put_i32(out, d);
        elements *= static_cast<std::uint64_t>(d);
      }
      out += t.name;
      out.append(static_cast<std::size_t>(t.data_bytes.value_or(elements * 4)), '\0');
    }
    return out;
  }
};

// A model file the engine loads whose weights make it hear `words` (each
// one vocabulary entry, such as " hello"; at most 15) in any sound of a
// second or more. Every layer but the decoder's last norm is zero, so the
// decoder's output at a position is its token's and the position's
// embeddings, laid so that each points at the next word, then at the end.
inline std::string hearing_model(const std::vector<std::string>& words) {
  constexpr std::int32_t kState = 16, kVocab = 51864, kAudioCtx = 1500, kTextCtx = 448, kMels = 80;
  constexpr std::int32_t kEnd = 50256;  // the end of text in an English model
  constexpr float kScale = 10;
  SyntheticModel head;
  head.header = {kVocab, kAudioCtx, kState, 1, 1, kTextCtx, kState, 1, 1, kMels, 0};
  // " " first: the engine keeps it from opening a text.
  head.tokens = {" "};
  head.tokens.insert(head.tokens.end(), words.begin(), words.end());
  std::string out = head.bytes();
  const auto tensor = [&](std::vector<std::int32_t> dims, const std::string& name,
                          const std::vector<std::pair<std::size_t, float>>& set = {}) {
    put_i32(out, static_cast<std::int32_t>(dims.size()));
    put_i32(out, static_cast<std::int32_t>(name.size()));
    put_i32(out, 0);
    std::size_t count = 1;
    for (auto d : dims) {
      put_i32(out, d);
      count *= static_cast<std::size_t>(d);
    }
    out += name;
    std::vector<float> values(count, 0.0f);
    for (const auto& [at, v] : set) values[at] = v;
    out.append(reinterpret_cast<const char*>(values.data()), count * sizeof(float));
  };
  const auto block = [&](const std::string& prefix, bool cross) {
    tensor({kState}, prefix + "mlp_ln.weight"), tensor({kState}, prefix + "mlp_ln.bias");
    tensor({kState, 4 * kState}, prefix + "mlp.0.weight"), tensor({4 * kState}, prefix + "mlp.0.bias");
    tensor({4 * kState, kState}, prefix + "mlp.2.weight"), tensor({kState}, prefix + "mlp.2.bias");
    for (std::string a : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
      tensor({kState}, prefix + a + "_ln.weight"), tensor({kState}, prefix + a + "_ln.bias");
      tensor({kState, kState}, prefix + a + ".query.weight"), tensor({kState}, prefix + a + ".query.bias");
      tensor({kState, kState}, prefix + a + ".key.weight");
      tensor({kState, kState}, prefix + a + ".value.weight"), tensor({kState}, prefix + a + ".value.bias");
      tensor({kState, kState}, prefix + a + ".out.weight"), tensor({kState}, prefix + a + ".out.bias");
    }
  };
  tensor({kState, kAudioCtx}, "encoder.positional_embedding");
  tensor({3, kMels, kState}, "encoder.conv1.weight"), tensor({1, kState}, "encoder.conv1.bias");
  tensor({3, kState, kState}, "encoder.conv2.weight"), tensor({1, kState}, "encoder.conv2.bias");
  tensor({kState}, "encoder.ln_post.weight"), tensor({kState}, "encoder.ln_post.bias");
  block("encoder.blocks.0.", false);
  // Word i (token i + 1) has direction i, the end direction words.size().
  // Position p holds the token read there (start of text at 0, which has
  // no embedding); its output must point at the token after it.
  std::vector<std::pair<std::size_t, float>> positions, tokens;
  const std::size_t n = words.size();
  for (std::size_t p = 0; p <= n; ++p) {
    positions.emplace_back(p * kState + p, kScale);
    if (p > 0) positions.emplace_back(p * kState + (p - 1), -kScale);
  }
  for (std::size_t i = 0; i < n; ++i) tokens.emplace_back((i + 1) * kState + i, kScale);
  tokens.emplace_back(static_cast<std::size_t>(kEnd) * kState + n, kScale);
  tensor({kState, kTextCtx}, "decoder.positional_embedding", positions);
  tensor({kState, kVocab}, "decoder.token_embedding.weight", tokens);
  std::vector<std::pair<std::size_t, float>> ones;
  for (std::size_t i = 0; i < kState; ++i) ones.emplace_back(i, 1.0f);
  tensor({kState}, "decoder.ln.weight", ones), tensor({kState}, "decoder.ln.bias");
  block("decoder.blocks.0.", true);
  return out;
}

// The shared third-party folder when it holds the test files, else nullopt.
inline std::optional<std::filesystem::path> third_party_dir() {
  const char* dir = std::getenv("TALVEX_THIRD_PARTY_DIR");
  if (!dir || !*dir) return std::nullopt;
  const std::filesystem::path path(dir);
  std::error_code ec;
  if (!std::filesystem::exists(path / "for-tests-ggml-tiny.en.bin", ec) || !std::filesystem::exists(path / "jfk.wav", ec)) {
    return std::nullopt;
  }
  return path;
}

inline std::string third_party_missing() {
  const char* dir = std::getenv("TALVEX_THIRD_PARTY_DIR");
  return std::string("the shared test files (for-tests-ggml-tiny.en.bin, jfk.wav) are not in ") +
         (dir && *dir ? dir : "(TALVEX_THIRD_PARTY_DIR unset)") +
         "; put the shared third_party folder beside the checkout or configure with -DTALVEX_THIRD_PARTY_DIR=...";
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of a 16-bit PCM mono WAV file as floats in -1..1; empty when
// the file is not one.
inline std::vector<float> read_wav_mono16(const std::filesystem::path& path, std::uint32_t* rate = nullptr) {
  const std::string bytes = read_bytes(path);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
  bool pcm16_mono = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) return {};
    if (id == "fmt " && size >= 16) {
      pcm16_mono = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      if (rate) *rate = u32(body + 4);
    } else if (id == "data" && pcm16_mono) {
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * i))) / 32768.0f;
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  return {};
}

// Why a journey that speaks into the private sound server's microphone
// cannot run here, or nothing; `speech` then names the shared speech sample.
inline std::optional<std::string> spoken_journey_unmet(std::filesystem::path& speech) {
  const char* pulse = std::getenv("TALVEX_PULSE_TEST");
  if (!pulse || std::string(pulse) != "1") return "no private sound server: run through scripts/pulse-test.sh";
  const char* shared = std::getenv("TALVEX_THIRD_PARTY_DIR");
  if (!shared || !std::filesystem::exists(std::filesystem::path(shared) / "for-tests-ggml-tiny.en.bin")) {
    return "the shared test model is not there (TALVEX_THIRD_PARTY_DIR)";
  }
  speech = std::filesystem::path(shared) / "jfk.wav";
  return std::nullopt;
}

// The first `seconds` of a speech file as a 16-bit PCM mono WAV file of its
// own at `out` (one short utterance of the sample).
inline std::filesystem::path first_seconds_of(const std::filesystem::path& speech, double seconds,
                                              const std::filesystem::path& out) {
  std::uint32_t rate = 16000;
  auto samples = read_wav_mono16(speech, &rate);
  samples.resize(std::min<std::size_t>(samples.size(), static_cast<std::size_t>(rate * seconds)));
  std::ofstream file(out, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  file.write("RIFF", 4), u32(36 + bytes), file.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
      u32(rate * 2), u16(2), u16(16), file.write("data", 4), u32(bytes);
  for (float v : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
  return out;
}

}  // namespace talvex::speech::test
