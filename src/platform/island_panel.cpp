#include "platform/island_panel.h"

namespace talvex::platform {
namespace {

class UnsupportedIslandPlatform : public IslandPlatform {
 public:
  bool supported() const override { return false; }
  std::unique_ptr<IslandPanel> create_panel(const IslandPanelSettings& settings) override {
    return std::make_unique<SimulatedIslandPanel>(settings);
  }
};

// Lets the platform keep the panel it handed out, so pointer moves reach it.
class SharedPanel : public IslandPanel {
 public:
  explicit SharedPanel(std::shared_ptr<SimulatedIslandPanel> panel) : panel_(std::move(panel)) {}
  void set_frame(Rect frame, bool display) override { panel_->set_frame(frame, display); }
  void order_front_regardless() override { panel_->order_front_regardless(); }
  void order_out() override { panel_->order_out(); }
  void make_key() override { panel_->make_key(); }
  void resign_key() override { panel_->resign_key(); }
  bool is_key() const override { return panel_->is_key(); }
  void when_key_lost(std::function<void()> lost) override { panel_->when_key_lost(std::move(lost)); }
  void host(IslandHostSettings settings, std::function<void()> entered, std::function<void()> exited) override {
    panel_->host(settings, std::move(entered), std::move(exited));
  }
  void set_content(IslandContent content) override { panel_->set_content(std::move(content)); }
  void redraw() override { panel_->redraw(); }
  void redraw_area(Rect area) override { panel_->redraw_area(area); }

 private:
  std::shared_ptr<SimulatedIslandPanel> panel_;
};

}  // namespace

std::shared_ptr<IslandPlatform> default_island_platform() { return std::make_shared<UnsupportedIslandPlatform>(); }

bool SimulatedIslandPlatform::supported() const {
  std::lock_guard lock(mutex_);
  return supported_;
}

std::unique_ptr<IslandPanel> SimulatedIslandPlatform::create_panel(const IslandPanelSettings& settings) {
  auto panel = std::make_shared<SimulatedIslandPanel>(settings);
  std::lock_guard lock(mutex_);
  panels_.push_back(panel);
  return std::make_unique<SharedPanel>(panel);
}

void SimulatedIslandPlatform::set_supported(bool supported) {
  std::lock_guard lock(mutex_);
  supported_ = supported;
}

void SimulatedIslandPlatform::move_pointer(Point p) {
  std::vector<std::shared_ptr<SimulatedIslandPanel>> panels;
  {
    std::lock_guard lock(mutex_);
    pointer_ = p;
    panels = panels_;
  }
  for (const auto& panel : panels) panel->pointer_at(p);
}

std::size_t SimulatedIslandPlatform::panel_count() const {
  std::lock_guard lock(mutex_);
  return panels_.size();
}

SimulatedIslandPanel* SimulatedIslandPlatform::panel(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < panels_.size() ? panels_[index].get() : nullptr;
}

void SimulatedIslandPanel::set_frame(Rect frame, bool) {
  frame_ = frame;
  frames_.push_back(frame);
  calls_.push_back("frame");
}

void SimulatedIslandPanel::order_front_regardless() {
  visible_ = true;
  calls_.push_back("front");
}

void SimulatedIslandPanel::order_out() {
  visible_ = false;
  key_ = false;
  calls_.push_back("out");
}

void SimulatedIslandPanel::make_key() {
  key_ = true;
  calls_.push_back("key");
}

void SimulatedIslandPanel::resign_key() {
  key_ = false;
  calls_.push_back("resign");
}

void SimulatedIslandPanel::lose_key() {
  if (!key_) return;
  key_ = false;
  calls_.push_back("lost");
  if (key_lost_) key_lost_();
}

void SimulatedIslandPanel::host(IslandHostSettings settings, std::function<void()> entered,
                                std::function<void()> exited) {
  host_ = settings;
  entered_ = std::move(entered);
  exited_ = std::move(exited);
}

void SimulatedIslandPanel::set_content(IslandContent content) { content_ = std::move(content); }

void SimulatedIslandPanel::pointer(const IslandPointer& event) {
  if (content_.pointer) content_.pointer(event);
}

bool SimulatedIslandPanel::key(const IslandKey& event) { return key_ && content_.key && content_.key(event); }

void SimulatedIslandPanel::pointer_at(std::optional<Point> p) {
  pointer_ = p;
  const bool inside = p && visible_ && frame_.contains(*p);
  if (inside == inside_) return;
  inside_ = inside;
  if (inside && entered_) entered_();
  if (!inside && exited_) exited_();
}

}  // namespace talvex::platform
