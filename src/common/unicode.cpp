#include "common/unicode.h"

namespace talvex::unicode {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Reads one scalar at text[i]; returns its length, or 0 when invalid.
std::size_t next_scalar(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; c = b0 & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  out = c;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::size_t valid_utf8_prefix(std::string_view text) {
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = next_scalar(text, i, c);
    if (n == 0) return i;
    i += n;
  }
  return text.size();
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = next_scalar(text, i, c);
    if (n == 0) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = next_scalar(text, i, c);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  char32_t c;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next_scalar(bytes, i, c);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // Skip the lead byte and every continuation byte that could still have
    // completed a valid sequence with it.
    const unsigned char b0 = byte(i);
    std::size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
    std::size_t k = 1;
    for (; k < len && i + k < bytes.size(); ++k) {
      const unsigned char b = byte(i + k);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
      }
      if (b < lo || b > hi) break;
    }
    append_utf8(out, 0xFFFD);
    i += k;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  char32_t c;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t n = next_scalar(text, i, c);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t n) {
  char32_t c;
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    const std::size_t step = next_scalar(text, i, c);
    i += step == 0 ? 1 : step;
  }
  return text.substr(0, i);
}

std::string_view trim_start(std::string_view text) {
  char32_t c;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = next_scalar(text, i, c);
    if (n == 0 || !is_white_space(c)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward remembering where the last non-space scalar ended, so
  // invalid bytes are never split.
  char32_t c;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = next_scalar(text, i, c);
    if (n == 0) {
      ++i;
      end = i;
      continue;
    }
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace talvex::unicode
