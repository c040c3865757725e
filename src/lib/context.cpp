/*
 * Puts together the configuration that run() passes to the shell. Window settings, plug-in
 * settings, package data and the drawn icon are filled in first, then the command grants and the
 * assets. The label "main" ties the window to its permissions: each grant names that label and the
 * local context, so renaming the window means changing both.
 */
#include "src/lib/context.hpp"

#include "common/panic.hpp"
#include "src/paths.hpp"
#include "src/settings/deployment.hpp"

namespace app_lib {

// Has to parse as a semantic version, or generated_context stops the program.
const char* const kVersion = TL_VERSION;

namespace {

using tl::json::Value;

tl::shell::WindowConfig main_window() {
  tl::shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = kProductName;
  w.size = {1440, 900};
  w.min_size = tl::shell::Size{1024, 680};
  w.center = true;
  w.maximized = true;
  // Without system decorations the front end needs the window commands that granted_shell_commands
  // adds for closing, minimizing and dragging.
  w.decorations = false;
  w.additional_browser_args = "--enable-features=CanvasDrawElement";
  return w;
}

// The 32 x 32 window icon: a dark disc with a light cross.
tl::shell::Image window_icon() {
  tl::shell::Image img;
  img.width = img.height = 32;
  // resize fills with zeros, so pixels the loop skips stay fully transparent.
  img.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The middle of pixels 0 to 31 is 15.5, which keeps the drawing symmetric.
      double dx = x - 15.5, dy = y - 15.5;
      double r2 = dx * dx + dy * dy;
      std::uint8_t* p = &img.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
      // Compares squared distances, so no root is needed. The corner (0, 0) has 480.5, above 225,
      // and stays transparent.
      if (r2 >= 15.0 * 15.0) continue;
      // The strict bounds let offsets of 0.5 and 1.5 through on either side, which makes each arm
      // four pixels wide, 14 to 17.
      bool cross = (dx > -2.5 && dx < 2.5) || (dy > -2.5 && dy < 2.5);
      // The arms end at radius 10, leaving a dark ring out to 15.
      std::uint8_t c = cross && r2 < 10.0 * 10.0 ? 255 : 17;
      p[0] = p[1] = p[2] = c;
      p[3] = 255;
    }
  }
  return img;
}

Value plugin_settings() {
  Value plugins = Value::object();
  // The application's identifier doubles as the URL scheme for deep links.
  plugins.set("deep-link", Value::object({{"desktop", Value::object({{"schemes", Value::array({kIdentifier})}})}}));
  plugins.set("updater", Value::object({
                             {"allowDowngrades", false},
                             {"endpoints", Value::array({settings::deployment().update_endpoint})},
                             {"pubkey", settings::deployment().updater_pubkey},
                             {"requireSignedVersion", true},
                             {"windows", Value::object({{"installMode", "passive"}})},
                         }));
  return plugins;
}

}  // namespace

std::vector<std::string> granted_shell_commands() {
  std::vector<std::string> out;
  for (const auto& m : tl::shell::acl::shell_modules()) {
    // Modules marked as plug-ins are passed over, so their defaults gain no grant from this list.
    if (m.plugin) continue;
    for (auto c : m.defaults) out.push_back(tl::shell::acl::command_id(m.module, c));
  }
  // The controls of a window without system decorations.
  for (auto c : {"minimize", "toggle_maximize", "close", "destroy", "start_dragging"})
    out.push_back(tl::shell::acl::command_id("window", c));
  return out;
}

tl::shell::Context generated_context(tl::shell::AssetTable assets) {
  tl::shell::Context ctx;
  auto& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.dev_url = "http://localhost:5174/";
  c.frontend_dist = "../desktop-dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.plugins = plugin_settings();

  auto version = tl::shell::parse_semver(kVersion);
  if (!version) tl::panic("invalid package version");
  ctx.package = {kProductName, *version, "you", "Print-design vector editor, native side", "app"};
  ctx.window_icon = window_icon();

  tl::shell::acl::CommandTable allowed;
  for (auto& id : granted_shell_commands()) {
    tl::shell::acl::Grant g;
    g.context = tl::shell::acl::ExecutionContext::Local;
    g.window_patterns = {"main"};
    // Appends to the command's list, so an id that came up twice would carry two equal grants
    // rather than fail.
    allowed[id].push_back(std::move(g));
  }
  ctx.authority = std::make_shared<tl::shell::acl::Authority>(tl::shell::acl::build_catalogue(), std::move(allowed),
                                                              tl::shell::acl::CommandTable{}, false);
  // The context owns its own copy of the table, as the parameter ends with this call.
  ctx.assets = std::make_unique<tl::shell::AssetTable>(assets);
  return ctx;
}

}  // namespace app_lib
