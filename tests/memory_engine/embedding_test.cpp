#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_engine/embedding.h"

namespace talvex::memory {
namespace {

std::vector<float> local64(const std::string& text) { return deterministic_embedding(text, 64); }

TEST(Embedding, KnownVectorOfAbc) {
  const auto v = local64("abc");
  ASSERT_EQ(v.size(), 64u);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == 61) {
      EXPECT_FLOAT_EQ(v[i], 0.8944272f);
    } else if (i == 13) {
      EXPECT_FLOAT_EQ(v[i], 0.4472136f);
    } else {
      EXPECT_EQ(v[i], 0.0f) << i;
    }
  }
}

TEST(Embedding, TokenRules) {
  const auto abc = local64("abc");
  for (const char* same : {"ABC", "abc!", "(abc)", "  abc\t", "\xe3\x80\x80" "abc\xc2\xa0"}) {
    EXPECT_EQ(local64(same), abc) << same;
  }
  for (const char* different : {"a.b.c", "abcd", "abc abc def"}) {
    EXPECT_NE(local64(different), abc) << different;
  }
  // Word order does not matter; repeats weigh.
  EXPECT_EQ(local64("alpha beta"), local64("beta alpha"));
  EXPECT_NE(local64("alpha alpha beta"), local64("alpha beta"));
  // Only ASCII letters are lower-cased: É and é are different tokens.
  EXPECT_NE(local64("caf\xc3\x89"), local64("caf\xc3\xa9"));
  // Non-ASCII letters and digits are kept at the ends of a token.
  EXPECT_NE(local64("caf\xc3\xa9"), local64("caf"));
  EXPECT_EQ(local64("\xc2\xbf" "caf\xc3\xa9?"), local64("caf\xc3\xa9"));
}

TEST(Embedding, ZeroVectors) {
  const std::vector<float> zeros(64, 0.0f);
  for (const char* text : {"", "   \n\t", "!!! ... (--)"}) {
    EXPECT_EQ(local64(text), zeros) << text;
  }
}

TEST(Embedding, OneDimensionAddsOnlySigns) {
  const auto v = deterministic_embedding("abc", 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(std::fabs(v[0]), 1.0f);
  // Two tokens of opposite sign cancel: find one among a few words.
  const float abc_sign = v[0];
  for (const char* word : {"b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}) {
    const auto w = deterministic_embedding(word, 1);
    if (w[0] != abc_sign) {
      EXPECT_EQ(deterministic_embedding(std::string("abc ") + word, 1)[0], 0.0f);
      return;
    }
  }
  FAIL() << "no word of the opposite sign";
}

TEST(Embedding, ZeroDimensionsGiveEmptyVector) {
  EXPECT_TRUE(deterministic_embedding("abc def", 0).empty());
}

class FixedEmbedder : public Embedder {
 public:
  std::vector<float> embed(std::string_view) const override { return {3.0f, 4.0f}; }
  std::size_t dimensions() const override { return 2; }
};

TEST(Embedding, ProviderDispatch) {
  EXPECT_TRUE(embed(EmbeddingProvider::disabled(), "abc").empty());
  EXPECT_EQ(embed(EmbeddingProvider::deterministic_local(64), "abc"), local64("abc"));
  // A custom embedder's vector comes back unnormalised.
  EXPECT_EQ(embed(EmbeddingProvider::custom("x", std::make_shared<FixedEmbedder>()), "abc"),
            (std::vector<float>{3.0f, 4.0f}));
}

}  // namespace
}  // namespace talvex::memory
