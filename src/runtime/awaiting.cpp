#include "runtime/awaiting.h"

namespace talvex::runtime {
namespace {

struct Poll {
  Tasks* tasks;
  std::function<bool()> done;
  std::chrono::milliseconds interval;
  int left;
  std::function<void(bool)> then;
};

void look(const std::shared_ptr<Poll>& p) {
  if (p->left <= 0) return p->then(false);
  if (p->done()) return p->then(true);
  --p->left;
  p->tasks->after(p->interval, [p] { look(p); });
}

}  // namespace

void poll(Tasks& tasks, std::function<bool()> done, std::chrono::milliseconds interval, int looks,
          std::function<void(bool)> then) {
  auto p = std::make_shared<Poll>(Poll{&tasks, std::move(done), interval, looks, std::move(then)});
  tasks.spawn([p] { look(p); });
}

}  // namespace talvex::runtime
