#include "character/repository.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::characters {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "talvex_lib::features::character_feature";

bool replaced_in_stem(char32_t c) {
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Anything at the path, a dangling link included.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string io_text(const std::error_code& ec) { return ec.message(); }

// The stem of a listed file named <stem>.png (extension exactly "png").
std::optional<std::string> png_stem(const fs::path& item, bool any_case) {
  const fs::path name = item.filename();
  const std::string ext = name.extension().native();
  if (any_case ? lower(ext) != ".png" : ext != ".png") return std::nullopt;
  std::string stem = name.stem().native();
  if (!unicode::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// The repository's fields of a card read from its file.
Character finish_loaded(Character card, std::string_view stem, const CardLocation& where) {
  card.file_name = std::string(stem);
  if (card.avatar.empty() || card.avatar == "none") card.avatar = std::string(stem) + ".png";
  card.source = where.extension_slug ? std::string(kSourceExtension) : std::string(kSourceUser);
  card.extension_slug = where.extension_slug;
  return card;
}

}  // namespace

std::string CharacterRepoError::message() const {
  switch (kind) {
    case Kind::Io: return "io: " + detail;
    case Kind::NotFound: return "character not found: " + detail;
    case Kind::Card: return "card: " + detail;
    case Kind::Json: return "json: " + detail;
    case Kind::Conflict: return "conflict: " + detail;
  }
  return detail;
}

std::string character_file_stem(std::string_view name) {
  std::string replaced;
  for (char32_t c : unicode::decode_lossy(name)) unicode::append_utf8(replaced, replaced_in_stem(c) ? U'_' : c);
  std::string_view stem = unicode::trim(replaced);
  while (stem.starts_with('.')) stem.remove_prefix(1);
  while (stem.ends_with('.')) stem.remove_suffix(1);
  return stem.empty() ? std::string("character") : std::string(stem);
}

bool is_plain_stem(std::string_view stem) {
  return !stem.empty() && stem != "." && stem != ".." && stem.find('/') == std::string_view::npos &&
         stem.find('\0') == std::string_view::npos;
}

const std::vector<std::string>& default_expression_labels() {
  static const std::vector<std::string> kLabels{
      "admiration", "amusement",   "anger",       "annoyance", "approval", "caring",      "confusion",
      "curiosity",  "desire",      "disappointment", "disapproval", "disgust", "embarrassment", "excitement",
      "fear",       "gratitude",   "grief",       "joy",       "love",     "nervousness", "neutral",
      "optimism",   "pride",       "realization", "relief",    "remorse",  "sadness",     "surprise"};
  return kLabels;
}

std::optional<std::string> sprite_stem(const fs::path& file) { return png_stem(file, true); }

bool is_default_label_variant(std::string_view stem) {
  const auto& labels = default_expression_labels();
  return std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return is_label_variant(stem, l); });
}

bool is_label_variant(std::string_view stem, std::string_view label) {
  const std::string s = lower(stem);
  const std::string l = lower(label);
  if (s == l) return true;
  if (s.size() <= l.size() || !s.starts_with(l)) return false;
  const char next = s[l.size()];
  return next == '-' || next == '_' || next == ' ';
}

RepoStatus replace_with(const fs::path& path, std::string_view bytes) {
  if (auto written = replace_private_file(path, bytes); !written.ok()) return fail_with(CharacterRepoError::io(io_text(written.error())));
  return {};
}

RepoResult<std::string> read_whole(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes.ok()) return fail_with(CharacterRepoError::io(bytes.error().message()));
  return std::move(*bytes);
}

CharacterRepository::CharacterRepository(fs::path user_folder, std::vector<ExtensionRoot> roots)
    : user_folder_(std::move(user_folder)), roots_(std::move(roots)) {}

std::string CharacterRepository::stem_for(std::string_view name) const {
  if (is_plain_stem(name)) {
    const std::string file = std::string(name) + ".png";
    if (entry_exists(user_folder_ / file)) return std::string(name);
    for (const auto& root : roots_) {
      if (entry_exists(root.folder / file)) return std::string(name);
    }
  }
  return character_file_stem(name);
}

