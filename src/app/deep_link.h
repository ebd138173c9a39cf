#pragma once
// Sign-in links coming back to the program: the listener of the framework's
// "deep-link://new-url" event forwards each link to the web UI as
// "deep-link-auth"; the loopback sign-in listener uses the same emitter.

#include <string>
#include <vector>

#include "common/result.h"
#include "runtime/app.h"
#include "runtime/events.h"

namespace talvex::app {

inline constexpr const char* kDeepLinkNewUrlEvent = "deep-link://new-url";
inline constexpr const char* kDeepLinkAuthEvent = "deep-link-auth";

// Sends "deep-link-auth" with the address as a JSON string to every window
// and native listener. Any thread; logs nothing.
Status emit_deep_link_auth(runtime::App& app, std::string url);

// One "deep-link://new-url" event: a JSON array of absolute URLs. Anything
// malformed drops the whole event silently; otherwise every link is logged
// without its credentials, query and fragment, and forwarded in order.
void handle_deep_link_urls(runtime::App& app, const runtime::Event& event);

// Registers handle_deep_link_urls for the life of the application.
runtime::ListenerId listen_deep_links(runtime::App& app);

// The program arguments that are links of one of `schemes`, in order.
std::vector<std::string> deep_links_in_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// Links given on the command line take the same road: one
// "deep-link://new-url" event with all of them (none: nothing is sent).
Status forward_command_line_links(runtime::App& app, const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes);

}  // namespace talvex::app
