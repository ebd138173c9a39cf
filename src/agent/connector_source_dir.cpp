// Alone in its file: the checkout's folder compiled in keys only this
// small object to one checkout in the compiler cache.

#include "agent/hexarn_local_state.h"

#ifndef TALVEX_CONNECTOR_SOURCE_DIR
#define TALVEX_CONNECTOR_SOURCE_DIR ""
#endif

namespace talvex::agent {

std::filesystem::path default_connector_source_dir() { return TALVEX_CONNECTOR_SOURCE_DIR; }

}  // namespace talvex::agent
