// The character repository on disk: stems, resolution between the user's
// folder and extension roots, saving into PNG cards, listing, expressions.

#include "character/repository.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character/card.h"
#include "character/png_card.h"
#include "common/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::characters {
namespace {

namespace fs = std::filesystem;
using talvex::testing::read_text;
using talvex::testing::write_text;

TEST(CharacterFileStem, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a/b:c.  ", "a_b_c"},
      {"...", "character"},
      {"", "character"},
      {"   ", "character"},
      {" \t ", "_"},  // the tab is replaced before the trim
      {"Ünïcødé 名前", "Ünïcødé 名前"},
      {".hidden", "hidden"},
      {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"tab\there\x7f", "tab_here_"},
      {"nel\u0085", "nel_"},  // a C1 control, replaced before the trim could take it
      {". a", " a"},
      {" a", "a"},
      {"Hero.", "Hero"},
      {"a..b", "a..b"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(character_file_stem(name), stem) << "[" << name << "]";
}

std::string card_json(const std::string& name) { return R"({"name":")" + name + R"("})"; }

Bytes card_png(const std::string& json) { return *png_card_write(png_card_placeholder(), json); }

void write_card(const fs::path& path, const std::string& json) {
  const Bytes png = card_png(json);
  write_text(path, std::string(png.begin(), png.end()));
}

std::vector<std::string> chunk_types(const fs::path& path) {
  const std::string bytes = read_text(path);
  std::vector<std::string> out;
  const auto chunks = png_chunks_walk(as_bytes(bytes));
  if (!chunks.ok()) return {"(not a png)"};
  for (const auto& chunk : *chunks) {
    out.push_back(chunk.type_name());
    if (chunk.is("tEXt")) {
      out.back() += " " + std::string(chunk.data.begin(),
                                      std::find(chunk.data.begin(), chunk.data.end(), std::uint8_t{0}));
    }
  }
  return out;
}

class Repository : public ::testing::Test {
 protected:
  talvex::testing::TempDir dir;
  fs::path user() const { return dir.path() / "characters"; }
  fs::path ext() const { return dir.path() / "ext" / "characters"; }
  CharacterRepository repo{dir.path() / "characters", {{"acme/heroes", dir.path() / "ext" / "characters"}}};

  std::vector<std::string> listed(bool shallow = false) {
    std::vector<std::string> out;
    for (const auto& c : repo.list_cards(shallow)) {
      out.push_back(*c.file_name + ":" + c.source + (c.extension_slug ? ":" + *c.extension_slug : ""));
    }
    return out;
  }
};

TEST_F(Repository, UserCardsComeBeforeAndHideExtensionCards) {
  write_card(user() / "Hero.png", card_json("Hero"));
  write_card(ext() / "Hero.png", card_json("Other Hero"));
  write_card(ext() / "Villain.png", card_json("Villain"));

  EXPECT_EQ(repo.resolve_card("Hero")->path, user() / "Hero.png");
  EXPECT_EQ(repo.load_card("Hero", "Hero")->source, "user");
  EXPECT_TRUE(repo.ensure_writable("Hero", "Hero").ok());

  auto villain = repo.load_card("Villain", "Villain");
  ASSERT_TRUE(villain.ok());
  EXPECT_EQ(villain->source, "extension");
  EXPECT_EQ(villain->extension_slug, std::optional<std::string>("acme/heroes"));
  EXPECT_EQ(villain->avatar, "Villain.png");
  EXPECT_EQ(repo.ensure_writable("Villain", "the villain").error().message(),
            "conflict: the villain is contributed by extension 'acme/heroes' and is read-only");

  Character card;
  card.name = "Villain";
  EXPECT_EQ(character_repo_save_card(repo, card).error().message(),
            "conflict: cannot overwrite extension-contributed character 'Villain' (from 'acme/heroes')");
  EXPECT_FALSE(fs::exists(user() / "Villain.png"));

  EXPECT_EQ(listed(), (std::vector<std::string>{"Hero:user", "Villain:extension:acme/heroes"}));
  EXPECT_EQ(repo.load_card("Nobody", "no body").error().message(), "character not found: no body");
}

TEST_F(Repository, ANewSaveWritesAPlaceholderCard) {
  Character card;
  card.name = "  New: One ";
  card.description = "top";
  card.tags = {"t"};
  card.talkativeness = 0.25F;
  card.fav = true;
  card.avatar = "none";
  auto saved = character_repo_save_card(repo, card);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(saved->file_name, std::optional<std::string>("New_ One"));
  EXPECT_EQ(saved->avatar, "New_ One.png");
  EXPECT_EQ(saved->data.description, "top");
  EXPECT_EQ(saved->data.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(saved->data.extensions.talkativeness, 0.25F);
  EXPECT_TRUE(saved->data.extensions.fav);

  const fs::path file = user() / "New_ One.png";
  EXPECT_EQ(chunk_types(file), (std::vector<std::string>{"IHDR", "IDAT", "tEXt chara", "tEXt ccv3", "IEND"}));
  // The stored JSON keeps what the caller gave: no file_name, avatar "none".
  auto stored = card_deserialize(*png_card_read(as_bytes(read_text(file))));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->avatar, "none");
  EXPECT_EQ(stored->data.name, "  New: One ");
  const std::string text = *png_card_read(as_bytes(read_text(file)));
  EXPECT_NE(text.find(R"("file_name":null)"), std::string::npos) << text;
}

TEST_F(Repository, AnOverwriteKeepsThePictureAndOtherChunks) {
  const Bytes placeholder = png_card_placeholder();
  const auto chunks = png_chunks_walk(placeholder);
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), 3u);
  const Bytes original = *png_chunks_encode({(*chunks)[0], png_text_chunk("Comment", "drawn by hand"),
                                             png_text_chunk("chara", "b2xk"), (*chunks)[1], (*chunks)[2]});
  write_text(user() / "Hero.png", std::string(original.begin(), original.end()));
  Character card;
  card.name = "Hero";
  card.description = "new text";
  ASSERT_TRUE(character_repo_save_card(repo, card).ok());
  EXPECT_EQ(chunk_types(user() / "Hero.png"),
            (std::vector<std::string>{"IHDR", "tEXt Comment", "IDAT", "tEXt chara", "tEXt ccv3", "IEND"}));
  EXPECT_EQ(repo.load_card("Hero", "Hero")->description, "new text");
}

