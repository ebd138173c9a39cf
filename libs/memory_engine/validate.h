#pragma once
// The checks an upsert runs before it touches the store.

#include <optional>
#include <string>

#include "common/result.h"
#include "memory_engine/config.h"
#include "memory_engine/record.h"

namespace talvex::memory {

// The first broken rule, in the fixed rule order, as an invalid request
// error (unsupported for a foreign episode schema version). Never changes
// the record.
Result<void, MemoryStoreError> validate_upsert(const MemoryRecord& record,
                                               const std::optional<std::string>& idempotency_key,
                                               const MemoryEngineConfig& config);

}  // namespace talvex::memory
