#include "app/deep_link.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/log.h"
#include "common/url.h"

namespace talvex::app {
namespace {

constexpr const char* kDeepLinkTarget = "talvex_lib";

// All or nothing: one bad element drops the event.
std::optional<std::vector<Url>> parse_links(const std::string& payload) {
  auto value = json::parse(payload);
  if (!value.ok() || !value->is_array()) return std::nullopt;
  std::vector<Url> links;
  for (const auto& item : value->items) {
    if (!item.is_string()) return std::nullopt;
    auto url = Url::parse(item.text);
    if (!url.ok()) return std::nullopt;
    // What the pages get is the printed form; it must name the same address.
    auto printed = Url::parse(url->to_string());
    if (!printed.ok() || *printed != *url) return std::nullopt;
    links.push_back(std::move(*url));
  }
  return links;
}

}  // namespace

Status emit_deep_link_auth(runtime::App& app, std::string url) {
  return app.events().emit(kDeepLinkAuthEvent, nlohmann::json(std::move(url)));
}

void handle_deep_link_urls(runtime::App& app, const runtime::Event& event) {
  const auto links = parse_links(event.payload);
  if (!links) return;
  for (const auto& link : *links) {
    log::info(kDeepLinkTarget, "Deep link received: {}", link.redacted());
    if (auto s = emit_deep_link_auth(app, link.to_string()); !s.ok()) {
      log::error(kDeepLinkTarget, "Failed to emit deep-link event: {}", s.error());
    }
  }
}

runtime::ListenerId listen_deep_links(runtime::App& app) {
  return app.events().listen(kDeepLinkNewUrlEvent, [&app](const runtime::Event& event) { handle_deep_link_urls(app, event); });
}

std::vector<std::string> deep_links_in_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    auto url = Url::parse(arg);
    if (!url.ok()) continue;
    const bool ours = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
      return std::equal(scheme.begin(), scheme.end(), url->scheme.begin(), url->scheme.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
      });
    });
    if (ours) links.push_back(arg);
  }
  return links;
}

Status forward_command_line_links(runtime::App& app, const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes) {
  const auto links = deep_links_in_args(args, schemes);
  if (links.empty()) return {};
  return app.events().emit(kDeepLinkNewUrlEvent, nlohmann::json(links));
}

}  // namespace talvex::app
