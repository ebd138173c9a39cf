#pragma once
// Inline Markdown of one piece of text, by CommonMark's inline rules: code
// spans, emphasis and strong emphasis (the delimiter algorithm), inline
// links and images (shown as their alternative text), autolinks (an address
// as mailto), backslash escapes, entity and numeric references, and
// strikethrough by exactly "~~". No block syntax and no reference links;
// white space stays as written; raw HTML stays literal text, nothing in it read.
//
// Iterative throughout: deeply nested or unbalanced input does not recurse.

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

// The text of an HTML5 named reference (name without "&" and ";"), or
// empty when there is none.
std::string_view named_reference(std::string_view name);

}  // namespace talvex::island::markdown
