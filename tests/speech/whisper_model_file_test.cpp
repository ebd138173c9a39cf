#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "speech/whisper_model_file.h"
#include "support/temp_dir.h"
#include "whisper_files.h"

namespace talvex::speech {
namespace {

using test::SyntheticModel;

// f32, f16 and one block type (34 bytes per 32 values); weights f32 or f16.
ModelFileRules rules() {
  return {[](std::int32_t code) -> std::optional<TensorTypeSize> {
            if (code == 0) return TensorTypeSize{4, 1};
            if (code == 1) return TensorTypeSize{2, 1};
            if (code == 8) return TensorTypeSize{34, 32};
            return std::nullopt;
          },
          [](std::int32_t code) { return code == 0 || code == 1; }, 201};
}

SyntheticModel with_tensors() {
  SyntheticModel m;
  m.tensors = {{{8, 2}, "encoder.positional_embedding", 0, std::nullopt},
               {{64}, "decoder.ln.weight", 1, 128},
               {{64, 2}, "decoder.block", 8, 136}};
  return m;
}

std::string refusal(const std::string& bytes) {
  auto r = check_whisper_model(bytes, rules());
  return r.ok() ? "accepted" : r.error();
}

TEST(WhisperModelFile, AcceptsWellFormedFilesAndReportsTheirLayout) {
  const auto bare = check_whisper_model(SyntheticModel{}.bytes(), rules());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->tokens, 3u);
  EXPECT_EQ(bare->tensors, 0u);
  EXPECT_EQ(bare->header.n_vocab, 51864);
  EXPECT_EQ(bare->header.n_mels, 2);

  const auto full = check_whisper_model(with_tensors().bytes(), rules());
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->tensors, 3u);

  // A quantised weight type keeps its version in the thousands.
  SyntheticModel versioned;
  versioned.header[10] = 2001;
  EXPECT_EQ(refusal(versioned.bytes()), "accepted");
}

TEST(WhisperModelFile, EveryTruncationIsRefused) {
  const SyntheticModel model = with_tensors();
  const std::string whole = model.bytes();
  // Cutting at a tensor boundary leaves a shorter model the engine accepts
  // (or, with all gone, its test model); anywhere else the walk must stop.
  std::vector<std::size_t> boundaries;
  for (std::size_t kept = 0; kept < model.tensors.size(); ++kept) {
    SyntheticModel shorter = model;
    shorter.tensors.resize(kept);
    boundaries.push_back(shorter.bytes().size());
  }
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const auto r = check_whisper_model(std::string_view(whole).substr(0, size), rules());
    const bool boundary = std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
    if (boundary) {
      EXPECT_TRUE(r.ok()) << size << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << "a file cut at " << size << " of " << whole.size() << " was accepted";
    if (size == 0) {
      EXPECT_EQ(r.error(), "the model file is empty");
    } else if (size < 4) {
      EXPECT_EQ(r.error(), "not a whisper model file (bad magic)");
    } else {
      EXPECT_EQ(r.error().rfind("truncated model file: ", 0), 0u) << size << ": " << r.error();
    }
  }
  EXPECT_EQ(refusal(whole.substr(0, 20)),
            "truncated model file: the header needs 4 bytes at offset 20, the file has 20");
  EXPECT_EQ(refusal(whole.substr(0, whole.size() - 1)),
            "truncated model file: the data of tensor 'decoder.block' needs 136 bytes at offset " +
                std::to_string(whole.size() - 136) + ", the file has " + std::to_string(whole.size() - 1));
}

TEST(WhisperModelFile, RefusesFilesOfOtherKinds) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string gguf = std::string("GGUF\x03\0\0\0", 8) + std::string(64, '\0');
  for (const std::string& bytes : {std::string("hello, this is a text file\n"), noise, gguf, std::string("lmg")}) {
    EXPECT_EQ(refusal(bytes), "not a whisper model file (bad magic)") << bytes.substr(0, 8);
  }
}

