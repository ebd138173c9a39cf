#pragma once
// The model host on loopback: serves "/models/<name>" whole, truncated,
// missing, or held until released.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvex::speech::test {

struct ModelHost {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::string mode = "ok";
  std::string body = "MODEL-BYTES-0123456789";
  std::vector<std::string> paths;
  bool held = false, released = false;

  ModelHost() {
    server.Get(R"(/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string m;
      {
        std::unique_lock lock(mutex);
        paths.push_back(req.matches[1]);
        m = mode;
        if (m == "hold") {
          held = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        }
      }
      if (m == "404") {
        res.status = 404;
        res.set_content("no such model", "text/plain");
        return;
      }
      if (m == "truncated") {
        // Promises the whole body, sends half and hangs up.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(body.data(), body.size() / 2);
                                   return true;
                                 });
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] {
      server.listen_after_bind();
      ended = true;
    });
    // A stop before the loop runs would be missed and leave it accepting; a
    // loop that could not start (no port) ends at once and must not hang us.
    while (!server.is_running() && !ended) std::this_thread::yield();
  }
  ~ModelHost() {
    release();
    server.stop();
    thread.join();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/models/"; }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return paths.size();
  }
};

}  // namespace talvex::speech::test
