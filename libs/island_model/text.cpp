#include "island_model/text.h"

#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "common/unicode.h"

namespace talvex::island_model {

std::size_t grapheme_count(std::string_view text) {
  if (text.empty()) return 0;
  const std::string valid = unicode::to_utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
  if (U_FAILURE(status)) return unicode::scalar_count(valid);
  std::unique_ptr<UText, decltype(&utext_close)> utext(ut, &utext_close);
  UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_FAILURE(status)) return unicode::scalar_count(valid);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(bi, &ubrk_close);
  ubrk_setUText(bi, ut, &status);
  if (U_FAILURE(status)) return unicode::scalar_count(valid);
  std::size_t count = 0;
  ubrk_first(bi);
  while (ubrk_next(bi) != UBRK_DONE) ++count;
  return count;
}

}  // namespace talvex::island_model
