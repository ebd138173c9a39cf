#include "platform/opener.h"

namespace talvex::platform {

namespace {

// What it starts must neither die with us nor with its group.
Command detached(std::filesystem::path program, std::vector<std::string> args) {
  Command command(std::move(program), std::move(args));
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  command.die_with_parent = false;
  command.kill_on_drop = false;
  command.new_session = true;
  return command;
}

Result<ExitStatus> run_waited(Command command) {
  TALVEX_TRY_ASSIGN(auto child, ChildProcess::spawn(command));
  return child->wait();
}

}  // namespace

Result<ExitStatus> XdgOpener::reveal_file(const std::filesystem::path& file) {
  return run_waited(detached("xdg-open", {file.parent_path().string()}));
}

Result<ExitStatus> XdgOpener::open_address(const std::string& address) {
  return run_waited(detached("xdg-open", {address}));
}

Status XdgOpener::open_in_chrome(const std::string& address) {
  std::string error = "no Chrome found";
  for (const char* program : {"google-chrome-stable", "google-chrome", "chromium"}) {
    auto child = ChildProcess::spawn(detached(program, {address}));
    if (child.ok()) return {};  // its handle goes; the browser stays
    error = child.error();
  }
  return fail(error);
}

Result<ExitStatus> SimulatedOpener::open_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (start_error_) return fail(*start_error_);
  opened_.push_back(address);
  return ExitStatus{exit_code_, std::nullopt};
}

Status SimulatedOpener::open_in_chrome(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (start_error_) return fail(*start_error_);
  opened_.push_back("chrome " + address);
  return {};
}

std::vector<std::string> SimulatedOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Result<ExitStatus> SimulatedOpener::reveal_file(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (start_error_) return fail(*start_error_);
  revealed_.push_back(file);
  return ExitStatus{exit_code_, std::nullopt};
}

void SimulatedOpener::fail_to_start(std::string error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}

void SimulatedOpener::exit_with(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::vector<std::filesystem::path> SimulatedOpener::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::shared_ptr<Opener> default_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace talvex::platform
