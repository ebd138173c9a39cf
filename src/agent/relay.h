#pragma once
// The agent tool's browser relay: a second child of the tool, listening on
// a fixed loopback port for the browser extension, started after every
// agent start and stopped with the agent; its secret token and the pairing
// string that carries it; and who holds the port when the relay cannot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"

namespace talvex::runtime {
class App;
}

namespace talvex::agent {

// Starts the relay unless one runs; the outcome is in the relay status.
// Never waits for it to be ready: its watcher finds that.
void start_browser_relay(HexarnLocalState& state);
// Ends the relay (waiting for it) and sets the status back to not started.
void stop_browser_relay(HexarnLocalState& state);

RelayStatus read_relay_status(HexarnLocalState& state);

// The token kept in "relay-token" two folders above the executable, made
// (and written, readable by us alone) when missing or empty; none when the
// executable has no such folder.
std::optional<std::string> read_relay_token(HexarnLocalState& state);

// True when something accepts a connection on 127.0.0.1:`port` within 500 ms.
bool probe_local_port(std::uint16_t port);
// Who listens on `port` (lsof, then ps), or none.
std::optional<PortOwner> find_port_owner(std::uint16_t port);
// "python3 -m http.server 18792" from ps's command name and argument line;
// at most 80 characters and "…".
std::string describe_port_owner(std::string_view comm, std::string_view args);
// The first "p<pid>" line of `lsof -Fp` output.
std::optional<std::uint32_t> lsof_pid(std::string_view output);

// The relay's account: the first non-blank of "sub", "userId", "user_id"
// in the payload of a JWT.
std::optional<std::string> relay_account(const std::string& token);

struct RelayProbe {
  std::string pairing_string;
  std::string token;
  RelayStatus status;
  std::uint16_t port = 0;
};
// Starts the relay when it is neither starting nor serving, then reads the
// token and the status.
RelayProbe probe_browser_relay(HexarnLocalState& state);
nlohmann::ordered_json pairing_json(const RelayProbe& probe);

// {"state", "connected", "tabCount", "message"}: asks a serving relay.
nlohmann::ordered_json island_relay_status(HexarnLocalState& state);

// application/x-www-form-urlencoded.
std::string form_encode(std::string_view text);

// One step of linking the browser extension: "install", "pair" or "copy".
Status chrome_link(runtime::App& app, HexarnLocalState& state, const std::string& step);

}  // namespace talvex::agent
