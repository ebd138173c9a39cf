// A surface's input: the pointer (presses, drags, hover, links), the keys
// and the input method, through its fields' editing and a text selection.

#include <algorithm>

#include "viewkit/view.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

std::size_t text_index(const Placed& t, Point p) {
  return index_at(t.node->text, t.node->text_style, text_width(*t.node, t.frame), {p.x - t.frame.x, p.y - t.frame.y});
}

double field_top(const Placed& f) { return f.frame.y + std::max(0.0, (f.frame.height - field_line_height(*f.node)) / 2); }

void run(std::vector<std::function<void()>>& notes) {
  for (auto& note : notes) note();
}

}  // namespace

void Surface::sync_fields(std::vector<std::function<void()>>& notes) {
  std::map<std::string, std::shared_ptr<const FieldSpec>> present;
  walk(root_, [&](const Node& n) {
    if (n.kind == K::field && n.field && !n.id.empty()) present.emplace(n.id, n.field);
  });
  if (focused_ && !present.count(*focused_)) {
    // A field that leaves the tree loses its focus.
    focus(std::nullopt, notes);
    drag_ = Drag::none;
  }
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (!present.count(it->first)) it = fields_.erase(it);
    else ++it;
  }
  std::optional<std::string> to_focus;
  for (const auto& [id, spec] : present) {
    auto [it, made] = fields_.try_emplace(id);
    if (made || it->second.editing.text() != spec->text) it->second.editing.set_text(spec->text);
    // A field never seen counts from no request, so one made in the same
    // turn as the field's first tree still focuses it.
    const auto seen = requests_.find(id);
    if ((seen == requests_.end() ? 0 : seen->second) != spec->focus_request) to_focus = id;
    requests_[id] = spec->focus_request;
  }
  specs_ = std::move(present);
  for (const auto& entry : fields_) keep_caret_visible(entry.first);
  if (to_focus) focus(to_focus, notes);
}

void Surface::focus(const std::optional<std::string>& id, std::vector<std::function<void()>>& notes) {
  if (focused_ == id) return;
  auto note = [&](bool focused) {
    if (auto it = specs_.find(*focused_); it != specs_.end() && it->second->on_focus) {
      notes.push_back([f = it->second->on_focus, focused] { f(focused); });
    }
  };
  if (focused_) note(false);
  focused_ = id;
  if (focused_) note(true);
}

const Placed* Surface::field_placed(const std::string& id) const {
  if (!placed_.node) return nullptr;
  return find_placed(placed_, [&](const Node& n) { return n.kind == K::field && n.id == id; });
}

const Placed* Surface::selection_placed() const {
  if (!selection_ || !placed_.node) return nullptr;
  const Placed* t = at_path(placed_, selection_->path);
  return t && t->node && t->node->kind == K::text ? t : nullptr;
}

void Surface::keep_caret_visible(const std::string& id) {
  auto it = fields_.find(id);
  const Placed* f = field_placed(id);
  if (it == fields_.end() || !f) return;
  FieldState& st = it->second;
  const StyledText shown = StyledText::plain(st.editing.shown());
  const double width = f->frame.width;
  const double caret = caret_box(shown, f->node->text_style, std::nullopt, st.editing.shown_caret()).x;
  const double full = measure_text(shown, f->node->text_style, std::nullopt).width;
  if (caret - st.scroll_x > width - 1) st.scroll_x = caret - width + 1;
  if (caret < st.scroll_x) st.scroll_x = caret;
  st.scroll_x = std::clamp(st.scroll_x, 0.0, std::max(0.0, full - width + 1));
}

void Surface::notify_changed() const {
  if (services_.changed) services_.changed();
}

void Surface::edited(const std::string& id, const EditOutcome& outcome) {
  auto it = fields_.find(id);
  auto spec_it = specs_.find(id);
  if (it == fields_.end() || spec_it == specs_.end()) return;
  const std::shared_ptr<const FieldSpec> spec = spec_it->second;
  keep_caret_visible(id);
  const std::string text = it->second.editing.text();
  if (outcome.copy && services_.copy) services_.copy(*outcome.copy);
  if (outcome.paste && services_.paste) {
    if (!self_.ptr) self_.ptr = std::make_shared<Surface*>(this);
    services_.paste([weak = std::weak_ptr<Surface*>(self_.ptr), id](std::string pasted) {
      const auto held = weak.lock();
      if (!held || !*held) return;
      Surface& self = **held;
      // Only into the field that asked, while it still has the focus.
      if (self.focused_ != id) return;
      auto f = self.fields_.find(id);
      if (f == self.fields_.end()) return;
      f->second.editing.insert(pasted);
      EditOutcome done;
      done.changed = true;
      self.edited(id, done);
    });
  }
  notify_changed();
  // The owner's callbacks may rebuild the tree: nothing of it is held now.
  if (outcome.changed && spec->on_change) spec->on_change(text);
  if (outcome.submit && spec->on_submit) spec->on_submit();
  if (outcome.exit && spec->on_exit) spec->on_exit();
}

