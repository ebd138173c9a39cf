// Synthesised input through XTest. Each instance has a connection of its
// own and syncs after every call, so an X error belongs to the call that
// caused it. Characters without a key in the current map are typed on spare
// keycodes, one per character, mapped for it and cleared at the next typing
// call or when the instance goes: clearing them at once would race the
// receiving client, which looks the key up in the map when it reads it.

#include <cstdlib>
#include <utility>
#include <vector>
#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/input_simulation.h"
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace talvex::platform {
namespace {

unsigned long keysym_of(SimKey key) {
  switch (key) {
    case SimKey::UpArrow: return XK_Up;
    case SimKey::DownArrow: return XK_Down;
    case SimKey::LeftArrow: return XK_Left;
    case SimKey::RightArrow: return XK_Right;
    case SimKey::Return: return XK_Return;
    case SimKey::Escape: return XK_Escape;
    case SimKey::Tab: return XK_Tab;
    case SimKey::Space: return XK_space;
    case SimKey::Backspace: return XK_BackSpace;
    case SimKey::Delete: return XK_Delete;
    case SimKey::Home: return XK_Home;
    case SimKey::End: return XK_End;
    case SimKey::PageUp: return XK_Prior;
    case SimKey::PageDown: return XK_Next;
    case SimKey::Shift: return XK_Shift_L;
    case SimKey::Control: return XK_Control_L;
    case SimKey::Option: return XK_Alt_L;
    case SimKey::Command: return XK_Super_L;
    case SimKey::V: return XK_v;
  }
  return NoSymbol;
}

// The keysym of one Unicode scalar value.
unsigned long keysym_of_scalar(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c == U'\b') return XK_BackSpace;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000ul | c;
}

class XTestInput final : public InputSimulator {
 public:
  explicit XTestInput(std::unique_ptr<x11::Connection> connection) : c_(std::move(connection)) {}
  ~XTestInput() override { (void)restore_spares(); }

  Status move_to(std::int32_t x, std::int32_t y) override {
    const x11::MonitorFrame primary = c_->primary_monitor();
    XTestFakeMotionEvent(d(), -1, x + primary.x, y + primary.y, CurrentTime);
    return synced();
  }

  Status move_relative(std::int32_t dx, std::int32_t dy) override {
    XTestFakeRelativeMotionEvent(d(), dx, dy, CurrentTime);
    return synced();
  }

  Status button(SimButton button, SimButtonAction action) override {
    const unsigned number = button == SimButton::Left ? 1 : button == SimButton::Right ? 3 : 2;
    if (action != SimButtonAction::Release) XTestFakeButtonEvent(d(), number, True, CurrentTime);
    if (action != SimButtonAction::Press) XTestFakeButtonEvent(d(), number, False, CurrentTime);
    return synced();
  }

  Status scroll(std::int32_t amount, SimAxis axis) override {
    const bool forward = amount > 0;
    const unsigned number = axis == SimAxis::Vertical ? (forward ? 5 : 4) : (forward ? 7 : 6);
    const long clicks = std::labs(static_cast<long>(amount));
    for (long i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(d(), number, True, CurrentTime);
      XTestFakeButtonEvent(d(), number, False, CurrentTime);
    }
    return synced();
  }

  Status text(std::string_view text) override {
    TALVEX_TRY(restore_spares());
    for (const char32_t c : unicode::decode_lossy(text)) {
      TALVEX_TRY(tap(keysym_of_scalar(c)));
    }
    return {};
  }

  Status key(SimKey key, SimButtonAction action) override {
    TALVEX_TRY(restore_spares());
    const unsigned long sym = keysym_of(key);
    const KeyCode code = XKeysymToKeycode(d(), sym);
    if (code == 0) {
      if (action == SimButtonAction::Click) return tap(sym);
      return fail(fmt::format("no key for keysym 0x{:x}", sym));
    }
    if (action != SimButtonAction::Release) XTestFakeKeyEvent(d(), code, True, CurrentTime);
    if (action != SimButtonAction::Press) XTestFakeKeyEvent(d(), code, False, CurrentTime);
    return synced();
  }

 private:
  Display* d() const { return c_->display(); }

  Status synced() {
    XSync(d(), False);
    if (auto error = c_->take_error_text()) return fail(*error);
    return {};
  }

  // Presses and releases the key of `sym`, with Shift when it sits on the
  // shifted level, or on a spare keycode when the map has no plain key.
  Status tap(unsigned long sym) {
    const KeyCode code = XKeysymToKeycode(d(), sym);
    if (code != 0) {
      int level = -1;
      for (int i = 0; i < 2 && level < 0; ++i) {
        if (XkbKeycodeToKeysym(d(), code, 0, i) == sym) level = i;
      }
      if (level == 0) return press_release(code, false);
      if (level == 1) return press_release(code, true);
    }
    return tap_remapped(sym);
  }

  Status press_release(KeyCode code, bool shifted) {
    const KeyCode shift = shifted ? XKeysymToKeycode(d(), XK_Shift_L) : 0;
    if (shift) XTestFakeKeyEvent(d(), shift, True, CurrentTime);
    XTestFakeKeyEvent(d(), code, True, CurrentTime);
    XTestFakeKeyEvent(d(), code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d(), shift, False, CurrentTime);
    return synced();
  }

  Status tap_remapped(unsigned long sym) {
    int spare = 0;
    for (const auto& [code, mapped] : spares_) {
      if (mapped == sym) spare = code;
    }
    if (spare == 0) {
      spare = spare_keycode();
      if (spare == 0 && !spares_.empty()) {
        // Out of spare keys: the oldest is taken again.
        spare = spares_.front().first;
        spares_.erase(spares_.begin());
      }
      if (spare == 0) return fail("no spare keycode to type the character");
      // Both levels, so the server derives no case of its own.
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(d(), spare, 2, syms, 1);
      spares_.emplace_back(spare, sym);
      TALVEX_TRY(synced());
    }
    XTestFakeKeyEvent(d(), static_cast<unsigned>(spare), True, CurrentTime);
    XTestFakeKeyEvent(d(), static_cast<unsigned>(spare), False, CurrentTime);
    return synced();
  }

  Status restore_spares() {
    if (spares_.empty()) return {};
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const auto& [code, sym] : spares_) XChangeKeyboardMapping(d(), code, 2, none, 1);
    spares_.clear();
    return synced();
  }

  // The highest keycode with no keysym at all (and not already taken).
  int spare_keycode() {
    int low = 0, high = 0;
    XDisplayKeycodes(d(), &low, &high);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d(), static_cast<KeyCode>(low), high - low + 1, &per);
    if (!map) return 0;
    int found = 0;
    for (int code = high; code >= low && found == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) {
        if (map[(code - low) * per + i] != NoSymbol) empty = false;
      }
      for (const auto& taken : spares_) {
        if (taken.first == code) empty = false;
      }
      if (empty) found = code;
    }
    XFree(map);
    return found;
  }

  std::unique_ptr<x11::Connection> c_;
  std::vector<std::pair<int, unsigned long>> spares_;  // keycode, keysym; oldest first
};

class XTestFactory final : public InputSimulatorFactory {
 public:
  explicit XTestFactory(std::string display) : display_(std::move(display)) {}
  std::string name() const override { return "xtest"; }

  Result<std::unique_ptr<InputSimulator>> create() override {
    TALVEX_TRY_ASSIGN(auto connection, x11::Connection::open(display_));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
      return fail("the X server has no XTEST extension");
    }
    return std::unique_ptr<InputSimulator>(std::make_unique<XTestInput>(std::move(connection)));
  }

 private:
  std::string display_;
};

}  // namespace

std::shared_ptr<InputSimulatorFactory> make_xtest_factory(const std::string& display) {
  return std::make_shared<XTestFactory>(display);
}

}  // namespace talvex::platform
