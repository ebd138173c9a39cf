#pragma once
// The page side of a web-view backend, written once for any toolkit: the
// page API script, reading the pages' messages into invocations, and the
// scripts that answer a call by its id, deliver an event or feed a channel.
// The toolkit part only binds the message handler, installs the script
// before page scripts and evaluates what the bridge hands it, on the main
// thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime/events.h"
#include "runtime/invocation.h"

namespace talvex::runtime {
class App;
}

namespace talvex::runtime::webview {

// The name of the script message handler the page API posts to.
inline constexpr const char* kMessageHandler = "talvex";

// window.__TALVEX__ = { invoke, listen, Channel }, built from page_api.js.
std::string_view page_api_script();

// A page that sent a message: the view it lives in and the load of that
// view it belongs to, so answers never reach a later page of the same view.
struct PageRef {
  std::string window_label;
  std::string webview_label;
  std::string url;
  std::uint64_t generation = 0;
};

struct PageCall {
  // The call id as the message wrote it, ready for a script: an unsigned
  // integer, or a string literal of letters, digits, '-' and '_'. Absent
  // when the message does not begin with one.
  std::optional<std::string> id;
  std::string command;
  Payload payload = json::Value::object();
  std::string error;  // non-empty: the message is unusable
};

// Reads one message of the page API: {"id", "cmd", "args"} or
// {"id", "cmd", "bytes": base64}, the id first. The id is read before the
// rest, so a message that is not JSON, or nests deeper than the readers
// allow, still gets its error answered.
PageCall parse_page_message(std::string_view text);

// Scripts the native side evaluates in a page. Every value travels as a
// JSON string literal that the page parses, so no answer text can become
// code.
std::string answer_script(std::string_view id, const Answer& answer);
std::string event_script(const Event& event);
std::string channel_script(std::uint64_t channel, std::string_view json_text);

// "__CHANNEL__:<id>", the form a page-side Channel travels in.
std::optional<std::uint64_t> channel_reference(const json::Value& reference);

// "scheme://host[:port]" of an address, "null" for one without a host.
std::string origin_of(std::string_view url);

// The address a window loads: absolute addresses unchanged; app paths
// ("/desktop-bar", "index.html") under the asset scheme, or under the
// development server during a development run.
std::string page_address(std::string_view url, const std::optional<std::string>& dev_url);

// The local paths of dropped items, in the drop's order: "file:" addresses
// percent-decoded; anything else (remote addresses, text) is left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// Work for the main thread, run in the order it was posted from whatever
// threads. `schedule` is told when the queue needs a flush; the toolkit then
// calls flush() on its main thread. Once closed, queued and later work is
// dropped.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Schedule = std::function<void(std::shared_ptr<MainQueue>)>;
  explicit MainQueue(Schedule schedule) : schedule_(std::move(schedule)) {}

  void post(std::function<void()> work);
  void flush();
  void close();
  bool closed() const;

 private:
  Schedule schedule_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// Which load each view shows, readable from any thread: a page's channels
// refuse sends once its view shows another page or is gone, so a command
// streaming to it learns that nobody listens.
class LivePages {
 public:
  void shown(const std::string& webview_label, std::uint64_t generation);
  void gone(const std::string& webview_label);
  bool live(const PageRef& page) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> shown_;
};

class Bridge {
 public:
  // Evaluates a script in `page` if its view still shows that page (main
  // thread).
  using Evaluate = std::function<void(const PageRef& page, const std::string& script)>;

  // Without `pages`, every page counts as listening.
  Bridge(std::shared_ptr<MainQueue> queue, Evaluate evaluate, std::shared_ptr<const LivePages> pages = nullptr);

  void attach(App* app) { app_ = app; }

  // One message of a page (main thread): hands the call to the application;
  // its answer comes back to that page through the queue, from any thread.
  void receive(const PageRef& page, std::string_view text);

 private:
  std::shared_ptr<MainQueue> queue_;
  Evaluate evaluate_;
  std::shared_ptr<const LivePages> pages_;
  App* app_ = nullptr;
};

}  // namespace talvex::runtime::webview
