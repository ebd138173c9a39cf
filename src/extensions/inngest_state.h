#pragma once
// Managed state of the extension commands: the shared extension-host
// sidecar, empty until the start-up task stores the one set-up built.
// Tasks here are threads, so the read-write lock is a plain shared mutex.

#include <memory>
#include <shared_mutex>

#include "common/guarded.h"

namespace talvex::extensions {

struct ExtensionHostSidecar;  // defined with the extension host
using SidecarState = ExtensionHostSidecar;

struct InngestState {
  Guarded<std::shared_ptr<ExtensionHostSidecar>, std::shared_mutex> sidecar;
};

}  // namespace talvex::extensions
