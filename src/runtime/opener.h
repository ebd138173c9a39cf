#pragma once
// The opener and shell services the pages may call: open an address or a
// file in its default application. Only addresses and documents are opened;
// nothing that would start a program the page chose.

#include <functional>
#include <memory>
#include <string>

#include "runtime/app.h"

namespace talvex::runtime {

// Hands a checked address or path to the desktop's opener; replaceable for
// tests.
using Launcher = std::function<Status(const std::string& target)>;
Launcher desktop_launcher();

// An address may be opened when it is http, https or mailto and matches one
// of the allowed scope entries ({"url": "<glob>"}), and no denied one.
Status check_open_url(const std::string& url, const PluginScopes& scopes);
// A path may be opened when it names an existing regular file that is not
// executable and is not a launcher entry; gives its canonical form.
Result<std::string> check_open_path(const std::string& path);

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Launcher launcher = desktop_launcher()) : launch_(std::move(launcher)) {}
  std::string name() const override { return "opener"; }
  bool handle(const std::string& command, Invocation&& invocation, const PluginScopes& scopes) override;

 private:
  Launcher launch_;
};

// The shell service: only its `open` is granted, and it opens addresses the
// way the opener does.
class ShellPlugin final : public Plugin {
 public:
  explicit ShellPlugin(Launcher launcher = desktop_launcher()) : launch_(std::move(launcher)) {}
  std::string name() const override { return "shell"; }
  bool handle(const std::string& command, Invocation&& invocation, const PluginScopes& scopes) override;

 private:
  Launcher launch_;
};

}  // namespace talvex::runtime
