#include "island/view_model.h"

namespace talvex::island {

IslandViewModel::IslandViewModel(std::shared_ptr<IslandEyes> eyes) : eyes_(std::move(eyes)) {
  if (!eyes_) eyes_ = std::make_shared<RecordingEyes>();
}

void IslandViewModel::publish(ModelField field, bool animated) {
  for (const auto& o : observers_) o(ModelChange{field, animated});
}

void IslandViewModel::observe(std::function<void(const ModelChange&)> observer) {
  observers_.push_back(std::move(observer));
}

void IslandViewModel::set_state(island_model::IslandState state, bool animated) {
  state_ = std::move(state);
  publish(ModelField::State, animated);
}

void IslandViewModel::set_expanded(bool expanded, bool animated) {
  expanded_ = expanded;
  publish(ModelField::Expanded, animated);
}

void IslandViewModel::set_draft(std::string draft, bool animated) {
  draft_ = std::move(draft);
  publish(ModelField::Draft, animated);
}

void IslandViewModel::set_shape_size(Size size, bool animated) {
  shape_size_ = size;
  publish(ModelField::ShapeSize, animated);
}

void IslandViewModel::set_geometry(IslandGeometry geometry, bool animated) {
  geometry_ = geometry;
  publish(ModelField::Geometry, animated);
}

void IslandViewModel::request_focus() {
  ++focus_request_;
  publish(ModelField::FocusRequest, false);
}

void IslandViewModel::set_composer_focused(bool focused, bool animated) {
  composer_focused_ = focused;
  publish(ModelField::ComposerFocused, animated);
}

void IslandViewModel::set_show_settings(bool show, bool animated) {
  show_settings_ = show;
  publish(ModelField::ShowSettings, animated);
}

void IslandViewModel::set_open_reply(std::optional<std::string> id, bool animated) {
  open_reply_ = std::move(id);
  publish(ModelField::OpenReply, animated);
}

void IslandViewModel::set_reply_max_height(double height, bool animated) {
  reply_max_height_ = height;
  publish(ModelField::ReplyMaxHeight, animated);
}

}  // namespace talvex::island
