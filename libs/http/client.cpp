#include "http/client.h"

#include <map>
#include <mutex>

#include <curl/curl.h>

namespace talvex::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections are kept per scheme, host and port.
std::string host_key(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path);
}

struct Transfer {
  const HttpRequest* request = nullptr;
  const std::function<bool(long)>* on_status = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  CURL* handle = nullptr;
  bool status_seen = false;
  bool stopped = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.status_seen) {
    t.status_seen = true;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (t.on_status && !(*t.on_status)(status)) {
      t.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (n == 0) return 0;
  if (!(*t.on_chunk)(std::string_view(data, n))) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->abandoned && t.request->abandoned()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct HttpClient::Impl {
  Options options;
  std::mutex mutex;
  std::map<std::string, std::vector<CURL*>> idle;

  CURL* take(const std::string& key) {
    {
      std::lock_guard lock(mutex);
      auto& list = idle[key];
      if (!list.empty()) {
        CURL* h = list.back();
        list.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(const std::string& key, CURL* h) {
    curl_easy_reset(h);  // keeps the handle's live connections
    std::lock_guard lock(mutex);
    auto& list = idle[key];
    if (list.size() < options.max_idle_per_host) {
      list.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
  ~Impl() {
    for (auto& [key, list] : idle) {
      for (CURL* h : list) curl_easy_cleanup(h);
    }
  }
};

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->options = options;
}

HttpClient::~HttpClient() = default;

Status HttpClient::stream(const HttpRequest& request, const std::function<bool(long)>& on_status,
                          const std::function<bool(std::string_view)>& on_chunk) {
  const std::string key = host_key(request.url);
  CURL* h = impl_->take(key);
  if (!h) return fail(std::string(kNoHandle));
  char error[CURL_ERROR_SIZE] = {0};
  Transfer transfer{&request, &on_status, &on_chunk, h};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(impl_->options.tcp_keep_alive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(impl_->options.tcp_keep_alive.count()));
  // Loopback traffic never goes through a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.abandoned) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  if (request.max_redirects != 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  }
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.accept_encoding.empty()) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());
  if (request.fail_on_error) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK && !transfer.status_seen) {
    // An empty body: the status is still reported.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    on_status(status);
  }
  curl_slist_free_all(headers);
  std::string text = error[0] ? error : curl_easy_strerror(code);
  impl_->give_back(key, h);
  if (code != CURLE_OK && !transfer.stopped) return fail(text);
  return {};
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  auto status = stream(
      request,
      [&](long s) {
        response.status = s;
        return true;
      },
      [&](std::string_view chunk) {
        response.body.append(chunk);
        return true;
      });
  if (!status.ok()) return fail(status.error());
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace talvex::http
