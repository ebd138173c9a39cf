#pragma once
// Managed state of the overlay commands: one shared record behind one lock,
// created empty. The overlay code gives the record its lists, maps, optional
// values and counters; every one of them starts empty, absent or zero.

#include <memory>

#include "common/poison_lock.h"

namespace talvex::overlay {

struct VisualOverlayRecord {};

struct VisualOverlayState {
  std::shared_ptr<PoisonLock<VisualOverlayRecord>> record = std::make_shared<PoisonLock<VisualOverlayRecord>>();
};

}  // namespace talvex::overlay
