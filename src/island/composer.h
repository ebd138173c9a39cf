#pragma once
// The composer at the bottom of the expanded island: the reply chip while
// the message answers a job, then a capsule with the text field bound to
// the model's draft, the microphone and the send button. Its field's focus
// follows the model's focus requests and is reported back to it.

#include <string>
#include <string_view>

#include "island/view_model.h"
#include "viewkit/view.h"

namespace talvex::island {

inline constexpr const char* kComposerField = "composer.field";

// "Answer {title}..." while answering a job, else the state's placeholder,
// else "Ask me anything...".
std::string composer_placeholder(const island_model::IslandState& state);
// The draft is not blank.
bool can_submit(std::string_view draft);
// Sends the trimmed draft (with the reply target's job) and empties it; a
// blank draft is left as it is and nothing is sent.
void submit_draft(IslandViewModel& model);

viewkit::View composer(const IslandViewModel& model);

}  // namespace talvex::island
