#include "common/url.h"

#include <cctype>
#include <charconv>

namespace talvex {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool has_control_or_space(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  if (has_control_or_space(text)) return fail("invalid URL: contains white space or control characters");
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) {
    return fail("invalid URL: relative URL without a base");
  }
  Url url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const std::size_t c = info.find(':');
      url.user = std::string(info.substr(0, c));
      if (c != std::string_view::npos) url.password = std::string(info.substr(c + 1));
    }
    std::string_view host = authority;
    if (host.starts_with('[')) {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) return fail("invalid URL: invalid IPv6 address");
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail("invalid URL: invalid port number");
        authority = after;
      } else {
        authority = {};
      }
    } else if (const std::size_t c = host.find(':'); c != std::string_view::npos) {
      // The first colon ends the host, so a host never holds one outside
      // brackets: whatever follows must be the port.
      authority = host.substr(c);
      host = host.substr(0, c);
    } else {
      authority = {};
    }
    if (authority.starts_with(':') && authority.size() > 1) {
      const std::string_view digits = authority.substr(1);
      unsigned value = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || value > 65535) {
        return fail("invalid URL: invalid port number");
      }
      url.port = static_cast<std::uint16_t>(value);
    }
    url.host = std::string(host);
    if (url.scheme == "http" || url.scheme == "https") url.host = lower(url.host);
  }
  if ((url.scheme == "http" || url.scheme == "https") && url.host.empty()) return fail("invalid URL: empty host");
  url.path = std::string(rest);
  if (url.has_authority && url.path.empty() && (url.scheme == "http" || url.scheme == "https")) url.path = "/";
  return url;
}

std::string Url::redacted() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//" + host;
    if (port) out += ":" + std::to_string(*port);
  }
  return out + path;
}

std::string Url::to_string() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!user.empty() || !password.empty()) {
      out += user;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace talvex
