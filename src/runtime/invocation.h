#pragma once
// One page call of a named command, and the way back to the page.
//
// The resolver answers exactly once, from any thread. An invocation whose
// resolver is dropped unanswered is rejected with kDroppedAnswer, so no page
// call can hang.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_value.h"

namespace talvex::runtime {

class App;

inline constexpr const char* kDroppedAnswer = "command ended without an answer";

// What the page sent: normally a JSON object of camelCase keys, or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<json::Value, Bytes>;

// The answer the page receives: success with JSON text, or failure with a
// JSON value (every command of ours fails with a JSON string).
struct Answer {
  bool ok = false;
  std::string json;  // compact JSON text of the value
};

class Resolver {
 public:
  using Deliver = std::function<void(Answer)>;

  Resolver() = default;
  explicit Resolver(Deliver deliver);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  // Success with a value already written as JSON text.
  void resolve_json(std::string json_text);
  void resolve(const nlohmann::json& value);
  void resolve(const nlohmann::ordered_json& value);
  void resolve(const json::Value& value);
  // Failure with a text, which the page receives as a JSON string.
  void reject(const std::string& message);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A per-call channel the page created for streamed answers; sends go to the
// page in order. Copies refer to the same channel.
class Channel {
 public:
  using Send = std::function<void(const std::string& json_text)>;
  // A send that can tell the page no longer listens (false).
  using TrySend = std::function<bool(const std::string& json_text)>;
  Channel() = default;
  Channel(std::uint64_t id, Send send)
      : id_(id), send_([send = std::move(send)](const std::string& text) {
          send(text);
          return true;
        }) {}
  static Channel checked(std::uint64_t id, TrySend send) {
    Channel c;
    c.id_ = id;
    c.send_ = std::move(send);
    return c;
  }
  std::uint64_t id() const { return id_; }
  bool valid() const { return static_cast<bool>(send_); }
  // False when the message could not be delivered.
  bool send(const nlohmann::json& message) const;
  bool send(const nlohmann::ordered_json& message) const;

 private:
  std::uint64_t id_ = 0;
  TrySend send_;
};

struct Invocation {
  std::string command;
  std::string window_label;   // the calling window
  std::string webview_label;  // the calling web view
  std::string origin;         // the page's origin, e.g. "talvex://localhost"
  Payload payload = json::Value::object();
  Resolver resolver;
  App* app = nullptr;
  // Turns a channel reference found in the payload into a channel; set by
  // the backend that carried the call.
  std::function<std::optional<Channel>(const json::Value& reference)> open_channel;
};

// The application's single command handler: true when the name is one of
// ours (the handler then owns the answer), false to let the runtime answer
// "Command {} not found".
using CommandHandler = std::function<bool(Invocation&& invocation)>;

}  // namespace talvex::runtime
