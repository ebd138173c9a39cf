#include "http/client.h"

#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/files.h"
#include "support/https_host.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace talvex::http {
namespace {

// A plain loopback HTTP server on its own thread.
class PlainHost {
 public:
  PlainHost() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PlainHost() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class Client : public ::testing::Test {
 protected:
  Client() {
    plain_.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("X-Who"), "text/plain");
    });
    plain_.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    });
    plain_.server().Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method, "text/plain");
    });
    plain_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    plain_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    plain_.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    plain_.server().Get("/packed", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
        res.set_content("plain", "application/octet-stream");
        return;
      }
      res.set_header("Content-Encoding", "gzip");
      // Not a type the server would pack again itself.
      res.set_content(gzip("unpacked words"), "application/octet-stream");
    });
    plain_.server().Get("/to-secure", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(secure_.base() + "/hello");
    });
    // The first chunk, then nothing until the test lets go.
    plain_.server().Get("/forever", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first", 5);
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return released_; });
        return false;
      });
    });
    secure_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure hello", "text/plain");
    });
    secure_.server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_.url("/hello"));
    });
    secure_.server().Get("/to-secure", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(secure_.base() + "/hello");
    });
    secure_.server().Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(secure_.base() + "/loop");
    });
  }

  ~Client() override { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  PlainHost plain_;
  testing::HttpsHost secure_;
  HttpClient client_;
};

TEST_F(Client, SendCarriesMethodBodyAndHeaders) {
  HttpRequest get;
  get.url = plain_.url("/hello");
  get.headers = {"X-Who: there"};
  auto hello = client_.send(get);
  ASSERT_TRUE(hello.ok()) << hello.error();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello there");

  HttpRequest post;
  post.method = "POST";
  post.url = plain_.url("/echo");
  post.body = std::string("a\0b", 3);
  auto echoed = client_.send(post);
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->body, "POST " + std::string("a\0b", 3));

  HttpRequest remove;
  remove.method = "DELETE";
  remove.url = plain_.url("/echo");
  EXPECT_EQ(client_.send(remove)->body, "DELETE");

  // No body at all: the status still comes through.
  HttpRequest empty;
  empty.url = plain_.url("/empty");
  auto none = client_.send(empty);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->status, 204);
  EXPECT_EQ(none->body, "");
}

TEST_F(Client, ErrorStatusIsAnAnswerUnlessAskedToFail) {
  HttpRequest request;
  request.url = plain_.url("/missing");
  auto answered = client_.send(request);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(answered->status, 404);
  EXPECT_EQ(answered->body, "no such thing");

  request.fail_on_error = true;
  std::string seen;
  auto failed = client_.stream(request, [](long) { return true; }, [&](std::string_view chunk) {
    seen.append(chunk);
    return true;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("404"), std::string::npos) << failed.error();
  EXPECT_EQ(seen, "");  // the error page is not handed over as data
}

TEST_F(Client, ConnectionIsKeptBetweenRequests) {
  HttpRequest request;
  request.url = plain_.url("/port");
  auto first = client_.send(request);
  auto second = client_.send(request);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->body, second->body);
  // A client of its own opens its own connection.
  HttpClient other;
  EXPECT_NE(other.send(request)->body, first->body);
}

TEST_F(Client, StreamStopsWhenACallbackSaysSo) {
  HttpRequest request;
  request.url = plain_.url("/hello");
  int chunks = 0;
  auto refused_status = client_.stream(request, [](long status) { return status != 200; }, [&](std::string_view) {
    ++chunks;
    return true;
  });
  EXPECT_TRUE(refused_status.ok()) << refused_status.error();
  EXPECT_EQ(chunks, 0);

  auto refused_chunk = client_.stream(request, [](long) { return true; }, [&](std::string_view) {
    ++chunks;
    return false;
  });
  EXPECT_TRUE(refused_chunk.ok()) << refused_chunk.error();
  EXPECT_EQ(chunks, 1);
  // The handle goes back to the pool in a usable state.
  EXPECT_EQ(client_.send(request)->body, "hello ");
}

TEST_F(Client, AbandonedTransferEndsWithoutAnError) {
  HttpRequest request;
  request.url = plain_.url("/forever");
  std::string body;
  bool got_first = false;
  request.abandoned = [&] { return got_first; };
  auto status = client_.stream(request, [](long) { return true; }, [&](std::string_view chunk) {
    body.append(chunk);
    got_first = true;
    return true;
  });
  release();
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(body, "first");
}

TEST_F(Client, TimeoutFailsAQuietServer) {
  // Accepts connections (the backlog does) but never answers.
  talvex::testing::LoopbackSocket quiet(true);
  ASSERT_GE(quiet.fd(), 0);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(quiet.port()) + "/";
  request.timeout = std::chrono::milliseconds(200);
  auto timed_out = client_.send(request);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().find("imed out"), std::string::npos) << timed_out.error();
}

TEST_F(Client, SchemesAndRedirectsFollowTheRequest) {
  const struct {
    const char* name;
    std::string url;
    std::string protocols;
    std::string redirect_protocols;
    long max_redirects;
    bool trusted;
    long status;  // 0: the transfer fails
    std::string body;
  } cases[] = {
      {"redirect not followed", secure_.base() + "/to-secure", "http,https", "https", 0, true, 302, ""},
      {"https to https", secure_.base() + "/to-secure", "http,https", "https", 5, true, 200, "secure hello"},
      {"http to https", plain_.url("/to-secure"), "http,https", "https", 5, true, 200, "secure hello"},
      {"https to http refused", secure_.base() + "/to-plain", "http,https", "https", 5, true, 0, ""},
      {"https to http allowed", secure_.base() + "/to-plain", "http,https", "http,https", 5, true, 200, "hello "},
      {"no limit", secure_.base() + "/to-secure", "http,https", "https", -1, true, 200, "secure hello"},
      {"redirect loop", secure_.base() + "/loop", "http,https", "https", 3, true, 0, ""},
      {"plain address refused", plain_.url("/hello"), "https", "https", 5, true, 0, ""},
      {"unknown certificate", secure_.base() + "/hello", "https", "https", 0, false, 0, ""},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.protocols = c.protocols;
    request.redirect_protocols = c.redirect_protocols;
    request.max_redirects = c.max_redirects;
    request.ca_file = c.trusted ? secure_.ca_file() : (secure_.dir() / "none.pem").string();
    auto r = client_.send(request);
    if (c.status == 0) {
      EXPECT_FALSE(r.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.body) << c.name;
    }
  }
}

TEST_F(Client, CompressedBodyAndLocalFilesOnRequest) {
  HttpRequest packed;
  packed.url = plain_.url("/packed");
  EXPECT_EQ(client_.send(packed)->body, "plain");
  packed.accept_encoding = "gzip";
  EXPECT_EQ(client_.send(packed)->body, "unpacked words");

  talvex::testing::TempDir dir;
  talvex::testing::write_text(dir.path() / "model.bin", "local bytes");
  HttpRequest file;
  file.url = "file://" + (dir.path() / "model.bin").string();
  EXPECT_FALSE(client_.send(file).ok());  // not a scheme allowed by default
  file.protocols = "http,https,file";
  auto local = client_.send(file);
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ(local->body, "local bytes");
}

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  const struct {
    long status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

}  // namespace
}  // namespace talvex::http