TEST(WhisperModelFile, RefusesFieldsTheEngineWouldTrust) {
  const std::string bare = std::to_string(SyntheticModel{}.bytes().size());
  const std::string past_tensor = std::to_string(SyntheticModel{}.bytes().size() + 12 + 4 + 1 + 4 + 4);
  struct Case {
    const char* what;
    std::function<void(SyntheticModel&)> bend;
    std::string error;
  };
  const Case cases[] = {
      {"negative layer count", [](SyntheticModel& m) { m.header[4] = -1; }, "invalid model header: n_audio_layer is -1"},
      {"zero vocabulary", [](SyntheticModel& m) { m.header[0] = 0; }, "invalid model header: n_vocab is 0"},
      {"huge state", [](SyntheticModel& m) { m.header[2] = m.header[6] = 1 << 24; },
       "invalid model header: n_audio_state is 16777216"},
      {"states differ", [](SyntheticModel& m) { m.header[6] = 512; },
       "invalid model header: n_text_state 512 differs from n_audio_state 384"},
      {"heads do not divide", [](SyntheticModel& m) { m.header[7] = 5; },
       "invalid model header: a state size is not a multiple of its head count"},
      {"unknown weight type", [](SyntheticModel& m) { m.header[10] = 37; }, "invalid model header: unknown weight type 37"},
      {"negative weight type", [](SyntheticModel& m) { m.header[10] = -999; },
       "invalid model header: unknown weight type -999"},
      {"mel rows differ", [](SyntheticModel& m) { m.mel_rows = 3; }, "invalid mel filters: 3 x 201, expected 2 x 201"},
      {"mel bins differ", [](SyntheticModel& m) { m.mel_bins = 4000; }, "invalid mel filters: 2 x 4000, expected 2 x 201"},
      {"negative token count", [](SyntheticModel& m) { m.token_count = -3; }, "invalid vocabulary: -3 tokens"},
      {"more tokens than written", [](SyntheticModel& m) { m.token_count = 4; },
       "truncated model file: the vocabulary needs 4 bytes at offset " + bare + ", the file has " + bare},
      {"five dimensions", [](SyntheticModel& m) { m.tensors = {{{1, 1, 1, 1, 1}, "t", 0, 4}}; },
       "invalid tensor 0: 5 dimensions"},
      {"empty name", [](SyntheticModel& m) { m.tensors = {{{4}, "", 0, std::nullopt}}; },
       "invalid tensor 0: a name of 0 bytes"},
      {"unknown tensor type", [](SyntheticModel& m) { m.tensors = {{{4}, "t", 4, 16}}; },
       "invalid tensor 0: unknown tensor type 4"},
      {"zero extent", [](SyntheticModel& m) { m.tensors = {{{4, 0}, "t", 0, 0}}; }, "invalid tensor 0: dimension 1 is 0"},
      {"element count past 32 bits", [](SyntheticModel& m) { m.tensors = {{{65536, 65536}, "t", 0, 0}}; },
       "invalid tensor 0: more elements than the engine can count"},
      {"name given twice", [](SyntheticModel& m) { m.tensors = {{{1}, "t", 0, std::nullopt}, {{1}, "t", 0, std::nullopt}}; },
       "invalid tensor 1: 't' appears twice"},
      {"trailing bytes", [](SyntheticModel& m) { m.tensors = {{{1}, "t", 0, 4 + 5}}; },
       "truncated model file: tensor 1 needs 4 bytes at offset " + past_tensor + ", the file has " +
           std::to_string(SyntheticModel{}.bytes().size() + 12 + 4 + 1 + 9)},
  };
  for (const auto& c : cases) {
    SyntheticModel m;
    c.bend(m);
    EXPECT_EQ(refusal(m.bytes()), c.error) << c.what;
  }
}

TEST(WhisperModelFile, ReadsFilesFromDisk) {
  talvex::testing::TempDir dir;
  const auto path = dir.path() / "model.bin";
  const std::string bytes = with_tensors().bytes();
  std::ofstream(path, std::ios::binary) << bytes;
  const auto layout = check_whisper_model_file(path, rules());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->tensors, 3u);
  std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(check_whisper_model_file(path, rules()).error().rfind("truncated model file: ", 0), 0u);
  const auto missing = check_whisper_model_file(dir.path() / "none.bin", rules());
  EXPECT_EQ(missing.error().rfind("cannot read the model file: ", 0), 0u) << missing.error();
}

}  // namespace
}  // namespace talvex::speech
