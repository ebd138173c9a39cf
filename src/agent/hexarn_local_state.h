#pragma once
// Managed state of the agent tool: one shared record, created empty. Each
// slot is shared on its own so a background task can keep the slots it needs
// after the command that started it has returned. Tasks here are threads, so
// the locks are plain mutexes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/poison_lock.h"

namespace talvex::agent {

// Defined with the agent's process and transport code.
struct AgentProcess;
struct RelayProcess;
struct AgentStdin;
struct TurnSender;
struct AgentJob;
struct JobWatcher;

// How the one shared HTTP client is made.
struct HttpClientSettings {
  std::chrono::seconds tcp_keep_alive{30};
  std::size_t max_idle_per_host = 4;
};

struct RelayStatus {
  std::optional<std::string> message;
  std::optional<std::string> owner;
  bool running = false;
};

struct JobRegistry {
  std::vector<std::shared_ptr<AgentJob>> jobs;
  std::vector<std::shared_ptr<JobWatcher>> watchers;
  std::uint64_t sequence = 0;
  bool loaded = false;
};

template <typename T>
using Slot = std::shared_ptr<Guarded<T>>;

template <typename T>
Slot<T> make_slot(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

struct HexarnLocalRecord {
  HttpClientSettings http_client;

  Slot<std::shared_ptr<AgentProcess>> process = make_slot<std::shared_ptr<AgentProcess>>();
  Slot<std::shared_ptr<RelayProcess>> relay_child = make_slot<std::shared_ptr<RelayProcess>>();
  Slot<std::optional<std::string>> last_error = make_slot<std::optional<std::string>>();
  Slot<std::optional<std::string>> router_api_key = make_slot<std::optional<std::string>>();
  Slot<std::optional<std::string>> relay_token = make_slot<std::optional<std::string>>();
  Slot<std::shared_ptr<AgentStdin>> stdin_slot = make_slot<std::shared_ptr<AgentStdin>>();
  Slot<std::shared_ptr<TurnSender>> active_turn = make_slot<std::shared_ptr<TurnSender>>();
  Slot<std::string> executable_path = make_slot<std::string>();
  Slot<bool> status = make_slot(false);
  Slot<std::uint16_t> http_port = make_slot<std::uint16_t>(0);
  Slot<std::uint64_t> value64 = make_slot<std::uint64_t>(0);
  Slot<std::vector<std::string>> connector_names = make_slot<std::vector<std::string>>();
  Slot<RelayStatus> relay_status = make_slot<RelayStatus>();
  std::shared_ptr<Serializer> turn_lock = std::make_shared<Serializer>();

  std::shared_ptr<PoisonLock<JobRegistry>> job_registry = std::make_shared<PoisonLock<JobRegistry>>();

  std::shared_ptr<std::atomic<std::uint64_t>> turn_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> stop_requested_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> launch_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> active_turns = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> last_activity_ms = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::uint64_t turn_stop_grace_secs = 10;
  std::uint32_t value32 = 0;
};

struct HexarnLocalState {
  std::shared_ptr<HexarnLocalRecord> record = std::make_shared<HexarnLocalRecord>();
};

}  // namespace talvex::agent
