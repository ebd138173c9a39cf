#pragma once
// Text embeddings for recall: the engine's own hashed bag of words, and the
// dispatch over the configured provider.

#include <cstdint>
#include <string_view>
#include <vector>

#include "memory_engine/config.h"

namespace talvex::memory {

// Hashed bag of words: tokens split at White_Space, trimmed of
// non-alphanumeric ends, ASCII lower-cased, hashed into `dimensions` slots
// with a sign, then L2-normalised unless all zero. Zero dimensions give an
// empty vector.
std::vector<float> deterministic_embedding(std::string_view text, std::uint64_t dimensions);

// Disabled: empty; DeterministicLocal: the hashed embedding; Custom: the
// embedder's vector unchanged.
std::vector<float> embed(const EmbeddingProvider& provider, std::string_view text);

}  // namespace talvex::memory
