#include "platform/screen_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace talvex::platform {
namespace {

constexpr std::string_view kFakePng = "\x89PNG\r\n\x1a\n";

class NoScreenText final : public ScreenText {
 public:
  Status capture_main_display(int, const std::filesystem::path&) override { return fail("no screen capture"); }
  std::optional<std::string> recognise(const std::filesystem::path&) override { return std::nullopt; }
};

}  // namespace

Status SimulatedScreenText::capture_main_display(int fd, const std::filesystem::path& path) {
  struct stat info {};
  const unsigned mode = ::fstat(fd, &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
  std::lock_guard lock(mutex_);
  captures_.push_back({path, mode});
  if (capture_fails_) return fail("capture failed");
  if (::write(fd, kFakePng.data(), kFakePng.size()) != static_cast<ssize_t>(kFakePng.size())) {
    return fail("write failed");
  }
  return {};
}

std::optional<std::string> SimulatedScreenText::recognise(const std::filesystem::path& png) {
  std::lock_guard lock(mutex_);
  recognised_.push_back(png);
  return text_;
}

void SimulatedScreenText::set_capture_fails(bool fails) {
  std::lock_guard lock(mutex_);
  capture_fails_ = fails;
}

void SimulatedScreenText::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::vector<SimulatedScreenText::Capture> SimulatedScreenText::captures() {
  std::lock_guard lock(mutex_);
  return captures_;
}

std::vector<std::filesystem::path> SimulatedScreenText::recognised() {
  std::lock_guard lock(mutex_);
  return recognised_;
}

std::unique_ptr<ScreenText> default_screen_text() { return std::make_unique<NoScreenText>(); }

}  // namespace talvex::platform
