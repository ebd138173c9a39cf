// Model files as they lie in the model folder, walked before the engine may
// read them. Properties: a refusal has a reason; what is accepted lies wholly
// inside the file, so the same bytes one shorter or one longer are refused.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "speech/whisper_model_file.h"

namespace s = talvex::speech;

namespace {

// The shape of the engine's table: plain, half and block types, some codes unused.
const s::ModelFileRules& rules() {
  static const s::ModelFileRules r{[](std::int32_t code) -> std::optional<s::TensorTypeSize> {
                                     switch (code) {
                                       case 0: return s::TensorTypeSize{4, 1};
                                       case 1: return s::TensorTypeSize{2, 1};
                                       case 2: return s::TensorTypeSize{18, 32};
                                       case 8: return s::TensorTypeSize{34, 32};
                                       case 12: return s::TensorTypeSize{144, 256};
                                       default: return std::nullopt;
                                     }
                                   },
                                   [](std::int32_t code) { return code == 0 || code == 1 || code == 2 || code == 7; },
                                   201};
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = talvex::fuzz::as_text(data, size);
  const auto layout = s::check_whisper_model(bytes, rules());
  if (!layout.ok()) {
    TALVEX_FUZZ_CHECK(!layout.error().empty());
    return 0;
  }
  TALVEX_FUZZ_CHECK(size >= 4 + 11 * 4 + 8 + 4, talvex::fuzz::shown(bytes));
  TALVEX_FUZZ_CHECK(layout->tokens <= size / 4);
  TALVEX_FUZZ_CHECK(!s::check_whisper_model(bytes.substr(0, size - 1), rules()).ok(), talvex::fuzz::shown(bytes));
  const std::string longer = std::string(bytes) + '\0';
  TALVEX_FUZZ_CHECK(!s::check_whisper_model(longer, rules()).ok(), talvex::fuzz::shown(bytes));
  return 0;
}
