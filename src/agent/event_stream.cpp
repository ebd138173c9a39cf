#include "agent/event_stream.h"

#include "common/unicode.h"

namespace talvex::agent {
namespace {

bool parse_block(std::string_view block, StreamBlock& out) {
  const std::string text = unicode::to_utf8_lossy(block);
  std::string_view rest = text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event: ")) {
      out.event = std::string(unicode::trim(line.substr(7)));
    } else if (line.starts_with("data: ")) {
      out.data = std::string(unicode::trim(line.substr(6)));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return !out.event.empty();
}

}  // namespace

std::vector<StreamBlock> EventStreamDecoder::feed(std::string_view chunk) {
  // CRLF becomes LF as bytes arrive; a "\r" at the end waits for the next
  // chunk to say whether a "\n" follows.
  for (const char c : chunk) {
    if (carry_cr_) {
      carry_cr_ = false;
      if (c != '\n') pending_.push_back('\r');
    }
    if (c == '\r') {
      carry_cr_ = true;
      continue;
    }
    pending_.push_back(c);
  }
  std::vector<StreamBlock> blocks;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pending_.find("\n\n", start);
    if (end == std::string::npos) break;
    StreamBlock block;
    if (parse_block(std::string_view(pending_).substr(start, end - start), block)) blocks.push_back(std::move(block));
    start = end + 2;
  }
  pending_.erase(0, start);
  return blocks;
}

}  // namespace talvex::agent
