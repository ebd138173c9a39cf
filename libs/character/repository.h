#pragma once
// The character repository: the user's cards as <stem>.png in one folder,
// read-only cards of installed extensions after them, and the expression
// images in a folder named like each card's stem. No locking of its own:
// callers hold CharacterState's lock for each operation (the decoded-card
// cache included).
//
// Stems: the file stem rule runs once, on a card's name and on labels. A
// stem already known (a listed file, a card's file_name) is used as it is;
// a name from the web UI that names an existing <name>.png as given is that
// stem, anything else goes through the rule.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "character/card.h"
#include "character/extension_root.h"
#include "character/png_card.h"
#include "common/result.h"

namespace talvex::characters {

struct CharacterRepoError {
  enum class Kind { Io, NotFound, Card, Json, Conflict };
  Kind kind;
  std::string detail;

  static CharacterRepoError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static CharacterRepoError not_found(std::string name) { return {Kind::NotFound, std::move(name)}; }
  static CharacterRepoError card(const PngCardError& e) { return {Kind::Card, e.message()}; }
  static CharacterRepoError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static CharacterRepoError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }

  // "io: {}", "character not found: {}", "card: {}", "json: {}", "conflict: {}".
  std::string message() const;
};

template <typename T>
using RepoResult = Result<T, CharacterRepoError>;
using RepoStatus = Result<void, CharacterRepoError>;

// The largest card file (PNG or JSON) read or imported, and the largest
// image imported as a sprite or answered as one: a few megabytes of picture
// and text, with room to spare.
inline constexpr std::uint64_t kMaxCardFileBytes = 20u << 20;
inline constexpr std::uint64_t kMaxImageFileBytes = 20u << 20;

// Path-unsafe characters and controls become "_", white space is trimmed,
// dots are stripped from both ends; nothing left gives "character".
std::string character_file_stem(std::string_view name);

// One plain file-name component: not empty, ".", ".." and without "/" or NUL.
bool is_plain_stem(std::string_view stem);

struct CardLocation {
  std::filesystem::path path;
  std::optional<std::string> extension_slug;  // absent for a user card
};

struct ExpressionMatch {
  std::string label;
  std::filesystem::path path;
};

// The 28 default expression labels, in order.
const std::vector<std::string>& default_expression_labels();
// The stem, lower-cased, is the label or begins with it and "-", "_" or " ".
bool is_label_variant(std::string_view stem, std::string_view label);
bool is_default_label_variant(std::string_view stem);
// The stem of an image file named <stem>.png in any ASCII case, when the
// stem is valid UTF-8.
std::optional<std::string> sprite_stem(const std::filesystem::path& file);

class CharacterRepository {
 public:
  CharacterRepository(std::filesystem::path user_folder, std::vector<ExtensionRoot> roots);

  const std::filesystem::path& user_folder() const { return user_folder_; }
  const std::vector<ExtensionRoot>& extension_roots() const { return roots_; }
  void set_extension_roots(std::vector<ExtensionRoot> roots) { roots_ = std::move(roots); }

  // The stem a name from the web UI stands for (see above).
  std::string stem_for(std::string_view name) const;

  // The following take stems (from stem_for, the rule, or a listing); `shown`
  // is the name as the caller gave it, for the not-found and read-only texts.
  std::optional<CardLocation> resolve_card(std::string_view stem) const;
  std::filesystem::path card_path(std::string_view stem) const;
  RepoStatus ensure_dir() const;
  RepoResult<Character> load_card(std::string_view stem, std::string_view shown) const;
  RepoStatus ensure_writable(std::string_view stem, std::string_view shown) const;
  RepoResult<Bytes> read_card_bytes(std::string_view stem, std::string_view shown) const;
  std::vector<std::filesystem::path> expression_dirs(std::string_view stem) const;
  std::optional<ExpressionMatch> find_expression(std::string_view stem, std::string_view label) const;

  // User cards by stem in byte order, then each root's cards; a stem once.
  std::vector<Character> list_cards(bool shallow) const;

 private:
  // What makes a card file's decoded card still good: the same file,
  // unchanged since.
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Decoded {
    FileStamp stamp;
    Character card;
  };

  std::filesystem::path user_folder_;
  std::vector<ExtensionRoot> roots_;
  // Cards decoded before, by file, so a listing reads only what changed.
  mutable std::map<std::filesystem::path, Decoded> decoded_;
};

// Stores the card under its file_name, else the stem of its name, keeping
// the picture of a card already there; answers it as stored.
RepoResult<Character> character_repo_save_card(const CharacterRepository& repo, const Character& card);

// Replaces `path` with the bytes through a temporary file in its folder, so
// a failure leaves the old file whole. Fails with the "io: {}" error.
RepoStatus replace_with(const std::filesystem::path& path, std::string_view bytes);
// The whole of a regular file of at most `max_bytes`, or the "io: {}" error.
RepoResult<std::string> read_whole(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace talvex::characters
