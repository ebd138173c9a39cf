#pragma once
// Text on the screen: capture the main display as a PNG into a file the
// caller opened, and recognise the text of a PNG file.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

class ScreenText {
 public:
  virtual ~ScreenText() = default;
  // Writes the main display as PNG into `fd` (open for writing, empty);
  // `path` is where that file lives.
  virtual Status capture_main_display(int fd, const std::filesystem::path& path) = 0;
  // The recognised lines joined by "\n", or nothing when there is no text
  // or the file cannot be read.
  virtual std::optional<std::string> recognise(const std::filesystem::path& png) = 0;
};

// Stand-in: writes scripted bytes, answers a scripted text, and records what
// it was handed. Thread-safe.
class SimulatedScreenText final : public ScreenText {
 public:
  struct Capture {
    std::filesystem::path path;
    unsigned mode = 0;  // permission bits of the file when handed over
  };

  Status capture_main_display(int fd, const std::filesystem::path& path) override;
  std::optional<std::string> recognise(const std::filesystem::path& png) override;

  void set_capture_fails(bool fails);
  void set_text(std::optional<std::string> text);
  std::vector<Capture> captures();
  std::vector<std::filesystem::path> recognised();

 private:
  std::mutex mutex_;
  bool capture_fails_ = false;
  std::optional<std::string> text_;
  std::vector<Capture> captures_;
  std::vector<std::filesystem::path> recognised_;
};

// The source the program uses until a real capture exists: nothing.
std::unique_ptr<ScreenText> default_screen_text();

}  // namespace talvex::platform
