#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewkit/view.h"

namespace talvex::viewkit {
namespace {

const Spring kIsland{0.34, 0.86};

View tagged(View v, std::string id) {
  v->id = std::move(id);
  return v;
}

View box(const std::string& id, double w, double h, Color fill = {1, 1, 1, 1}) {
  return tagged(fixed(shape(Shape::rect(), fill), w, h), id);
}

// A box `at` points from the left of a 200 × 50 row.
View row(double at, Color fill = {1, 1, 1, 1}) {
  return hstack(0, VAlign::top, {fixed(shape(Shape::rect(), Color{0, 0, 0, 0}), at, 20), box("b", 20, 20, fill)});
}

const Placed* shown(const Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return &p;
  for (const Placed& c : p.children) {
    if (const Placed* f = shown(c, id)) return f;
  }
  return nullptr;
}

double x_of(const Surface& s, const std::string& id = "b") {
  const Placed* p = shown(s.presented(), id);
  return p ? p->frame.x : -1;
}

constexpr Size kSize{200, 50};

TEST(Animation, SpringMovesFromWhatIsPresented) {
  Surface s;
  s.set_root(row(0), kSize, {}, 0);
  EXPECT_FALSE(s.animating());
  s.set_root(row(100), kSize, Animation::springy(kIsland), 1.0);
  EXPECT_DOUBLE_EQ(x_of(s), 0);
  EXPECT_TRUE(s.animating());
  s.tick(1.1);
  const double mid = x_of(s);
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 100);
  EXPECT_NEAR(mid, kIsland.value(0.1, 0, 100), 1e-9);
  // Hit-testing reads the target at once.
  EXPECT_DOUBLE_EQ(shown(s.placed(), "b")->frame.x, 100);
  // A new target mid-way starts where the box is, with its speed.
  s.set_root(row(50), kSize, Animation::springy(kIsland), 1.1);
  EXPECT_DOUBLE_EQ(x_of(s), mid);
  s.tick(1.12);
  EXPECT_GT(x_of(s), mid);  // still carried forward by its velocity
  s.tick(1.1 + 0.44);
  EXPECT_FALSE(s.animating());
  EXPECT_DOUBLE_EQ(x_of(s), 50);
}

TEST(Animation, EaseOutWaitsOutItsDelay) {
  Surface s;
  s.set_root(row(0), kSize, {}, 0);
  s.set_root(row(100), kSize, Animation::ease_out(0.18, 0.06), 0);
  s.tick(0.05);
  EXPECT_DOUBLE_EQ(x_of(s), 0);
  s.tick(0.06 + 0.09);
  EXPECT_NEAR(x_of(s), 100 * bezier_timing(0, 0, 0.58, 1, 0.5), 1e-6);
  s.tick(0.24);
  EXPECT_DOUBLE_EQ(x_of(s), 100);
  EXPECT_FALSE(s.animating());
}

TEST(Animation, ChangesWithoutAnimationJumpAndLeaveOthersMoving) {
  Surface s;
  s.set_root(row(0), kSize, {}, 0);
  s.set_root(row(100), kSize, Animation::springy(kIsland), 0);
  s.tick(0.1);
  const double mid = x_of(s);
  // The same target rebuilt without animation: the box keeps moving.
  s.set_root(row(100), kSize, {}, 0.1);
  EXPECT_DOUBLE_EQ(x_of(s), mid);
  EXPECT_TRUE(s.animating());
  // A new target without animation: there at once.
  s.set_root(row(30), kSize, {}, 0.15);
  EXPECT_DOUBLE_EQ(x_of(s), 30);
  EXPECT_FALSE(s.animating());
  // A value that is not finite is never animated toward.
  auto data = [](double v) {
    return shape(Shape::animatable({v}, [](const Rect&, const std::vector<double>&) { return Path{}; }), Color{});
  };
  s.set_root(data(1), kSize, {}, 0.2);
  s.set_root(data(std::nan("")), kSize, Animation::springy(kIsland), 0.2);
  EXPECT_FALSE(s.animating());
}

TEST(Animation, ColoursOpacityAndShapeDataInterpolate) {
  auto tree = [](Color fill, double alpha, double a, double b) {
    View pair = tagged(shape(Shape::animatable({a, b}, [](const Rect& r, const std::vector<double>&) {
                               Path p;
                               p.move_to({r.x, r.y}).line_to({r.x + r.width, r.y}).close();
                               return p;
                             }),
                             Color{0, 0, 0, 1}),
                       "pair");
    View faded = tagged(opacity(box("b", 20, 20, fill), alpha), "o");
    return zstack({}, {faded, pair});
  };
  Surface s;
  s.set_root(tree({0, 0, 0, 1}, 1, 8, 12), kSize, {}, 0);
  s.set_root(tree({1, 1, 1, 1}, 0, 8, 22), kSize, Animation::ease_out(1), 0);
  s.tick(0.5);
  const double k = bezier_timing(0, 0, 0.58, 1, 0.5);
  const Placed* b = shown(s.presented(), "b");
  ASSERT_TRUE(b);
  // The fill lives on the shape inside the box's frame.
  const Node& fill = *b->children.front().node;
  ASSERT_TRUE(fill.fill);
  EXPECT_NEAR(fill.fill->red, k, 1e-9);
  EXPECT_NEAR(shown(s.presented(), "o")->node->opacity, 1 - k, 1e-9);
  const std::vector<double>& data = shown(s.presented(), "pair")->node->shape.data;
  ASSERT_EQ(data.size(), 2u);
  EXPECT_DOUBLE_EQ(data[0], 8);
  EXPECT_NEAR(data[1], 12 + 10 * k, 1e-9);
  // The tree's own nodes are left as built.
  EXPECT_EQ(shown(s.placed(), "pair")->node->shape.data, (std::vector<double>{8, 22}));
}

TEST(Animation, NodesWithTheirOwnAnimationUseItAlways) {
  auto knob = [](double at) {
    View v = row(at);
    v->animation = Animation::ease_out(0.12);
    return v;
  };
  Surface s;
  s.set_root(knob(0), kSize, {}, 0);
  s.set_root(knob(100), kSize, {}, 0);
  s.tick(0.06);
  EXPECT_GT(x_of(s), 0);
  EXPECT_LT(x_of(s), 100);
  s.tick(0.12);
  EXPECT_DOUBLE_EQ(x_of(s), 100);
}

TEST(Animation, InsertedAndRemovedNodesPlayTheirTransition) {
  auto tree = [](bool with) {
    std::vector<View> items{box("keep", 20, 20)};
    if (with) {
      View extra = box("extra", 20, 20);
      extra->transition = {0.18, 0.06};
      items.push_back(extra);
    }
    return vstack(0, HAlign::leading, std::move(items));
  };
  Surface s;
  // The first tree appears as it is.
  s.set_root(tree(true), kSize, {}, 0);
  EXPECT_DOUBLE_EQ(shown(s.presented(), "extra")->alpha, 1);
  EXPECT_FALSE(s.animating());

  s.set_root(tree(false), kSize, {}, 1);
  ASSERT_TRUE(shown(s.presented(), "extra"));  // drawn until faded
  EXPECT_FALSE(shown(s.placed(), "extra"));
  s.tick(1.05);
  EXPECT_DOUBLE_EQ(shown(s.presented(), "extra")->alpha, 1);  // inside the delay
  s.tick(1.15);
  const double fading = shown(s.presented(), "extra")->alpha;
  EXPECT_GT(fading, 0);
  EXPECT_LT(fading, 1);
  // Back before it faded: it fades in from where it was, without a copy.
  s.set_root(tree(true), kSize, {}, 1.15);
  EXPECT_NEAR(shown(s.presented(), "extra")->alpha, fading, 1e-9);
  s.tick(1.4);
  EXPECT_DOUBLE_EQ(shown(s.presented(), "extra")->alpha, 1);
  EXPECT_FALSE(s.animating());
  s.set_root(tree(false), kSize, {}, 2);
  s.tick(2.24);
  EXPECT_FALSE(shown(s.presented(), "extra"));
  EXPECT_FALSE(s.animating());
}

TEST(Animation, WithoutATransitionNodesFadeOnlyWithAnAnimatedChange) {
  auto tree = [](bool with) {
    std::vector<View> items{box("keep", 20, 20)};
    if (with) items.push_back(box("plain", 20, 20));
    return vstack(0, HAlign::leading, std::move(items));
  };
  Surface s;
  s.set_root(tree(false), kSize, {}, 0);
  s.set_root(tree(true), kSize, {}, 0);
  EXPECT_DOUBLE_EQ(shown(s.presented(), "plain")->alpha, 1);
  s.set_root(tree(false), kSize, {}, 0);
  EXPECT_FALSE(shown(s.presented(), "plain"));
  s.set_root(tree(true), kSize, Animation::ease_out(0.2), 1);
  EXPECT_DOUBLE_EQ(shown(s.presented(), "plain")->alpha, 0);
  s.tick(1.1);
  EXPECT_GT(shown(s.presented(), "plain")->alpha, 0);
  s.set_root(tree(false), kSize, Animation::springy(kIsland), 1.2);
  s.tick(1.3);
  const double fading = shown(s.presented(), "plain")->alpha;
  EXPECT_GT(fading, 0);
  EXPECT_LT(fading, 1);
  s.tick(1.7);
  EXPECT_FALSE(shown(s.presented(), "plain"));
  EXPECT_FALSE(s.animating());
}

TEST(Animation, AnInsertedChildMovesWithItsParent) {
  auto tree = [](double at, bool with) {
    std::vector<View> items{box("a", 20, 20)};
    if (with) items.push_back(box("new", 20, 20));
    return hstack(0, VAlign::top, {fixed(shape(Shape::rect(), Color{0, 0, 0, 0}), at, 20),
                                   tagged(hstack(0, VAlign::top, std::move(items)), "group")});
  };
  Surface s;
  s.set_root(tree(0, false), kSize, {}, 0);
  s.set_root(tree(100, true), kSize, Animation::ease_out(1), 0);
  s.tick(0.5);
  const double group = x_of(s, "group");
  EXPECT_GT(group, 0);
  EXPECT_LT(group, 100);
  EXPECT_DOUBLE_EQ(x_of(s, "new"), group + 20);
}

TEST(Surface, HoverAndViewStateFollowIdentity) {
  auto tree = [](bool with_b) {
    std::vector<View> items{button(box("face-a", 20, 20), "a", [] {})};
    if (with_b) items.push_back(button(box("face-b", 20, 20), "b", [] {}));
    return hstack(0, VAlign::top, std::move(items));
  };
  Surface s;
  s.set_root(tree(true), kSize);
  EXPECT_TRUE(s.pointer_moved({5, 5}));
  EXPECT_EQ(s.hovered(), "a");
  EXPECT_FALSE(s.pointer_moved({6, 6}));
  EXPECT_TRUE(s.pointer_moved({25, 5}));
  EXPECT_EQ(s.hovered(), "b");
  s.state().get<int>("b") = 7;
  s.state().get<int>("a") = 3;
  s.state().get<int>("gone") = 1;
  // Rebuilt: "b" goes, and with it its hover and state.
  s.set_root(tree(false), kSize);
  EXPECT_FALSE(s.hovered());
  EXPECT_FALSE(s.state().has("b"));
  EXPECT_FALSE(s.state().has("gone"));
  EXPECT_EQ(s.state().get<int>("a"), 3);
  EXPECT_TRUE(s.pointer_moved({5, 5}));
  EXPECT_TRUE(s.pointer_left());
  EXPECT_FALSE(s.hovered());
}

TEST(Surface, DrawsWhatIsPresented) {
  Surface s;
  s.set_root(row(0, {1, 0, 0, 1}), kSize, {}, 0);
  s.set_root(row(100, {1, 0, 0, 1}), kSize, Animation::ease_out(1), 0);
  Image image(kSize.width, kSize.height, 1);
  {
    Canvas c(image);
    s.render(c);
  }
  EXPECT_EQ(image.pixel(10, 10).a, 255);
  EXPECT_EQ(image.pixel(110, 10).a, 0);
}

}  // namespace
}  // namespace talvex::viewkit
