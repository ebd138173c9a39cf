#include "voice/keepawake.h"

#include "http/client.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/clock.h"
#include "voice/startup.h"
#include "voice/voice_program.h"

namespace talvex::voice {
namespace {

constexpr const char* kKeepawakeTarget = "talvex_lib::features::voice_keepawake";
constexpr const char* kWhy = "Voice conversation in progress";
constexpr const char* kDefaultBase = "http://127.0.0.1:3030";
constexpr auto kCheckerPeriod = std::chrono::seconds(15);
constexpr auto kPollPeriod = std::chrono::seconds(30);
constexpr auto kPollLimit = std::chrono::seconds(3);

}  // namespace

void KeepAwakeLease::send(KeepAwakeCommand command) {
  if (auto sender = cell_.get()) (void)sender->send(command);
}

void KeepAwakeLease::touch() {
  const std::uint64_t old = deadline_.exchange(now_() + kLeaseMs, std::memory_order_acq_rel);
  if (old == 0) send(KeepAwakeCommand::Acquire);
}

void KeepAwakeLease::end() {
  if (deadline_.exchange(0, std::memory_order_acq_rel) != 0) send(KeepAwakeCommand::Release);
}

void KeepAwakeLease::check() {
  std::uint64_t d = deadline_.load(std::memory_order_acquire);
  if (d == 0 || now_() <= d) return;
  if (deadline_.compare_exchange_strong(d, 0, std::memory_order_acq_rel)) send(KeepAwakeCommand::Release);
}

KeepAwakeLease& keepawake_lease() {
  static auto* lease = new KeepAwakeLease([] { return platform::SystemClock().wall_millis(); }, keepawake_sender());
  return *lease;
}

void touch_keepawake_lease() { keepawake_lease().touch(); }
void end_keepawake_lease() { keepawake_lease().end(); }

void KeepAwakeHolder::handle(KeepAwakeCommand command) {
  const bool live = deadline_.load(std::memory_order_acquire) != 0;
  if (command == KeepAwakeCommand::Acquire) {
    if (handle_ || !live) return;
    if (!inhibitor_) {
      log::warn(kKeepawakeTarget, "[voice-keepawake] acquire failed: {}", "no login manager to hold the machine awake");
      return;
    }
    auto held = inhibitor_->acquire(kWhy);
    if (!held.ok()) {
      log::warn(kKeepawakeTarget, "[voice-keepawake] acquire failed: {}", held.error());
      return;
    }
    handle_ = *held;
    log::info(kKeepawakeTarget, "[voice-keepawake] acquired (idle sleep blocked)");
    return;
  }
  if (!handle_ || live) return;
  inhibitor_->release(*handle_);
  handle_.reset();
  log::info(kKeepawakeTarget, "[voice-keepawake] released (system may idle-sleep)");
}

void KeepAwakeHolder::finish() {
  if (handle_) inhibitor_->release(*handle_);
  handle_.reset();
}

void run_keepawake_thread(KeepAwakeReceiver receiver, std::shared_ptr<platform::IdleInhibitor> inhibitor) {
  KeepAwakeHolder holder(inhibitor.get(), keepawake_lease().deadline_value());
  while (auto command = receiver.receive()) holder.handle(*command);
  holder.finish();
}

std::string meeting_status_url(const std::optional<std::string>& base) {
  std::string url = base.value_or(kDefaultBase);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/meetings/status";
}

bool meeting_active(long status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  auto value = json::parse(body);
  if (!value.ok() || !value->is_object()) return false;
  const json::Value* active = value->find("active");
  return active && active->is_bool() && active->boolean;
}

void MeetingPoll::tick() {
  const bool active = fetch_(url_);
  if (active) {
    touch_();
    if (!previous_) log::info(kKeepawakeTarget, "[voice-keepawake] screenpipe reports an active call \u2014 holding system awake");
  } else if (previous_) {
    log::info(kKeepawakeTarget, "[voice-keepawake] screenpipe call ended \u2014 lease will expire naturally");
  }
  previous_ = active;
}

void run_keepawake_lease_checker(runtime::ServiceContext& service) {
  do {
    keepawake_lease().check();
  } while (service.wait_for(kCheckerPeriod));
}

void run_meeting_status_poll(runtime::ServiceContext& service) {
  auto env = process_env_reader();
  auto base = env("SCREENPIPE_URL");
  if (base && !unicode::is_valid_utf8(*base)) base.reset();
  auto client = std::make_shared<http::HttpClient>();
  MeetingPoll poll(meeting_status_url(base), [client, &service](const std::string& url) {
    http::HttpRequest request;
    request.url = url;
    request.timeout = kPollLimit;
    request.abandoned = [&service] { return service.stopping(); };
    auto response = client->send(request);
    return response.ok() && meeting_active(response->status, response->body);
  }, touch_keepawake_lease);
  do {
    poll.tick();
  } while (service.wait_for(kPollPeriod));
}

}  // namespace talvex::voice
