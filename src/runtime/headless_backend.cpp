#include <condition_variable>
#include <mutex>

#include "runtime/backend.h"

namespace talvex::runtime {
namespace {

class HeadlessBackend final : public Backend {
 public:
  void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) override {
    while (true) {
      drain();
      if (should_stop()) return;
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return woken_; });
      woken_ = false;
    }
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace talvex::runtime
