/*
 * Declares the lookup from a command name to its wrapper, and the wrappers that the table points
 * to. A caller gets a Command from find, checks its mode, and calls the handler directly or from
 * within a task. Wrappers return nothing, so a result or an error has to travel through the
 * Invocation. A new command needs a declaration here, a definition, and a row in the table.
 */
#pragma once
// The 83 native commands: name, whether it runs at once on the main thread or as a task, and its wrapper.
#include <span>
#include <string_view>

#include "shell/invoke.hpp"

namespace app_lib::commands {

// Sync handlers hold up the caller of invoke until they return, so they must be short; Async ones
// get a task that owns the moved call.
enum class Mode { Sync, Async };

struct Command {
  // A view that owns no text: the characters must outlive the table, as the string literals in the
  // rows do.
  std::string_view name;
  Mode mode;
  // A plain function pointer, so a capturing lambda does not fit. For an Async command the
  // reference points into the invocation owned by the task, so it must not be kept beyond that
  // task.
  void (*handler)(tl::shell::Invocation&);
};

// In the order of the command table; names are unique.
std::span<const Command> all();
// Exact, case-sensitive match; nothing for a name that is not a command.
const Command* find(std::string_view name);

// Gives each wrapper the exact signature that Command::handler expects; the table takes its
// address, so a declared wrapper without a definition fails at link time.
#define TL_COMMAND(name) void name(tl::shell::Invocation& inv)
// synchronous
TL_COMMAND(launch_files);
TL_COMMAND(cancel_login);
TL_COMMAND(set_app_icon);
TL_COMMAND(app_icon);
TL_COMMAND(auth_status);
TL_COMMAND(open_login_page);
TL_COMMAND(materials_dir);
TL_COMMAND(reveal_materials);
TL_COMMAND(library_dir);
TL_COMMAND(reveal_library);
TL_COMMAND(ghostscript_available);
TL_COMMAND(trace_progress);
TL_COMMAND(cancel_trace);
TL_COMMAND(trace_release);
TL_COMMAND(regions_progress);
TL_COMMAND(regions_cancel);
TL_COMMAND(physics_rigid_play);
TL_COMMAND(physics_jelly_play);
TL_COMMAND(physics_pack_play);
TL_COMMAND(physics_marble_play);
TL_COMMAND(physics_shatter_play);
TL_COMMAND(physics_burst_play);
TL_COMMAND(physics_particles_play);
TL_COMMAND(physics_rope_play);
TL_COMMAND(physics_rigid_stop);
TL_COMMAND(physics_jelly_stop);
TL_COMMAND(physics_pack_stop);
TL_COMMAND(physics_marble_stop);
TL_COMMAND(physics_shatter_stop);
TL_COMMAND(physics_burst_stop);
TL_COMMAND(physics_particles_stop);
TL_COMMAND(physics_rope_stop);
TL_COMMAND(physics_rigid_pointer);
TL_COMMAND(physics_jelly_pointer);
TL_COMMAND(physics_pack_pointer);
TL_COMMAND(physics_marble_pointer);
TL_COMMAND(physics_shatter_pointer);
TL_COMMAND(physics_burst_pointer);
TL_COMMAND(physics_particles_pointer);
TL_COMMAND(physics_rope_pointer);
TL_COMMAND(physics_live_obstacle);
TL_COMMAND(physics_melt_shown);
TL_COMMAND(physics_melt_obstacle);
TL_COMMAND(physics_stop);
// asynchronous
TL_COMMAND(pick_open_files);
TL_COMMAND(pick_save_file);
TL_COMMAND(read_granted_file);
TL_COMMAND(write_granted_file);
TL_COMMAND(list_system_fonts);
TL_COMMAND(read_font_face);
TL_COMMAND(list_library);
TL_COMMAND(read_library);
TL_COMMAND(write_library);
TL_COMMAND(remove_library);
TL_COMMAND(list_materials);
TL_COMMAND(read_material_file);
TL_COMMAND(write_material_file);
TL_COMMAND(convert_eps_to_pdf);
TL_COMMAND(convert_foreign_to_pdf);
TL_COMMAND(trace_prepare);
TL_COMMAND(trace_layer);
TL_COMMAND(trace_image);
// Not named in waits_long, so this one goes to the ordinary workers, unlike the other regions
// tasks below.
TL_COMMAND(regions_warm);
TL_COMMAND(regions_model);
TL_COMMAND(regions_begin);
TL_COMMAND(regions_settle);
TL_COMMAND(regions_payload);
TL_COMMAND(regions_release);
TL_COMMAND(physics_rigid_start);
TL_COMMAND(physics_jelly_start);
TL_COMMAND(physics_pack_start);
TL_COMMAND(physics_marble_start);
TL_COMMAND(physics_shatter_start);
TL_COMMAND(physics_burst_start);
TL_COMMAND(physics_particles_start);
TL_COMMAND(physics_rope_start);
// Counts as a long wait like the eight above: the prefix "physics_" and the suffix "_start" may
// share the one underscore.
TL_COMMAND(physics_start);
TL_COMMAND(physics_take);
TL_COMMAND(verify_session);
TL_COMMAND(logout);
TL_COMMAND(nickname_profile);
TL_COMMAND(check_update);
TL_COMMAND(install_update);
#undef TL_COMMAND

}  // namespace app_lib::commands
