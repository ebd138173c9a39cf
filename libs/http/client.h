#pragma once
// An HTTP client over libcurl, keeping a few idle connections per host alive
// between requests. Every call blocks until the transfer is done, so callers
// run it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvex::http {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{0};          // whole transfer; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = libcurl's default
  // Asked about once a second, also while nothing arrives: true ends the
  // transfer early without an error.
  std::function<bool()> abandoned;
  // Schemes the address may use, and those a redirect may go to.
  std::string protocols = "http,https";
  std::string redirect_protocols = "https";
  // Redirects followed (0: none, -1: no limit).
  long max_redirects = 0;
  // Certificates trusted for https in place of the system's ("" = the system's).
  std::string ca_file;
  // Asks for a compressed body ("gzip") and hands it over unpacked.
  std::string accept_encoding;
  // A status of 400 or more fails the transfer instead of delivering its body.
  bool fail_on_error = false;
  // Fails when slower than `low_speed_bytes` a second for `low_speed_time`.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  struct Options {
    std::size_t max_idle_per_host = 4;
    std::chrono::seconds tcp_keep_alive{30};
  };
  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole response in memory; fails with the transport error's text.
  Result<HttpResponse> send(const HttpRequest& request);
  // Hands the body to `on_chunk` as it arrives, after `on_status` has seen
  // the status (a false answer from either ends the transfer early without
  // an error). Fails with the transport error's text.
  Status stream(const HttpRequest& request, const std::function<bool(long status)>& on_status,
                const std::function<bool(std::string_view chunk)>& on_chunk);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error of a request that could not even be set up (no handle).
inline constexpr std::string_view kNoHandle = "could not create an HTTP handle";

// The standard reason phrase of an HTTP status ("Not Found"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);

}  // namespace talvex::http
