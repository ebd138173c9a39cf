#include "overlay/sanitize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/unicode.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

constexpr Rect kFrame = kFallbackPlacementFrame;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json line_of(int count) {
  json points = json::array();
  for (int i = 0; i < count; ++i) points.push_back(json::array({i, i + 1}));
  return json{{"kind", "line"}, {"points", points}};
}

json expected_line(int count) {
  json points = json::array();
  for (int i = 0; i < count; ++i) points.push_back(json{{"x", double(i)}, {"y", double(i + 1)}});
  return json{{"id", "m"}, {"kind", "line"}, {"points", points}};
}

struct Case {
  std::string name;
  json raw;
  // Expected output, or null for a rejected mark. Compared as text, so 10.0
  // and 10 differ.
  json expected;
  std::uint64_t counter = 0;
  std::uint64_t counter_after = 0;
  Rect frame = kFrame;
};

std::vector<Case> cases() {
  const std::string long_label = repeat("é", 100);
  return {
      // Kind and common members.
      {"arrow with text coordinate", json::parse(R"({"type":"Arrow","from":[10,20],"to":{"x":"30","y":40}})"),
       json::parse(R"({"from":{"x":10.0,"y":20.0},"id":"m","kind":"arrow","to":{"x":30.0,"y":40.0}})")},
      {"type wins over kind", json::parse(R"({"type":"ring","kind":"arrow","box":[1,2,3,4]})"),
       json::parse(R"({"id":"m","kind":"ring","rect":{"height":4.0,"width":3.0,"x":1.0,"y":2.0}})")},
      {"null type does not fall back to kind", json::parse(R"({"type":null,"kind":"arrow","from":[1,2],"to":[3,4]})"), nullptr},
      {"unknown kind", json::parse(R"({"kind":"blob","at":[1,2]})"), nullptr},
      {"not an object", json::parse(R"([{"kind":"point","at":[1,2]}])"), nullptr},
      {"no kind", json::parse(R"({"at":[1,2]})"), nullptr},
      {"raw id and unknown members dropped", json::parse(R"({"id":"x","kind":"cross","at":[1,2],"color":"red","rect":[1,2,3,4]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"cross"})")},
      {"kind trimmed and lowercased with Unicode rules", json::parse("{\"kind\":\"  CHEC\\u212A \",\"at\":[1,2]}"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"check"})")},
      {"label kept and cut", json{{"kind", "point"}, {"at", {1, 2}}, {"label", "  " + long_label}},
       json{{"at", {{"x", 1.0}, {"y", 2.0}}}, {"id", "m"}, {"kind", "point"}, {"label", repeat("é", 60)}}},
      {"numeric label as its JSON text", json::parse(R"({"kind":"point","at":[1,2],"label":1.5})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"point","label":"1.5"})")},
      {"blank label left out", json::parse(R"({"kind":"point","at":[1,2],"label":"   "})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"point"})")},

      // Positions and coordinates.
      {"top-level x and y", json::parse(R"({"kind":"point","x":5,"y":6})"),
       json::parse(R"({"at":{"x":5.0,"y":6.0},"id":"m","kind":"point"})")},
      {"bad at falls back to x and y", json::parse(R"({"kind":"point","at":"here","x":"5","y":6})"),
       json::parse(R"({"at":{"x":5.0,"y":6.0},"id":"m","kind":"point"})")},
      {"x alone", json::parse(R"({"kind":"point","x":5})"), nullptr},
      {"coordinate too large", json::parse(R"({"kind":"check","at":[100001,0]})"), nullptr},
      {"coordinate at the limit", json::parse(R"({"kind":"check","at":[-100000,"1e5"]})"),
       json::parse(R"({"at":{"x":-100000.0,"y":100000.0},"id":"m","kind":"check"})")},
      {"NaN text", json::parse(R"({"kind":"check","at":["NaN",1]})"), nullptr},
      {"inf text", json::parse(R"({"kind":"check","at":["inf",1]})"), nullptr},
      {"hex text", json::parse(R"({"kind":"check","at":["0x10",1]})"), nullptr},
      {"text with trailing junk", json::parse(R"({"kind":"check","at":["4px",1]})"), nullptr},
      {"boolean coordinate", json::parse(R"({"kind":"check","at":[true,1]})"), nullptr},
      {"blanks around a text number", json::parse(R"({"kind":"check","at":[" 42 ","+.5"]})"),
       json::parse(R"({"at":{"x":42.0,"y":0.5},"id":"m","kind":"check"})")},
      {"point array with extra items", json::parse(R"({"kind":"check","at":[1,2,"junk"]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"check"})")},

      // Rect group.
      {"zero width box", json::parse(R"({"kind":"ring","box":[10,10,0,20]})"), nullptr},
      {"negative height rect", json::parse(R"({"kind":"frame","rect":{"x":0,"y":0,"w":5,"h":-1}})"), nullptr},
      {"short names", json::parse(R"({"kind":"target","rect":{"x":1,"y":2,"w":3,"h":4,"z":9}})"),
       json::parse(R"({"id":"m","kind":"target","rect":{"height":4.0,"width":3.0,"x":1.0,"y":2.0}})")},
      {"bad box with good rect", json::parse(R"({"kind":"ring","box":[10,10],"rect":[1,2,3,4]})"), nullptr},
      {"bad width with good w", json::parse(R"({"kind":"spotlight","rect":{"x":1,"y":2,"width":"wide","w":3,"h":4}})"), nullptr},
      {"rect from a longer array", json::parse(R"({"kind":"spotlight","box":[1,2,3,4,5]})"),
       json::parse(R"({"id":"m","kind":"spotlight","rect":{"height":4.0,"width":3.0,"x":1.0,"y":2.0}})")},

      // Path group.
      {"line keeps 64 of 70 points", line_of(70), expected_line(64)},
      {"bad point beyond 64 is not read",
       [] {
         json l = line_of(64);
         l["points"].push_back(json::array({1}));
         return l;
       }(),
       expected_line(64)},
      {"bad fifth point",
       [] {
         json l = line_of(6);
         l["points"][4] = json::array({1});
         return l;
       }(),
       nullptr},
      {"one point", line_of(1), nullptr},
      {"points not an array", json::parse(R"({"kind":"shape","points":{"x":1,"y":2}})"), nullptr},

      // Text group.
      {"text size clamped up", json::parse(R"({"kind":"text","text":"hi","at":[1,2],"size":3,"label":"gone"})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"text","size":12.0,"text":"hi"})")},
      {"text size clamped down", json::parse(R"({"kind":"text","text":"hi","at":[1,2],"size":"200"})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"text","size":64.0,"text":"hi"})")},
      {"bad size left out", json::parse(R"({"kind":"text","text":"hi","at":[1,2],"size":"big"})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"text","text":"hi"})")},
      {"label kind cut to 60 without size", json{{"kind", "label"}, {"label", long_label}, {"x", 1}, {"y", 2}, {"size", 20}},
       json{{"at", {{"x", 1.0}, {"y", 2.0}}}, {"id", "m"}, {"kind", "label"}, {"text", repeat("é", 60)}}},
      {"text kind keeps 120", json{{"kind", "text"}, {"text", repeat("a", 130)}, {"at", {0, 0}}},
       json{{"at", {{"x", 0.0}, {"y", 0.0}}}, {"id", "m"}, {"kind", "text"}, {"text", repeat("a", 120)}}},
      {"text present but empty wins over label", json::parse(R"({"kind":"text","text":"","label":"x","at":[1,2]})"), nullptr},
      {"text without position", json::parse(R"({"kind":"text","text":"hi"})"), nullptr},

      // Step group.
      {"step rounds half up", json::parse(R"({"kind":"step","n":3.5,"at":[1,2]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"step","n":4})")},
      {"step clamps below", json::parse(R"({"kind":"step","n":-2,"at":[1,2]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"step","n":0})")},
      {"step clamps above", json::parse(R"({"kind":"step","number":"250","at":[1,2]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"step","n":99})")},
      {"bad n with good number", json::parse(R"({"kind":"step","n":"one","number":1,"at":[1,2]})"), nullptr},

      // Caption group.
      {"caption with only a label", json::parse(R"({"kind":"caption","label":"hi","at":[1,2]})"), nullptr},
      {"caption", json::parse(R"({"kind":"caption","text":" hi ","label":"x","at":[1,2]})"),
       json::parse(R"({"id":"m","kind":"caption","text":"hi"})")},

      // Card group and placement.
      {"card with only an unencrypted image",
       json::parse(R"({"kind":"card","image":"http://images.unsplash.com/a.png","at":[1,2]})"), nullptr},
      {"card loses an image with a user name",
       json::parse(R"({"kind":"card","title":"T","image":"https://me@images.unsplash.com/a.png","at":[1,2]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"card","title":"T"})")},
      {"card keeps the raw image address",
       json::parse(R"({"kind":"card","image":" https://IMAGES.unsplash.com:443/a.png?w=1#f ","at":[1,2]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","image":"https://IMAGES.unsplash.com:443/a.png?w=1#f","kind":"card"})")},
      {"card body alias", json::parse(R"({"kind":"card","body":"b","at":{"x":1,"y":2}})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"id":"m","kind":"card","text":"b"})")},
      {"first placement", json::parse(R"({"kind":"card","title":"T"})"),
       json::parse(R"({"at":{"x":1000.0,"y":70.0},"id":"m","kind":"card","title":"T"})"), 0, 1},
      {"second placement", json::parse(R"({"kind":"card","title":"T","at":"nowhere"})"),
       json::parse(R"({"at":{"x":1000.0,"y":432.0},"id":"m","kind":"card","title":"T"})"), 1, 2},
      {"third placement", json::parse(R"({"kind":"card","title":"T"})"),
       json::parse(R"({"at":{"x":40.0,"y":70.0},"id":"m","kind":"card","title":"T"})"), 2, 3},
      {"fourth placement in an offset frame", json::parse(R"({"kind":"card","title":"T"})"),
       json::parse(R"({"at":{"x":140.0,"y":250.0},"id":"m","kind":"card","title":"T"})"), 7, 8, Rect{100, 10, 1000, 500}},
      {"narrow frame keeps x inside", json::parse(R"({"kind":"card","title":"T"})"),
       json::parse(R"({"at":{"x":100.0,"y":80.0},"id":"m","kind":"card","title":"T"})"), 4, 5, Rect{100, 10, 300, 500}},
      {"top-level x and y do not place a card", json::parse(R"({"kind":"card","title":"T","x":5,"y":6})"),
       json::parse(R"({"at":{"x":1000.0,"y":70.0},"id":"m","kind":"card","title":"T"})"), 0, 1},
      {"given at keeps the counter", json::parse(R"({"kind":"card","title":"T","at":[5,6]})"),
       json::parse(R"({"at":{"x":5.0,"y":6.0},"id":"m","kind":"card","title":"T"})"), 2, 2},
      {"rejected card keeps the counter", json::parse(R"({"kind":"card","title":"  "})"), nullptr, 1, 1},

      // Figure group.
      {"figure of unknown parts", json::parse(R"({"kind":"figure","parts":[{"kind":"pyramid"},{"type":"pyramid"}]})"), nullptr, 0, 0},
      {"figure parts and their clamps",
       json::parse(R"({"kind":"figure","at":[1,2],"width":100,"height":"900","parts":[
          {"type":"Box","kind":"sphere","opacity":0,"color":"#FFF","material":"Metal","name":"ball",
           "size":[1,2,3,4,5],"position":["1",2],"rotation":"r","depth":"7","points":[[1,2,3,4],[5]],"extra":1},
          {"kind":"cone","color":"FFF","opacity":3,"material":"stone","points":[[1],["x"]]},
          {"kind":"gear","color":"#12345678AB"},
          7
        ],"labels":[{"text":"a","at":[1,2]},{"text":"b","at":[1,2,3,4]},{"at":[1,2,3]}]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"height":560.0,"id":"m","kind":"figure",
          "labels":[{"at":[1.0,2.0,3.0],"text":"b"}],
          "parts":[{"color":"#FFF","depth":7.0,"kind":"sphere","material":"metal","name":"ball","opacity":0.05,
                    "points":[[1.0,2.0,3.0],[5.0]],"position":[1.0,2.0],"size":[1.0,2.0,3.0,4.0]},
                   {"kind":"cone","opacity":1.0},
                   {"kind":"gear"}],
          "width":180.0})")},
      {"figure without labels writes an empty list", json::parse(R"({"kind":"figure","title":"F","parts":[{"kind":"torus"}]})"),
       json::parse(R"({"at":{"x":1000.0,"y":70.0},"id":"m","kind":"figure","labels":[],"parts":[{"kind":"torus"}],"title":"F"})"), 0, 1},

      // Diagram group.
      {"diagram nodes, edges and direction",
       json::parse(R"({"kind":"diagram","at":[1,2],"direction":"Down","nodes":[
          {"id":"a","label":"Alpha"},"junk",{"label":"A"},{"id":"c"},{"label":null,"id":"d"}],
          "edges":[{"from":"a","to":"n2","label":"go"},{"from":"a","to":"zz"},{"from":"c","to":"a"},{"from":"a"}]})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"direction":null,"edges":[{"from":"a","label":"go","to":"n2"},{"from":"c","to":"a"}],
          "id":"m","kind":"diagram",
          "nodes":[{"id":"a","label":"Alpha"},{"id":"n2","label":"A"},{"id":"c","label":"c"}]})")},
      {"diagram direction right", json::parse(R"({"kind":"diagram","at":[1,2],"direction":"right","nodes":[{"id":"a"}],"edges":5})"),
       json::parse(R"({"at":{"x":1.0,"y":2.0},"direction":"right","edges":[],"id":"m","kind":"diagram","nodes":[{"id":"a","label":"a"}]})")},
      {"diagram without good nodes", json::parse(R"({"kind":"diagram","nodes":[{"id":" "},3]})"), nullptr},
  };
}

class SanitizeMarkTable : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeMarkTable, SanitizesOrRejects) {
  const Case& c = GetParam();
  json expected = c.expected;
  // "direction": null in an expectation means "must be absent".
  if (expected.is_object() && expected.contains("direction") && expected["direction"].is_null()) expected.erase("direction");
  MarkSanitizer sanitizer;
  std::uint64_t counter = c.counter;
  const auto out = sanitizer.sanitize_mark(c.raw, "m", c.frame, counter);
  if (expected.is_null()) {
    EXPECT_FALSE(out.has_value()) << out->dump();
  } else {
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->dump(), expected.dump());
  }
  EXPECT_EQ(counter, c.counter_after);
}

