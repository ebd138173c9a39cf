#include "island_model/text.h"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "common/unicode.h"

namespace talvex::island_model {

std::size_t grapheme_count(std::string_view text, std::size_t limit) {
  if (text.empty() || limit == 0) return 0;
  // ICU reads an ill-formed sequence as one U+FFFD, as a lossy decoding does.
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::min(unicode::scalar_count(text), limit);
  std::unique_ptr<UText, decltype(&utext_close)> utext(ut, &utext_close);
  UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_FAILURE(status)) return std::min(unicode::scalar_count(text), limit);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(bi, &ubrk_close);
  ubrk_setUText(bi, ut, &status);
  if (U_FAILURE(status)) return std::min(unicode::scalar_count(text), limit);
  std::size_t count = 0;
  ubrk_first(bi);
  while (count < limit && ubrk_next(bi) != UBRK_DONE) ++count;
  return count;
}

}  // namespace talvex::island_model
