#pragma once
// The log output: one line per event on standard output, "time stamp, level,
// target: message, fields", coloured unless NO_COLOR holds a non-empty value.

#include <cstdio>
#include <memory>

#include "app/log_filter.h"
#include "common/log.h"
#include "common/result.h"

namespace talvex::app {

// Colour stays on when NO_COLOR is unset, not valid UTF-8 or empty.
bool colour_from_env_value(const char* no_color);

// A sink that writes the layout above to `out` (standard output in the
// program; a temporary file in tests).
std::shared_ptr<log::Sink> make_output_sink(LogFilter filter, bool colour, std::FILE* out = stdout);

// Reads NO_COLOR and TALVEX_LOG and installs the output process-wide. Fails
// with "Unable to install global subscriber" when called a second time.
Status install_logging();

}  // namespace talvex::app
