#include "extensions/host_protocol.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::extensions {
namespace {

TEST(HostProtocol, RequestBytes) {
  struct Case {
    std::string method;
    std::optional<nlohmann::json> params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"extension.list", nlohmann::json::object(), R"({"jsonrpc":"2.0","method":"extension.list","params":{},"id":"17"})"},
      {"ping", std::nullopt, R"({"jsonrpc":"2.0","method":"ping","id":"17"})"},
      {"extension.executeCommand",
       nlohmann::json::parse(R"({"extensionSlug":"a/b","command":"c","args":[{"z":1,"a":{"y":null,"b":"é"}}]})"),
       R"({"jsonrpc":"2.0","method":"extension.executeCommand","params":{"args":[{"a":{"b":"é","y":null},"z":1}],)"
       R"("command":"c","extensionSlug":"a/b"},"id":"17"})"},
  };
  for (const auto& c : cases) {
    auto body = encode_request(c.method, c.params, "17");
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, c.expected);
  }
  EXPECT_EQ(frame(R"({"a":1})"), "Content-Length: 7\r\n\r\n{\"a\":1}");

  auto bad = encode_request("m", nlohmann::json{{"k", std::string("\xff")}}, "1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to serialize request: ", 0), 0u) << bad.error();

  const std::string id = fresh_request_id();
  EXPECT_GE(id.size(), 19u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
}

// One reply as it arrived, through the frame reader, the strict reply
// reader and the result rule.
std::string outcome(const std::string& bytes) {
  auto body = decode_frame(bytes);
  if (!body.ok()) return "err " + body.error();
  auto response = parse_response(*body);
  if (!response.ok()) return "err " + response.error();
  auto result = json_rpc_result(*response);
  if (!result.ok()) return "err " + result.error();
  return "ok " + result->dump();
}

std::string framed(const std::string& body) { return frame(body); }

TEST(HostProtocol, ReplyEdgeCases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string ok = R"({"jsonrpc":"2.0","id":"1","result":[1]})";
  const std::vector<Case> cases = {
      {"a plain reply", framed(ok), "ok [1]"},
      {"two frames: the first counts", framed(ok) + framed(R"({"jsonrpc":"2.0","id":"2","result":2})"), "ok [1]"},
      {"other header lines, either side", "X-A: 1\r\nContent-Length: " + std::to_string(ok.size()) + "\r\nX-B: 2\r\n\r\n" + ok,
       "ok [1]"},
      {"a further colon ends the value", "Content-Length: " + std::to_string(ok.size()) + ":junk\r\n\r\n" + ok, "ok [1]"},
      {"lower case is not the header", "content-length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok,
       "err Failed to decode response: Invalid Content-Length header"},
      {"not a number", "Content-Length: -3\r\n\r\n" + ok, "err Failed to decode response: Invalid Content-Length header"},
      {"no header end", "Content-Length: 3\r\n" + ok, "err Failed to decode response: Invalid message format: no header end"},
      {"shorter than announced", "Content-Length: 99\r\n\r\n" + ok, "err Failed to decode response: Incomplete message"},
      {"null result", framed(R"({"jsonrpc":"2.0","id":"1","result":null})"), "err No result in response"},
      {"no result", framed(R"({"jsonrpc":"2.0","id":"1"})"), "err No result in response"},
      {"null error beside a result", framed(R"({"jsonrpc":"2.0","id":"1","error":null,"result":false})"), "ok false"},
      {"the error wins", framed(R"({"jsonrpc":"2.0","id":"1","result":1,"error":{"code":-32601,"message":"Method not found","data":[]}})"),
       "err -32601: Method not found"},
      {"a positive code", framed(R"({"jsonrpc":"2.0","id":"1","error":{"code":7,"message":"m"}})"), "err 7: m"},
      {"unknown members are ignored", framed(R"({"x":{"y":1},"jsonrpc":"2.0","id":"1","result":0})"), "ok 0"},
      {"white space around the object", framed(" \n" + ok + " \n"), "ok [1]"},
      {"a numeric id", framed(R"({"jsonrpc":"2.0","id":1,"result":1})"),
       "err Failed to parse response: invalid type: integer `1`, expected a string"},
      {"a repeated member", framed(R"({"jsonrpc":"2.0","id":"1","id":"1","result":1})"),
       "err Failed to parse response: duplicate field `id`"},
      {"no id", framed(R"({"jsonrpc":"2.0","result":1})"), "err Failed to parse response: missing field `id`"},
      {"an error without a message", framed(R"({"jsonrpc":"2.0","id":"1","error":{"code":1}})"),
       "err Failed to parse response: missing field `message`"},
      {"a code beyond 32 bits", framed(R"({"jsonrpc":"2.0","id":"1","error":{"code":4294967296,"message":"m"}})"),
       "err Failed to parse response: invalid value: integer `4294967296`, expected i32"},
      {"something after the object", framed(ok + "x"),
       "err Failed to parse response: trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.bytes);
    // Positions depend on the reader; the text before them is the contract.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << ": " << got;
  }
}

TEST(HostProtocol, BadUtf8InTheBodyIsReplacedNotFatal) {
  const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":\"a\xff\"}";
  EXPECT_EQ(outcome(framed(body)), "ok \"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace talvex::extensions
