#pragma once
// The user's consent to microphone capture. Linux asks desktop programs for
// none: the system layer answers "unsupported", which lets capture through.
// `SimulatedMicConsent` is scripted by tests.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace talvex::platform {

enum class MicConsent { NotDetermined, Restricted, Denied, Authorized, Unsupported };

class MicConsentSource {
 public:
  virtual ~MicConsentSource() = default;
  // A failure stands for the platform call throwing.
  virtual Result<MicConsent> status() = 0;
  // Asks the user; `done(granted)` may come from any thread, or never.
  virtual Status request(std::function<void(bool granted)> done) = 0;
};

std::shared_ptr<MicConsentSource> system_mic_consent();

class SimulatedMicConsent : public MicConsentSource {
 public:
  Result<MicConsent> status() override;
  Status request(std::function<void(bool granted)> done) override;

  void set_status(MicConsent status);
  void fail_status(std::string error);
  // The answer given at once to a request; none leaves it unanswered.
  void answer_with(std::optional<bool> granted);
  void fail_request(std::string error);
  int requests() const;

 private:
  mutable std::mutex mutex_;
  MicConsent status_ = MicConsent::Authorized;
  std::optional<std::string> status_error_;
  std::optional<bool> answer_;
  std::optional<std::string> request_error_;
  std::function<void(bool)> pending_;
  int requests_ = 0;
};

}  // namespace talvex::platform
