#include "runtime/webview/bridge.h"

#include <charconv>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/url.h"
#include "runtime/app.h"
#include "runtime/asset_protocol.h"

namespace talvex::runtime::webview {
namespace {

constexpr const char* kBridgeTarget = "talvex_lib::runtime::webview";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// A JSON string literal in plain ASCII: safe inside a script whatever the
// text holds (quotes, line separators, "</script>").
std::string literal(std::string_view text) { return json::quoted_ascii(text); }

constexpr std::size_t kMaxIdLength = 64;

bool id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The call id at the head of a message, `{"id":` then an unsigned integer or
// a string of id characters, as the script will write it back.
std::optional<std::string> leading_id(std::string_view text) {
  std::size_t i = 0;
  const auto space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  const auto expect = [&](std::string_view word) {
    space();
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  if (!expect("{") || !expect("\"id\"") || !expect(":")) return std::nullopt;
  space();
  const std::size_t start = i;
  if (i < text.size() && text[i] == '"') {
    ++i;
    while (i < text.size() && id_char(text[i])) ++i;
    if (i >= text.size() || text[i] != '"' || i == start + 1) return std::nullopt;
    ++i;
  } else {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::uint64_t n = 0;
    const auto r = std::from_chars(text.data() + start, text.data() + i, n);
    if (i == start || r.ec != std::errc{} || (text[start] == '0' && i > start + 1)) return std::nullopt;
  }
  if (i - start > kMaxIdLength) return std::nullopt;
  const std::size_t end = i;
  if (!expect(",") && !expect("}")) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

}  // namespace

PageCall parse_page_message(std::string_view text) {
  PageCall call;
  call.id = leading_id(text);
  if (!call.id) {
    call.error = "a page message has no call id";
    return call;
  }
  auto message = json::parse(text);
  if (!message.ok()) {
    call.error = "a page message is not readable JSON: " + message.error().to_string();
    return call;
  }
  const json::Value* cmd = message->find("cmd");
  if (!cmd || !cmd->is_string()) {
    call.error = "a page message has no command name";
    return call;
  }
  call.command = cmd->text;
  if (json::Value* bytes = message->find("bytes")) {
    std::optional<std::string> decoded;
    if (bytes->is_string()) decoded = base64::decode(bytes->text);
    if (!decoded) {
      call.error = fmt::format("the bytes payload of command {} is not base64", call.command);
      return call;
    }
    call.payload = Bytes(decoded->begin(), decoded->end());
  } else if (json::Value* args = message->find("args")) {
    // Where a value stood in the message means nothing to the page that
    // reads an argument's error.
    args->clear_positions();
    call.payload = std::move(*args);
  }
  return call;
}

std::string answer_script(std::string_view id, const Answer& answer) {
  return fmt::format("window.__TALVEX_IPC__&&window.__TALVEX_IPC__.answer({},{},JSON.parse({}))", id,
                     answer.ok ? "true" : "false", literal(answer.json));
}

std::string event_script(const Event& event) {
  return fmt::format("window.__TALVEX_IPC__&&window.__TALVEX_IPC__.emit({},JSON.parse({}))", literal(event.name),
                     literal(event.payload.empty() ? "null" : event.payload));
}

std::string channel_script(std::uint64_t channel, std::string_view json_text) {
  return fmt::format("window.__TALVEX_IPC__&&window.__TALVEX_IPC__.channel({},JSON.parse({}))", channel,
                     literal(json_text));
}

std::optional<std::uint64_t> channel_reference(const json::Value& reference) {
  if (!reference.is_string()) return std::nullopt;
  const std::string& text = reference.text;
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string origin_of(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed.ok() || !parsed->has_authority || parsed->host.empty()) return "null";
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

std::string page_address(std::string_view url, const std::optional<std::string>& dev_url) {
  if (Url::parse(url).ok()) return std::string(url);
  std::string base = dev_url ? *dev_url : std::string(kAssetOrigin);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::size_t skip = 0;
  while (skip < url.size() && url[skip] == '/') ++skip;
  return base + "/" + std::string(url.substr(skip));
}

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    auto parsed = Url::parse(uri);
    if (!parsed.ok() || parsed->scheme != "file") continue;
    // Only this machine's files: an empty host or "localhost".
    if (!parsed->host.empty() && parsed->host != "localhost") continue;
    auto path = percent_decode(parsed->path);
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

void MainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) schedule_(shared_from_this());
}

void MainQueue::flush() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) {
        scheduled_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (const std::exception& e) {
      log::error(kBridgeTarget, "main-thread work of the web view failed: {}", e.what());
    }
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LivePages::shown(const std::string& webview_label, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  shown_[webview_label] = generation;
}

void LivePages::gone(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  shown_.erase(webview_label);
}

bool LivePages::live(const PageRef& page) const {
  std::lock_guard lock(mutex_);
  const auto it = shown_.find(page.webview_label);
  return it != shown_.end() && it->second == page.generation;
}

Bridge::Bridge(std::shared_ptr<MainQueue> queue, Evaluate evaluate, std::shared_ptr<const LivePages> pages)
    : queue_(std::move(queue)), evaluate_(std::move(evaluate)), pages_(std::move(pages)) {}

void Bridge::receive(const PageRef& page, std::string_view text) {
  PageCall call = parse_page_message(text);
  const auto queue = queue_;
  const auto evaluate = evaluate_;
  auto answer_to = [queue, evaluate, page](const std::string& id) {
    return [queue, evaluate, page, id](Answer answer) {
      queue->post([evaluate, page, script = answer_script(id, answer)] { evaluate(page, script); });
    };
  };
  if (!call.error.empty()) {
    log::warn(kBridgeTarget, "{} ({})", call.error, page.url);
    if (call.id) answer_to(*call.id)(Answer{false, json::quoted(call.error)});
    return;
  }
  if (!app_) {
    answer_to(*call.id)(Answer{false, json::quoted("the application is not running")});
    return;
  }
  Invocation invocation;
  invocation.command = std::move(call.command);
  invocation.window_label = page.window_label;
  invocation.webview_label = page.webview_label;
  invocation.origin = origin_of(page.url);
  invocation.payload = std::move(call.payload);
  invocation.resolver = Resolver(answer_to(*call.id));
  invocation.open_channel = [queue, evaluate, page,
                              pages = pages_](const json::Value& reference) -> std::optional<Channel> {
    const auto id = channel_reference(reference);
    if (!id) return std::nullopt;
    return Channel::checked(*id, [queue, evaluate, page, pages, id = *id](const std::string& json_text) {
      if ((pages && !pages->live(page)) || queue->closed()) return false;
      queue->post([evaluate, page, script = channel_script(id, json_text)] { evaluate(page, script); });
      return true;
    });
  };
  app_->invoke(std::move(invocation));
}

}  // namespace talvex::runtime::webview
