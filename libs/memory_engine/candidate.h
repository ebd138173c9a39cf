#pragma once
// A scored record on its way through a recall.

#include <cstdint>
#include <string>
#include <vector>

#include "memory_engine/record.h"

namespace talvex::memory {

enum class RecallChannel : std::uint8_t {
  kLexical = 0,
  kSemantic = 1,
  kMetadata = 2,
  kEpisodic = 3,
  kGraph = 4,
  kTemporal = 5,
  kPolicy = 6,
};

struct RecallScoreBreakdown {
  float lexical = 0.0f;
  float semantic = 0.0f;
  float graph = 0.0f;
  float temporal = 0.0f;
  float metadata = 0.0f;
  float episodic = 0.0f;
  float salience = 0.0f;
  float curation = 0.0f;
  float importance = 0.0f;
  float total = 0.0f;

  bool operator==(const RecallScoreBreakdown&) const = default;
};

struct RecallCandidate {
  MemoryRecord record;
  RecallScoreBreakdown breakdown;
  std::vector<std::string> matched_terms;
  std::vector<RecallChannel> channels;  // ascending, no duplicates
  std::vector<std::string> graph_labels;
  bool via_graph = false;
};

}  // namespace talvex::memory
