// One message of a page, read by the web view's bridge. Properties: it never
// fails to find an id that leads the message; an id it finds can only be a
// number or a plain token, and the answer script built from it is plain
// ASCII whose literal reads back as the answer; a message it accepts is JSON
// a conforming parser accepts too.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_write.h"
#include "fuzz/check.h"
#include "runtime/webview/bridge.h"

namespace {

bool plain_id(const std::string& id) {
  if (id.empty() || id.size() > 66) return false;
  const bool quoted = id.front() == '"';
  if (quoted && (id.size() < 3 || id.back() != '"')) return false;
  for (std::size_t i = quoted ? 1 : 0; i < id.size() - (quoted ? 1 : 0); ++i) {
    const char c = id[i];
    const bool digit = c >= '0' && c <= '9';
    const bool token = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!(quoted ? token : digit)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex::runtime::webview;
  const auto text = talvex::fuzz::as_text(data, size);
  const PageCall call = parse_page_message(text);
  if (!call.id) {
    TALVEX_FUZZ_CHECK(call.error == "a page message has no call id", talvex::fuzz::shown(text));
    return 0;
  }
  TALVEX_FUZZ_CHECK(plain_id(*call.id), talvex::fuzz::shown(text) + " gave the id " + *call.id);
  if (call.error.empty()) {
    TALVEX_FUZZ_CHECK(nlohmann::json::accept(text), talvex::fuzz::shown(text));
    return 0;
  }
  const std::string answer = talvex::json::quoted(call.error);
  const std::string script = answer_script(*call.id, {false, answer});
  for (const unsigned char c : script) TALVEX_FUZZ_CHECK(c < 0x80, script);
  const std::string head = "window.__TALVEX_IPC__&&window.__TALVEX_IPC__.answer(" + *call.id + ",false,JSON.parse(";
  TALVEX_FUZZ_CHECK(script.starts_with(head) && script.ends_with("))"), script);
  const auto literal = script.substr(head.size(), script.size() - head.size() - 2);
  TALVEX_FUZZ_CHECK(nlohmann::json::parse(literal, nullptr, false) == nlohmann::json(answer), script);
  return 0;
}
