#include "context/asset_store.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "asset_pack/pack.h"
#include "common/log.h"
#include "context/test_support.h"
#include "support/env_path.h"

namespace talvex::context {
namespace {

using namespace std::string_literals;
using testing_support::brotli;
using testing_support::HandTable;
using testing_support::read_bytes;

const std::filesystem::path kWeb = talvex::testing::env_path("TALVEX_WEB_DIR");

TEST(ResolveAsset, AnswersRequestsOfTheEmbeddedFrontEnd) {
  const AssetStore& store = embedded_asset_store();
  const std::string main_page = read_bytes(kWeb / "index.html");
  const std::string overlay = read_bytes(kWeb / "visual-overlay/index.html");
  const struct {
    std::string request;
    std::string served_file;  // relative to web/
    std::string type;
  } cases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/desktop-bar", "index.html", "text/html"},
      {"/c/session-42", "index.html", "text/html"},
      {"/settings", "index.html", "text/html"},
      {"/connect-connector/mail%20box", "index.html", "text/html"},
      {"capture-overlay.html", "index.html", "text/html"},
      {"/visual-overlay", "visual-overlay/index.html", "text/html"},
      {"/visual-overlay/", "visual-overlay/index.html", "text/html"},
      {"visual-overlay/index.html", "visual-overlay/index.html", "text/html"},
      {"/%76isual-overlay/index.html", "visual-overlay/index.html", "text/html"},
      {"//visual-overlay", "visual-overlay/index.html", "text/html"},
      // Letter case matters, and a missing script gets the main page typed
      // by its leading bytes rather than by the asked-for extension.
      {"/Index.html", "index.html", "text/html"},
      {"/ROUTES-CONFIG.JSON", "index.html", "text/html"},
      {"/assets/nothing.js", "index.html", "text/html"},
      {"/vrk-locales/es/pages.json", "index.html", "text/html"},
      {"/%FF%FE", "index.html", "text/html"},
      // The type follows the file served, whatever extension was asked for.
      {"/.svg", "index.html", "text/html"},
      {"/assets/missing.svg", "index.html", "text/html"},
      {"/routes-config.json", "routes-config.json", "application/json"},
      {"/vrk-locales/es/common.json", "vrk-locales/es/common.json", "application/json"},
      {"/assets/main.js", "assets/main.js", "text/javascript"},
      {"/assets/app.css", "assets/app.css", "text/css"},
      {"/visual-overlay/assets/index.js", "visual-overlay/assets/index.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request " + c.request);
    Result<ServedAsset> served = resolve_asset(store, c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->bytes, read_bytes(kWeb / c.served_file));
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_FALSE(served->policy_header.has_value());
  }
  EXPECT_NE(main_page, overlay);
}

TEST(ResolveAsset, LogsEachMissWithTheNextCandidate) {
  log::Capture capture;
  ASSERT_TRUE(resolve_asset(embedded_asset_store(), "/desktop-bar").ok());
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "asset desktop-bar not found, trying /desktop-bar.html",
                                    "asset desktop-bar not found, trying /desktop-bar/index.html",
                                    "asset desktop-bar not found, trying /index.html"}));
  for (const auto& r : capture.records()) EXPECT_EQ(r.level, log::Level::Debug);
}

