#pragma once
// A loopback stand-in for the agent tool's download host: it serves a
// checksum list and one executable under versions/2.20.60, counts requests,
// and can answer 404, serve other bytes than listed, or stall.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "agent/install.h"
#include "support/env_path.h"

namespace talvex::agent::testing {

class DownloadHost {
 public:
  explicit DownloadHost(std::string tag, std::string payload = fake_agent_bytes())
      : name_("cli_" + std::move(tag)), payload_(std::move(payload)) {
    checksums_ = sha256_hex(payload_) + "  " + name_ + "\n";
    const std::string folder = "/_connectors/cli/versions/2.20.60/";
    server_.Get(folder + "checksums.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++checksum_requests;
      std::lock_guard lock(mutex_);
      if (missing_) {
        res.status = 404;
        return;
      }
      res.set_content(checksums_, "text/plain");
    });
    server_.Get(folder + name_, [this](const httplib::Request&, httplib::Response& res) {
      ++binary_requests;
      std::lock_guard lock(mutex_);
      if (stall_) {
        res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          std::unique_lock wait(mutex_);
          released_.wait_for(wait, std::chrono::seconds(5), [this] { return closing_; });
          sink.done();
          return true;
        });
        return;
      }
      res.set_content(wrong_bytes_ ? payload_ + "x" : payload_, "application/octet-stream");
    });
    // One request per connection: nothing idles in a keep-alive at the end.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~DownloadHost() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  static std::string fake_agent_bytes() {
    std::ifstream in(talvex::testing::env_path("TALVEX_FAKE_AGENT"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/_connectors/cli"; }
  std::string folder() const { return base() + "/versions/2.20.60"; }
  const std::string& payload() const { return payload_; }
  void set_checksums(std::string text) {
    std::lock_guard lock(mutex_);
    checksums_ = std::move(text);
  }
  void answer_404() {
    std::lock_guard lock(mutex_);
    missing_ = true;
  }
  void serve_wrong_bytes() {
    std::lock_guard lock(mutex_);
    wrong_bytes_ = true;
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }

  std::atomic<int> checksum_requests{0};
  std::atomic<int> binary_requests{0};

 private:
  std::string name_;
  std::string payload_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::string checksums_;
  bool missing_ = false;
  bool wrong_bytes_ = false;
  bool stall_ = false;
  bool closing_ = false;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace talvex::agent::testing
