#include "runtime/invocation.h"

#include <mutex>

#include "common/json_write.h"

namespace talvex::runtime {
namespace {

// Every answer and channel message is written by the one JSON writer.
std::string compact_text(const auto& value) { return json::Writer().value(value).take(); }

std::string dropped() { return json::quoted(kDroppedAnswer); }

}  // namespace

struct Resolver::Shared {
  std::mutex mutex;
  bool answered = false;
  Deliver deliver;

  void answer(Answer a) {
    Deliver target;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      target = std::move(deliver);
    }
    if (target) target(std::move(a));
  }
};

Resolver::Resolver(Deliver deliver) : shared_(std::make_shared<Shared>()) { shared_->deliver = std::move(deliver); }

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (shared_) shared_->answer({false, dropped()});
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Resolver::~Resolver() {
  if (shared_) shared_->answer({false, dropped()});
}

void Resolver::resolve_json(std::string json_text) {
  if (shared_) shared_->answer({true, std::move(json_text)});
}

void Resolver::resolve(const nlohmann::json& value) { resolve_json(compact_text(value)); }
void Resolver::resolve(const nlohmann::ordered_json& value) { resolve_json(compact_text(value)); }
void Resolver::resolve(const json::Value& value) { resolve_json(json::Writer().lossless(value).take()); }

void Resolver::reject(const std::string& message) {
  if (shared_) shared_->answer({false, json::quoted(message)});
}

bool Resolver::answered() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->answered;
}

bool Channel::send(const nlohmann::json& message) const { return send_ && send_(compact_text(message)); }

bool Channel::send(const nlohmann::ordered_json& message) const { return send_ && send_(compact_text(message)); }

}  // namespace talvex::runtime
