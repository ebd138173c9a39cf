#pragma once
// The agent server's event stream: blocks of "event: " and "data: " lines,
// each block ended by a blank line. Bytes are kept until a block is whole,
// so a character split across chunks is decoded once it is complete; CRLF
// line ends count as LF, also when "\r" ends one chunk and "\n" starts the
// next.

#include <string>
#include <string_view>
#include <vector>

namespace talvex::agent {

struct StreamBlock {
  std::string event;  // trimmed; blocks without one are not reported
  std::string data;   // the last data line, trimmed; empty when none
  bool operator==(const StreamBlock&) const = default;
};

class EventStreamDecoder {
 public:
  // The blocks completed by this chunk, in order.
  std::vector<StreamBlock> feed(std::string_view chunk);

 private:
  std::string pending_;
  bool carry_cr_ = false;
};

}  // namespace talvex::agent
