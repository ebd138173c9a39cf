#include "platform/motion.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include <gtk/gtk.h>

#include "platform/random.h"

namespace talvex::platform {
namespace {

class ToolkitReduceMotion : public ReduceMotion {
 public:
  bool reduced() const override {
    GtkSettings* settings = settings_now();
    if (!settings) return false;
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
  }

  void observe(std::function<void()> changed) override {
    GtkSettings* settings = settings_now();
    if (!settings) return;
    // Lives as long as the program: the settings object does too.
    auto* hook = new std::function<void()>(std::move(changed));
    g_signal_connect_data(
        settings, "notify::gtk-enable-animations",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        hook, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  }

 private:
  // The toolkit's settings exist only once a display was opened.
  static GtkSettings* settings_now() {
    if (!gdk_display_get_default()) return nullptr;
    return gtk_settings_get_default();
  }
};

class SystemUniformRandom : public UniformRandom {
 public:
  double next() override {
    std::uint64_t bits = 0;
    std::uint8_t bytes[8];
    if (random_->fill(bytes).ok()) {
      std::memcpy(&bits, bytes, sizeof bits);
    } else {
      std::lock_guard lock(mutex_);
      bits = fallback_();
    }
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
  }

 private:
  std::shared_ptr<RandomSource> random_ = system_random();
  std::mutex mutex_;
  std::mt19937_64 fallback_{std::random_device{}()};
};

class SteadyMediaClock : public MediaClock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<ReduceMotion> toolkit_reduce_motion() { return std::make_shared<ToolkitReduceMotion>(); }

bool SimulatedReduceMotion::reduced() const {
  std::lock_guard lock(mutex_);
  return reduced_;
}

void SimulatedReduceMotion::observe(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(changed));
}

void SimulatedReduceMotion::set(bool reduced) {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard lock(mutex_);
    reduced_ = reduced;
    observers = observers_;
  }
  for (const auto& o : observers) o();
}

double ScriptedRandom::next() {
  std::lock_guard lock(mutex_);
  ++draws_;
  if (values_.empty()) return fallback_;
  const double v = values_.front();
  values_.pop_front();
  return v;
}

void ScriptedRandom::queue(std::initializer_list<double> values) {
  std::lock_guard lock(mutex_);
  values_.insert(values_.end(), values.begin(), values.end());
}

std::size_t ScriptedRandom::draws() const {
  std::lock_guard lock(mutex_);
  return draws_;
}

std::shared_ptr<UniformRandom> system_uniform_random() { return std::make_shared<SystemUniformRandom>(); }
std::shared_ptr<MediaClock> system_media_clock() { return std::make_shared<SteadyMediaClock>(); }

}  // namespace talvex::platform
