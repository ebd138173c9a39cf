#pragma once
// The character start-up feature's work: one line, nothing started.

#include "common/log.h"
#include "common/result.h"

namespace talvex::characters {

inline constexpr const char* kCharacterFeatureTarget = "talvex_lib::features::character_feature";

inline Status init_character_feature() {
  log::info(kCharacterFeatureTarget, "Character feature initialized (character card library, V2 and V3 cards)");
  return {};
}

}  // namespace talvex::characters
