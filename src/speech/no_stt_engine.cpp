// Builds without a speech-to-text engine: every load is refused.

#include "speech/stt.h"

namespace talvex::speech {

std::shared_ptr<SttEngine> default_stt_engine() { return nullptr; }

}  // namespace talvex::speech
