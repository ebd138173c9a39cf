#pragma once
// Inline Markdown of one piece of text, read by the CommonMark library as
// the inline content of one paragraph, with strikethrough by exactly "~~":
// code spans, emphasis and strong emphasis, inline links and images (shown
// as their alternative text), autolinks (an address as mailto), backslash
// escapes, entity and numeric references. No block syntax and no reference
// links; white space stays as written; raw HTML stays literal text.

#include <string>
#include <string_view>
#include <vector>

#include "viewkit/text.h"

namespace talvex::island::markdown {

// Runs of the text with their attributes; neighbours with the same
// attributes are merged. Links keep their destination as written (escapes
// and references resolved).
std::vector<viewkit::TextRun> parse_inline(std::string_view text);

// The scheme of a link destination: the text before the first ":" when it
// is a valid scheme, in lower case; empty otherwise.
std::string link_scheme(std::string_view destination);

}  // namespace talvex::island::markdown
