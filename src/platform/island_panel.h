#pragma once
// The floating panel the island lives in: borderless, clear, above the menu
// bar on every workspace, never activating the program. Its hosting view
// reports the pointer entering and leaving it.
//
// The panel draws what its content hook paints and hands the content the
// pointer (press, release, motion, leave, scroll) in panel points with the
// origin at the top left; a secondary press pops the menu the content
// gives for that point.
//
// The simulated layer records every setting and call, and derives enter and
// exit from pointer moves that tests inject. The real layer is a GTK window
// on X11; elsewhere (headless, Wayland) the island is unsupported.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/geometry.h"

namespace talvex::platform {

// What the panel is created with; the defaults are the island's.
struct IslandPanelSettings {
  Rect content{0, 0, 120, 24};
  unsigned style_mask = 128;  // non-activating panel, no title bar or border
  int backing = 2;            // buffered
  bool defer = false;
  bool floating_panel = true;
  int level = 26;                  // one above status windows
  unsigned collection_behavior = 337;  // all spaces, stationary, ignores cycle, full-screen auxiliary
  bool opaque = false;
  std::string background_color = "clear";
  bool has_shadow = false;
  bool hides_on_deactivate = false;
  bool movable = false;
  bool becomes_key_only_if_needed = true;
  bool released_when_closed = false;
  int animation_behavior = 2;  // none
  bool can_become_key = true;
  bool can_become_main = false;
  bool operator==(const IslandPanelSettings&) const = default;
};

// The hosting view inside the panel.
struct IslandHostSettings {
  bool sizing_options_empty = true;  // hosted content never resizes the panel
  bool accepts_first_mouse = true;
  unsigned tracking_options = 641;  // entered and exited, always active, visible rect
};

// One pointer event over the panel, in panel points (origin top left).
struct IslandPointer {
  enum class Kind { press, release, motion, leave, scroll };
  Kind kind = Kind::motion;
  double x = 0;
  double y = 0;
  int button = 1;  // press and release: 1 primary, 2 middle, 3 secondary
  double dx = 0;   // scroll, in lines
  double dy = 0;
  bool shift = false;  // scroll: Shift held
};

// One key pressed while the panel is key, before or without the input
// method.
struct IslandKey {
  enum class Name { character, backspace, delete_forward, left, right, up, down, home, end, enter, escape, tab };
  Name name = Name::character;
  std::string text;  // Name::character: what the key types
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The pointer's look over a point.
enum class IslandCursor { arrow, hand, text };

struct IslandMenuEntry {
  std::string title;
  std::function<void()> action;  // empty: the entry does nothing
};

// What fills the panel. `draw` gets a cairo context (cairo_t*) whose user
// space is the panel's points, cleared to transparent.
struct IslandContent {
  std::function<void(void* cairo, double width, double height)> draw;
  std::function<void(const IslandPointer&)> pointer;
  std::function<std::optional<std::string>(double x, double y)> tooltip;
  std::function<std::vector<IslandMenuEntry>(double x, double y)> menu;
  std::function<IslandCursor(double x, double y)> cursor;
  // Keys while the panel is key; true when used.
  std::function<bool(const IslandKey&)> key;
  // The input method's committed text and its text being composed.
  std::function<void(const std::string&)> commit;
  std::function<void(const std::string&, std::size_t cursor)> preedit;
  // Where the caret is, in panel points, for the input method's window.
  std::function<std::optional<Rect>()> caret;
};

class IslandPanel {
 public:
  virtual ~IslandPanel() = default;
  virtual void set_frame(Rect frame, bool display) = 0;
  virtual void order_front_regardless() = 0;
  virtual void order_out() = 0;
  virtual void make_key() = 0;
  virtual void resign_key() = 0;
  virtual bool is_key() const = 0;
  // Called when the panel stops being key because another window took the
  // keys (a click into it), not by resign_key or order_out.
  virtual void when_key_lost(std::function<void()> lost) { (void)lost; }
  // Installs the hosting view; its pointer reports go to the two handlers.
  virtual void host(IslandHostSettings settings, std::function<void()> entered, std::function<void()> exited) = 0;
  // Replaces what the panel draws and where its pointer goes.
  virtual void set_content(IslandContent content) = 0;
  // Paints the content again (soon, on the main thread).
  virtual void redraw() = 0;
  // Paints again only what lies in `area` (panel points from the top left);
  // the content's draw is then clipped to it.
  virtual void redraw_area(Rect area) = 0;
};

class IslandPlatform {
 public:
  virtual ~IslandPlatform() = default;
  // Whether this system can show the island.
  virtual bool supported() const = 0;
  virtual std::unique_ptr<IslandPanel> create_panel(const IslandPanelSettings& settings) = 0;
};

// Answers unsupported: the panels it makes only record.
std::shared_ptr<IslandPlatform> default_island_platform();

// GTK windows on the X11 display GTK holds; nullptr when GTK holds none
// (headless) or another kind (Wayland). Main thread.
std::shared_ptr<IslandPlatform> make_gtk_island_platform();

class SimulatedIslandPanel;

// Panels that record what they are told; tests set support and move the
// pointer.
class SimulatedIslandPlatform : public IslandPlatform {
 public:
  explicit SimulatedIslandPlatform(bool supported = true) : supported_(supported) {}
  bool supported() const override;
  std::unique_ptr<IslandPanel> create_panel(const IslandPanelSettings& settings) override;