TEST(ResolveAsset, ServesTheSampleFrontEndByDecodedPath) {
  const AssetStore store(generated::sample_assets());
  const std::filesystem::path dir = talvex::testing::env_path("TALVEX_SAMPLE_WEB_DIR");
  const struct {
    std::string request;
    std::string served_file;
    std::string type;
  } cases[] = {
      {"/docs/a%20b.txt", "docs/a b.txt", "text/plain"},
      {"/docs/a b.txt", "docs/a b.txt", "text/plain"},
      {"/docs/a%2", "index.html", "text/html"},   // a broken escape stays literal
      {"/sounds/pop.mp3", "sounds/pop.mp3", "audio/mpeg"},
      {"/img/dot.png", "img/dot.png", "image/png"},
      {"/page", "page/index.html", "text/html"},
      {"/empty.txt", "empty.txt", "text/plain"},
      {"/Caps/File.json", "Caps/File.json", "application/json"},
      {"/caps/file.json", "index.html", "text/html"},
      {"/broken", "broken.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request " + c.request);
    Result<ServedAsset> served = resolve_asset(store, c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    const std::string file = read_bytes(dir / c.served_file);
    if (c.served_file == "broken.html") {
      // Pages go out as text: each bad sequence becomes one U+FFFD.
      EXPECT_EQ(served->bytes, "<p>broken \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD</p>\n");
    } else {
      EXPECT_EQ(served->bytes, file);  // binary files pass unchanged
    }
    EXPECT_EQ(served->content_type, c.type);
  }
}

TEST(ResolveAsset, BrokenRecordFallsThroughToTheNextCandidate) {
  const std::string good_page = "<!DOCTYPE html><p>fallback</p>";
  std::string truncated = brotli(std::string(5000, 'x') + "tail");
  truncated.pop_back();
  const HandTable hand({
      {"/x", "\x1b\xff\xff garbage"s},
      {"/x.html", brotli(good_page)},
      {"/y", truncated},
      {"/y/index.html", brotli("<p>y page</p>")},
      {"/notes.txt.html", brotli("plain words, no tag")},
      {"/index.html", brotli("<!DOCTYPE html>main")},
  });
  const AssetStore store(hand.table());
  EXPECT_FALSE(store.asset_store_get("/x").has_value());
  EXPECT_FALSE(store.asset_store_get("/y").has_value());

  auto x = resolve_asset(store, "/x");
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->bytes, good_page);
  EXPECT_EQ(x->content_type, "text/html");
  auto y = resolve_asset(store, "/y");
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(y->bytes, "<p>y page</p>");

  // The type follows the candidate that answered, not the path asked for.
  auto notes = resolve_asset(store, "/notes.txt");
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(notes->bytes, "plain words, no tag");
  EXPECT_EQ(notes->content_type, "text/html");
}

TEST(ResolveAsset, NoCandidateIsAnErrorAndAStatus500) {
  const HandTable without_main({{"/a.js", brotli("1;")}});
  const HandTable broken_main({{"/index.html", "not brotli at all"s}});
  for (const HandTable* hand : {&without_main, &broken_main}) {
    const AssetStore store(hand->table());
    auto r = resolve_asset(store, "/dir/missing%20file/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "asset not found: dir/missing file");

    const AssetResponse resp = serve_asset_request(store, "/nope");
    EXPECT_EQ(resp.status, 500);
    EXPECT_EQ(resp.body, "asset not found: nope");
    EXPECT_EQ(resp.content_type, "text/plain");
  }
  const AssetResponse ok = serve_asset_request(AssetStore(without_main.table()), "/a.js");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "1;");
  EXPECT_EQ(ok.content_type, "text/javascript");
}

