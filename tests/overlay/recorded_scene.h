#pragma once
// A scene source answering recorded facts, counting what was asked of it.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "overlay/recheck.h"

namespace talvex::overlay::test {

// What the screen shows now, as recorded facts.
struct RecordedScene final : SceneSource {
  InputCounters counters;
  std::uint64_t agent_inputs = 0;
  WindowList now;
  std::map<std::uint32_t, std::optional<GrayImage>> pictures;
  std::map<std::pair<std::int32_t, std::string>, std::vector<ElementCandidate>> elements;
  int reads = 0;         // counters and agent inputs
  int window_reads = 0;  // the window list
  int recaptures = 0;
  std::vector<std::string> walks;

  InputCounters input_counters() override {
    ++reads;
    return counters;
  }
  std::uint64_t agent_input_count() override {
    ++reads;
    return agent_inputs;
  }
  WindowList windows() override {
    ++window_reads;
    return now;
  }
  std::optional<GrayImage> recapture_screen(const CaptureScreen& screen) override {
    ++recaptures;
    const auto it = pictures.find(screen.display_id);
    return it == pictures.end() ? std::nullopt : it->second;
  }
  std::vector<ElementCandidate> ax_walk(std::int32_t pid, const std::string& label) override {
    walks.push_back(std::to_string(pid) + " " + label);
    const auto it = elements.find({pid, label});
    return it == elements.end() ? std::vector<ElementCandidate>{} : it->second;
  }
};

}  // namespace talvex::overlay::test
