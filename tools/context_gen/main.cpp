// talvex_context_gen <application.json> <permissions.json> <out.cpp>
//
// Emits the generated part of the application context: the configuration as
// straight-line code, the default window icon pixels, and the permission set
// as static tables.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

std::string lit(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string snake(const std::string& camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string hyphen(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::string number(const ordered_json& v) {
  std::ostringstream os;
  os << v.get<double>();
  std::string s = os.str();
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void emit_window(std::ostream& out, const ordered_json& w) {
  out << "  {\n    WindowConfig w;\n";
  for (const auto& [key, value] : w.items()) {
    const std::string member = snake(key);
    if (key == "url") {
      out << "    w.url = WindowUrl::parse(" << lit(value.get<std::string>()) << ");\n";
    } else if (key == "titleBarStyle") {
      out << "    w.title_bar_style = parse_title_bar_style(" << lit(value.get<std::string>()) << ");\n";
    } else if (key == "trafficLightPosition") {
      out << "    w.traffic_light_position = LogicalPosition{" << number(value["x"]) << ", " << number(value["y"]) << "};\n";
    } else if (value.is_boolean()) {
      out << "    w." << member << " = " << (value.get<bool>() ? "true" : "false") << ";\n";
    } else if (value.is_number()) {
      out << "    w." << member << " = " << number(value) << ";\n";
    } else if (value.is_string()) {
      out << "    w." << member << " = std::string(" << lit(value.get<std::string>()) << ");\n";
    } else {
      throw std::runtime_error("unsupported window property " + key);
    }
  }
  out << "    config.windows.push_back(std::move(w));\n  }\n";
}

void emit_configuration(std::ostream& out, const ordered_json& app) {
  out << "ApplicationConfiguration configuration() {\n  ApplicationConfiguration config;\n";
  out << "  config.product_name = " << lit(app["productName"]) << ";\n";
  out << "  config.version = " << lit(app["version"]) << ";\n";
  out << "  config.identifier = " << lit(app["identifier"]) << ";\n";
  for (const auto& w : app["app"]["windows"]) emit_window(out, w);
  out << "  config.build.frontend_dist = " << lit(app["build"]["frontendDist"]) << ";\n";
  out << "  config.build.dev_url = " << lit(app["build"]["devUrl"]) << ";\n";
  const auto& bundle = app["bundle"];
  for (const auto& icon : bundle["icon"]) out << "  config.bundle.icons.push_back(" << lit(icon) << ");\n";
  const auto& mac = bundle["macOS"];
  out << "  config.bundle.macos.minimum_system_version = " << lit(mac["minimumSystemVersion"]) << ";\n";
  out << "  config.bundle.macos.dmg_width = " << number(mac["dmg"]["windowSize"]["width"]) << ";\n";
  out << "  config.bundle.macos.dmg_height = " << number(mac["dmg"]["windowSize"]["height"]) << ";\n";
  out << "  config.bundle.macos.app_position = {" << number(mac["dmg"]["appPosition"]["x"]) << ", "
      << number(mac["dmg"]["appPosition"]["y"]) << "};\n";
  out << "  config.bundle.macos.applications_folder_position = {"
      << number(mac["dmg"]["applicationFolderPosition"]["x"]) << ", "
      << number(mac["dmg"]["applicationFolderPosition"]["y"]) << "};\n";
  out << "  config.bundle.ios_minimum_system_version = " << lit(bundle["iOS"]["minimumSystemVersion"]) << ";\n";
  out << "  config.bundle.rpm_release = " << lit(bundle["linux"]["rpm"]["release"]) << ";\n";
  out << "  config.bundle.android_min_sdk = " << bundle["android"]["minSdkVersion"].get<int>() << ";\n";
  out << "  config.plugins = nlohmann::ordered_json::parse(R\"json(" << app["plugins"].dump() << ")json\");\n";
  out << "  return config;\n}\n\n";
  const auto& pkg = app["package"];
  out << "RawPackage package() {\n  return RawPackage{" << lit(app["productName"]) << ", " << lit(app["version"]) << ", "
      << lit(pkg["authors"]) << ", " << lit(pkg["description"]) << ", " << lit(pkg["crateName"]) << "};\n}\n\n";
}

// The default window icon: a 32 x 32 RGBA disc, generated so no binary is
// checked in.
void emit_icon(std::ostream& out) {
  out << "const std::uint8_t kDefaultIcon[4096] = {";
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x - 15.5, dy = y - 15.5;
      const bool inside = dx * dx + dy * dy <= 15.0 * 15.0;
      const int px[4] = {inside ? 0x2b : 0, inside ? 0x6c : 0, inside ? 0xf0 : 0, inside ? 0xff : 0};
      for (int c = 0; c < 4; ++c) out << px[c] << ((y == 31 && x == 31 && c == 3) ? "" : ",");
    }
    out << "\n";
  }
  out << "};\n\n";
}

struct Emitter {
  std::ostream& out;
  int next = 0;
  std::string strings(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    const std::string name = "kS" + std::to_string(next++);
    out << "constexpr std::string_view " << name << "[] = {";
    for (std::size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << lit(items[i]);
    out << "};\n";
    return name;
  }
};

void emit_permissions(std::ostream& out, const ordered_json& perms) {
  Emitter e{out};
  const std::string window_pattern = perms["window_pattern"];
  const std::string star = e.strings({window_pattern});

  // Manifests, sorted by key.
  struct Manifest {
    std::string key;
    std::string body;
  };
  std::vector<std::pair<std::string, ordered_json>> plugins;
  for (const auto& p : perms["plugins"]) plugins.emplace_back(p["manifest"], p);
  plugins.emplace_back("core", ordered_json());
  std::sort(plugins.begin(), plugins.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string> manifest_rows;
  for (const auto& [key, plugin] : plugins) {
    std::string group_members;
    std::vector<std::string> entries;
    if (key == "core") {
      std::vector<std::string> members;
      for (const auto& m : perms["core_default_group"]) members.push_back(m);
      group_members = e.strings(members);
    } else {
      // Permissions: allow-/deny- per command, plus the opener's default urls.
      std::map<std::string, std::string> rows;
      for (const auto& c : plugin["commands"]) {
        const std::string cmd = c;
        const std::string one = e.strings({cmd});
        rows["allow-" + hyphen(cmd)] = "{" + lit("allow-" + hyphen(cmd)) + ", " + one + ", {}, false, {}, false, {}}";
        rows["deny-" + hyphen(cmd)] = "{" + lit("deny-" + hyphen(cmd)) + ", {}, " + one + ", false, {}, false, {}}";
      }
      if (plugin["name"] == "opener") {
        std::vector<std::string> urls;
        for (const auto& s : perms["global_scopes"]["opener"]["allow"]) urls.push_back(s.dump());
        rows["allow-default-urls"] = "{\"allow-default-urls\", {}, {}, true, " + e.strings(urls) + ", false, {}}";
      }
      const std::string table = "kPerm" + std::to_string(e.next++);
      out << "constexpr PermissionEntry " << table << "[] = {\n";
      for (const auto& [id, row] : rows) out << "  " << row << ",\n";
      out << "};\n";
      entries.push_back(table);
      std::vector<std::string> members;
      if (plugin["default"].is_string() && plugin["default"] == "all") {
        for (const auto& c : plugin["commands"]) members.push_back("allow-" + hyphen(c));
      } else {
        for (const auto& c : plugin["default"]) {
          const std::string s = c;
          members.push_back(s.starts_with('@') ? s.substr(1) : "allow-" + hyphen(s));
        }
      }
      group_members = e.strings(members);
    }
    const std::string group = "kGroup" + std::to_string(e.next++);
    out << "constexpr PermissionGroup " << group << "{\"default\", \"\", " << group_members << "};\n";
    manifest_rows.push_back("{" + lit(key) + ", &" + group + ", " + (entries.empty() ? "{}" : entries[0]) + ", {}}");
  }
  out << "constexpr PluginPermissionManifest kManifests[] = {\n";
  for (const auto& row : manifest_rows) out << "  " << row << ",\n";
  out << "};\n\n";

  // Grants, sorted by key; http keys get a numbered scope on later grants.
  std::vector<std::string> http_allow;
  for (const auto& s : perms["http_scope"]["allow"]) http_allow.push_back(s.dump());
  const std::string http_allow_name = e.strings(http_allow);
  std::map<std::string, std::pair<int, bool>> keys;  // key -> (grants, scoped)
  for (const auto& p : perms["plugins"]) {
    for (const auto& [cmd, count] : p["granted"].items()) {
      keys["plugin:" + p["name"].get<std::string>() + "|" + cmd] = {count.get<int>(), p.value("scoped", false)};
    }
  }
  std::vector<std::string> key_rows;
  std::vector<std::string> scope_rows;
  std::uint64_t scope_number = 0;
  for (const auto& [key, info] : keys) {
    const std::string grants = "kGrants" + std::to_string(e.next++);
    out << "constexpr CommandGrant " << grants << "[] = {";
    for (int i = 0; i < info.first; ++i) {
      std::uint64_t scope = 0;
      if (info.second && i > 0) {
        scope = ++scope_number;
        scope_rows.push_back("{" + std::to_string(scope) + ", {" + http_allow_name + ", {}}}");
      }
      out << (i ? ", " : "") << "{GrantOrigin::Local, {}, " << star << ", {}, " << scope << "}";
    }
    out << "};\n";
    key_rows.push_back("{" + lit(key) + ", " + grants + "}");
  }
  out << "constexpr GrantedKey kAllowed[] = {\n";
  for (const auto& row : key_rows) out << "  " << row << ",\n";
  out << "};\n";
  out << "constexpr CommandScope kCommandScopes[] = {\n";
  for (const auto& row : scope_rows) out << "  " << row << ",\n";
  out << "};\n";
  std::vector<std::string> global_rows;
  for (const auto& [plugin, scope] : perms["global_scopes"].items()) {
    std::vector<std::string> allow, deny;
    for (const auto& s : scope["allow"]) allow.push_back(s.dump());
    for (const auto& s : scope["deny"]) deny.push_back(s.dump());
    global_rows.push_back("{" + lit(plugin) + ", {" + e.strings(allow) + ", " + e.strings(deny) + "}}");
  }
  out << "constexpr GlobalScope kGlobalScopes[] = {\n";
  for (const auto& row : global_rows) out << "  " << row << ",\n";
  out << "};\n\n";
  out << "constexpr PermissionSet kPermissionSet{kManifests, GrantTable{kAllowed, {}, kCommandScopes, kGlobalScopes, false}};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: talvex_context_gen <application.json> <permissions.json> <out.cpp>\n";
    return 2;
  }
  try {
    const auto app = ordered_json::parse(std::ifstream(argv[1]));
    const auto perms = ordered_json::parse(std::ifstream(argv[2]));
    std::ostringstream out;
    out << "// Generated by talvex_context_gen. Do not edit.\n"
        << "#include \"context/generated.h\"\n\n"
        << "namespace talvex::context {\nnamespace {\n\n";
    emit_icon(out);
    emit_permissions(out, perms);
    out << "\n}  // namespace\n\nconst PermissionSet& permission_set() { return kPermissionSet; }\n\n"
        << "namespace generated {\n\n";
    emit_configuration(out, app);
    out << "std::span<const std::uint8_t> default_window_icon() { return kDefaultIcon; }\n\n"
        << "}  // namespace generated\n}  // namespace talvex::context\n";
    const std::string text = out.str();
    // Rewrite only on change so dependants are not rebuilt for nothing.
    std::ifstream old(argv[3], std::ios::binary);
    std::stringstream existing;
    existing << old.rdbuf();
    if (existing.str() != text) std::ofstream(argv[3], std::ios::binary) << text;
  } catch (const std::exception& e) {
    std::cerr << "talvex_context_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
