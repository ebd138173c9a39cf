#pragma once
// What the eyes read of the system: the Reduce Motion setting and its
// change notification, a uniform random number, and the media clock.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace talvex::platform {

class ReduceMotion {
 public:
  virtual ~ReduceMotion() = default;
  // Read afresh on every call.
  virtual bool reduced() const = 0;
  // Calls `changed` on the main thread after the setting changed.
  virtual void observe(std::function<void()> changed) = 0;
};

// From the toolkit's enable-animations setting (animations off means reduced
// motion); off without a display. Main thread only.
std::shared_ptr<ReduceMotion> toolkit_reduce_motion();

class SimulatedReduceMotion : public ReduceMotion {
 public:
  bool reduced() const override;
  void observe(std::function<void()> changed) override;
  // Changes the setting and posts the notification to every observer.
  void set(bool reduced);

 private:
  mutable std::mutex mutex_;
  bool reduced_ = false;
  std::vector<std::function<void()>> observers_;
};

// Uniform numbers on [0, 1).
class UniformRandom {
 public:
  virtual ~UniformRandom() = default;
  virtual double next() = 0;
};

// 53 random bits times 2^-53, so never 1.
std::shared_ptr<UniformRandom> system_uniform_random();

// Gives the queued values in order, then `fallback`.
class ScriptedRandom : public UniformRandom {
 public:
  explicit ScriptedRandom(double fallback = 0.5) : fallback_(fallback) {}
  double next() override;
  void queue(std::initializer_list<double> values);
  std::size_t draws() const;

 private:
  mutable std::mutex mutex_;
  std::deque<double> values_;
  double fallback_;
  std::size_t draws_ = 0;
};

// Monotonic seconds.
class MediaClock {
 public:
  virtual ~MediaClock() = default;
  virtual double now() const = 0;
};

std::shared_ptr<MediaClock> system_media_clock();

// A clock that reads a function tests give (a manual queue's clock).
class FunctionClock : public MediaClock {
 public:
  explicit FunctionClock(std::function<double()> read) : read_(std::move(read)) {}
  double now() const override { return read_(); }

 private:
  std::function<double()> read_;
};

}  // namespace talvex::platform
