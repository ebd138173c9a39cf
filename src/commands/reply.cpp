#include "commands/reply.h"

#include "common/json_write.h"

namespace talvex::commands {

// The one writer of answers; invalid UTF-8 in a string becomes U+FFFD.
Reply::Reply(const nlohmann::json& value) : json_(json::Writer().value(value).take()) {}
Reply::Reply(const nlohmann::ordered_json& value) : json_(json::Writer().value(value).take()) {}

Reply Reply::text(std::string_view text) {
  Reply r;
  r.json_ = json::quoted(text);
  return r;
}

Reply Reply::raw(std::string json_text) {
  Reply r;
  r.json_ = std::move(json_text);
  return r;
}

}  // namespace talvex::commands