TEST(ContentType, SignaturesComeBeforeTheExtension) {
  const struct {
    std::string bytes;
    std::string path;
    std::string type;
  } cases[] = {
      {"ID3\x04\x00"s, "x.bin", "audio/mpeg"},
      {"\xFF\xFB\x90\x00"s, "x.js", "audio/mpeg"},
      {"\xFF\xD8\xFF\xE0"s, "x.txt", "image/jpeg"},
      {"\x89PNG\r\n"s, "x", "image/png"},
      {"\x00\x00\x01\x00\x01"s, "x.bin", "image/vnd.microsoft.icon"},
      {"\x00\x01\x00\x00\x00\x10"s, "x.js", "application/font-sfnt"},
      {"<!DOCTYPE html>", "x.js", "text/html"},
      {" \t\n\f\r<!doctype HTML>", "x.json", "text/html"},
      {"<html lang=en>", "a.css", "text/html"},
      {"<p>", "a.css", "text/html"},
      {"<a href>", "a.css", "text/html"},
      {"<!-- note", "a.css", "text/html"},
      {"<b>", "a.css", "text/html"},
      {"<br>", "a.css", "text/html"},
      // Not quite a tag opener: the extension decides.
      {"<bx>", "a.css", "text/css"},
      {"<html", "a.css", "text/css"},
      {"<htmlx>", "a.css", "text/css"},
      {"\v<p>", "a.css", "text/css"},
      // A plain-text match defers to the extension.
      {"\xEF\xBB\xBF{}"s, "a.json", "application/json"},
      // Signatures are not read for ".svg".
      {"<html>", "logo.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.bytes, c.path), c.type) << c.path << " " << c.bytes;
  }
}

TEST(ContentType, ExtensionTable) {
  const struct {
    std::string path;
    std::string type;
  } cases[] = {
      {"a.css", "text/css"},         {"a.less", "text/css"},
      {"a.sass", "text/css"},        {"a.styl", "text/css"},
      {"a.csv", "text/csv"},         {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},   {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},        {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},  {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},       {"eyeball/eyeball.obj", "text/html"},
      {"eyeball/eyeball.mtl", "text/html"}, {"desktop-bar", "text/html"},
      {"dir.json/file", "text/html"}, {"a.tar.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for("plain words", c.path), c.type) << c.path;
  }
}

TEST(DecodeBrotli, WholeStreamsOnly) {
  std::mt19937 rng(7);
  std::string noise(20000, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  const std::string text = std::string(70000, 'a') + noise;
  const std::string stream = brotli(text);
  const auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };

  EXPECT_EQ(decode_brotli(bytes(stream)), text);  // many 4 KiB buffers either way
  EXPECT_EQ(decode_brotli(bytes(brotli(""))), "");
  EXPECT_FALSE(decode_brotli(bytes("")).has_value());
  EXPECT_FALSE(decode_brotli(bytes(stream + "x")).has_value());
  for (std::size_t cut : {std::size_t{1}, std::size_t{100}, stream.size() / 2, stream.size() - 1}) {
    EXPECT_FALSE(decode_brotli(bytes(stream.substr(0, cut))).has_value()) << cut;
  }
  std::string flipped = stream;
  flipped[flipped.size() / 3] ^= 0x5A;
  const auto damaged = decode_brotli(bytes(flipped));
  EXPECT_TRUE(!damaged.has_value() || *damaged != text);
}

TEST(AssetStore, PageHashesAreTheScriptListThenThePagesOwn) {
  const AssetStore& store = embedded_asset_store();
  const auto main = store.asset_store_page_hashes("/index.html");
  EXPECT_EQ(main, store.asset_store_page_hashes("/visual-overlay/index.html"));
  ASSERT_EQ(main.size(), store.table().script_hashes.size());
  for (std::size_t i = 0; i < main.size(); ++i) {
    EXPECT_EQ(main[i].kind, HashKind::Script);
    EXPECT_EQ(main[i].text, store.table().script_hashes[i]);
  }

  static constexpr std::string_view kScripts[] = {"'sha256-AAAA'"};
  static constexpr std::string_view kExtra[] = {"'sha256-BBBB'"};
  static constexpr PageHashSlot kPages[] = {{"/p.html", kExtra}};
  static constexpr Displacement kDisp[] = {{0, 0}};
  AssetTable table;
  table.script_hashes = kScripts;
  table.page_hashes = {0, kDisp, kPages};
  const AssetStore with_page(table);
  EXPECT_EQ(with_page.asset_store_page_hashes("/p.html"),
            (std::vector<HashSource>{{HashKind::Script, "'sha256-AAAA'"},
                                     {HashKind::Script, "'sha256-BBBB'"}}));
  EXPECT_EQ(with_page.asset_store_page_hashes("/q.html").size(), 1u);
}

}  // namespace
}  // namespace talvex::context
