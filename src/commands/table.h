#pragma once
// The fixed list of the web UI's named commands: for each one the subsystem
// that owns it, whether it runs inside the dispatch call or as a task, and
// the argument keys its handler reads, in the order it reads them.
//
// Record kinds name the record the owner decodes; two have no record name of
// their own in the pages' vocabulary and are called "Rect" (the elements of
// `visual_overlay_set_interactive`'s `rects`) and "ReplayRequest" (the
// `request` of `visual_overlay_replay`).

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvex::commands {

enum class Owner { AppCore, Shell, Island, Speech, Agent, Activity, Memory, Voice, Overlay, Characters, Extensions };

enum class Mode { Sync, Async };

enum class ArgType {
  Text,        // a JSON string
  Bool,        // true or false
  I32,         // integer in the signed 32-bit range
  U32,         // integer 0..4294967295
  U64,         // integer 0..18446744073709551615
  I64,         // integer in the signed 64-bit range
  F32,         // any number, narrowed to a 32-bit float
  Json,        // any JSON value, passed on unchanged
  TextList,    // an array of strings
  Enum,        // a variant name, or a one-member object for a variant with data
  Record,      // an object decoded into the owner's record `record`
  RecordList,  // an array of such records
  Channel,     // a per-call channel reference for streamed messages
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Json;
  bool optional = false;        // null or absent mean "none"
  std::string_view record = {};  // Record and RecordList only

  friend bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

struct Row {
  std::string_view name;
  Owner owner;
  Mode mode;
  std::vector<ArgSpec> args;
};

inline constexpr std::size_t kCommandCount = 206;

// All rows, grouped by owner.
const std::vector<Row>& command_table();

// The row of exactly this name (same length, same bytes), or nullptr.
const Row* find_row(std::string_view name);

std::string_view owner_name(Owner owner);
std::string_view mode_name(Mode mode);
// "text", "u64?", "list of text", "record CaptureOptions", ...
std::string describe_arg(const ArgSpec& spec);

}  // namespace talvex::commands