const Node* Surface::button_at(Point p) const {
  if (!placed_.node) return nullptr;
  const Placed* found = hit(placed_, p, [](const Node& n) { return n.kind == K::button && !n.disabled; });
  return found ? found->node.get() : nullptr;
}

std::optional<std::string> Surface::tooltip_at(Point p) const {
  if (!placed_.node) return std::nullopt;
  const Placed* found = hit(placed_, p, [](const Node& n) { return n.tooltip.has_value(); });
  if (!found) return std::nullopt;
  return found->node->tooltip;
}

std::vector<MenuItem> Surface::menu_at(Point p) const {
  if (!placed_.node) return {};
  const Placed* found = hit(placed_, p, [](const Node& n) { return !n.menu.empty(); });
  return found ? found->node->menu : std::vector<MenuItem>{};
}

void Surface::pointer_down(Point p) {
  drag_ = Drag::none;
  dragged_ = false;
  link_down_ = link_under(placed_, p);
  const Node* b = button_at(p);
  pressed_ = b ? std::optional<std::string>(b->id) : std::nullopt;
  // A button keeps the focus where it is.
  if (b || !placed_.node) return;
  std::vector<std::function<void()>> notes;
  std::vector<std::size_t> path;
  if (const Placed* f = hit_path(placed_, p, [](const Node& n) { return n.kind == K::field; }, &path)) {
    const std::string id = f->node->id;
    focus(id, notes);
    if (auto it = fields_.find(id); it != fields_.end()) {
      FieldState& st = it->second;
      st.editing.set_preedit({}, 0);
      st.editing.set_caret(index_at(StyledText::plain(st.editing.text()), f->node->text_style, std::nullopt,
                                    {p.x - f->frame.x + st.scroll_x, p.y - field_top(*f)}),
                           false);
      keep_caret_visible(id);
      drag_ = Drag::field;
    }
    selection_.reset();
    if (services_.make_key) services_.make_key();
  } else {
    focus(std::nullopt, notes);
    path.clear();
    if (const Placed* t = hit_path(placed_, p, [](const Node& n) { return n.kind == K::text && n.selectable; }, &path)) {
      const std::size_t at = text_index(*t, p);
      selection_ = Selection{path, t->node->text.string(), at, at};
      drag_ = Drag::text;
    } else {
      selection_.reset();
    }
  }
  notify_changed();
  run(notes);
}

bool Surface::drag_to(Point p) {
  if (drag_ == Drag::field && focused_) {
    auto it = fields_.find(*focused_);
    const Placed* f = field_placed(*focused_);
    if (it == fields_.end() || !f) return false;
    FieldState& st = it->second;
    st.editing.set_caret(index_at(StyledText::plain(st.editing.text()), f->node->text_style, std::nullopt,
                                  {p.x - f->frame.x + st.scroll_x, p.y - field_top(*f)}),
                         true);
    keep_caret_visible(*focused_);
    dragged_ = dragged_ || st.editing.has_selection();
    notify_changed();
    return true;
  }
  if (drag_ == Drag::text && selection_) {
    const Placed* t = selection_placed();
    if (!t) return false;
    // Within the one text the drag began in, wherever the pointer goes.
    selection_->caret = text_index(*t, p);
    dragged_ = dragged_ || selection_->caret != selection_->anchor;
    notify_changed();
    return true;
  }
  return false;
}

void Surface::pointer_up(Point p) {
  if (pointer_) drag_to(p);
  drag_ = Drag::none;
  const std::optional<std::string> was = pressed_;
  const std::optional<std::string> link = link_down_;
  link_down_.reset();
  pressed_.reset();
  if (!was) {
    // A click on a link opens it; a drag over it selects instead.
    if (link && !dragged_ && link_under(placed_, p) == link && services_.open_link) services_.open_link(*link);
    return;
  }
  const Node* b = button_at(p);
  if (!b || b->id != *was || !b->action) return;
  // The action may rebuild the tree that holds it.
  const std::function<void()> action = b->action;
  action();
}