TEST_F(Repository, FileNameWinsOverName) {
  Character card;
  card.name = "Renamed";
  card.file_name = "Original";
  ASSERT_TRUE(character_repo_save_card(repo, card).ok());
  EXPECT_TRUE(fs::exists(user() / "Original.png"));
  EXPECT_FALSE(fs::exists(user() / "Renamed.png"));

  card.file_name = "../escape";
  EXPECT_EQ(character_repo_save_card(repo, card).error().message(), "io: invalid card file name: ../escape");
  card.file_name = "";
  EXPECT_EQ(character_repo_save_card(repo, card).error().message(), "io: invalid card file name: ");
  EXPECT_FALSE(fs::exists(dir.path() / "escape.png"));
}

TEST_F(Repository, ListingOrderSkipsAndWarnings) {
  for (const std::string stem : {"b", "B2", "a"}) write_card(user() / (stem + ".png"), card_json(stem));
  write_text(user() / "broken.png", "not a png");
  write_card(user() / "upper.PNG", card_json("upper"));
  write_card(user() / "other.json", card_json("other"));
  fs::create_directories(user() / "sprites.png.d");
  write_card(user() / "..png", card_json("dot"));
  write_card(user() / "...png", card_json("dots"));
  write_card(ext() / "b.png", card_json("hidden by the user's b"));
  write_card(ext() / "c.png", card_json("c"));

  log::Capture capture;
  EXPECT_EQ(listed(true), (std::vector<std::string>{"B2:user", "a:user", "b:user", "c:extension:acme/heroes"}));
  EXPECT_TRUE(capture.contains("character_feature: failed to read user broken: card: not a PNG file (bad signature)"));
  EXPECT_TRUE(capture.contains("character_feature: failed to read user .: io: invalid card file name: ."));
  EXPECT_TRUE(capture.contains("character_feature: failed to read user ..: io: invalid card file name: .."));
  for (const auto& c : repo.list_cards(true)) EXPECT_TRUE(c.shallow);
  for (const auto& c : repo.list_cards(false)) EXPECT_FALSE(c.shallow);

  // "." and ".." never stand for folders or files.
  EXPECT_FALSE(repo.resolve_card("."));
  EXPECT_TRUE(repo.expression_dirs(".").empty());
  EXPECT_TRUE(repo.expression_dirs("..").empty());
  EXPECT_EQ(repo.stem_for("."), "character");
  EXPECT_EQ(repo.stem_for(".."), "character");
}

