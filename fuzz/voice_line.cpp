// One line of the voice program's output. Properties: a line that does not
// decode changes nothing (no ready, no activity, no event, the waiting
// request stays); a notification is emitted exactly once with a payload that
// reads back as an object naming its method; a response settles at most the
// request of its own id.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_reader.h"
#include "common/unicode.h"
#include "fuzz/check.h"
#include "voice/protocol.h"

namespace v = talvex::voice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader hands over lines decoded lossily, without their line feed.
  const std::string line = talvex::unicode::to_utf8_lossy(talvex::fuzz::as_text(data, size));
  if (line.find('\n') != std::string::npos) return 0;
  int ready = 0, touched = 0, emitted = 0;
  std::string payload;
  v::VoiceLineContext context;
  context.pending = std::make_shared<talvex::Guarded<v::PendingTable>>();
  auto slot = context.pending->with([](v::PendingTable& t) { return v::insert_pending(t, "rq-1"); });
  context.mark_ready = [&] { ++ready; };
  context.touch_activity = [&] { ++touched; };
  context.emit = [&](const std::string&, std::string p) -> talvex::Status {
    ++emitted;
    payload = std::move(p);
    return {};
  };
  v::handle_voice_line(line, context);
  const auto frame = v::deserialize_in_frame(talvex::unicode::trim(line));
  const std::size_t left = context.pending->with([](v::PendingTable& t) { return t.size(); });
  if (!frame.ok()) {
    TALVEX_FUZZ_CHECK(ready == 0 && touched == 0 && emitted == 0 && left == 1, "a bad line acted");
    return 0;
  }
  if (const auto* notify = std::get_if<v::NotifyFrame>(&*frame)) {
    TALVEX_FUZZ_CHECK(emitted == 1, "notification not emitted once");
    auto back = talvex::json::parse(payload);
    TALVEX_FUZZ_CHECK(back.ok() && back->is_object(), payload);
    const auto* method = back->find("method");
    TALVEX_FUZZ_CHECK(method && method->is_string() && method->text == notify->method, payload);
  } else if (const auto* response = std::get_if<v::ResponseFrame>(&*frame)) {
    TALVEX_FUZZ_CHECK(left == (response->id == "rq-1" ? 0u : 1u), "wrong request settled");
  } else {
    TALVEX_FUZZ_CHECK(emitted == 0 && left == 1, "an inbound request acted");
  }
  return 0;
}
