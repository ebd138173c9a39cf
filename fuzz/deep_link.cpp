// The deep-link handler. Properties: an event is forwarded whole or not at
// all; every forwarded payload is a JSON string naming an absolute address
// that prints as itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "app/deep_link.h"
#include "common/json_reader.h"
#include "common/url.h"
#include "fuzz/check.h"
#include "runtime/app.h"

namespace {

std::vector<talvex::runtime::Event> forwarded;

talvex::runtime::App& app() {
  static const std::unique_ptr<talvex::runtime::App> instance = [] {
    talvex::runtime::Context c;
    c.identifier = "com.example.talvex-fuzz";
    c.data_root = std::filesystem::temp_directory_path() / ("talvex-fuzz-" + std::to_string(::getpid()));
    auto built = talvex::runtime::Builder{}.build(c);
    TALVEX_FUZZ_CHECK(built.ok());
    auto a = std::move(built).value();
    talvex::app::listen_deep_links(*a);
    a->events().listen(talvex::app::kDeepLinkAuthEvent, [](const talvex::runtime::Event& e) { forwarded.push_back(e); });
    return a;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(talvex::fuzz::as_text(data, size));
  auto& a = app();
  forwarded.clear();
  TALVEX_FUZZ_CHECK(a.events().emit_raw({talvex::app::kDeepLinkNewUrlEvent, payload, std::nullopt}).ok());
  if (forwarded.empty()) return 0;

  const auto links = talvex::json::parse(payload);
  TALVEX_FUZZ_CHECK(links.ok() && links->is_array() && links->items.size() == forwarded.size(), payload);
  for (std::size_t i = 0; i < forwarded.size(); ++i) {
    const auto sent = talvex::json::parse(forwarded[i].payload);
    TALVEX_FUZZ_CHECK(sent.ok() && sent->is_string(), forwarded[i].payload);
    const auto url = talvex::Url::parse(sent->text);
    TALVEX_FUZZ_CHECK(url.ok(), sent->text);
    TALVEX_FUZZ_CHECK(url->to_string() == sent->text, payload + " forwarded " + sent->text);
    TALVEX_FUZZ_CHECK(*url == *talvex::Url::parse(links->items[i].text), payload + " forwarded " + sent->text);
  }
  return 0;
}
