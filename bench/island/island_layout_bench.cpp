// Laying out the island for states of every size the page may send: each
// case is one island_update's text, decoded once; the timed part is what
// the main thread does with it before a frame: build the views and lay them
// out. The text layouts and Markdown kept from the previous round are
// dropped first, as a new state finds none of them.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "island/eyes.h"
#include "island/reply_markdown.h"
#include "island/views.h"
#include "viewkit/text.h"

namespace {

using nlohmann::json;
namespace island = talvex::island;
namespace vk = talvex::viewkit;

constexpr std::size_t kMB = 1 << 20;

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

json card(const std::string& id) { return {{"id", id}, {"kind", "approval"}, {"title", "Card"}}; }

json previewing(const char* format, std::string text) {
  json c = card("c");
  c["preview"] = {{"text", std::move(text)}, {"format", format}};
  return {{"cards", json::array({c})}};
}

struct Case {
  const char* name;
  std::function<json()> state;
  bool expanded = true;
  const char* open_reply = nullptr;
};

const Case kCases[] = {
    {"small", [] {
       json c = card("c");
       c["body"] = "Send the draft to Ana?";
       c["actions"] = json::array({{{"id", "allow"}, {"label", "Allow"}, {"style", "primary"}}, {{"id", "deny"}, {"label", "Deny"}}});
       return json{{"cards", json::array({c})}, {"jobs", json::array({{{"id", "j"}, {"title", "Tidy the inbox"}, {"steps", json::array({{{"text", "Read"}, {"state", "done"}}, {{"text", "Sort"}}})}}})}};
     }},
    {"card_body_10MB", [] {
       json c = card("c");
       c["body"] = repeated("lorem ipsum ", 10 * kMB);
       return json{{"cards", json::array({c})}};
     }},
    {"card_preview_text_1MB", [] { return previewing("text", repeated("plain words ", kMB)); }},
    {"card_preview_markdown_1MB", [] { return previewing("markdown", repeated("- **item** with `code`\n", kMB)); }},
    {"code_preview_10MB", [] { return previewing("code", repeated("let x = 1;\n", 10 * kMB)); }},
    {"steps_100000", [] {
       json steps = json::array();
       for (int i = 0; i < 100000; ++i) steps.push_back({{"text", "step " + std::to_string(i)}, {"state", "done"}});
       return json{{"jobs", json::array({{{"id", "j"}, {"title", "Job"}, {"steps", steps}}})}};
     }},
    {"jobs_10000", [] {
       json jobs = json::array();
       for (int i = 0; i < 10000; ++i) {
         jobs.push_back({{"id", "j" + std::to_string(i)}, {"title", "Job"}, {"state", i % 2 ? "done" : "working"},
                         {"result", "Made it"}, {"background", i % 3 == 0}});
       }
       return json{{"jobs", jobs}};
     }},
    {"reply_10MB_open", [] {
       return json{{"jobs", json::array({{{"id", "j"}, {"title", "Job"}, {"state", "done"},
                                         {"reply", repeated("A long answer, with *emphasis*.\n\n", 10 * kMB)}}})}};
     }, true, "j"},
    {"label_10MB_collapsed", [] { return json{{"status", "working"}, {"label", repeated("Reading ", 10 * kMB)}}; }, false},
};

// Other texts through the layout cache, so none of the case's stays.
void forget_layouts() {
  for (int i = 0; i < 80; ++i) {
    vk::measure_text(vk::StyledText::plain("flush " + std::to_string(i)), {}, std::nullopt);
  }
  island::ReplyMarkdown::clear_cache();
}

void BM_LayOut(benchmark::State& st, const Case* c) {
  const auto decoded = talvex::island_model::IslandState::decode(c->state().dump());
  auto eyes = std::make_shared<island::RecordingEyes>();
  eyes->set_enabled(false);
  for (auto _ : st) {
    st.PauseTiming();
    forget_layouts();
    island::IslandViewModel model(eyes);
    model.set_geometry({{0, 0, 1440, 900}, 24, 0});
    model.set_state(decoded);
    model.set_expanded(c->expanded);
    if (c->open_reply) model.set_open_reply(std::string(c->open_reply));
    st.ResumeTiming();
    benchmark::DoNotOptimize(vk::fitting_size(island::island_content(model, {})));
  }
}

const bool registered = [] {
  for (const Case& c : kCases) benchmark::RegisterBenchmark((std::string("IslandLayout/") + c.name).c_str(), BM_LayOut, &c)
                                   ->Unit(benchmark::kMillisecond)
                                   ->UseRealTime();
  return true;
}();

}  // namespace
