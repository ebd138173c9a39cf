#include <cstdlib>
#include <string>

#include "commands/registry.h"
#include "common/log.h"
#include "runtime/opener.h"
#include "platform/clipboard.h"
#include "common/json_value.h"
#include "common/json_write.h"
#include "runtime/app.h"
#include "runtime/app_platform.h"
#include "island/bridge.h"
#include "island/director.h"
#include "island/island.h"
#include "island/levels.h"
#include "island/talvex_island.h"
#include "island/views.h"

namespace talvex::macos_island {
std::atomic<bool> island_active{false};
std::atomic<double> island_height{0};
}

namespace talvex::island_eyes {
std::atomic<bool> eyes_active{false};
}

namespace talvex::island {
namespace {
constexpr const char* kCommandsTarget = "talvex_lib::macos_island";
}  // namespace

Status register_island_commands(commands::Registry& registry, UpdateSink sink) {
  if (!sink) sink = &talvex_island_update;
  if (auto s = register_island_bridge_commands(registry); !s.ok()) return s;
  return registry.sync(
      "island_update",
      [sink](json::Value state) {
        if (!macos_island::island_active.load(std::memory_order_relaxed)) return;
        // Compact, with the page's members and numbers as sent; the string
        // ends in a NUL and lives until the call returns.
        const std::string text = json::Writer().lossless(state).take();
        sink(text.c_str());
      },
      commands::arg::json_value("state"));
}

std::function<void(const std::string&)> open_links_with(runtime::App& app, runtime::Launcher launcher) {
  return [&app, launcher = std::move(launcher)](const std::string& url) {
    // Only what a reply may link to; the opener waits on its child.
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      log::warn(kCommandsTarget, "island: not opening a link to {}", scheme.empty() ? "an unknown scheme" : scheme);
      return;
    }
    app.tasks().post_blocking([launcher, url] {
      if (const Status s = launcher(url); !s.ok()) log::warn(kCommandsTarget, "island: opening a link failed: {}", s.error());
    });
  };
}

IslandPorts program_ports(runtime::App& app, ProgramSources sources) {
  IslandPorts ports;
  ports.queue = runtime::app_main_queue(app);
  ports.screens = std::move(sources.screens);
  ports.notifications = std::move(sources.notifications);
  ports.input = std::move(sources.input);
  ports.measure = [](const IslandViewModel& model) { return content_size(model); };
  // A real panel where GTK holds an X11 display; unsupported elsewhere, so
  // the bar stays the top surface.
  ports.platform = platform::make_gtk_island_platform();
  ports.views = true;
  // The clipboard may wait on the desktop: never on the main thread. What
  // the copy answers is of no use to the island.
  ports.copy_text = [&app](const std::string& text) {
    app.tasks().post_blocking([&app, text] {
      const auto clipboard = runtime::app_clipboard(app);
      (void)clipboard->clear();
      (void)clipboard->set_text(text);
    });
  };
  ports.paste_text = [&app, queue = ports.queue](std::function<void(std::string)> deliver) {
    app.tasks().post_blocking([&app, queue, deliver = std::move(deliver)] {
      auto items = runtime::app_clipboard(app)->items();
      if (!items.ok()) return;
      for (const auto& item : *items) {
        for (const auto& entry : item) {
          if (entry.type != platform::kClipboardText) continue;
          queue->post([deliver, text = entry.bytes] { deliver(text); });
          return;
        }
      }
    });
  };
  ports.open_link = open_links_with(app, runtime::desktop_launcher());
  ports = complete(std::move(ports));
  ports.make_eyes = [queue = ports.queue, screens = ports.screens, input = ports.input] {
    EyesPorts eyes;
    eyes.queue = queue;
    eyes.random = platform::system_uniform_random();
    eyes.reduce_motion = platform::toolkit_reduce_motion();
    eyes.clock = platform::system_media_clock();
    eyes.screens = screens;
    eyes.input = input;
    eyes.sleep_after = sleep_after_from(std::getenv("TALVEX_ISLAND_EYES_SLEEP"));
    return EyesDirector::create(std::move(eyes));
  };
  return complete(std::move(ports));
}

void configure_for_program(runtime::App& app, ProgramSources sources) {
  configure_island(program_ports(app, std::move(sources)));
  island_eyes::configure_level_thread([&app](std::function<void(runtime::ServiceContext&)> loop) {
    return app.services().start("island-eyes", std::move(loop));
  });
}

}  // namespace talvex::island
