#pragma once
// Managed state of the character commands: the repository, absent until the
// first command creates it under <app data>/characters.

#include <memory>

#include "common/poison_lock.h"

namespace talvex::characters {

class CharacterRepository;  // defined with the repository

inline constexpr const char* kCharacterRepoNotInitialized = "character repo not initialized";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

struct CharacterState {
  PoisonLock<std::shared_ptr<CharacterRepository>> repository;  // null: absent
};

}  // namespace talvex::characters
