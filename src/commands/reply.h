#pragma once
// The success value of a command, already written as compact JSON text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvex::commands {

class Reply {
 public:
  Reply() = default;  // null: the command returns nothing
  explicit Reply(const nlohmann::json& value);
  explicit Reply(const nlohmann::ordered_json& value);

  // A JSON string.
  static Reply text(std::string_view text);
  // Text that is already one compact JSON value (records written with
  // json::Writer, 32-bit floats in their shortest form).
  static Reply raw(std::string json_text);

  const std::string& json() const { return json_; }

 private:
  std::string json_ = "null";
};

}  // namespace talvex::commands
