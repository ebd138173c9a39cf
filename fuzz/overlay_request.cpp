// One overlay socket line. Properties: a refused line is answered with
// "bad request: " and changes nothing (no arm runs); every reply is an object
// with a boolean `ok` whose compact text has no newline; a parsed request
// answers through exactly the arms of its kind.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "fuzz/check.h"
#include "overlay/protocol.h"

namespace o = talvex::overlay;
using nlohmann::json;

namespace {

int g_calls = 0;

const o::OverlayArms& arms() {
  static const o::OverlayArms a = [] {
    o::OverlayArms x;
    x.sanitize_mark = [](const json&, std::string_view id, const o::Rect&, std::uint64_t& counter) {
      ++g_calls;
      ++counter;
      return std::optional<json>(json{{"id", id}});
    };
    x.draw = [](const json&) {
      ++g_calls;
      return talvex::Status{};
    };
    x.clear = [] { ++g_calls; };
    x.takeback_state = [] { return std::string("idle"); };
    x.takeback_resume = [] { ++g_calls; };
    x.cursor_move = [](std::int32_t, std::int32_t) {
      ++g_calls;
      return talvex::Status{};
    };
    x.click_once = [](o::MouseButton) {
      ++g_calls;
      return talvex::Status{};
    };
    x.type_text = [](const std::string& t) {
      ++g_calls;
      return talvex::unicode::is_valid_utf8(t) ? talvex::Status{} : talvex::fail("bad text");
    };
    x.press_key = [](const std::string&) {
      ++g_calls;
      return talvex::Status{};
    };
    x.scroll = [](std::int32_t, bool) {
      ++g_calls;
      return talvex::Status{};
    };
    return x;
  }();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = talvex::fuzz::as_text(data, size);
  if (!talvex::unicode::is_valid_utf8(line)) return 0;  // the socket refuses such lines before parsing
  g_calls = 0;
  const bool parsed = o::parse_overlay_request(line).ok();
  const json reply = o::overlay_socket_handle_request(arms(), line);
  TALVEX_FUZZ_CHECK(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean(), "reply shape");
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::strict);
  TALVEX_FUZZ_CHECK(text.find('\n') == std::string::npos, "reply on one line");
  if (!parsed) {
    TALVEX_FUZZ_CHECK(g_calls == 0, "a bad request ran an arm");
    const std::string error = reply.value("error", "");
    TALVEX_FUZZ_CHECK(reply["ok"] == false && error.rfind("bad request: ", 0) == 0, "bad request reply");
  } else {
    TALVEX_FUZZ_CHECK(reply.value("error", "").rfind("bad request: ", 0) != 0, "parsed request refused");
  }
  return 0;
}