void Surface::click(Point p) {
  pointer_down(p);
  pointer_up(p);
}

Cursor Surface::cursor_at(Point p) const {
  if (!placed_.node) return Cursor::arrow;
  if (link_under(placed_, p)) return Cursor::hand;
  if (button_at(p)) return Cursor::arrow;
  if (hit(placed_, p, [](const Node& n) { return n.kind == K::field || (n.kind == K::text && n.selectable); })) {
    return Cursor::text;
  }
  return Cursor::arrow;
}

const Node* Surface::scroll_target(Point p, bool x, bool y) const {
  if (!placed_.node) return nullptr;
  const Placed* found = hit(placed_, p, [&](const Node& n) {
    return n.kind == K::scroll && !n.id.empty() && ((x && n.scrolls_x) || (y && n.scrolls_y));
  });
  return found ? found->node.get() : nullptr;
}

Point Surface::scroll_offset(const std::string& id) const {
  const auto it = offsets_.find(id);
  return it == offsets_.end() ? Point{} : it->second;
}

bool Surface::key(const KeyEvent& event) {
  if (focused_) {
    auto it = fields_.find(*focused_);
    if (it == fields_.end()) return false;
    const EditOutcome outcome = it->second.editing.key(event);
    const std::string id = *focused_;
    edited(id, outcome);
    return outcome.handled;
  }
  if (event.key == Key::character && event.mods.ctrl && (event.text == "c" || event.text == "C")) {
    const std::optional<std::string> chosen = selected_text();
    if (!chosen) return false;
    if (services_.copy) services_.copy(*chosen);
    return true;
  }
  return false;
}

void Surface::commit_text(const std::string& text) {
  if (!focused_) return;
  auto it = fields_.find(*focused_);
  if (it == fields_.end()) return;
  const std::string before = it->second.editing.text();
  it->second.editing.commit(text);
  EditOutcome outcome;
  outcome.changed = it->second.editing.text() != before;
  const std::string id = *focused_;
  edited(id, outcome);
}

void Surface::set_preedit(const std::string& text, std::size_t cursor) {
  if (!focused_) return;
  auto it = fields_.find(*focused_);
  if (it == fields_.end()) return;
  it->second.editing.set_preedit(text, cursor);
  keep_caret_visible(*focused_);
  notify_changed();
}

std::optional<Rect> Surface::caret_rect() const {
  if (!focused_) return std::nullopt;
  const auto it = fields_.find(*focused_);
  const Placed* f = field_placed(*focused_);
  if (it == fields_.end() || !f) return std::nullopt;
  const FieldState& st = it->second;
  const TextBox c = caret_box(StyledText::plain(st.editing.shown()), f->node->text_style, std::nullopt,
                              st.editing.shown_caret());
  return Rect{f->frame.x - st.scroll_x + c.x, field_top(*f) + c.y, 1, c.height};
}

const TextEditing* Surface::field_editing(const std::string& id) const {
  const auto it = fields_.find(id);
  return it == fields_.end() ? nullptr : &it->second.editing;
}

bool Surface::placeholder_shown(const std::string& id) const {
  const auto it = fields_.find(id);
  const auto spec = specs_.find(id);
  if (it == fields_.end() || spec == specs_.end()) return false;
  return !spec->second->placeholder.empty() && it->second.editing.text().empty() && it->second.editing.preedit().empty();
}

std::optional<std::string> Surface::selected_text() const {
  if (!selection_ || selection_->anchor == selection_->caret) return std::nullopt;
  const std::size_t from = std::min(selection_->anchor, selection_->caret);
  const std::size_t to = std::min(std::max(selection_->anchor, selection_->caret), selection_->text.size());
  if (from >= to) return std::nullopt;
  return selection_->text.substr(from, to - from);
}

bool Surface::pointer_moved(Point p) {
  pointer_ = p;
  drag_to(p);
  const Node* b = button_at(p);
  std::optional<std::string> now = b ? std::optional<std::string>(b->id) : std::nullopt;
  if (now == hovered_) return false;
  hovered_ = std::move(now);
  return true;
}

bool Surface::pointer_left() {
  pointer_.reset();
  if (!hovered_) return false;
  hovered_.reset();
  return true;
}

}  // namespace talvex::viewkit
