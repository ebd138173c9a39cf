// The tray's pieces that need no display: accelerators as the toolkit names
// them, and the launch-at-login entry in a temporary configuration folder
// (the environment is changed here, so no toolkit threads run in this
// binary).

#include "platform/tray.h"

#include <glib.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/key_names.h"
#include "support/temp_dir.h"

namespace talvex::platform {
namespace {

TEST(TrayAccelerator, ReadsTheMenusNotation) {
  struct Case {
    const char* text;
    std::optional<std::string> gtk;
  };
  for (const Case& c : {Case{"CmdOrCtrl+Q", "<Control>q"}, Case{"Cmd+Shift+Y", "<Super><Shift>y"},
                        Case{"CmdOrCtrl+,", "<Control>comma"}, Case{"ctrl+alt+period", "<Control><Alt>period"},
                        Case{"Option+F5", "<Alt>F5"}, Case{"Ctrl++", "<Control>plus"}, Case{"Shift+Escape", "<Shift>Escape"},
                        Case{"Hyper+Q", std::nullopt}, Case{"Ctrl+F25", std::nullopt}, Case{"Ctrl+", std::nullopt},
                        Case{"", std::nullopt}, Case{"Ctrl+Q+W", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_accelerator(c.text);
    ASSERT_EQ(parsed.has_value(), c.gtk.has_value());
    if (parsed) {
      EXPECT_EQ(gtk_accelerator(*parsed), *c.gtk);
    }
  }
}

TEST(KeyNames, TheKeysAsPressedHereAndReadBackByTheMenu) {
  using namespace modifier;
  const struct {
    Chord chord;
    const char* label;
    const char* gtk;
  } cases[] = {
      {{kSuper | kShift, Key::KeyY}, "Super+Shift+Y", "<Super><Shift>y"},
      {{kSuper | kAlt, Key::Period}, "Super+Alt+.", "<Super><Alt>period"},
      {{kSuper | kAlt, Key::Digit0}, "Super+Alt+0", "<Super><Alt>0"},
      {{kControl | kShift | kAlt | kSuper, Key::KeyQ}, "Ctrl+Super+Alt+Shift+Q", "<Control><Super><Alt><Shift>q"},
      {{0, Key::Escape}, "Esc", "Escape"},
      {kPasteChord, "Ctrl+V", "<Control>v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chord_label(c.chord), c.label);
    const auto parsed = parse_accelerator(chord_label(c.chord));
    ASSERT_TRUE(parsed) << c.label;
    EXPECT_EQ(gtk_accelerator(*parsed), c.gtk);
  }
  EXPECT_EQ(chord_label({0, Key::Numpad4}), "Keypad 4");
  EXPECT_EQ(chord_label({kAlt, Key::NumpadDecimal}), "Alt+Keypad .");
  EXPECT_EQ(chord_label(kControl, ","), "Ctrl+,");
}

// Sets a variable for one scope, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The program the entry's Exec line runs, read as a desktop launcher does.
std::string exec_program(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    gchar** argv = nullptr;
    if (error) {
      out = std::string("invalid value: ") + error->message;
      g_error_free(error);
    } else if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0] && !argv[1]) {
      // A lone % starts a field code.
      for (const char* p = argv[0]; *p; ++p) {
        if (*p == '%' && *++p != '%') {
          out = "field code";
          break;
        }
        out += *p;
      }
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(LaunchAtLogin, TheAutostartEntryRoundTrips) {
  testing::TempDir config("talvex-autostart");
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  const auto entry = config.path() / "autostart" / "com.example.talvex.desktop";
  for (const std::string program : {"/usr/bin/talvex", "/opt/My \"Apps\"/tal`v$ex\\100%"}) {
    SCOPED_TRACE(program);
    XdgLaunchAtLogin launch("com.example.talvex", "Talvex", program);
    ASSERT_TRUE(launch.register_service().ok());
    EXPECT_FALSE(*launch.is_enabled());
    ASSERT_TRUE(launch.enable().ok());
    EXPECT_TRUE(*launch.is_enabled());
    EXPECT_EQ(exec_program(entry), program);
    ASSERT_TRUE(launch.disable().ok());
    EXPECT_FALSE(*launch.is_enabled());
    EXPECT_TRUE(launch.disable().ok()) << "disabling twice is no error";
  }

  // A relative XDG_CONFIG_HOME is ignored for HOME's; with neither, no entry.
  testing::TempDir home("talvex-home");
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv home_env("HOME", home.path().c_str());
  XdgLaunchAtLogin launch("com.example.talvex", "Talvex", "/usr/bin/talvex");
  ASSERT_TRUE(launch.enable().ok());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".config" / "autostart" / "com.example.talvex.desktop"));
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(launch.is_enabled().error(), "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  EXPECT_FALSE(launch.enable().ok());
}

}  // namespace
}  // namespace talvex::platform
