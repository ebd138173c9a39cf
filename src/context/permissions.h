#pragma once
// The permission set of the page-side plugin commands ("plugin:<name>|<cmd>"):
// the plugins' manifests and the grant table. Generated at build time into
// static tables; nothing is parsed at run time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::context {

// Scope values are JSON texts, e.g. {"url":"https://*"}.
struct ScopeEntries {
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

struct PermissionEntry {
  std::string_view identifier;
  std::span<const std::string_view> allowed_commands;
  std::span<const std::string_view> denied_commands;
  bool has_allowed_scope = false;
  std::span<const std::string_view> allowed_scope;
  bool has_denied_scope = false;
  std::span<const std::string_view> denied_scope;
};

struct PermissionGroup {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> members;
};

struct PluginPermissionManifest {
  std::string_view key;  // "core:window", "opener", ...
  const PermissionGroup* default_group = nullptr;
  std::span<const PermissionEntry> permissions;  // sorted by identifier
  std::span<const PermissionGroup> groups;
};

enum class GrantOrigin { Local, Remote };

struct CommandGrant {
  GrantOrigin origin = GrantOrigin::Local;
  std::span<const std::string_view> remote_urls;  // Remote only
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
  std::uint64_t scope = 0;  // command scope number, 0 for none
};

struct GrantedKey {
  std::string_view key;  // "plugin:window|show"
  std::span<const CommandGrant> grants;
};

struct CommandScope {
  std::uint64_t number;
  ScopeEntries entries;
};

struct GlobalScope {
  std::string_view plugin;
  ScopeEntries entries;
};

struct GrantTable {
  std::span<const GrantedKey> allowed;  // sorted by key
  std::span<const GrantedKey> denied;   // sorted by key
  std::span<const CommandScope> command_scopes;
  std::span<const GlobalScope> global_scopes;
  bool app_permissions = false;
};

struct PermissionSet {
  std::span<const PluginPermissionManifest> manifests;  // sorted by key
  GrantTable grants;
};

// The set compiled into this program.
const PermissionSet& permission_set();

struct AccessRequest {
  std::string_view key;  // "plugin:<name>|<command>"
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;
  std::string_view page_url;
};

struct AccessDecision {
  bool admitted = false;
  std::string error;  // when refused
  // Scope entries handed to the plugin: those of the command scopes the
  // admitting grants name, then the plugin's global scope.
  std::vector<std::string_view> allow;
  std::vector<std::string_view> deny;
  std::vector<std::string_view> global_allow;
  std::vector<std::string_view> global_deny;
};

AccessDecision check_access(const PermissionSet& set, const AccessRequest& request);

}  // namespace talvex::context
