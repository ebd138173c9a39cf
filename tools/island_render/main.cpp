// island_render DESCRIPTION.json OUT.png
//
// Draws the island for a description (see island/render.h; "-" reads it
// from standard input) and writes the picture as a PNG. A description may
// hold "from", a second description, and "at", seconds: the picture is then
// the change from that island to this one, as far as it has come by then.

#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "island/render.h"

namespace {

int usage() {
  std::cerr << "usage: island_render DESCRIPTION.json OUT.png\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string in = argv[1];
  std::string text;
  if (in == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    auto read = talvex::read_file(in);
    if (!read) {
      std::cerr << "island_render: cannot read " << in << "\n";
      return 1;
    }
    text = std::move(*read);
  }
  const nlohmann::json description = nlohmann::json::parse(text, nullptr, false);
  if (description.is_discarded()) {
    std::cerr << "island_render: " << in << " is not JSON\n";
    return 1;
  }
  auto to = talvex::island::parse_render_spec(description);
  if (!to) {
    std::cerr << "island_render: " << to.error() << "\n";
    return 1;
  }
  std::unique_ptr<talvex::viewkit::Image> image;
  if (description.is_object() && description.contains("from")) {
    auto from = talvex::island::parse_render_spec(description["from"]);
    if (!from) {
      std::cerr << "island_render: \"from\": " << from.error() << "\n";
      return 1;
    }
    double at = 0;
    if (description.contains("at")) {
      if (!description["at"].is_number() || !std::isfinite(description["at"].get<double>())) {
        std::cerr << "island_render: \"at\" must be a number\n";
        return 1;
      }
      at = description["at"].get<double>();
    }
    image = talvex::island::render_island(to.value(), &from.value(), at);
  } else {
    image = talvex::island::render_island(to.value());
  }
  const auto written = image->write_png(argv[2]);
  if (!written) {
    std::cerr << "island_render: " << written.error() << "\n";
    return 1;
  }
  return 0;
}
