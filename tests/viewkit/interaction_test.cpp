#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewkit/view.h"

namespace talvex::viewkit {
namespace {

TextStyle style(double size = 13) {
  TextStyle s;
  s.font.size = size;
  return s;
}

const Placed* placed_id(const Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return &p;
  for (const Placed& c : p.children) {
    if (const Placed* f = placed_id(c, id)) return f;
  }
  return nullptr;
}

Point centre_of(const Surface& s, const std::string& id) {
  const Placed* f = placed_id(s.placed(), id);
  EXPECT_NE(f, nullptr) << id;
  if (!f) return {-1, -1};
  return {f->frame.x + f->frame.width / 2, f->frame.y + f->frame.height / 2};
}

// A field whose text and focus request live in an owner that rebuilds the
// tree on every change, as the island's host does.
struct FieldRig {
  std::string text;
  std::int64_t request = 0;
  bool present = true;
  double width = 200;
  std::vector<bool> focus_changes;
  int submits = 0;
  int exits = 0;
  std::vector<std::string> changes;
  std::vector<std::string> copies;
  std::vector<std::function<void(std::string)>> pastes;
  int key_requests = 0;
  Surface surface;

  FieldRig() {
    SurfaceServices services;
    services.copy = [this](const std::string& t) { copies.push_back(t); };
    services.paste = [this](std::function<void(std::string)> deliver) { pastes.push_back(std::move(deliver)); };
    services.make_key = [this] { ++key_requests; };
    surface.set_services(std::move(services));
    rebuild();
  }

