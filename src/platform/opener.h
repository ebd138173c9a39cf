#pragma once
// Shows things to the user in the desktop's own applications: a file (the
// folder that holds it, in the file manager) and an address (in the default
// browser, or in Chrome).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/child_process.h"

namespace talvex::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // The opener's exit status once it ended, or the reason it could not be
  // started.
  virtual Result<ExitStatus> reveal_file(const std::filesystem::path& file) = 0;
  // The default handler of the address; its exit status once it ended.
  virtual Result<ExitStatus> open_address(const std::string& address) = 0;
  // The address in Chrome, started on its own so it outlives us; only a
  // failed start is an error.
  virtual Status open_in_chrome(const std::string& address) = 0;
};

// xdg-open on the file's folder, waited for; what it opens outlives us.
class XdgOpener final : public Opener {
 public:
  Result<ExitStatus> reveal_file(const std::filesystem::path& file) override;
  Result<ExitStatus> open_address(const std::string& address) override;
  // The first of google-chrome-stable, google-chrome and chromium found.
  Status open_in_chrome(const std::string& address) override;
};

// Records what it was asked to show; tests set how it answers.
class SimulatedOpener final : public Opener {
 public:
  Result<ExitStatus> reveal_file(const std::filesystem::path& file) override;
  Result<ExitStatus> open_address(const std::string& address) override;
  Status open_in_chrome(const std::string& address) override;
  void fail_to_start(std::string error);
  void exit_with(int code);
  std::vector<std::filesystem::path> revealed() const;
  // "<address>" opened by default, "chrome <address>" in Chrome, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::string> opened_;
  std::optional<std::string> start_error_;
  int exit_code_ = 0;
};

std::shared_ptr<Opener> default_opener();

}  // namespace talvex::platform
