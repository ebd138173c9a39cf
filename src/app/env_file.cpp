#include "app/env_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/log.h"
#include "common/unicode.h"

namespace talvex::app {
namespace {

constexpr const char* kEnvFileTarget = "talvex_lib";

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<EnvEntry> parse_env_file(std::string_view text) {
  std::vector<EnvEntry> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = unicode::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out.push_back(EnvEntry{std::string(unicode::trim(line.substr(0, eq))), std::string(unicode::trim(line.substr(eq + 1)))});
  }
  return out;
}

std::filesystem::path env_file_path(std::string_view env_file, const std::filesystem::path& working_dir) {
  const std::filesystem::path relative("../" + std::string(env_file));
  return working_dir.empty() ? relative : working_dir / relative;
}

std::vector<std::string> apply_env_entries(const std::vector<EnvEntry>& entries) {
  std::vector<std::string> set;
  for (const auto& entry : entries) {
    if (entry.key.empty() || entry.key.find('\0') != std::string::npos || entry.value.find('\0') != std::string::npos) {
      log::debug(kEnvFileTarget, "environment file: skipped a line whose key or value cannot be stored");
      continue;
    }
    const char* current = std::getenv(entry.key.c_str());
    if (current != nullptr && unicode::is_valid_utf8(current)) continue;
    if (::setenv(entry.key.c_str(), entry.value.c_str(), 1) != 0) continue;
    set.push_back(entry.key);
  }
  return set;
}

void load_env_file(const std::filesystem::path& working_dir) {
  const char* name = std::getenv("ENV_FILE");
  if (name == nullptr || !unicode::is_valid_utf8(name)) return;
  const auto text = read_text(env_file_path(name, working_dir));
  if (!text || !unicode::is_valid_utf8(*text)) return;
  apply_env_entries(parse_env_file(*text));
}

}  // namespace talvex::app
