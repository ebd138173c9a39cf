#include "runtime/opener.h"

#include <filesystem>

#include <sys/stat.h>

#include "common/glob.h"
#include "common/url.h"
#include "platform/child_process.h"

namespace talvex::runtime {
namespace {

namespace fs = std::filesystem;

bool any_match(const std::vector<nlohmann::json>& entries, const std::string& url) {
  for (const auto& e : entries) {
    if (e.is_object() && e.contains("url") && e["url"].is_string() && glob_match(e["url"].get<std::string>(), url)) return true;
  }
  return false;
}

// The page's arguments: {"url": ...} or {"path": ...}, and an optional
// "with" naming a program, which we never honour.
Result<std::string> text_arg(const Invocation& inv, const char* key) {
  const auto* payload = std::get_if<json::Value>(&inv.payload);
  const json::Value* value = payload && payload->is_object() ? payload->find(key) : nullptr;
  if (!value || !value->is_string()) return fail(std::string("missing or invalid argument `") + key + "`");
  if (const json::Value* with = payload->find("with"); with && !with->is_null()) {
    return fail("opening with a chosen program is not allowed");
  }
  return value->text;
}

void answer(Invocation& inv, const Status& status) {
  if (status.ok()) {
    inv.resolver.resolve(nlohmann::json());
  } else {
    inv.resolver.reject(status.error());
  }
}

// Checks run at once; the launch waits for the desktop's opener to exit, so
// it goes to the blocking pool and answers from there, never holding the
// main thread.
void launch_then_answer(Invocation& inv, Result<std::string> target, const Launcher& launch) {
  if (!target.ok()) {
    answer(inv, fail(target.error()));
    return;
  }
  if (!inv.app) {
    answer(inv, launch(*target));
    return;
  }
  auto held = std::make_shared<Invocation>(std::move(inv));
  held->app->tasks().post_blocking([held, launch, target = *target] { answer(*held, launch(target)); },
                                   [held] { answer(*held, fail("runtime is shutting down")); });
}

Result<std::string> url_to_open(const Invocation& inv, const PluginScopes& scopes) {
  auto url = text_arg(inv, "url");
  if (!url.ok()) return url;
  if (auto s = check_open_url(*url, scopes); !s.ok()) return fail(s.error());
  return url;
}

}  // namespace

Launcher desktop_launcher() {
  return [](const std::string& target) -> Status {
    platform::Command command("xdg-open", {target});
    command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Inherit;
    // The opener hands off to the desktop and exits; it must not die with us.
    command.die_with_parent = false;
    command.kill_on_drop = false;
    command.own_group = false;
    auto child = platform::ChildProcess::spawn(command);
    if (!child.ok()) {
      return fail("failed to start xdg-open: " + std::string(platform::without_os_error(child.error())));
    }
    auto status = (*child)->wait();
    if (!status.ok()) return fail(status.error());
    if (status->success()) return {};
    // The page has always been told the bare number.
    const std::string how = status->code     ? "exit status: " + std::to_string(*status->code)
                            : status->signal ? "signal: " + std::to_string(*status->signal)
                                             : "unknown exit";
    return fail("failed to open " + target + ": " + how);
  };
}

Status check_open_url(const std::string& url, const PluginScopes& scopes) {
  auto parsed = Url::parse(url);
  if (!parsed.ok()) return fail("not a valid address: " + url);
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") {
    return fail("only http, https and mailto addresses can be opened: " + url);
  }
  std::vector<nlohmann::json> allow = scopes.allow;
  allow.insert(allow.end(), scopes.global_allow.begin(), scopes.global_allow.end());
  std::vector<nlohmann::json> deny = scopes.deny;
  deny.insert(deny.end(), scopes.global_deny.begin(), scopes.global_deny.end());
  if (any_match(deny, url) || !any_match(allow, url)) return fail("not allowed to open " + url);
  return {};
}

Result<std::string> check_open_path(const std::string& path) {
  const fs::path p(path);
  if (!p.is_absolute()) return fail("not an absolute path: " + path);
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return fail(path + ": " + ec.message());
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return fail("not a file: " + path);
  // A folder opens in the file manager; its search bit is no program.
  if (S_ISDIR(st.st_mode)) return real.string();
  if (!S_ISREG(st.st_mode)) return fail("not a file: " + path);
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return fail("refusing to open a program: " + path);
  const std::string ext = real.extension().string();
  for (const char* launcher : {".desktop", ".appimage", ".AppImage", ".jar", ".exe", ".msi", ".sh", ".command"}) {
    if (ext == launcher) return fail("refusing to open a program: " + path);
  }
  return real.string();
}

bool OpenerPlugin::handle(const std::string& command, Invocation&& inv, const PluginScopes& scopes) {
  if (command == "open_url") {
    launch_then_answer(inv, url_to_open(inv, scopes), launch_);
    return true;
  }
  if (command == "open_path") {
    auto path = text_arg(inv, "path");
    launch_then_answer(inv, path.ok() ? check_open_path(*path) : path, launch_);
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto path = text_arg(inv, "path");
    Result<std::string> folder = path;
    if (path.ok()) {
      std::error_code ec;
      fs::path real;
      if (fs::path(*path).is_absolute()) real = fs::canonical(*path, ec);
      folder = (real.empty() || ec) ? Result<std::string>(fail("no such item: " + *path))
                                    : Result<std::string>(real.parent_path().string());
    }
    launch_then_answer(inv, std::move(folder), launch_);
    return true;
  }
  return false;
}

bool ShellPlugin::handle(const std::string& command, Invocation&& inv, const PluginScopes& scopes) {
  if (command != "open") return false;
  // The shell's open takes its target as "path"; only addresses are opened.
  auto target = text_arg(inv, "path");
  if (target.ok()) {
    PluginScopes web = scopes;
    web.global_allow = {{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}};
    if (auto s = check_open_url(*target, web); !s.ok()) target = fail(s.error());
  }
  launch_then_answer(inv, std::move(target), launch_);
  return true;
}

}  // namespace talvex::runtime
