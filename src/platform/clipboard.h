#pragma once
// The program's one clipboard: the desktop's clipboard as a list of items,
// each an ordered list of (type, bytes) entries, and a change count that
// grows whenever any program, this one included, takes the clipboard.
//
// Every call may fail, and may wait on the desktop for a moment: call it
// from a worker of the blocking pool, never from the main thread.
//
// Use `runtime::app_clipboard(app)`; tests install a `SimulatedClipboard`
// first.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/service_host.h"

namespace talvex::platform {

// The type of UTF-8 text. Other types are the desktop's own names
// ("text/html", "image/png", ...).
inline constexpr std::string_view kClipboardText = "UTF8_STRING";

struct ClipboardEntry {
  std::string type;
  std::string bytes;
  bool operator==(const ClipboardEntry&) const = default;
};
using ClipboardItem = std::vector<ClipboardEntry>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // What is on the clipboard, in order; types without data are left out.
  // Empty when nothing is.
  virtual Result<std::vector<ClipboardItem>> items() = 0;
  // Empties the clipboard (one change).
  virtual Status clear() = 0;
  // Replaces the contents with `text` as one text item (one change);
  // answers the change count read right after.
  virtual Result<std::uint64_t> set_text(std::string_view text) = 0;
  virtual Result<std::uint64_t> change_count() = 0;
  // Replaces the contents with `items` (one change).
  virtual Status write_items(const std::vector<ClipboardItem>& items) = 0;
};

// A clipboard in memory that tests drive and inspect. Each operation can be
// made to fail; a failing `set_text` has cleared the clipboard first, as a
// real one does.
class SimulatedClipboard final : public Clipboard {
 public:
  enum class Op { Items, Clear, SetText, ChangeCount, WriteItems };

  Result<std::vector<ClipboardItem>> items() override;
  Status clear() override;
  Result<std::uint64_t> set_text(std::string_view text) override;
  Result<std::uint64_t> change_count() override;
  Status write_items(const std::vector<ClipboardItem>& items) override;

  // Another program writes the clipboard (one change).
  void external_write(std::vector<ClipboardItem> items);
  // `op` fails with `error` until called again with nullopt.
  void set_failure(Op op, std::optional<std::string> error);
  std::vector<ClipboardItem> contents() const;
  // The text of the first text entry, if any.
  std::optional<std::string> text() const;
  std::uint64_t changes() const;

 private:
  std::optional<std::string> failure(Op op) const;

  mutable std::mutex mutex_;
  std::vector<ClipboardItem> contents_;
  std::uint64_t changes_ = 0;
  std::vector<std::pair<Op, std::string>> failures_;
};

// The X11 CLIPBOARD selection of `display` (empty: $DISPLAY), owned and
// served by the service "clipboard" on `services`; the change count counts
// the selection's owner changes (XFixes). Fails without a display or
// without XFixes. X11 has one item per clipboard: `write_items` serves the
// entries of every item, the first of a type winning, and `items` reads one.
Result<std::shared_ptr<Clipboard>> open_x11_clipboard(ServiceHost& services, const std::string& display = {});

// The desktop's clipboard where the toolkit has opened a display (the X11
// one, served on `services`), else a simulated one; why is logged.
std::shared_ptr<Clipboard> open_desktop_clipboard(ServiceHost& services);

}  // namespace talvex::platform