INSTANTIATE_TEST_SUITE_P(Marks, SanitizeMarkTable, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(SanitizeMark, CardsOfOneRequestShareTheCounter) {
  MarkSanitizer sanitizer;
  std::uint64_t counter = 0;
  const json card = json::parse(R"({"kind":"card","title":"T"})");
  std::vector<json> at;
  for (int i = 0; i < 3; ++i) at.push_back((*sanitizer.sanitize_mark(card, "tool-1-" + std::to_string(i), kFrame, counter))["at"]);
  EXPECT_EQ(json(at).dump(), R"([{"x":1000.0,"y":70.0},{"x":1000.0,"y":432.0},{"x":40.0,"y":70.0}])");
  EXPECT_EQ(counter, 3u);
}

TEST(CheckImageUrl, ReadsTheHostTheWayABrowserWould) {
  const MarkSanitizer sanitizer;
  const std::vector<std::pair<std::string, bool>> urls = {
      {"https://images.unsplash.com/photo.jpg", true},
      {"HTTPS://Upload.Wikimedia.ORG/a.png", true},
      {"https://images.pexels.com:8443/a?b=c", true},
      {"https://images.pexels.com:/a", true},
      {"https://content.quentar.com", true},
      {"http://images.unsplash.com/a.png", false},
      {"ftp://images.unsplash.com/a.png", false},
      {"//images.unsplash.com/a.png", false},
      {"images.unsplash.com/a.png", false},
      {"https:images.unsplash.com/a.png", false},
      {"https://", false},
      {"https://user@images.unsplash.com/a", false},
      {"https://user:pw@images.unsplash.com/a", false},
      {"https://:pw@images.unsplash.com/a", false},
      {"https://images.unsplash.com@evil.example/a", false},
      {"https://images.unsplash.com\\@evil.example/a", false},
      {"https://evil.example\\images.unsplash.com/a", false},
      {"https://images.unsplash.com%2eevil.example/a", false},
      {"https://images%2Eunsplash.com/a", false},
      {"https://images.unsplash.com\t/a", false},
      {"https://images.unsplash.com\x01/a", false},
      {"https://ima ges.unsplash.com/a", false},
      {"https://images.unsplash.com./a", false},
      {"https://images.unsplash.com.evil.example/a", false},
      {"https://evil.example/images.unsplash.com", false},
      {"https://evil.example?images.unsplash.com", false},
      {"https://images.unsplash.com:99999/a", false},
      {"https://images.unsplash.com:44x/a", false},
      {"https://[::1]/a", false},
      {"https://\xEF\xBD\x89mages.unsplash.com/a", false},  // fullwidth letter
  };
  for (const auto& [url, allowed] : urls) EXPECT_EQ(sanitizer.check_image_url(url), allowed) << url;
}

TEST(CheckImageUrl, HostsAreASetting) {
  const MarkSanitizer sanitizer({"Pics.Example.org"});
  EXPECT_TRUE(sanitizer.check_image_url("https://pics.example.org/a.png"));
  EXPECT_FALSE(sanitizer.check_image_url("https://images.unsplash.com/a.png"));
  EXPECT_EQ(default_image_host_allow_list().size(), 4u);
}

TEST(CoordinateReaders, ListsAndTexts) {
  EXPECT_EQ(parse_number_list(json::array(), 4), std::vector<double>{});
  EXPECT_EQ(parse_number_list(json::parse(R"([1,"2",3,"x"])"), 3), (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(parse_number_list(json::parse(R"([1,"x",3])"), 3));
  EXPECT_FALSE(parse_number_list(json::parse(R"({"0":1})"), 3));
  EXPECT_EQ(clean_text(json(3), 10), "3");
  EXPECT_EQ(clean_text(json(-3), 10), "-3");
  EXPECT_EQ(clean_text(json(3.0), 10), "3.0");
  EXPECT_EQ(clean_text(json("\u3000 ab \n"), 10), "ab");
  EXPECT_EQ(clean_text(json("a\xFF" "b"), 10), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(clean_text(json("h\xC3\xA9llo"), 2), "h\xC3\xA9");
  EXPECT_FALSE(clean_text(json(true), 10));
  EXPECT_FALSE(clean_text(json(nullptr), 10));
  EXPECT_FALSE(clean_text(json::array({"a"}), 10));
}

// ---- Randomized pass: every output must be a well-formed mark. ----

const std::set<std::string> kMarkKinds = {"point", "check",  "cross", "frame", "ring",    "target", "spotlight",
                                          "arrow", "strike", "underline", "line", "shape", "text", "label",
                                          "step",  "caption", "card", "figure", "diagram"};

const json& get(const json& object, std::string_view key) {
  static const json null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

bool is_coordinate(const json& v) {
  return v.is_number_float() && std::isfinite(v.get<double>()) && std::fabs(v.get<double>()) <= kMaxCoordinate;
}

bool in_range(const json& v, double lo, double hi) {
  return is_coordinate(v) && v.get<double>() >= lo && v.get<double>() <= hi;
}

bool is_text(const json& v, std::size_t limit) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && unicode::is_valid_utf8(s) && unicode::scalar_count(s) <= limit;
}

bool is_point(const json& v) { return v.is_object() && v.size() == 2 && is_coordinate(v.value("x", json())) && is_coordinate(v.value("y", json())); }

bool is_number_list(const json& v, std::size_t limit) {
  if (!v.is_array() || v.size() > limit) return false;
  for (const auto& n : v) {
    if (!is_coordinate(n)) return false;
  }
  return true;
}

bool only_keys(const json& v, std::set<std::string> allowed) {
  for (const auto& [key, _] : v.items()) {
    if (!allowed.count(key)) return false;
  }
  return true;
}

::testing::AssertionResult well_formed_part(const json& p) {
  static const std::set<std::string> kinds = {"box",  "sphere", "cylinder", "cone",  "torus", "capsule",
                                              "tube", "lathe",  "extrude",  "arrow", "gear",  "spring"};
  static const std::set<std::string> materials = {"matte", "plastic", "metal", "glass", "rubber", "wood", "glow"};
  if (!only_keys(p, {"kind", "name", "size", "position", "rotation", "points", "depth", "color", "material", "opacity"}))
    return ::testing::AssertionFailure() << "part keys";
  if (!kinds.count(p.value("kind", ""))) return ::testing::AssertionFailure() << "part kind";
  if (p.contains("name") && !is_text(get(p, "name"), 40)) return ::testing::AssertionFailure() << "name";
  for (const char* key : {"size", "position", "rotation"}) {
    if (p.contains(key) && !is_number_list(get(p, key), 4)) return ::testing::AssertionFailure() << key;
  }
  if (p.contains("points")) {
    if (!get(p, "points").is_array() || get(p, "points").size() > 64) return ::testing::AssertionFailure() << "points";
    for (const auto& item : get(p, "points")) {
      if (!is_number_list(item, 3)) return ::testing::AssertionFailure() << "points item";
    }
  }
  if (p.contains("depth") && !is_coordinate(get(p, "depth"))) return ::testing::AssertionFailure() << "depth";
  if (p.contains("color")) {
    const std::string c = get(p, "color").is_string() ? get(p, "color").get<std::string>() : "";
    const bool hex = c.size() >= 4 && c.size() <= 9 && c[0] == '#' &&
                     c.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!hex) return ::testing::AssertionFailure() << "color";
  }
  if (p.contains("material") && !materials.count(get(p, "material").get<std::string>())) return ::testing::AssertionFailure() << "material";
  if (p.contains("opacity") && !in_range(get(p, "opacity"), 0.05, 1)) return ::testing::AssertionFailure() << "opacity";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult well_formed(const json& m, const MarkSanitizer& sanitizer) {
  auto bad = [&](std::string_view what) { return ::testing::AssertionFailure() << what << " in " << m.dump(); };
  if (m.value("id", "") != "fz") return bad("id");
  const std::string kind = m.value("kind", "");
  if (!kMarkKinds.count(kind)) return bad("kind");
  if (m.contains("label") && !is_text(get(m, "label"), 60)) return bad("label");
  const std::set<std::string> common = {"id", "kind", "label"};
  auto keys = [&](std::set<std::string> extra) {
    extra.insert(common.begin(), common.end());
    return only_keys(m, extra);
  };
  if (kind == "point" || kind == "check" || kind == "cross") {
    if (!keys({"at"}) || !is_point(get(m, "at"))) return bad("point");
  } else if (kind == "frame" || kind == "ring" || kind == "target" || kind == "spotlight") {
    const json& r = get(m, "rect");
    if (!keys({"rect"}) || !r.is_object() || r.size() != 4 || !is_coordinate(get(r, "x")) || !is_coordinate(get(r, "y")) ||
        !is_coordinate(get(r, "width")) || !is_coordinate(get(r, "height")) || !(get(r, "width").get<double>() > 0) ||
        !(get(r, "height").get<double>() > 0))
      return bad("rect");
  } else if (kind == "arrow" || kind == "strike" || kind == "underline") {
    if (!keys({"from", "to"}) || !is_point(get(m, "from")) || !is_point(get(m, "to"))) return bad("span");
  } else if (kind == "line" || kind == "shape") {
    const json& pts = get(m, "points");
    if (!keys({"points"}) || !pts.is_array() || pts.size() < 2 || pts.size() > 64) return bad("path");
    for (const auto& p : pts) {
      if (!is_point(p)) return bad("path point");
    }
  } else if (kind == "text" || kind == "label") {
    if (m.contains("label") || !keys({"at", "text", "size"}) || !is_point(get(m, "at")) || !is_text(get(m, "text"), kind == "text" ? 120 : 60))
      return bad("text");
    if (m.contains("size") && (kind != "text" || !in_range(get(m, "size"), 12, 64))) return bad("size");
  } else if (kind == "step") {
    if (!keys({"at", "n"}) || !is_point(get(m, "at")) || !get(m, "n").is_number_integer() || get(m, "n").get<std::int64_t>() < 0 ||
        get(m, "n").get<std::int64_t>() > 99)
      return bad("step");
  } else if (kind == "caption") {
    if (m.contains("label") || !keys({"text"}) || !is_text(get(m, "text"), 240)) return bad("caption");
  } else {
    if (!is_point(get(m, "at"))) return bad("head at");
    if (m.contains("title") && !is_text(get(m, "title"), 80)) return bad("title");
    if (kind == "card") {
      if (!keys({"at", "title", "text", "image"})) return bad("card keys");
      if (!m.contains("title") && !m.contains("text") && !m.contains("image")) return bad("empty card");
      if (m.contains("text") && !is_text(get(m, "text"), 400)) return bad("card text");
      if (m.contains("image") && (!is_text(get(m, "image"), 600) || !sanitizer.check_image_url(get(m, "image").get<std::string>())))
        return bad("image");
    } else if (kind == "figure") {
      if (!keys({"at", "title", "parts", "labels", "width", "height"})) return bad("figure keys");
      if (!get(m, "parts").is_array() || get(m, "parts").empty() || get(m, "parts").size() > 80) return bad("parts");
      for (const auto& p : get(m, "parts")) {
        if (auto r = well_formed_part(p); !r) return r << " in " << m.dump();
      }
      if (!get(m, "labels").is_array() || get(m, "labels").size() > 12) return bad("labels");
      for (const auto& l : get(m, "labels")) {
        if (!only_keys(l, {"text", "at"}) || !is_text(get(l, "text"), 30) || !is_number_list(get(l, "at"), 3) || get(l, "at").size() != 3)
          return bad("figure label");
      }
      for (const char* key : {"width", "height"}) {
        if (m.contains(key) && !in_range(get(m, key), 180, 560)) return bad(key);
      }
    } else {
      if (!keys({"at", "title", "nodes", "edges", "direction"})) return bad("diagram keys");
      if (!get(m, "nodes").is_array() || get(m, "nodes").empty() || get(m, "nodes").size() > 24) return bad("nodes");
      std::set<std::string> ids;
      for (const auto& n : get(m, "nodes")) {
        if (!only_keys(n, {"id", "label"}) || !is_text(get(n, "id"), 40) || !is_text(get(n, "label"), 40)) return bad("node");
        ids.insert(get(n, "id").get<std::string>());
      }
      if (!get(m, "edges").is_array() || get(m, "edges").size() > 72) return bad("edges");
      for (const auto& e : get(m, "edges")) {
        if (!only_keys(e, {"from", "to", "label"}) || !is_text(get(e, "from"), 40) || !is_text(get(e, "to"), 40) ||
            !ids.count(get(e, "from").get<std::string>()) || !ids.count(get(e, "to").get<std::string>()))
          return bad("edge");
        if (e.contains("label") && !is_text(get(e, "label"), 30)) return bad("edge label");
      }
      if (m.contains("direction") && get(m, "direction") != "down" && get(m, "direction") != "right") return bad("direction");
    }
  }
  return ::testing::AssertionSuccess();
}

// Random JSON biased towards what marks contain, so the deeper rules are hit.
class MarkFuzzer {
 public:
  explicit MarkFuzzer(std::uint32_t seed) : rng_(seed) {}

  // A good mark of some kind with a few members replaced, or a random one.
  json mark() {
    static const std::vector<json> seeds = [] {
      std::vector<json> out;
      for (const char* text : {
               R"({"kind":"point","at":[1,2]})", R"({"type":"Check","x":1,"y":"2"})", R"({"kind":"cross","at":{"x":1,"y":2}})",
               R"({"kind":"frame","box":[1,2,3,4]})", R"({"kind":"ring","rect":{"x":1,"y":2,"w":3,"h":4}})",
               R"({"kind":"target","rect":[1,2,3,4]})", R"({"kind":"spotlight","box":{"x":1,"y":2,"width":3,"height":4}})",
               R"({"kind":"arrow","from":[1,2],"to":[3,4]})", R"({"kind":"strike","from":[1,2],"to":{"x":3,"y":4}})",
               R"({"kind":"underline","from":[1,2],"to":[3,4]})", R"({"kind":"line","points":[[1,2],[3,4],[5,6]]})",
               R"({"kind":"shape","points":[{"x":1,"y":2},[3,4]]})", R"({"kind":"text","text":"hi","at":[1,2],"size":20})",
               R"({"kind":"label","label":"hi","x":1,"y":2})", R"({"kind":"step","n":3,"at":[1,2]})",
               R"({"kind":"caption","text":"hi"})", R"({"kind":"card","title":"t","text":"b"})",
               R"({"kind":"figure","parts":[{"kind":"box","size":[1,2,3]},{"type":"gear","color":"#abc"}],"labels":[{"text":"a","at":[1,2,3]}]})",
               R"({"kind":"diagram","nodes":[{"id":"a"},{"label":"b"}],"edges":[{"from":"a","to":"n1"}]})"}) {
        out.push_back(json::parse(text));
      }
      return out;
    }();
    json m = chance(0.6) ? seeds[index(seeds.size())] : random_mark();
    static const std::vector<std::string> members = {
        "at", "x", "y", "box", "rect", "from", "to", "points", "text", "label", "size", "n", "number", "title",
        "body", "image", "parts", "labels", "width", "height", "nodes", "edges", "direction", "id", "kind", "type"};
    for (std::size_t i = index(4); i > 0; --i) {
      const std::string& key = members[index(members.size())];
      if (chance(0.2)) {
        m.erase(key);
      } else {
        m[key] = member(key);
      }
    }
    return m;
  }

 private:
  json random_mark() {
    json m = json::object();
    static const std::vector<std::string> kinds = {"point", "Check", "cross", "frame", "RING", "target", "spotlight",
                                                   "arrow", "strike", "underline", "line", "shape", "text", "label",
                                                   "step", "caption", "card", "figure", "diagram", "pyramid", ""};
    m[pick({"type", "kind"})] = chance(0.9) ? json(kinds[index(kinds.size())]) : any(2);
    static const std::vector<std::string> members = {
        "at", "x", "y", "box", "rect", "from", "to", "points", "text", "label", "size", "n", "number", "title",
        "body", "image", "parts", "labels", "width", "height", "nodes", "edges", "direction", "id"};
    for (const auto& key : members) {
      if (chance(0.3)) m[key] = member(key);
    }
    return m;
  }

  json member(const std::string& key) {
    if (key == "kind" || key == "type") return chance(0.5) ? json(pick({"point", "Arrow", "LINE", "figure", "diagram", "blob"})) : any(1);
    if (key == "points") return chance(0.5) ? list([&] { return point(); }, 70) : any(3);
    if (key == "parts") return list([&] { return part(); }, 85);
    if (key == "labels") return list([&] { return json{{"text", text()}, {"at", list([&] { return coordinate(); }, 5)}}; }, 14);
    if (key == "nodes") return list([&] { return node(); }, 26);
    if (key == "edges") return list([&] { return json{{"from", node_id()}, {"to", node_id()}, {"label", text()}}; }, 75);
    if (key == "image") return image();
    if (key == "box" || key == "rect") return chance(0.5) ? list([&] { return coordinate(); }, 6) : rect_object();
    if (key == "at" || key == "from" || key == "to") return point();
    if (key == "text" || key == "label" || key == "title" || key == "body" || key == "direction") return text();
    return chance(0.7) ? coordinate() : any(2);
  }

  json part() {
    json p = json::object();
    static const std::vector<std::string> kinds = {"box", "Sphere", "cone", "gear", "lathe", "pyramid", "spring"};
    p[pick({"kind", "type"})] = chance(0.85) ? json(kinds[index(kinds.size())]) : any(1);
    for (const char* key : {"size", "position", "rotation"}) {
      if (chance(0.5)) p[key] = list([&] { return coordinate(); }, 6);
    }
    if (chance(0.5)) p["points"] = list([&] { return list([&] { return coordinate(); }, 4); }, 66);
    if (chance(0.5)) p["color"] = json(pick({"#fff", "#ABCDEF12", "#12345678AB", "fff", "#ggg", "#12"}));
    if (chance(0.5)) p["material"] = json(pick({"Metal", "GLASS", "stone", " wood ", "glow"}));
    for (const char* key : {"opacity", "depth", "name"}) {
      if (chance(0.5)) p[key] = chance(0.5) ? coordinate() : any(1);
    }
    return chance(0.9) ? p : any(1);
  }

  json node() {
    json n = json::object();
    if (chance(0.7)) n["label"] = text();
    if (chance(0.6)) n["id"] = node_id();
    return chance(0.9) ? n : any(1);
  }

  json node_id() { return chance(0.8) ? json(pick({"a", "b", "n1", "n2", "n3", " a ", ""})) : any(1); }

  json image() {
    return json(pick({"https://images.unsplash.com/a.png", "http://images.unsplash.com/a.png",
                      "https://u@images.unsplash.com/a", "https://evil.example/a.png", "https://images.pexels.com:x/",
                      "https://upload.wikimedia.org\\@evil/", "not a url"}));
  }

  json rect_object() {
    json r = json::object();
    for (const char* key : {"x", "y", "width", "w", "height", "h"}) {
      if (chance(0.7)) r[key] = coordinate();
    }
    return r;
  }

  json point() {
    switch (index(3)) {
      case 0: return json{{"x", coordinate()}, {"y", coordinate()}};
      case 1: return list([&] { return coordinate(); }, 4);
      default: return any(2);
    }
  }

  json coordinate() {
    switch (index(9)) {
      case 0: return std::uniform_real_distribution<double>(-2000, 2000)(rng_);
      case 1: return std::uniform_int_distribution<int>(-300, 300)(rng_);
      case 2: return json(pick({" 42 ", "12.5", "NaN", "inf", "-1e5", "1e400", "0x1p3", "", "+7", "--1"}));
      case 3: return json(pick({100000.0, -100000.0, 100000.5, 1e300, -0.0, 0.5, 2.5, -0.5}));
      case 4: return std::numeric_limits<std::uint64_t>::max();
      case 5: return std::numeric_limits<std::int64_t>::min();
      case 6: return std::numeric_limits<double>::quiet_NaN();
      case 7: return std::numeric_limits<double>::infinity();
      default: return any(1);
    }
  }

  json text() {
    switch (index(6)) {
      case 0: return json(pick({"down", "right", "Down", " hi ", "\t\n", "", "\u00e9t\u00e9", "\u212a"}));
      case 1: return std::string(std::uniform_int_distribution<int>(0, 700)(rng_), 'w');
      case 2: return json(repeat("\xF0\x9F\x98\x80 ", std::uniform_int_distribution<int>(0, 300)(rng_)));
      case 3: return json(std::string("bad\xC3utf8 "));
      case 4: return coordinate();
      default: return any(1);
    }
  }

  json any(int depth) {
    switch (index(depth > 0 ? 8 : 6)) {
      case 0: return nullptr;
      case 1: return chance(0.5);
      case 2: return std::uniform_int_distribution<int>(-5, 5)(rng_);
      case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      case 4: return json("x");
      case 5: return json::object();
      case 6: return list([&] { return any(depth - 1); }, 4);
      default: {
        json o = json::object();
        o[pick({"x", "y", "kind", "id"})] = any(depth - 1);
        return o;
      }
    }
  }

  template <typename F>
  json list(F&& item, std::size_t max) {
    json out = json::array();
    // Mostly short lists; now and then one past the limits.
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, chance(0.8) ? std::min<std::size_t>(max, 5) : max)(rng_);
    for (std::size_t i = 0; i < n; ++i) out.push_back(item());
    return out;
  }

  template <typename T>
  T pick(std::initializer_list<T> options) {
    return *(options.begin() + index(options.size()));
  }
  std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::mt19937 rng_;
};

TEST(SanitizeMarkFuzz, OnlySanitizesOrRejects) {
  const MarkSanitizer sanitizer;
  MarkFuzzer fuzzer(20261215);
  std::map<std::string, int> kept;
  for (int i = 0; i < 10000; ++i) {
    const json raw = fuzzer.mark();
    std::uint64_t counter = static_cast<std::uint64_t>(i);
    const auto out = sanitizer.sanitize_mark(raw, "fz", kFrame, counter);
    if (!out) {
      ASSERT_EQ(counter, static_cast<std::uint64_t>(i));
      continue;
    }
    ASSERT_TRUE(well_formed(*out, sanitizer)) << "raw: " << raw.dump(-1, ' ', false, json::error_handler_t::replace);
    ASSERT_NO_THROW((void)out->dump());
    ++kept[(*out)["kind"].get<std::string>()];
  }
  // The generator has to reach every kind for the pass to mean anything.
  for (const auto& kind : kMarkKinds) EXPECT_GT(kept[kind], 0) << kind;
}

}  // namespace
}  // namespace talvex::overlay
