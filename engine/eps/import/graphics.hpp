#pragma once
// The graphics operators of the import: graphics state, matrices, colour and colour spaces, path
// construction and queries, painting and clipping, and the emission of what they paint.
#include <string_view>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import {

// Records a warning unless the same text is already recorded.
void warn_once(PsImportState& im, std::string_view text);

// A clip level for the path, or none when the path covers the whole page and so clips nothing.
std::optional<ClipRef> make_clip_entry(PsImportState& im, std::vector<CurveElement> path, bool even_odd);
// Adds a clip to a graphics state's list; past 128 entries the clip is left out with a warning.
void push_clip(PsImportState& im, std::vector<ClipRef>& clips, ClipRef entry);

// A filled path (output space); true when kept.
bool emit_filled_path(PsImportState& im, std::vector<CurveElement> path, bool even_odd, tindrel_color::Paint paint,
                      bool overprint, const std::vector<ClipRef>& clips);
// A stroked path; merged into the fill drawn just before it when that fill has the same path and clips.
void emit_stroked_path(PsImportState& im, std::vector<CurveElement> path, tindrel_doc::StrokeLayer stroke,
                       const std::vector<ClipRef>& clips);

namespace graphics {

// The interpreter's own operators together with the graphics operators.
OperatorTable graphics_operators();

// The graphics state a run starts with: identity matrix, black in DeviceGray, width 1.
PsGraphicsState default_graphics_state();

// The document paint for colour components in a colour space (none: DeviceGray).
Result<tindrel_color::Paint> paint_from_components(PsInterp& in, const PsColorSpace* space,
                                                   const std::vector<double>& components);
// The colour space an operand names or describes.
Result<std::shared_ptr<const PsColorSpace>> parse_colour_space(PsInterp& in, const PsObject& operand,
                                                              std::uint32_t depth = 0);

// A pattern as the colour: pops the pattern dictionary (and an uncoloured pattern's components in
// the underlying space).
Status set_pattern_colour(PsInterp& in, const PsColorSpace* underlying);
Status make_pattern(PsInterp& in);

// The stroke layer the graphics state gives a path painted under the current matrix.
tindrel_doc::StrokeLayer stroke_style(const PsInterp& in);

// One closed rectangle in output space, through the effective matrix; the current path is untouched.
std::vector<CurveElement> rectangle_path(const PsInterp& in, double x, double y, double width, double height);
// The rectangles of rectfill, rectstroke and rectclip (four numbers, or an array of them) as one
// output-space path; rectstroke's `user_matrix` transforms them in user space first.
Result<std::vector<CurveElement>> pop_rectangles(PsInterp& in, std::optional<Matrix6> user_matrix = std::nullopt);

// Paint a path taken out of the graphics state; nothing is drawn for an empty path, the null
// device, or (stroke) no paint.
Status fill_path(PsInterp& in, std::vector<CurveElement> path, bool even_odd);
Status stroke_path(PsInterp& in, std::vector<CurveElement> path);

// One element of the current path in user space, as pathforall and upath report it: a quadratic
// becomes the curveto of the same curve.
struct UserPathElement {
  std::uint16_t op = 0;  // moveto, lineto, curveto or closepath
  std::vector<Point> points;
};
Result<std::vector<UserPathElement>> path_in_user_space(const PsInterp& in);

}  // namespace graphics
}  // namespace tindrel_eps::import
