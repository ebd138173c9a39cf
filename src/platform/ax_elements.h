#pragma once
// The accessibility elements of other applications as the overlay reads
// them: an application's windows, six attributes of an element in one
// request, the element under a point, and the frontmost application. The
// simulated tree is what tests drive; each attribute request may cost time
// on an injected clock, so budgets can run out without waiting.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace talvex::platform {

class AxElement;
using AxElementRef = std::shared_ptr<AxElement>;

struct AxPair {
  double a = 0;
  double b = 0;
};

// The answer of one request for title, description, value, position, size
// and children. A member that is not of its type is none.
struct AxAttributes {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<AxPair> position;  // x, y
  std::optional<AxPair> size;      // width, height
  std::optional<std::vector<AxElementRef>> children;
};

class AxElement {
 public:
  virtual ~AxElement() = default;
  virtual std::int32_t pid() = 0;
  // The windows of an application element; none when unreadable.
  virtual std::optional<std::vector<AxElementRef>> windows() = 0;
  // None when the answer does not hold all six values.
  virtual std::optional<AxAttributes> attributes() = 0;
  // Position and size alone, each none when unreadable.
  virtual std::pair<std::optional<AxPair>, std::optional<AxPair>> position_and_size() = 0;
  // The deepest element under the point, asked of this element (an
  // application, or the system-wide element); null when none.
  virtual AxElementRef element_at(double x, double y) = 0;
};

class AxElements {
 public:
  virtual ~AxElements() = default;
  virtual bool is_trusted() = 0;
  // Requests on the answer give up after `timeout`; null when unknown.
  virtual AxElementRef application(std::int32_t pid, std::chrono::milliseconds timeout) = 0;
  virtual AxElementRef system_wide(std::chrono::milliseconds timeout) = 0;
  // 0 when none is known.
  virtual std::int32_t frontmost_pid() = 0;
};

// No accessibility service: nothing is ever found.
std::shared_ptr<AxElements> no_ax_elements();

// One recorded element: its texts, frame and children.
struct SimAxNode {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<AxPair> position;
  std::optional<AxPair> size;
  std::vector<SimAxNode> children;
  bool children_unreadable = false;  // "children" is not a list
  bool unreadable = false;           // the request does not answer all six
};

// Per-pid trees of recorded elements. Thread-safe.
class SimulatedAxElements final : public AxElements {
 public:
  // `clock` (may be null) is moved by the cost of each attribute request.
  explicit SimulatedAxElements(std::shared_ptr<SimulatedClock> clock = {}) : clock_(std::move(clock)) {}

  bool is_trusted() override;
  AxElementRef application(std::int32_t pid, std::chrono::milliseconds timeout) override;
  AxElementRef system_wide(std::chrono::milliseconds timeout) override;
  std::int32_t frontmost_pid() override;

  void set_trusted(bool trusted);
  // The application's windows; the system-wide hit test looks through the
  // applications in the order they were first set.
  void set_application(std::int32_t pid, std::vector<SimAxNode> windows);
  void set_frontmost(std::int32_t pid);
  void set_request_cost(std::chrono::milliseconds cost);
  // Attribute requests answered so far.
  int requests();

  // Used by the elements.
  void count_request();

 private:
  std::mutex mutex_;
  std::shared_ptr<SimulatedClock> clock_;
  bool trusted_ = true;
  std::vector<std::pair<std::int32_t, std::shared_ptr<const std::vector<SimAxNode>>>> apps_;
  std::int32_t frontmost_ = 0;
  std::chrono::milliseconds cost_{0};
  int requests_ = 0;
};

}  // namespace talvex::platform