// A card file unchanged since the last listing is not read again; one that
// changed is, and what is not a regular file of a sane size is skipped.
TEST_F(Repository, AListingDecodesOnlyWhatChangedAndSkipsWhatIsNoCard) {
  write_card(user() / "a.png", card_json("first"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"a:user"}));
  EXPECT_EQ(repo.list_cards(false)[0].name, "first");

  // Other bytes of the same size, with the old time put back: taken from
  // what was decoded, so the file was not read.
  struct stat before {};
  ASSERT_EQ(::stat((user() / "a.png").c_str(), &before), 0);
  const std::string same_size(static_cast<std::size_t>(before.st_size), 'x');
  {
    std::FILE* f = std::fopen((user() / "a.png").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(same_size.data(), 1, same_size.size(), f);
    std::fclose(f);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (user() / "a.png").c_str(), times, 0), 0);
  EXPECT_EQ(repo.list_cards(false)[0].name, "first");

  // A real change is read.
  write_card(user() / "a.png", card_json("second"));
  EXPECT_EQ(repo.list_cards(false)[0].name, "second");
  EXPECT_EQ(repo.load_card("a", "a")->name, "second");

  ASSERT_EQ(::mkfifo((user() / "pipe.png").c_str(), 0600), 0);
  write_text(user() / "huge.png", "");
  ASSERT_EQ(::truncate((user() / "huge.png").c_str(), off_t{100} << 20), 0);
  log::Capture capture;
  EXPECT_EQ(listed(), (std::vector<std::string>{"a:user"}));
  EXPECT_TRUE(capture.contains("character_feature: failed to read user pipe: io: not a regular file"));
  EXPECT_TRUE(capture.contains(
      "character_feature: failed to read user huge: io: file too large (104857600 bytes, max 20971520)"));
  EXPECT_EQ(repo.read_card_bytes("huge", "huge").error().message(),
            "io: file too large (104857600 bytes, max 20971520)");

  // A card removed is gone from the next listing.
  fs::remove(user() / "a.png");
  EXPECT_TRUE(listed().empty());
}

TEST_F(Repository, AStemIsAppliedOnceSoDotNamesStayOneFile) {
  Character card;
  card.name = ". a";
  auto saved = character_repo_save_card(repo, card);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->file_name, std::optional<std::string>(" a"));
  EXPECT_TRUE(fs::exists(user() / " a.png"));
  EXPECT_EQ(listed(), std::vector<std::string>{" a:user"});
  EXPECT_EQ(repo.stem_for(" a"), " a") << "a listed stem from the web UI is that file";
  EXPECT_EQ(repo.load_card(repo.stem_for(" a"), " a")->name, ". a");
  // Saving the loaded card again writes the same file, not "a.png".
  ASSERT_TRUE(character_repo_save_card(repo, *repo.load_card(" a", " a")).ok());
  EXPECT_FALSE(fs::exists(user() / "a.png"));
  EXPECT_EQ(listed(), std::vector<std::string>{" a:user"});
  // A name that names no file goes through the rule.
  EXPECT_EQ(repo.stem_for(" b"), "b");
  EXPECT_EQ(repo.stem_for("a/b"), "a_b");
}

TEST_F(Repository, AWriteFailingBeforeItsRenameLeavesTheOldCardWhole) {
  Character card;
  card.name = "Hero";
  ASSERT_TRUE(character_repo_save_card(repo, card).ok());
  const std::string before = read_text(user() / "Hero.png");

  // Files may not grow past a few hundred bytes: the new card's write fails.
  card.description = std::string(4096, 'x');
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = before.size() + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = character_repo_save_card(repo, card);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "io: File too large");
  EXPECT_EQ(read_text(user() / "Hero.png"), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Hero.png"});
  EXPECT_EQ(listed(), std::vector<std::string>{"Hero:user"});
}

TEST_F(Repository, ExpressionsTheExactFileElseTheShortestVariant) {
  write_text(user() / "Hero" / "Happy-2.png", "2");
  write_text(user() / "Hero" / "happy_big.png", "big");
  write_text(user() / "Hero" / "happyish.png", "not a variant");
  auto match = repo.find_expression("Hero", "happy");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->label, "Happy-2");
  EXPECT_EQ(match->path, user() / "Hero" / "Happy-2.png");

  write_text(user() / "Hero" / "happy.png", "exact");
  match = repo.find_expression("Hero", "happy");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->label, "happy");
  EXPECT_EQ(match->path, user() / "Hero" / "happy.png");

  // The user's folder first, then the roots; a missing folder matches nothing.
  write_text(ext() / "Hero" / "sad.png", "theirs");
  EXPECT_EQ(repo.find_expression("Hero", "sad")->path, ext() / "Hero" / "sad.png");
  EXPECT_EQ(repo.expression_dirs("Hero"), (std::vector<fs::path>{user() / "Hero", ext() / "Hero"}));
  EXPECT_FALSE(repo.find_expression("Nobody", "happy"));
}

TEST(ExpressionLabels, DefaultsAndVariants) {
  const auto& labels = default_expression_labels();
  ASSERT_EQ(labels.size(), 28u);
  EXPECT_EQ(labels.front(), "admiration");
  EXPECT_EQ(labels.back(), "surprise");
  EXPECT_EQ(labels[19], "nervousness");
  EXPECT_EQ(labels[20], "neutral");
  EXPECT_EQ(labels[21], "optimism");
  for (const std::string stem : {"joy", "JOY", "joy-2", "Joy_big", "joy smile"}) EXPECT_TRUE(is_label_variant(stem, "joy")) << stem;
  for (const std::string stem : {"joyful", "jo", "enjoy", "joy.2"}) EXPECT_FALSE(is_label_variant(stem, "joy")) << stem;
}

}  // namespace
}  // namespace talvex::characters