fs::path CharacterRepository::card_path(std::string_view stem) const {
  return user_folder_ / (std::string(stem) + ".png");
}

std::optional<CardLocation> CharacterRepository::resolve_card(std::string_view stem) const {
  if (!is_plain_stem(stem)) return std::nullopt;
  if (fs::path user = card_path(stem); entry_exists(user)) return CardLocation{user, std::nullopt};
  for (const auto& root : roots_) {
    fs::path path = root.folder / (std::string(stem) + ".png");
    if (entry_exists(path)) return CardLocation{path, root.slug};
  }
  return std::nullopt;
}

RepoStatus CharacterRepository::ensure_dir() const {
  std::error_code ec;
  if (fs::exists(user_folder_, ec)) return {};
  create_private_directories(user_folder_, ec);
  if (ec) return fail_with(CharacterRepoError::io(io_text(ec)));
  return {};
}

RepoResult<Character> CharacterRepository::load_card(std::string_view stem, std::string_view shown) const {
  auto where = resolve_card(stem);
  if (!where) return fail_with(CharacterRepoError::not_found(std::string(shown)));
  std::optional<FileStamp> stamp;
  if (struct stat st {}; ::stat(where->path.c_str(), &st) == 0) {
    stamp = FileStamp{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
                      std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  auto known = decoded_.find(where->path);
  if (known == decoded_.end() || !stamp || known->second.stamp != *stamp) {
    TALVEX_TRY_ASSIGN(auto bytes, read_whole(where->path, kMaxCardFileBytes));
    auto text = png_card_read(as_bytes(bytes));
    if (!text.ok()) return fail_with(CharacterRepoError::card(text.error()));
    auto card = card_deserialize(*text);
    if (!card.ok()) return fail_with(CharacterRepoError::json(card.error()));
    if (!stamp) return finish_loaded(std::move(*card), stem, *where);
    known = decoded_.insert_or_assign(where->path, Decoded{*stamp, std::move(*card)}).first;
  }
  return finish_loaded(known->second.card, stem, *where);
}

RepoStatus CharacterRepository::ensure_writable(std::string_view stem, std::string_view shown) const {
  auto where = resolve_card(stem);
  if (where && where->extension_slug) {
    return fail_with(CharacterRepoError::conflict(std::string(shown) + " is contributed by extension '" +
                                                  *where->extension_slug + "' and is read-only"));
  }
  return {};
}

RepoResult<Bytes> CharacterRepository::read_card_bytes(std::string_view stem, std::string_view shown) const {
  auto where = resolve_card(stem);
  if (!where) return fail_with(CharacterRepoError::not_found(std::string(shown)));
  TALVEX_TRY_ASSIGN(auto bytes, read_whole(where->path, kMaxCardFileBytes));
  return Bytes(bytes.begin(), bytes.end());
}

std::vector<fs::path> CharacterRepository::expression_dirs(std::string_view stem) const {
  std::vector<fs::path> dirs;
  if (!is_plain_stem(stem)) return dirs;
  std::vector<fs::path> candidates{user_folder_ / std::string(stem)};
  for (const auto& root : roots_) candidates.push_back(root.folder / std::string(stem));
  for (auto& dir : candidates) {
    std::error_code ec;
    if (fs::exists(dir, ec)) dirs.push_back(std::move(dir));
  }
  return dirs;
}

std::optional<ExpressionMatch> CharacterRepository::find_expression(std::string_view stem,
                                                                    std::string_view label) const {
  const std::string label_stem = character_file_stem(label);
  for (const fs::path& dir : expression_dirs(stem)) {
    if (fs::path exact = dir / (label_stem + ".png"); entry_exists(exact)) {
      return ExpressionMatch{std::string(label), exact};
    }
    std::optional<ExpressionMatch> best;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto candidate = png_stem(it->path(), true);
      if (!candidate || !is_label_variant(*candidate, label)) continue;
      if (!best || candidate->size() < best->label.size()) best = ExpressionMatch{*candidate, it->path()};
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<Character> CharacterRepository::list_cards(bool shallow) const {
  std::erase_if(decoded_, [](const auto& entry) { return !entry_exists(entry.first); });
  std::vector<Character> cards;
  std::set<std::string> seen;

  std::vector<std::string> stems;
  if (ensure_dir().ok()) {
    std::error_code ec;
    fs::directory_iterator it(user_folder_, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (auto stem = png_stem(it->path(), false)) stems.push_back(std::move(*stem));
    }
    if (ec) stems.clear();  // a listing that failed part way counts as none
  }
  std::stable_sort(stems.begin(), stems.end());
  for (const std::string& stem : stems) {
    auto card = is_plain_stem(stem) ? load_card(stem, stem)
                                    : RepoResult<Character>(fail_with(CharacterRepoError::io("invalid card file name: " + stem)));
    if (!card.ok()) {
      log::warn(kTarget, "character_feature: failed to read user {}: {}", stem, card.error().message());
      continue;
    }
    card->shallow = shallow;
    seen.insert(stem);
    cards.push_back(std::move(*card));
  }

  for (const auto& root : roots_) {
    std::error_code ec;
    if (!fs::exists(root.folder, ec)) continue;
    fs::directory_iterator it(root.folder, ec);
    if (ec) {
      log::warn(kTarget, "character_feature: cannot read extension root {}: {}", root.folder.string(), io_text(ec));
      continue;
    }
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      auto stem = png_stem(it->path(), false);
      if (!stem || seen.contains(*stem)) continue;
      auto card = is_plain_stem(*stem)
                      ? load_card(*stem, *stem)
                      : RepoResult<Character>(fail_with(CharacterRepoError::io("invalid card file name: " + *stem)));
      if (!card.ok()) {
        log::warn(kTarget, "character_feature: failed to read extension {}/{}: {}", root.slug, *stem,
                  card.error().message());
        continue;
      }
      card->shallow = shallow;
      seen.insert(*stem);
      cards.push_back(std::move(*card));
    }
  }
  return cards;
}

RepoResult<Character> character_repo_save_card(const CharacterRepository& repo, const Character& card) {
  if (auto made = repo.ensure_dir(); !made.ok()) return fail_with(std::move(made).error());
  Character copy = card;
  copy.data.name = copy.name;
  copy.data.description = copy.description;
  copy.data.personality = copy.personality;
  copy.data.scenario = copy.scenario;
  copy.data.first_mes = copy.first_mes;
  copy.data.mes_example = copy.mes_example;
  copy.data.creator_notes = copy.creator_notes;
  copy.data.creator = copy.creator;
  copy.data.character_version = copy.character_version;
  copy.data.tags = copy.tags;
  copy.data.extensions.talkativeness = copy.talkativeness;
  copy.data.extensions.fav = copy.fav;

  const std::string stem = copy.file_name ? *copy.file_name : character_file_stem(copy.name);
  if (!is_plain_stem(stem)) return fail_with(CharacterRepoError::io("invalid card file name: " + stem));
  const fs::path target = repo.card_path(stem);
  const auto where = repo.resolve_card(stem);
  if (where && where->extension_slug) {
    return fail_with(CharacterRepoError::conflict("cannot overwrite extension-contributed character '" + stem +
                                                  "' (from '" + *where->extension_slug + "')"));
  }
  Bytes image;
  if (where) {
    TALVEX_TRY_ASSIGN(auto existing, read_whole(target, kMaxCardFileBytes));
    image.assign(existing.begin(), existing.end());
  } else {
    image = png_card_placeholder();
  }
  auto written = png_card_write(image, card_to_json(copy));
  if (!written.ok()) return fail_with(CharacterRepoError::card(written.error()));
  if (auto s = replace_with(target, {reinterpret_cast<const char*>(written->data()), written->size()}); !s.ok()) {
    return fail_with(std::move(s).error());
  }
  copy.file_name = stem;
  copy.avatar = stem + ".png";
  return copy;
}

}  // namespace talvex::characters
