#pragma once
// Rebuilds marks that come from outside programs: only the members a kind
// knows are kept, numbers are clamped, texts cut, and a mark that lacks what
// it needs is rejected. The readers of untrusted coordinates live here too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay/geometry.h"

namespace talvex::overlay {

// Largest magnitude accepted for any position, size or count.
inline constexpr double kMaxCoordinate = 100000;

// A number, or a text that parses as one once trimmed; finite and within
// kMaxCoordinate.
std::optional<double> parse_coordinate(const nlohmann::json& value);
// {x, y} of coordinates, or an array whose first two items are coordinates.
std::optional<Point> parse_point(const nlohmann::json& value);
// The first `limit` items of an array, all coordinates.
std::optional<std::vector<double>> parse_number_list(const nlohmann::json& value, std::size_t limit);
// {x, y, width|w, height|h} or [x, y, width, height, ...], with a positive size.
std::optional<Rect> parse_rect(const nlohmann::json& value);
// A number as its JSON text, or a trimmed non-empty text; cut to `limit`
// Unicode scalar values.
std::optional<std::string> clean_text(const nlohmann::json& value, std::size_t limit);
// The point in `at`, else the top-level `x` and `y` of the mark.
std::optional<Point> read_mark_at(const nlohmann::json& raw);
// Where the next unplaced card, figure or diagram goes in `frame`; cycles
// through four spots and advances `counter`.
Point default_placement(const Rect& frame, std::uint64_t& counter);

// Used when no display holds the pointer.
inline constexpr Rect kFallbackPlacementFrame{0, 0, 1440, 900};

std::vector<std::string> default_image_host_allow_list();

class MarkSanitizer {
 public:
  // Card images are only kept from these hosts (compared case-insensitively).
  explicit MarkSanitizer(std::vector<std::string> image_host_allow_list = default_image_host_allow_list());

  // The rebuilt mark with its keys sorted, or nullopt when it is rejected.
  // `counter` is shared by the marks of one request and moves only when a
  // kept mark takes a default placement.
  std::optional<nlohmann::json> sanitize_mark(const nlohmann::json& raw, std::string_view id, const Rect& frame,
                                              std::uint64_t& counter) const;

  // An absolute https address without credentials on an allowed host.
  bool check_image_url(std::string_view url) const;

  const std::vector<std::string>& image_hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
};

}  // namespace talvex::overlay
