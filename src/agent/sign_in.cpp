#include "agent/sign_in.h"

#include <deque>

#include "common/log.h"
#include "common/unicode.h"

namespace talvex::agent {
namespace {

constexpr const char* kSignInTarget = "talvex_lib::features::hexarn_local_feature";
// The sign-in waits for the user as long as it takes (the longest wait a
// collecting run can keep: its polls count milliseconds in an int).
constexpr std::chrono::hours kNoLimit{24 * 20};

// The last `n` lines, "\n" ending each and a "\r" before it dropped; a final
// line feed starts no further line.
std::deque<std::string> last_lines(const std::string& text, std::size_t n) {
  std::deque<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (lines.size() > n) lines.pop_front();
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> agent_auth_path(const EnvReader& env) {
  if (auto set = env("HEXARN_AUTH_PATH")) return set;
  if (auto home = env("HOME")) return *home + "/.hexarn-auth.json";
  return std::nullopt;
}

nlohmann::ordered_json sign_in_answer(const platform::ExitStatus& status, const std::string& out,
                                      const std::string& err, const EnvReader& env) {
  const std::string stdout_text = unicode::to_utf8_lossy(out);
  const std::string stderr_text = unicode::to_utf8_lossy(err);
  std::string message;
  if (status.success()) {
    for (const auto& line : last_lines(stdout_text, 6)) {
      if (unicode::is_blank(line)) continue;
      if (!message.empty()) message += "\n";
      message += line;
    }
    if (message.empty()) message = "Login complete.";
  } else {
    message = std::string(unicode::trim(stderr_text + "\n" + stdout_text));
    if (message.empty()) message = "hexarn auth login failed (exit " + platform::describe_exit(status) + ")";
  }
  const auto path = agent_auth_path(env);
  return {{"success", status.success()},
          {"message", message},
          {"auth_path", path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr)}};
}

Result<nlohmann::ordered_json> run_agent_sign_in(const std::optional<std::filesystem::path>& exe,
                                                 const EnvReader& env) {
  if (!exe) return fail("hexarn binary not found — run the app once to install it.");
  log::info(kSignInTarget, "[hexarn-auth] launching `{} auth login --method oauth`", exe->string());
  platform::Command command(*exe, {"auth", "login", "--method", "oauth"});
  command.stdin_mode = platform::Stdio::Null;
  auto ran = platform::run_and_collect(std::move(command), "", kNoLimit);
  // The collecting run tells no start failure apart from a later one; a
  // later one (a read error) is all but unknown.
  if (!ran.ok()) return fail("Failed to launch hexarn auth login: " + ran.error());
  return sign_in_answer(ran->status, ran->stdout_bytes, ran->stderr_bytes, env);
}

}  // namespace talvex::agent