  void rebuild() {
    std::vector<View> column;
    View elsewhere = fixed(shape(Shape::rect(), Color{}), 200, 40);
    elsewhere->id = "elsewhere";
    column.push_back(elsewhere);
    if (present) {
      FieldSpec spec;
      spec.text = text;
      spec.placeholder = "Ask";
      spec.focus_request = request;
      spec.on_change = [this](const std::string& t) {
        changes.push_back(t);
        text = t;
        rebuild();
      };
      spec.on_submit = [this] {
        ++submits;
        text.clear();
        rebuild();
      };
      spec.on_exit = [this] { ++exits; };
      spec.on_focus = [this](bool f) { focus_changes.push_back(f); };
      column.push_back(fixed(text_field("f", std::move(spec), style()), width, std::nullopt));
    }
    surface.set_root(vstack(0, HAlign::leading, std::move(column)), {200, 100});
  }
  void type(const std::string& s) { surface.key(KeyEvent::typed(s)); }
};

TEST(TextField, AClickFocusesAndKeysEditTheOwnersText) {
  FieldRig rig;
  EXPECT_FALSE(rig.surface.focused_field());
  EXPECT_FALSE(rig.surface.key(KeyEvent::typed("x")));  // no field has the keys yet
  EXPECT_TRUE(rig.surface.placeholder_shown("f"));
  rig.surface.click(centre_of(rig.surface, "f"));
  EXPECT_EQ(rig.surface.focused_field(), "f");
  EXPECT_EQ(rig.key_requests, 1);
  EXPECT_EQ(rig.focus_changes, std::vector<bool>{true});
  rig.type(" ");
  EXPECT_FALSE(rig.surface.placeholder_shown("f"));  // a blank hides it too
  rig.type("h");
  rig.surface.key(KeyEvent::pressed(Key::backspace));
  rig.type("i");
  EXPECT_EQ(rig.changes, (std::vector<std::string>{" ", " h", " ", " i"}));
  EXPECT_EQ(rig.text, " i");
  rig.surface.key(KeyEvent::pressed(Key::escape));
  EXPECT_EQ(rig.exits, 1);
  EXPECT_EQ(rig.text, " i");
  // Return: the owner empties its text and the caret follows.
  rig.surface.key(KeyEvent::pressed(Key::enter));
  EXPECT_EQ(rig.submits, 1);
  EXPECT_EQ(rig.surface.field_editing("f")->text(), "");
  EXPECT_EQ(rig.surface.field_editing("f")->caret(), 0u);
  EXPECT_TRUE(rig.surface.placeholder_shown("f"));
  // A composition hides the placeholder; its caret is inside the field.
  rig.surface.set_preedit("ni", 2);
  EXPECT_FALSE(rig.surface.placeholder_shown("f"));
  EXPECT_TRUE(rig.changes.size() == 4u);  // the composition is not the text
  rig.surface.commit_text("\xE4\xBD\xA0");
  EXPECT_EQ(rig.text, "\xE4\xBD\xA0");
  // A click elsewhere takes the focus away.
  rig.surface.click(centre_of(rig.surface, "elsewhere"));
  EXPECT_FALSE(rig.surface.focused_field());
  EXPECT_EQ(rig.focus_changes, (std::vector<bool>{true, false}));
}

TEST(TextField, EachFocusRequestFocusesEvenOneMadeWhileTheFieldWasAway) {
  FieldRig rig;
  EXPECT_FALSE(rig.surface.focused_field());  // a new field starts unfocused
  ++rig.request;
  rig.rebuild();
  EXPECT_EQ(rig.surface.focused_field(), "f");
  rig.surface.click(centre_of(rig.surface, "elsewhere"));
  ++rig.request;
  rig.rebuild();
  EXPECT_EQ(rig.surface.focused_field(), "f");
  rig.rebuild();  // no new request: nothing changes
  EXPECT_EQ(rig.focus_changes, (std::vector<bool>{true, false, true}));
  // Leaving the tree loses the focus; coming back with no new request
  // leaves it unfocused, with one made meanwhile focuses.
  rig.present = false;
  rig.rebuild();
  EXPECT_EQ(rig.focus_changes.back(), false);
  rig.present = true;
  rig.rebuild();
  EXPECT_FALSE(rig.surface.focused_field());
  rig.present = false;
  rig.rebuild();
  ++rig.request;
  rig.present = true;
  rig.rebuild();
  EXPECT_EQ(rig.surface.focused_field(), "f");
}

TEST(TextField, AFieldFirstSeenWithARequestMadeIsFocused) {
  // The request and the field's first tree may come in one rebuild.
  for (const std::int64_t request : {0, 1}) {
    Surface s;
    FieldSpec spec;
    spec.focus_request = request;
    s.set_root(text_field("g", std::move(spec), style()), {200, 20});
    EXPECT_EQ(s.focused_field().has_value(), request != 0) << request;
  }
}

TEST(TextField, ClipboardKeysAndALatePaste) {
  FieldRig rig;
  rig.text = "hello";
  rig.rebuild();
  rig.surface.click(centre_of(rig.surface, "f"));
  rig.surface.key(KeyEvent::chord('a'));
  rig.surface.key(KeyEvent::chord('c'));
  EXPECT_EQ(rig.copies, std::vector<std::string>{"hello"});
  rig.surface.key(KeyEvent::pressed(Key::end));
  rig.surface.key(KeyEvent::chord('v'));
  ASSERT_EQ(rig.pastes.size(), 1u);
  rig.pastes[0](" world");
  EXPECT_EQ(rig.text, "hello world");
  // A paste that arrives after the field lost the focus goes nowhere.
  rig.surface.key(KeyEvent::chord('v'));
  rig.surface.click(centre_of(rig.surface, "elsewhere"));
  rig.pastes[1]("!");
  EXPECT_EQ(rig.text, "hello world");
  // Nor one that arrives after the surface is gone.
  auto gone = std::make_unique<FieldRig>();
  gone->surface.click(centre_of(gone->surface, "f"));
  gone->surface.key(KeyEvent::chord('v'));
  auto deliver = gone->pastes.at(0);
  gone.reset();
  deliver("late");
}

TEST(TextField, TheCaretStaysInsideANarrowField) {
  FieldRig rig;
  rig.width = 60;
  rig.text = std::string(80, 'w');
  rig.rebuild();
  rig.surface.click(centre_of(rig.surface, "f"));
  rig.surface.key(KeyEvent::pressed(Key::end));
  const Placed* f = placed_id(rig.surface.placed(), "f");
  ASSERT_NE(f, nullptr);
  for (Key k : {Key::end, Key::home}) {
    rig.surface.key(KeyEvent::pressed(k));
    const auto caret = rig.surface.caret_rect();
    ASSERT_TRUE(caret);
    EXPECT_GE(caret->x, f->frame.x);
    EXPECT_LE(caret->x, f->frame.x + f->frame.width);
  }
}

View tall_content(double width, double height, std::string button_id = {}) {
  std::vector<View> rows{fixed(shape(Shape::rect(), Color{1, 1, 1, 1}), width, height)};
  if (!button_id.empty()) rows.push_back(button(fixed(shape(Shape::rect(), Color{}), 20, 20), button_id, [] {}));
  return vstack(0, HAlign::leading, std::move(rows));
}

struct WheelCase {
  const char* name;
  bool horizontal, vertical;
  double content_w, content_h;
  double dx, dy;
  bool shift;
  Point offset;  // after the wheel
  bool moved;
};

TEST(ScrollView, TheWheelMovesTheOffsetWithinTheContent) {
  // A 100 × 100 view.
  const std::vector<WheelCase> cases = {
      {"down", false, true, 100, 400, 0, 50, false, {0, 50}, true},
      {"far down stops at the end", false, true, 100, 400, 0, 1000, false, {0, 300}, true},
      {"up from the start", false, true, 100, 400, 0, -30, false, {0, 0}, false},
      {"content that fits", false, true, 100, 80, 0, 40, false, {0, 0}, false},
      {"shift turns a vertical wheel sideways", true, true, 500, 400, 0, 30, true, {30, 0}, true},
      {"shift on a view that only scrolls down", false, true, 100, 400, 0, 30, true, {0, 0}, false},
      {"a sideways wheel", true, false, 500, 100, 45, 0, false, {45, 0}, true},
      {"sideways past the end", true, false, 500, 100, 900, 0, false, {400, 0}, true},
  };
  for (const WheelCase& c : cases) {
    Surface s;
    s.set_root(fixed(scroll_view(tall_content(c.content_w, c.content_h), "s", c.horizontal, c.vertical), 100, 100),
               {100, 100});
    EXPECT_EQ(s.scroll_wheel({50, 50}, c.dx, c.dy, c.shift), c.moved) << c.name;
    EXPECT_EQ(s.scroll_offset("s"), c.offset) << c.name;
  }
}

TEST(ScrollView, TheOffsetIsKeptClampedAndMovesHits) {
  int pressed = 0;
  auto tree = [&](double height) {
    std::vector<View> rows{fixed(shape(Shape::rect(), Color{1, 1, 1, 1}), 100, height)};
    View b = button(fixed(shape(Shape::rect(), Color{}), 20, 20), "b", [&] { ++pressed; });
    rows.push_back(b);
    return fixed(scroll_view(vstack(0, HAlign::leading, std::move(rows)), "s", false, true), 100, 100);
  };
  Surface s;
  s.set_root(tree(300), {100, 100});
  // The button sits below the view: out of reach until scrolled to.
  EXPECT_EQ(s.button_at({10, 310}), nullptr);
  s.scroll_wheel({50, 50}, 0, 500, false);
  EXPECT_EQ(s.scroll_offset("s"), (Point{0, 220}));
  s.click({10, 90});
  EXPECT_EQ(pressed, 1);
  // A rebuild keeps the offset; shorter content clamps it.
  s.set_root(tree(300), {100, 100});
  EXPECT_EQ(s.scroll_offset("s"), (Point{0, 220}));
  s.set_root(tree(150), {100, 100});
  EXPECT_EQ(s.scroll_offset("s"), (Point{0, 70}));
  // Gone from the tree, it forgets.
  s.set_root(fixed(shape(Shape::rect(), Color{}), 100, 100), {100, 100});
  s.set_root(tree(300), {100, 100});
  EXPECT_EQ(s.scroll_offset("s"), (Point{}));
}

StyledText linked() {
  StyledText t;
  TextRun before;
  before.text = "see ";
  TextRun link;
  link.text = "the docs";
  link.link = "https://example.org/docs";
  t.runs = {before, link};
  return t;
}

TEST(Links, AClickOpensThroughTheOpenerAndADragSelects) {
  std::vector<std::string> opened;
  std::vector<std::string> copies;
  Surface s;
  SurfaceServices services;
  services.open_link = [&](const std::string& url) { opened.push_back(url); };
  services.copy = [&](const std::string& t) { copies.push_back(t); };
  s.set_services(std::move(services));
  View t = selectable(text(linked(), style()));
  t->id = "t";
  s.set_root(fixed(t, 300, 40, {HAlign::leading, VAlign::top}), {300, 40});
  const Placed* p = placed_id(s.placed(), "t");
  ASSERT_NE(p, nullptr);
  const double before_width = measure_text(StyledText::plain("see "), style(), std::nullopt).width;
  const Point on_link{p->frame.x + before_width + 10, p->frame.y + p->frame.height / 2};
  const Point on_plain{p->frame.x + 3, on_link.y};
  EXPECT_EQ(s.cursor_at(on_link), Cursor::hand);
  EXPECT_EQ(s.cursor_at(on_plain), Cursor::text);
  s.click(on_plain);
  EXPECT_TRUE(opened.empty());
  s.click(on_link);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/docs"});
  // A drag from the start over the link selects and opens nothing.
  s.pointer_down({p->frame.x, on_link.y});
  s.pointer_moved(on_link);
  s.pointer_up(on_link);
  EXPECT_EQ(opened.size(), 1u);
  const auto chosen = s.selected_text();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(std::string("see the docs").starts_with(*chosen));
  EXPECT_GT(chosen->size(), 4u);
  EXPECT_TRUE(s.key(KeyEvent::chord('c')));
  EXPECT_EQ(copies, std::vector<std::string>{*chosen});
  // Without an opener a click does nothing.
  Surface bare;
  bare.set_root(fixed(text(linked(), style()), 300, 40, {HAlign::leading, VAlign::top}), {300, 40});
  bare.click(on_link);
  EXPECT_EQ(opened.size(), 1u);
}

TEST(Label, SymbolThenTextFourPointsApart) {
  const View l = label("hand.point.up.left", "Look", style(11));
  const Placed p = place(l, {0, 0, 200, 20});
  ASSERT_EQ(p.children.size(), 2u);
  EXPECT_EQ(p.children[0].node->kind, Node::Kind::symbol);
  EXPECT_DOUBLE_EQ(p.children[0].frame.width, 11);
  EXPECT_DOUBLE_EQ(p.children[1].frame.x - (p.children[0].frame.x + p.children[0].frame.width), 4);
}

// The same pixels in both images.
bool same_pixels(const Image& a, const Image& b) {
  if (a.pixel_width() != b.pixel_width() || a.pixel_height() != b.pixel_height()) return false;
  for (int y = 0; y < a.pixel_height(); ++y) {
    for (int x = 0; x < a.pixel_width(); ++x) {
      const Image::Rgba p = a.pixel(x, y), q = b.pixel(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
    }
  }
  return true;
}

TEST(Drawing, ADrawCallbackThatThrowsLeavesNothingOfTheSurfaceBehind) {
  bool throws = false;
  FieldSpec spec;
  spec.text = "hi";
  spec.focus_request = 1;  // focused at once: the surface draws its caret
  Surface s;
  s.set_root(vstack(0, HAlign::leading,
                    {fixed(text_field("f", std::move(spec), style()), 200, 20),
                     canvas({10, 10},
                            [&](Canvas&, Size) {
                              if (throws) throw std::runtime_error("draw failed");
                            })}),
             {200, 40});
  ASSERT_EQ(s.focused_field(), "f");
  auto draw_bare = [&] {
    auto image = std::make_unique<Image>(200, 40, 1);
    Canvas c(*image);
    render(c, s.presented());
    return image;
  };
  // A bare tree shows its field unfocused.
  const auto before = draw_bare();
  {
    Image focused(200, 40, 1);
    Canvas c(focused);
    s.render(c);
    EXPECT_FALSE(same_pixels(focused, *before));  // the caret
  }
  throws = true;
  {
    Image image(200, 40, 1);
    Canvas c(image);
    EXPECT_THROW(s.render(c), std::runtime_error);
  }
  throws = false;
  EXPECT_TRUE(same_pixels(*draw_bare(), *before));
}

}  // namespace
}  // namespace talvex::viewkit
