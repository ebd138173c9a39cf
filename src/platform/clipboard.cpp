#include "platform/clipboard.h"

#include <gdk/gdk.h>

#include <algorithm>

#include "common/log.h"

namespace talvex::platform {

std::optional<std::string> SimulatedClipboard::failure(Op op) const {
  for (const auto& [failing, error] : failures_) {
    if (failing == op) return error;
  }
  return std::nullopt;
}

Result<std::vector<ClipboardItem>> SimulatedClipboard::items() {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::Items)) return fail(*error);
  return contents_;
}

Status SimulatedClipboard::clear() {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::Clear)) return fail(*error);
  contents_.clear();
  ++changes_;
  return {};
}

Result<std::uint64_t> SimulatedClipboard::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  contents_.clear();
  ++changes_;
  if (auto error = failure(Op::SetText)) return fail(*error);
  contents_.push_back({{std::string(kClipboardText), std::string(text)}});
  return changes_;
}

Result<std::uint64_t> SimulatedClipboard::change_count() {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::ChangeCount)) return fail(*error);
  return changes_;
}

Status SimulatedClipboard::write_items(const std::vector<ClipboardItem>& items) {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::WriteItems)) return fail(*error);
  contents_ = items;
  ++changes_;
  return {};
}

void SimulatedClipboard::external_write(std::vector<ClipboardItem> items) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(items);
  ++changes_;
}

void SimulatedClipboard::set_failure(Op op, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  std::erase_if(failures_, [op](const auto& f) { return f.first == op; });
  if (error) failures_.emplace_back(op, std::move(*error));
}

std::vector<ClipboardItem> SimulatedClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::optional<std::string> SimulatedClipboard::text() const {
  std::lock_guard lock(mutex_);
  for (const auto& item : contents_) {
    for (const auto& entry : item) {
      if (entry.type == kClipboardText) return entry.bytes;
    }
  }
  return std::nullopt;
}

std::uint64_t SimulatedClipboard::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::shared_ptr<Clipboard> open_desktop_clipboard(ServiceHost& services) {
  // Only where the web-view backend opened a display: headless runs never
  // reach for $DISPLAY.
  if (GdkDisplay* display = gdk_display_get_default()) {
    auto x11 = open_x11_clipboard(services, gdk_display_get_name(display));
    if (x11.ok()) return std::move(x11).value();
    log::warn("talvex_lib", "clipboard: {}; using one of our own", x11.error());
  }
  return std::make_shared<SimulatedClipboard>();
}

}  // namespace talvex::platform
