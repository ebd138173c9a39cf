#pragma once
// A headless application for the app-core tests.

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "runtime/app.h"

namespace talvex::app::test {

inline runtime::Context context() {
  runtime::Context c;
  c.identifier = "com.example.talvex-app-test";
  c.data_root = std::filesystem::temp_directory_path() / ("talvex-app-test-" + std::to_string(::getpid()));
  runtime::WindowRecord main;
  main.label = "main";
  main.url = "/desktop-bar";
  c.windows.push_back(main);
  return c;
}

inline std::unique_ptr<runtime::App> build(runtime::Builder builder = {}) {
  return std::move(builder.build(context())).value();
}

}  // namespace talvex::app::test
