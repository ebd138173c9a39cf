#pragma once
// Managed state of the extension-host client. Both slots start empty; the
// set-up step fills the sidecar slot, the extension-host client the other.
// Tasks here are threads, so the read-write locks are plain shared mutexes.

#include <memory>
#include <shared_mutex>

#include "common/guarded.h"

namespace talvex::extensions {

class ExtensionHostClient;  // the socket client, defined with the extension host
struct SidecarState;        // the sidecar record, defined with the extension host

struct InngestState {
  Guarded<std::shared_ptr<ExtensionHostClient>, std::shared_mutex> client;
  Guarded<std::shared_ptr<SidecarState>, std::shared_mutex> sidecar;
};

}  // namespace talvex::extensions
