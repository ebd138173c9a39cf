#pragma once
// The application's share of platform services that live as long as it: its
// main-thread queue and its one clipboard.

#include <memory>

namespace talvex::platform {
class Clipboard;
class MainQueue;
}  // namespace talvex::platform

namespace talvex::runtime {

class App;

// The application's loop as a main queue; delays are kept by its timers.
std::shared_ptr<platform::MainQueue> app_main_queue(App& app);

// The application's clipboard: the installed one, else, on first use, the
// desktop's (see platform::open_desktop_clipboard), served on the
// application's services. The first installation wins.
void install_clipboard(App& app, std::shared_ptr<platform::Clipboard> clipboard);
std::shared_ptr<platform::Clipboard> app_clipboard(App& app);

}  // namespace talvex::runtime
