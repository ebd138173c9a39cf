#include "commands/reply.h"

namespace talvex::commands {
namespace {

template <typename J>
std::string compact(const J& value) {
  // Invalid UTF-8 inside strings must not throw out of a command.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

Reply::Reply(const nlohmann::json& value) : json_(compact(value)) {}
Reply::Reply(const nlohmann::ordered_json& value) : json_(compact(value)) {}

Reply Reply::text(std::string_view text) {
  Reply r;
  r.json_ = compact(nlohmann::json(std::string(text)));
  return r;
}

Reply Reply::raw(std::string json_text) {
  Reply r;
  r.json_ = std::move(json_text);
  return r;
}

}  // namespace talvex::commands
