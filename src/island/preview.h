#pragma once
// The preview block: a dark rounded box of a fixed width showing code,
// plain text or Markdown, its height following the content up to a cap,
// with a caption saying what it is and whether there is more, and a copy
// button that puts the whole text on the clipboard.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "island_model/state.h"
#include "platform/main_queue.h"
#include "viewkit/view.h"

namespace talvex::island {

// The copied flag of each preview block, by the block's identity. A press
// copies, shows "Copied" and schedules its own reset 1.4 s later on the
// main queue; none is cancelled, so the first reset wins. A block gone
// from the tree loses its state, and a reset that finds it gone does
// nothing.
class PreviewStates {
 public:
  static constexpr double kCopiedFor = 1.4;

  // `copy` clears the clipboard and sets the text; `changed` asks for a
  // rebuild.
  PreviewStates(std::shared_ptr<platform::MainQueue> queue, std::function<void(const std::string&)> copy,
                std::function<void()> changed);

  bool copied(const std::string& id) const;
  void press_copy(const std::string& id, const std::string& text);
  // Keeps the states of the blocks still in the tree.
  void retain(const std::vector<std::string>& ids);

 private:
  struct Entry {
    bool copied = false;
    std::uint64_t serial = 0;
  };
  std::shared_ptr<platform::MainQueue> queue_;
  std::function<void(const std::string&)> copy_;
  std::function<void()> changed_;
  std::shared_ptr<std::map<std::string, Entry>> entries_ = std::make_shared<std::map<std::string, Entry>>();
  std::uint64_t next_serial_ = 1;
};

// The lines of a text: cut at each line feed that is not part of a CR LF.
std::vector<std::string> preview_lines(const std::string& text);
// How many lines the text has, for the code caption and height.
std::size_t preview_line_count(std::string_view text);
// The content height H (without the cap) of what the box lays out: a text
// cut for the box is taller than any cap, and overflows.
double preview_content_height(const island_model::IslandPreview& preview, double width);
std::string preview_caption(const island_model::IslandPreview& preview, double width, double max_height,
                            const island_model::IslandTexts& tr = {});
// "objective-c" gives "Objective-c": each word's first letter upper case,
// the rest lower case; words split at spaces, tabs and line ends.
std::string capitalised(const std::string& text);

// `id` names the block (its copied flag); `states` may be null (no copy).
viewkit::View preview_block(const island_model::IslandPreview& preview, double width, double max_height,
                            const std::string& id, PreviewStates* states, const island_model::IslandTexts& tr = {});
// The identities of the preview blocks in a tree.
std::vector<std::string> preview_ids(const viewkit::View& tree);

}  // namespace talvex::island
