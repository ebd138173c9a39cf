// package.json of installed extensions, as the marketplace list and the
// background scan read it. Properties: a manifest reads only from a JSON
// object; each text member is the object's last member of that name when it
// is a string; `contributes` names are strictly ascending and are the keys
// of the `contributes` object.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "common/json_reader.h"
#include "extensions/marketplace.h"
#include "fuzz/check.h"

namespace e = talvex::extensions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto manifest = e::parse_extension_manifest(text);
  const auto value = talvex::json::parse(text);
  const bool object = value.ok() && value->is_object();
  TALVEX_FUZZ_CHECK(manifest.has_value() == object, talvex::fuzz::shown(text));
  if (!manifest) return 0;

  const auto expect = [&](const char* key, const std::optional<std::string>& got) {
    const auto* member = value->find(key);
    const bool is_text = member && member->is_string();
    TALVEX_FUZZ_CHECK(got.has_value() == is_text, key);
    if (is_text) TALVEX_FUZZ_CHECK(*got == member->text, key);
  };
  expect("name", manifest->name);
  expect("displayName", manifest->display_name);
  expect("version", manifest->version);
  expect("description", manifest->description);
  expect("publisher", manifest->publisher);

  std::set<std::string> keys;
  if (const auto* c = value->find("contributes"); c && c->is_object()) {
    for (const auto& [key, member] : c->members) keys.insert(key);
  }
  TALVEX_FUZZ_CHECK(std::set<std::string>(manifest->contributes.begin(), manifest->contributes.end()) == keys);
  for (std::size_t i = 1; i < manifest->contributes.size(); ++i) {
    TALVEX_FUZZ_CHECK(manifest->contributes[i - 1] < manifest->contributes[i]);
  }
  return 0;
}
