#include "context/permissions.h"

#include <algorithm>

#include "common/glob.h"

namespace talvex::context {
namespace {

const GrantedKey* find(std::span<const GrantedKey> table, std::string_view key) {
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const GrantedKey& k, std::string_view v) { return k.key < v; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

bool matches(const CommandGrant& grant, const AccessRequest& request) {
  if (grant.origin == GrantOrigin::Local) {
    if (!request.local_page) return false;
  } else {
    if (request.local_page) return false;
    const bool url_ok = std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                                    [&](std::string_view p) { return glob_match(p, request.page_url); });
    if (!url_ok) return false;
  }
  const auto any = [](std::span<const std::string_view> patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, label); });
  };
  return any(grant.webview_patterns, request.webview_label) || any(grant.window_patterns, request.window_label);
}

}  // namespace

AccessDecision check_access(const PermissionSet& set, const AccessRequest& request) {
  AccessDecision decision;
  if (const GrantedKey* denied = find(set.grants.denied, request.key)) {
    for (const auto& grant : denied->grants) {
      if (matches(grant, request)) {
        decision.error = std::string(request.key) + " denied on window " + std::string(request.window_label);
        return decision;
      }
    }
  }
  const GrantedKey* allowed = find(set.grants.allowed, request.key);
  bool admitted = false;
  if (allowed) {
    for (const auto& grant : allowed->grants) {
      if (!matches(grant, request)) continue;
      admitted = true;
      if (grant.scope == 0) continue;
      for (const auto& scope : set.grants.command_scopes) {
        if (scope.number != grant.scope) continue;
        decision.allow.insert(decision.allow.end(), scope.entries.allow.begin(), scope.entries.allow.end());
        decision.deny.insert(decision.deny.end(), scope.entries.deny.begin(), scope.entries.deny.end());
      }
    }
  }
  if (!admitted) {
    decision.error = std::string(request.key) + " not allowed" +
                     (allowed && !request.local_page ? " from a remote page" : "");
    decision.allow.clear();
    decision.deny.clear();
    return decision;
  }
  // "plugin:<name>|<command>": the plugin's global scope goes along.
  std::string_view plugin = request.key.substr(0, request.key.find('|'));
  if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
  for (const auto& global : set.grants.global_scopes) {
    if (global.plugin != plugin) continue;
    decision.global_allow.assign(global.entries.allow.begin(), global.entries.allow.end());
    decision.global_deny.assign(global.entries.deny.begin(), global.entries.deny.end());
  }
  decision.admitted = true;
  return decision;
}

}  // namespace talvex::context
