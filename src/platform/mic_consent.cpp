#include "platform/mic_consent.h"

namespace talvex::platform {

namespace {
class NoConsentNeeded : public MicConsentSource {
 public:
  Result<MicConsent> status() override { return MicConsent::Unsupported; }
  Status request(std::function<void(bool)>) override { return fail("consent is not asked on this system"); }
};
}  // namespace

std::shared_ptr<MicConsentSource> system_mic_consent() {
  static const auto source = std::make_shared<NoConsentNeeded>();
  return source;
}

Result<MicConsent> SimulatedMicConsent::status() {
  std::lock_guard lock(mutex_);
  if (status_error_) return fail(*status_error_);
  return status_;
}

Status SimulatedMicConsent::request(std::function<void(bool)> done) {
  std::optional<bool> answer;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (request_error_) return fail(*request_error_);
    answer = answer_;
    if (!answer) pending_ = std::move(done);  // kept, never called
  }
  if (answer) done(*answer);
  return {};
}

void SimulatedMicConsent::set_status(MicConsent status) {
  std::lock_guard lock(mutex_);
  status_ = status;
  status_error_.reset();
}

void SimulatedMicConsent::fail_status(std::string error) {
  std::lock_guard lock(mutex_);
  status_error_ = std::move(error);
}

void SimulatedMicConsent::answer_with(std::optional<bool> granted) {
  std::lock_guard lock(mutex_);
  answer_ = granted;
}

void SimulatedMicConsent::fail_request(std::string error) {
  std::lock_guard lock(mutex_);
  request_error_ = std::move(error);
}

int SimulatedMicConsent::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace talvex::platform
