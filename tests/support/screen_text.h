#pragma once
// What a person reads in a part of an X screen: its pixels through the
// recognition engine the program uses, set for the scattered short texts of
// a window rather than a page. Pictures are grown twice and made dark on
// light first, which it reads best (the island's texts are light on black).
// A soft colour on a light ground (the bar's pale purple status) reads as
// its darkest channel with `pale` (its lightest on a dark ground), where
// the average of the three would be near the ground's.
// Include after the test framework (Xlib's macros clash with it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::testing {

struct ReadWord {
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

// The words read in `at` (cut to the screen), with their boxes.
inline std::vector<ReadWord> screen_words(Display* x, XRectangle at, bool pale = false) {
  const int sw = DisplayWidth(x, DefaultScreen(x)), sh = DisplayHeight(x, DefaultScreen(x));
  const int left = std::max<int>(0, at.x), top = std::max<int>(0, at.y);
  const int w = std::min<int>(sw, at.x + at.width) - left, h = std::min<int>(sh, at.y + at.height) - top;
  if (w <= 0 || h <= 0) return {};
  XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
  std::uint64_t level = 0;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      const auto v = static_cast<std::uint8_t>((((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3);
      grey[static_cast<std::size_t>(row) * w + col] = v;
      level += v;
    }
  }
  const bool dark = level < static_cast<std::uint64_t>(w) * h * 128;
  if (pale) {
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        grey[static_cast<std::size_t>(row) * w + col] =
            static_cast<std::uint8_t>(dark ? std::max({r, g, b}) : std::min({r, g, b}));
      }
    }
  }
  XDestroyImage(image);
  std::vector<std::uint8_t> big(static_cast<std::size_t>(w) * h * 4);
  for (int row = 0; row < 2 * h; ++row) {
    for (int col = 0; col < 2 * w; ++col) {
      const std::uint8_t v = grey[static_cast<std::size_t>(row / 2) * w + col / 2];
      big[static_cast<std::size_t>(row) * 2 * w + col] = dark ? static_cast<std::uint8_t>(255 - v) : v;
    }
  }
  static const std::unique_ptr<tesseract::TessBaseAPI> api = [] {
    auto made = std::make_unique<tesseract::TessBaseAPI>();
    if (made->Init("/usr/share/tesseract-ocr/5/tessdata", "eng", tesseract::OEM_LSTM_ONLY) != 0) return decltype(made){};
    made->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return made;
  }();
  std::vector<ReadWord> out;
  if (!api) return out;
  api->SetImage(big.data(), 2 * w, 2 * h, 1, 2 * w);
  if (api->Recognize(nullptr) != 0) return out;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (!it) return out;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    int l = 0, t = 0, r = 0, b = 0;
    if (!text || !text[0] || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    out.push_back({text.get(), left + l / 2, top + t / 2, (r - l) / 2, (b - t) / 2});
  } while (it->Next(tesseract::RIL_WORD));
  return out;
}

// The words in `at`, space-separated; empty when nothing could be read.
inline std::string screen_text(Display* x, XRectangle at, bool pale = false) {
  std::string out;
  for (const auto& w : screen_words(x, at, pale)) out += (out.empty() ? "" : " ") + w.text;
  return out;
}

// Text as words are compared: letters and digits in lower case, one space
// for each run of anything else; a bar is the "I" it is often read for.
inline std::string plain(const std::string& text) {
  std::string out = " ";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '|') {
      out += 'i';
    } else if (std::isalnum(u) || u >= 0x80) {
      out += static_cast<char>(std::tolower(u));
    } else if (out.back() != ' ') {
      out += ' ';
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

// Whether `text` holds `words`, compared as above and without the spaces,
// which the recognition may drop or add between short words.
inline bool reads(const std::string& text, const std::string& words) {
  const auto joined = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  return joined(plain(text)).find(joined(plain(words))) != std::string::npos;
}

// The middle of the last word read in `at` that is `word` (compared as
// above), when there is one.
inline std::optional<std::pair<int, int>> word_at(Display* x, XRectangle at, const std::string& word) {
  std::optional<std::pair<int, int>> found;
  for (const auto& w : screen_words(x, at)) {
    if (plain(w.text) == plain(word)) found = std::pair{w.x + w.width / 2, w.y + w.height / 2};
  }
  return found;
}

}  // namespace talvex::testing
