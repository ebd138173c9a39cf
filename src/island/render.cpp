#include "island/render.h"

#include <algorithm>
#include <cmath>

#include "island/controller.h"
#include "island/presenter.h"
#include "island/view_model.h"
#include "island/views.h"
#include "viewkit/view.h"

namespace talvex::island {
namespace {

Status read_bool(const nlohmann::json& d, const char* key, bool& out) {
  if (!d.contains(key)) return {};
  if (!d[key].is_boolean()) return fail(std::string("\"") + key + "\" must be true or false");
  out = d[key].get<bool>();
  return {};
}

Status read_number(const nlohmann::json& d, const char* key, double& out) {
  if (!d.contains(key)) return {};
  if (!d[key].is_number() || !std::isfinite(d[key].get<double>())) return fail(std::string("\"") + key + "\" must be a number");
  out = d[key].get<double>();
  return {};
}

// A model as the controller would hold it for the description.
struct Scene {
  std::shared_ptr<RecordingEyes> eyes = std::make_shared<RecordingEyes>();
  IslandViewModel model{eyes};

  explicit Scene(const RenderSpec& spec) {
    eyes->set_enabled(spec.eyes);
    model.set_state(spec.state);
    IslandGeometry g;
    g.screenFrame = {0, 0, 1512, 982};
    g.topHeight = spec.top_height;
    g.notchWidth = spec.notch_width;
    model.set_geometry(g);
    model.set_expanded(spec.expanded);
    model.set_show_settings(spec.show_settings);
    model.set_open_reply(spec.open_reply);
    model.set_shape_size(fit_shape_size(model, content_size));
  }
  viewkit::View root(const RenderSpec& spec) const { return root_view(model, {spec.unix_seconds, [] {}, nullptr}); }
};

}  // namespace

Result<RenderSpec> parse_render_spec(const nlohmann::json& d) {
  if (!d.is_object()) return fail("the description must be a JSON object");
  RenderSpec spec;
  if (d.contains("state")) {
    if (!d["state"].is_object()) return fail("\"state\" must be an object");
    spec.state = island_model::IslandState::decode(d["state"].dump());
  }
  for (const Status& s : {read_bool(d, "expanded", spec.expanded), read_bool(d, "showSettings", spec.show_settings),
                          read_bool(d, "eyes", spec.eyes), read_number(d, "notchWidth", spec.notch_width),
                          read_number(d, "topHeight", spec.top_height), read_number(d, "time", spec.unix_seconds),
                          read_number(d, "scale", spec.scale)}) {
    if (!s.ok()) return fail(s.error());
  }
  if (!(spec.scale > 0)) return fail("\"scale\" must be above 0");
  if (d.contains("openReply")) {
    if (!d["openReply"].is_string()) return fail("\"openReply\" must be a job id");
    spec.open_reply = d["openReply"].get<std::string>();
  }
  return spec;
}

Size island_size(const RenderSpec& spec) { return Scene(spec).model.shapeSize(); }

std::unique_ptr<viewkit::Image> render_island(const RenderSpec& to, const RenderSpec* from, double at) {
  const Scene after(to);
  Size size = after.model.shapeSize();
  viewkit::Surface surface;
  if (from) {
    const Scene before(*from);
    size.width = std::max(size.width, before.model.shapeSize().width);
    size.height = std::max(size.height, before.model.shapeSize().height);
    surface.set_root(before.root(*from), {size.width, size.height}, {}, 0);
    // The controller's change: expansion and size on the island's spring,
    // the settings panel on its ease-out.
    const bool springs = from->expanded != to.expanded || before.model.shapeSize().width != after.model.shapeSize().width ||
                         before.model.shapeSize().height != after.model.shapeSize().height;
    const ModelChange change{springs ? ModelField::Expanded : ModelField::ShowSettings, true};
    surface.set_root(after.root(to), {size.width, size.height}, animation_for(change), 0);
    surface.tick(at);
  } else {
    surface.set_root(after.root(to), {size.width, size.height});
  }
  auto image = std::make_unique<viewkit::Image>(size.width, size.height, to.scale);
  viewkit::Canvas canvas(*image);
  surface.render(canvas);
  return image;
}

}  // namespace talvex::island