  void set_supported(bool supported);
  // Moves the pointer to a screen point: panels it enters or leaves report it.
  void move_pointer(Point p);

  // The panels created so far (they live as long as this platform).
  std::size_t panel_count() const;
  SimulatedIslandPanel* panel(std::size_t index = 0) const;

 private:
  friend class SimulatedIslandPanel;
  mutable std::mutex mutex_;
  bool supported_;
  std::optional<Point> pointer_;
  std::vector<std::shared_ptr<SimulatedIslandPanel>> panels_;
};

class SimulatedIslandPanel : public IslandPanel {
 public:
  explicit SimulatedIslandPanel(IslandPanelSettings settings) : settings_(std::move(settings)) {}
  void set_frame(Rect frame, bool display) override;
  void order_front_regardless() override;
  void order_out() override;
  void make_key() override;
  void resign_key() override;
  bool is_key() const override { return key_; }
  void when_key_lost(std::function<void()> lost) override { key_lost_ = std::move(lost); }
  // Another window takes the keys, as a click into it does.
  void lose_key();
  void host(IslandHostSettings settings, std::function<void()> entered, std::function<void()> exited) override;
  void set_content(IslandContent content) override;
  void redraw() override { ++redraws_; }
  void redraw_area(Rect area) override { areas_.push_back(area); }

  const IslandPanelSettings& settings() const { return settings_; }
  const IslandContent& content() const { return content_; }
  std::size_t redraws() const { return redraws_; }
  // Every partial redraw asked for, in order.
  const std::vector<Rect>& redrawn_areas() const { return areas_; }
  // Hands the content one pointer event, as the real panel does.
  void pointer(const IslandPointer& event);
  // Hands the content one key, as the real panel does while key.
  bool key(const IslandKey& event);
  const std::optional<IslandHostSettings>& host_settings() const { return host_; }
  Rect frame() const { return frame_; }
  bool visible() const { return visible_; }
  // Every frame set, in order.
  const std::vector<Rect>& frames() const { return frames_; }
  // "frame", "front", "out", "key", "resign", in order.
  const std::vector<std::string>& calls() const { return calls_; }
  bool pointer_inside() const { return inside_; }
  // Reports the pointer at `p` (used by the platform's move_pointer).
  void pointer_at(std::optional<Point> p);

 private:
  IslandPanelSettings settings_;
  std::optional<IslandHostSettings> host_;
  std::function<void()> entered_;
  std::function<void()> exited_;
  std::function<void()> key_lost_;
  IslandContent content_;
  std::size_t redraws_ = 0;
  std::vector<Rect> areas_;
  Rect frame_;
  bool visible_ = false;
  bool key_ = false;
  bool inside_ = false;
  std::optional<Point> pointer_;
  std::vector<Rect> frames_;
  std::vector<std::string> calls_;
};

}  // namespace talvex::platform
