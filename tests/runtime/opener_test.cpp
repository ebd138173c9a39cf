#include "runtime/opener.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "runtime/test_support.h"

namespace talvex::runtime {
namespace {

namespace fs = std::filesystem;

const PluginScopes kOpenerScope{{}, {}, {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};

TEST(Opener, OnlyWebAndMailAddressesWithinScope) {
  for (const char* ok : {"https://example.com/a?b", "http://localhost:8080/", "mailto:someone@example.com"}) {
    EXPECT_TRUE(check_open_url(ok, kOpenerScope).ok()) << ok;
  }
  for (const char* bad : {"tel:+123", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "/usr/bin/xterm",
                          "x-scheme-handler://run"}) {
    EXPECT_FALSE(check_open_url(bad, kOpenerScope).ok()) << bad;
  }
  EXPECT_FALSE(check_open_url("https://example.com", PluginScopes{}).ok());
  PluginScopes denied = kOpenerScope;
  denied.global_deny = {{{"url", "https://evil.example/*"}}};
  EXPECT_FALSE(check_open_url("https://evil.example/x", denied).ok());
}

TEST(Opener, OnlyExistingNonExecutableDocumentsAndFolders) {
  const fs::path dir = fs::temp_directory_path() / "talvex-opener-test";
  fs::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "x";
  std::ofstream(dir / "run.sh") << "#!/bin/sh\n";
  std::ofstream(dir / "tool") << "x";
  fs::permissions(dir / "tool", fs::perms::owner_exec, fs::perm_options::add);
  std::ofstream(dir / "app.desktop") << "[Desktop Entry]\n";
  EXPECT_EQ(check_open_path((dir / "notes.txt").string()).value(), fs::canonical(dir / "notes.txt").string());
  EXPECT_EQ(check_open_path(dir.string()).value(), fs::canonical(dir).string());
  for (const fs::path& bad : {dir / "run.sh", dir / "tool", dir / "app.desktop", dir / "missing.txt", dir / "missing",
                              fs::path("notes.txt"), fs::path("/dev/null")}) {
    EXPECT_FALSE(check_open_path(bad.string()).ok()) << bad;
  }
}

TEST(Opener, PluginLaunchesOnlyCheckedTargets) {
  std::vector<std::string> launched;
  OpenerPlugin opener([&](const std::string& t) -> Status {
    launched.push_back(t);
    return {};
  });
  const auto call = [&](const std::string& command, nlohmann::json args) {
    Answer got;
    Invocation inv;
    inv.command = command;
    inv.payload = runtime::test::args_value(args);
    inv.resolver = Resolver([&](Answer a) { got = std::move(a); });
    EXPECT_TRUE(opener.handle(command, std::move(inv), kOpenerScope));
    return got;
  };
  EXPECT_TRUE(call("open_url", {{"url", "https://example.com"}}).ok);
  EXPECT_FALSE(call("open_url", {{"url", "https://example.com"}, {"with", "firefox"}}).ok);
  EXPECT_FALSE(call("open_url", {{"url", "tel:1"}}).ok);
  EXPECT_FALSE(call("open_path", {{"path", "/bin/sh"}}).ok);
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com"}));
}

TEST(Shell, OpenTakesAddressesOnly) {
  std::vector<std::string> launched;
  ShellPlugin shell([&](const std::string& t) -> Status {
    launched.push_back(t);
    return {};
  });
  for (const char* target : {"https://example.com", "/usr/bin/xterm", "file:///bin/sh"}) {
    Invocation inv;
    inv.payload = test::args_value({{"path", target}});
    inv.resolver = Resolver([](Answer) {});
    EXPECT_TRUE(shell.handle("open", std::move(inv), PluginScopes{}));
  }
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com"}));
}

}  // namespace
}  // namespace talvex::runtime
