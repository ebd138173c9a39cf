#include "platform/ax_elements.h"

namespace talvex::platform {
namespace {

using Tree = std::shared_ptr<const std::vector<SimAxNode>>;

bool holds(const SimAxNode& n, double x, double y) {
  if (!n.position || !n.size) return false;
  return n.position->a <= x && x < n.position->a + n.size->a && n.position->b <= y && y < n.position->b + n.size->b;
}

// Deepest node under the point, front (first) children first.
const SimAxNode* deepest(const SimAxNode& n, double x, double y) {
  if (!holds(n, x, y)) return nullptr;
  for (const auto& c : n.children) {
    if (const auto* d = deepest(c, x, y)) return d;
  }
  return &n;
}

class SimElement final : public AxElement {
 public:
  SimElement(SimulatedAxElements* owner, Tree tree, const SimAxNode* node, std::int32_t pid)
      : owner_(owner), tree_(std::move(tree)), node_(node), pid_(pid) {}

  std::int32_t pid() override { return pid_; }

  std::optional<std::vector<AxElementRef>> windows() override {
    if (node_ != nullptr) return std::nullopt;
    std::vector<AxElementRef> out;
    for (const auto& w : *tree_) out.push_back(wrap(&w));
    return out;
  }

  std::optional<AxAttributes> attributes() override {
    owner_->count_request();
    if (node_ == nullptr || node_->unreadable) return std::nullopt;
    AxAttributes a;
    a.title = node_->title;
    a.description = node_->description;
    a.value = node_->value;
    a.position = node_->position;
    a.size = node_->size;
    if (!node_->children_unreadable) {
      a.children.emplace();
      for (const auto& c : node_->children) a.children->push_back(wrap(&c));
    }
    return a;
  }

  std::pair<std::optional<AxPair>, std::optional<AxPair>> position_and_size() override {
    if (node_ == nullptr) return {};
    return {node_->position, node_->size};
  }

  AxElementRef element_at(double x, double y) override {
    if (node_ != nullptr) {
      const auto* d = deepest(*node_, x, y);
      return d ? wrap(d) : nullptr;
    }
    for (const auto& w : *tree_) {
      if (const auto* d = deepest(w, x, y)) return wrap(d);
    }
    return nullptr;
  }

 private:
  AxElementRef wrap(const SimAxNode* node) { return std::make_shared<SimElement>(owner_, tree_, node, pid_); }

  SimulatedAxElements* owner_;
  Tree tree_;
  const SimAxNode* node_;  // null: the application itself
  std::int32_t pid_;
};

class SimSystemWide final : public AxElement {
 public:
  explicit SimSystemWide(std::vector<AxElementRef> apps) : apps_(std::move(apps)) {}
  std::int32_t pid() override { return 0; }
  std::optional<std::vector<AxElementRef>> windows() override { return std::nullopt; }
  std::optional<AxAttributes> attributes() override { return std::nullopt; }
  std::pair<std::optional<AxPair>, std::optional<AxPair>> position_and_size() override { return {}; }
  AxElementRef element_at(double x, double y) override {
    for (const auto& app : apps_) {
      if (auto e = app->element_at(x, y)) return e;
    }
    return nullptr;
  }

 private:
  std::vector<AxElementRef> apps_;
};

class NoElements final : public AxElements {
 public:
  bool is_trusted() override { return false; }
  AxElementRef application(std::int32_t, std::chrono::milliseconds) override { return nullptr; }
  AxElementRef system_wide(std::chrono::milliseconds) override { return nullptr; }
  std::int32_t frontmost_pid() override { return 0; }
};

}  // namespace

std::shared_ptr<AxElements> no_ax_elements() { return std::make_shared<NoElements>(); }

bool SimulatedAxElements::is_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

AxElementRef SimulatedAxElements::application(std::int32_t pid, std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  for (const auto& [p, tree] : apps_) {
    if (p == pid) return std::make_shared<SimElement>(this, tree, nullptr, pid);
  }
  return nullptr;
}

AxElementRef SimulatedAxElements::system_wide(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  std::vector<AxElementRef> apps;
  for (const auto& [p, tree] : apps_) apps.push_back(std::make_shared<SimElement>(this, tree, nullptr, p));
  return std::make_shared<SimSystemWide>(std::move(apps));
}

std::int32_t SimulatedAxElements::frontmost_pid() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

void SimulatedAxElements::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimulatedAxElements::set_application(std::int32_t pid, std::vector<SimAxNode> windows) {
  std::lock_guard lock(mutex_);
  auto tree = std::make_shared<const std::vector<SimAxNode>>(std::move(windows));
  for (auto& [p, t] : apps_) {
    if (p == pid) {
      t = std::move(tree);
      return;
    }
  }
  apps_.emplace_back(pid, std::move(tree));
}

void SimulatedAxElements::set_frontmost(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

void SimulatedAxElements::set_request_cost(std::chrono::milliseconds cost) {
  std::lock_guard lock(mutex_);
  cost_ = cost;
}

int SimulatedAxElements::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SimulatedAxElements::count_request() {
  std::shared_ptr<SimulatedClock> clock;
  std::chrono::milliseconds cost{0};
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    clock = clock_;
    cost = cost_;
  }
  if (clock && cost.count() > 0) clock->advance(cost);
}

}  // namespace talvex::platform
