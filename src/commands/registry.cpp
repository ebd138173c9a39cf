#include "commands/registry.h"

#include <fmt/format.h>

namespace talvex::commands {
namespace {

std::string describe_args(const std::vector<ArgSpec>& args) {
  if (args.empty()) return "no arguments";
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}` {}", a.key, describe_arg(a));
  }
  return out;
}

}  // namespace

Registry::Registry() : Registry(command_table()) {}

Registry::Registry(const std::vector<Row>& table) : table_(&table) {
  for (const Row& row : table) entries_.emplace(row.name, Entry{&row, {}});
}

Status Registry::add(std::string_view name, Mode mode, const std::vector<ArgSpec>& args, Handler handler) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return fail(fmt::format("command {} is not in the command table", name));
  Entry& entry = it->second;
  const Row& row = *entry.row;
  if (entry.handler) return fail(fmt::format("command {} is registered twice", name));
  if (mode != row.mode) {
    return fail(fmt::format("command {} runs {} in the command table, not {}", name, mode_name(row.mode), mode_name(mode)));
  }
  if (args != row.args) {
    return fail(fmt::format("command {} takes {} in the command table, not {}", name, describe_args(row.args),
                            describe_args(args)));
  }
  if (!handler) return fail(fmt::format("command {} is registered without a handler", name));
  entry.handler = std::move(handler);
  return {};
}

const Entry* Registry::find(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> Registry::unregistered() const {
  std::vector<std::string_view> out;
  for (const Row& row : *table_) {
    if (!entries_.at(row.name).handler) out.push_back(row.name);
  }
  return out;
}

}  // namespace talvex::commands
