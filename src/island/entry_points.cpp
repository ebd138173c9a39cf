// The module's C entry points: a support check, then the work on the main
// thread (inline there, else queued in call order).

#include <memory>
#include <string>
#include <utility>

#include "common/unicode.h"
#include "island/controller.h"
#include "island/talvex_island.h"

static_assert(sizeof(bool) == 1, "the entry points take the one-byte C boolean");

namespace talvex::island {
namespace {

// Runs `work` against the module's controller on the main thread. False when
// the island is unsupported and nothing was done.
template <typename Work>
bool on_main(Work work) {
  const IslandPorts ports = island_ports();
  if (!ports.platform->supported()) return false;
  if (ports.queue->is_main_thread()) {
    work(*IslandController::shared());
  } else {
    // The arguments travel in a heap box the queue owns until the work runs.
    auto box = std::make_unique<Work>(std::move(work));
    ports.queue->post([box = std::shared_ptr<Work>(std::move(box))] { (*box)(*IslandController::shared()); });
  }
  return true;
}

}  // namespace
}  // namespace talvex::island

using talvex::island::IslandController;
using talvex::island::on_main;

extern "C" {

bool talvex_island_supported(void) { return talvex::island::island_ports().platform->supported(); }

bool talvex_island_start(talvex_island_action_callback callback) {
  return on_main([callback](IslandController& c) { c.start(callback); });
}

void talvex_island_update(const char* state_json) {
  if (!state_json) return;
  // Copied at once: the caller may free its buffer as soon as we return.
  std::string text = talvex::unicode::to_utf8_lossy(state_json);
  on_main([text = std::move(text)](IslandController& c) { c.update(text); });
}

void talvex_island_set_expanded(bool expanded, bool focus) {
  on_main([expanded, focus](IslandController& c) { c.setExpanded(expanded, focus); });
}

void talvex_island_toggle(bool focus) {
  on_main([focus](IslandController& c) { c.setExpanded(!c.model().expanded(), focus); });
}

void talvex_island_set_visible(bool visible) {
  on_main([visible](IslandController& c) { c.setVisible(visible); });
}

void talvex_island_set_eyes(bool on) {
  on_main([on](IslandController& c) { c.setEyes(on); });
}

void talvex_island_look_at(double x, double y) {
  on_main([x, y](IslandController& c) { c.model().eyes().look_at(x, y); });
}

void talvex_island_voice(double speaking, double listening) {
  on_main([speaking, listening](IslandController& c) { c.model().eyes().set_voice(speaking, listening); });
}

}  // extern "C"
