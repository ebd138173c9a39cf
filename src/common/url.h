#pragma once
// A small absolute-URL parser: scheme, authority (user, password, host,
// port), path, query and fragment. Enough to classify and redact addresses;
// not a full WHATWG parser (no IDNA, no relative resolution).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvex {

struct Url {
  std::string scheme;  // lower-case
  bool has_authority = false;
  std::string user;
  std::string password;
  std::string host;  // lower-case for http(s), kept as given otherwise
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Fails for anything that is not an absolute URL (a scheme, then ":"),
  // for "http"/"https" without a host, and for a bad port.
  static Result<Url> parse(std::string_view text);

  // scheme://host[:port]path, without user, password, query or fragment.
  std::string redacted() const;
  std::string to_string() const;

  bool operator==(const Url&) const = default;
};

// Replaces %XX escapes; nullopt when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);
// Escapes everything except unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

}  // namespace talvex
