/*
 * Maps a command's name to the wrapper that runs it and to the way it must be run. The dispatcher
 * passes the incoming name to find, then reads the mode of the row it gets back: a Sync handler is
 * called on the spot, an Async one inside a spawned task. The rows are constant and shared by all
 * callers, so lookups need no lock. The length bounds that find checks first must be kept in step
 * with the names in the rows.
 */
#include "src/commands/table.hpp"

#include <array>

namespace app_lib::commands {

namespace {
// The size is written out, so it changes with the rows. One row too many does not compile, but one
// too few does: the last element would then have an empty name, Mode::Sync and a null handler, and
// would show up in all(). The mode decides only between an immediate call and a task; which kind
// of task comes from waits_long in the dispatcher, which goes by name. An Async row that blocks
// for long therefore needs its name covered there as well.
const std::array<Command, 83> kCommands = {{
    {"launch_files", Mode::Sync, &launch_files},
    {"cancel_login", Mode::Sync, &cancel_login},
    {"set_app_icon", Mode::Sync, &set_app_icon},
    {"app_icon", Mode::Sync, &app_icon},
    {"auth_status", Mode::Sync, &auth_status},
    {"open_login_page", Mode::Sync, &open_login_page},
    {"materials_dir", Mode::Sync, &materials_dir},
    {"reveal_materials", Mode::Sync, &reveal_materials},
    {"library_dir", Mode::Sync, &library_dir},
    {"reveal_library", Mode::Sync, &reveal_library},
    {"ghostscript_available", Mode::Sync, &ghostscript_available},
    {"trace_progress", Mode::Sync, &trace_progress},
    {"cancel_trace", Mode::Sync, &cancel_trace},
    {"trace_release", Mode::Sync, &trace_release},
    {"regions_progress", Mode::Sync, &regions_progress},
    {"regions_cancel", Mode::Sync, &regions_cancel},
    {"physics_rigid_play", Mode::Sync, &physics_rigid_play},
    {"physics_jelly_play", Mode::Sync, &physics_jelly_play},
    {"physics_pack_play", Mode::Sync, &physics_pack_play},
    {"physics_marble_play", Mode::Sync, &physics_marble_play},
    {"physics_shatter_play", Mode::Sync, &physics_shatter_play},
    {"physics_burst_play", Mode::Sync, &physics_burst_play},
    {"physics_particles_play", Mode::Sync, &physics_particles_play},
    {"physics_rope_play", Mode::Sync, &physics_rope_play},
    {"physics_rigid_stop", Mode::Sync, &physics_rigid_stop},
    {"physics_jelly_stop", Mode::Sync, &physics_jelly_stop},
    {"physics_pack_stop", Mode::Sync, &physics_pack_stop},
    {"physics_marble_stop", Mode::Sync, &physics_marble_stop},
    {"physics_shatter_stop", Mode::Sync, &physics_shatter_stop},
    {"physics_burst_stop", Mode::Sync, &physics_burst_stop},
    {"physics_particles_stop", Mode::Sync, &physics_particles_stop},
    {"physics_rope_stop", Mode::Sync, &physics_rope_stop},
    {"physics_rigid_pointer", Mode::Sync, &physics_rigid_pointer},
    {"physics_jelly_pointer", Mode::Sync, &physics_jelly_pointer},
    {"physics_pack_pointer", Mode::Sync, &physics_pack_pointer},
    {"physics_marble_pointer", Mode::Sync, &physics_marble_pointer},
    {"physics_shatter_pointer", Mode::Sync, &physics_shatter_pointer},
    {"physics_burst_pointer", Mode::Sync, &physics_burst_pointer},
    {"physics_particles_pointer", Mode::Sync, &physics_particles_pointer},
    {"physics_rope_pointer", Mode::Sync, &physics_rope_pointer},
    {"physics_live_obstacle", Mode::Sync, &physics_live_obstacle},
    {"physics_melt_shown", Mode::Sync, &physics_melt_shown},
    {"physics_melt_obstacle", Mode::Sync, &physics_melt_obstacle},
    {"physics_stop", Mode::Sync, &physics_stop},
    {"pick_open_files", Mode::Async, &pick_open_files},
    {"pick_save_file", Mode::Async, &pick_save_file},
    {"read_granted_file", Mode::Async, &read_granted_file},
    {"write_granted_file", Mode::Async, &write_granted_file},
    {"list_system_fonts", Mode::Async, &list_system_fonts},
    {"read_font_face", Mode::Async, &read_font_face},
    {"list_library", Mode::Async, &list_library},
    {"read_library", Mode::Async, &read_library},
    {"write_library", Mode::Async, &write_library},
    {"remove_library", Mode::Async, &remove_library},
    {"list_materials", Mode::Async, &list_materials},
    {"read_material_file", Mode::Async, &read_material_file},
    {"write_material_file", Mode::Async, &write_material_file},
    {"convert_eps_to_pdf", Mode::Async, &convert_eps_to_pdf},
    {"convert_foreign_to_pdf", Mode::Async, &convert_foreign_to_pdf},
    {"trace_prepare", Mode::Async, &trace_prepare},
    {"trace_layer", Mode::Async, &trace_layer},
    {"trace_image", Mode::Async, &trace_image},
    {"regions_warm", Mode::Async, &regions_warm},
    {"regions_model", Mode::Async, &regions_model},
    {"regions_begin", Mode::Async, &regions_begin},
    {"regions_settle", Mode::Async, &regions_settle},
    {"regions_payload", Mode::Async, &regions_payload},
    {"regions_release", Mode::Async, &regions_release},
    {"physics_rigid_start", Mode::Async, &physics_rigid_start},
    {"physics_jelly_start", Mode::Async, &physics_jelly_start},
    {"physics_pack_start", Mode::Async, &physics_pack_start},
    {"physics_marble_start", Mode::Async, &physics_marble_start},
    {"physics_shatter_start", Mode::Async, &physics_shatter_start},
    {"physics_burst_start", Mode::Async, &physics_burst_start},
    {"physics_particles_start", Mode::Async, &physics_particles_start},
    {"physics_rope_start", Mode::Async, &physics_rope_start},
    {"physics_start", Mode::Async, &physics_start},
    {"physics_take", Mode::Async, &physics_take},
    {"verify_session", Mode::Async, &verify_session},
    {"logout", Mode::Async, &logout},
    {"nickname_profile", Mode::Async, &nickname_profile},
    {"check_update", Mode::Async, &check_update},
    {"install_update", Mode::Async, &install_update},
}};

// No command name is shorter or longer than these.
constexpr std::size_t kShortest = 6;
// The bounds come from "logout" with 6 characters and "physics_particles_pointer" with 25. Adding
// a name of 5 or 26 characters means moving a bound too; otherwise find turns it away before
// looking at the rows, and the command is refused although it is in the table.
constexpr std::size_t kLongest = 25;
}  // namespace

// The span looks straight into the static array, so it stays valid for the whole run and copies
// nothing.
std::span<const Command> all() { return kCommands; }

// The pointer leads into the static table: the caller does not own it and may keep it. Null is the
// ordinary answer for an unknown name, and invoke turns it into false without having touched the
// call.
const Command* find(std::string_view name) {
  // An empty or overlong name is settled here without a scan. "trace", with 5 characters, stops at
  // once, while "logout" is just long enough to go on.
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  // A plain scan in table order, where differing lengths rule out a row before any characters are
  // compared. The first match wins, so a second row with the same name could never be reached.
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  // A name of fitting length can still be unknown: "Logout" passes the length test but matches no
  // row because of its capital.
  return nullptr;
}

}  // namespace app_lib::commands
