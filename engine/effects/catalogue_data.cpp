// The written-out definitions of the catalogue (positions 1 to 54) and their defaults.
#include "engine/effects/catalogue_data.hpp"

namespace tindrel_effects::detail {

namespace {

// Free Distort's default: every corner of the bounding box stays where it is.
tl::json::Value corners_identity() {
  using V = tl::json::Value;
  // The order is top left, top right, bottom right, bottom left, going round the box with y
  // pointing down; swapping two entries would give a default that distorts.
  return V::array({V::array({V(0.0), V(0.0)}), V::array({V(1.0), V(0.0)}), V::array({V(1.0), V(1.0)}),
                   V::array({V(0.0), V(1.0)})});
}

// Each row gives id, title, menu category, parameter text, lengths in points, lengths that depend
// on "relative", and the raster flag. A row's position, counted from 0, is its link to
// written_defaults(), so inserting, removing or moving a row means renumbering the cases there.
// The defaults quoted in the parameter text are repeated by hand in those cases and have to be
// changed together with them. Rows 15 to 47 are the raster effects and rows 48 to 53 the colour
// adjustments.
const StaticDefinition kWrittenTable[] = {
    {"threeD.revolve", "Revolve…", "3D and Materials", "{angle: degrees (0..360, 360), offset: pt (0..100000, 0), edge: left|right, rotationX: degrees (0), rotationY: degrees (0), rotationZ: degrees (0), perspective: % (0..100, 0), segments: integer (8..128, 64), shade: bool (true), lightAzimuth: degrees (-45), lightElevation: degrees (45), lightIntensity: % (80), ambient: % (25), expandVisibleOnly: bool (true, trim covered opaque solid surfaces only on Expand Appearance)}. Open paths create uncapped surfaces; intersecting profiles use approximate painter visibility.",
     {"offset"}, {}, false},
    {"convertToShape.rectangle", "Rectangle…", "Convert to Shape", "{relative: bool (true), extraW: pt (18), extraH: pt (18), width: pt (absolute, 100), height: pt (absolute, 100)}",
     {"extraW", "extraH", "width", "height"}, {}, false},
    {"convertToShape.roundedRectangle", "Rounded Rectangle…", "Convert to Shape", "{relative: bool (true), extraW: pt (18), extraH: pt (18), width, height (absolute), radius: pt (9)}",
     {"extraW", "extraH", "width", "height", "radius"}, {}, false},
    {"convertToShape.ellipse", "Ellipse…", "Convert to Shape", "{relative: bool (true), extraW: pt (18), extraH: pt (18), width, height (absolute)}",
     {"extraW", "extraH", "width", "height"}, {}, false},
    {"distort.freeDistort", "Free Distort…", "Distort & Transform", "{corners: [[x,y]×4] new positions of the bounding-box corners TL, TR, BR, BL in unit box coordinates (identity [[0,0],[1,0],[1,1],[0,1]])}",
     {}, {}, false},
    {"distort.puckerBloat", "Pucker & Bloat…", "Distort & Transform", "{amount: % (-200 pucker … 200 bloat, default 0)}",
     {}, {}, false},
    {"distort.roughen", "Roughen…", "Distort & Transform", "{size: 0..100 (5), relative: bool (true: % of size; false: pt), detail: per inch 0..100 (10), points: \"smooth\"|\"corner\", seed: int (0)}",
     {}, {"size"}, false},
    {"distort.transform", "Transform…", "Distort & Transform", "{scaleH: % (100), scaleV: % (100), moveH: pt (0; right = +), moveV: pt (0; down = +), rotate: deg (0; counter-clockwise), copies: 0..1000 (0; each copy transforms the last again), reflectX: bool (false; flips left to right), reflectY: bool (false; flips top to bottom), reference: 0..8 (4; the point of the bounds' 9-point grid it scales, rotates and reflects about: 0 top left, 4 centre, 8 bottom right), random: bool (false; each scale goes a random share of the way from 100 % to its value, each move and the angle a random share of theirs, differently for each object and the same on every redraw)}",
     {"moveH", "moveV"}, {}, false},
    {"distort.tweak", "Tweak…", "Distort & Transform", "{h: amount (10), v: amount (10), relative: bool (true: % of size), anchors: bool (true), in: bool (true), out: bool (true), seed: int (0)}",
     {}, {"h", "v"}, false},
    {"distort.twist", "Twist…", "Distort & Transform", "{angle: deg (-3600..3600, 10)}",
     {}, {}, false},
    {"distort.zigZag", "Zig Zag…", "Distort & Transform", "{size: (10), relative: bool (false: pt; true: % of size), ridges: per segment 0..100 (4), points: \"smooth\"|\"corner\"}",
     {}, {"size"}, false},
    {"path.offsetPath", "Offset Path…", "Path", "{offset: pt (10; negative insets), joins: \"miter\"|\"round\"|\"bevel\", miterLimit: (4)}",
     {"offset"}, {}, false},
    {"path.outlineStroke", "Outline Stroke", "Path", "{width?: pt (defaults to the stroke's weight)} the outline of the stroke the effect is on (on a fill or the object: the top stroke), with its caps, joins, dashes, alignment, width profile and arrowheads",
     {"width"}, {}, false},
    {"stylize.roundCorners", "Round Corners…", "Stylize", "{radius: pt (10)}",
     {"radius"}, {}, false},
    {"stylize.scribble", "Scribble…", "Stylize", "{angle: deg (30), overlap: pt (0), strokeWidth: pt (3), curviness: % (5), spacing: pt (5), variation: pt (0.5), seed: int (0)} (simplified: a single hatching scribble outlined to a filled shape)",
     {"overlap", "strokeWidth", "spacing", "variation"}, {}, false},
    {"stylize.dropShadow", "Drop Shadow…", "Stylize", "{mode: blend mode (\"multiply\"), opacity: % (75), x: pt (7), y: pt (7), blur: pt (5), color: \"#rrggbb\" (\"#000000\")}",
     {"x", "y", "blur"}, {}, true},
    {"stylize.innerGlow", "Inner Glow…", "Stylize", "{mode: blend mode (\"screen\"), opacity: % (75), blur: pt (5), color: \"#rrggbb\" (\"#ffffff\"), source: \"center\"|\"edge\" (\"edge\")}",
     {"blur"}, {}, true},
    {"stylize.outerGlow", "Outer Glow…", "Stylize", "{mode: blend mode (\"screen\"), opacity: % (75), blur: pt (5), color: \"#rrggbb\" (\"#ffff00\")}",
     {"blur"}, {}, true},
    {"stylize.feather", "Feather…", "Stylize", "{radius: pt (5)}",
     {"radius"}, {}, true},
    {"blur.gaussian", "Gaussian Blur…", "Blur", "{radius: pt (5)}",
     {"radius"}, {}, true},
    {"artistic.filmGrain", "Film Grain…", "Artistic", "{grain: 0..20 (4; monochrome noise in shadows and midtones), highlightArea: 0..20 (0; widens the bright highlight area), intensity: 0..10 (10; highlight strength and quieter highlight grain)}. Smooth document-space grain follows translations; minification uses approximate footprint filtering. Coverage and pure white are preserved; black takes light speckles, and saturated colour channels may clip. Grain 0 with either highlightArea 0 or intensity 0 leaves the art unchanged. Original visual approximation; chosen Tindrel defaults.",
     {}, {}, true},
    {"blur.radial", "Radial Blur…", "Blur", "{amount: 1..100 (10; spin: an arc of `amount`°, zoom: the content scaled by up to about ±amount/2 %), method: \"spin\"|\"zoom\" (\"spin\"), quality: \"draft\"|\"good\"|\"best\" (\"good\"; 16, 64 or 256 samples)} blurs around the object's centre",
     {}, {}, true},
    {"blur.smart", "Smart Blur…", "Blur", "{radius: pt 0.1..100 (3), threshold: levels 0.1..100 (25; only colours closer than this blur together, so edges stay sharp), quality: \"low\"|\"medium\"|\"high\" (\"medium\"; 5, 7 or 9 samples across)} (Normal mode)",
     {"radius"}, {}, true},
    {"brushStrokes.accentedEdges", "Accented Edges…", "Brush Strokes", "{edgeWidth: pt 1..14 (2), edgeBrightness: 0..50 (38; high: white chalk, low: black ink), smoothness: 1..15 (5; softens the object first and leaves its faint edges out)} accentuates the object's edges",
     {"edgeWidth"}, {}, true},
    {"brushStrokes.angledStrokes", "Angled Strokes…", "Brush Strokes", "{directionBalance: 0..100 (50; 0: every stroke a left diagonal, 100: every stroke a right diagonal, between: light areas right, dark areas left), strokeLength: pt 3..50 (15), sharpness: 0..10 (3)} repaints the object with diagonal strokes, the light areas' going the opposite way to the dark areas'",
     {"strokeLength"}, {}, true},
    {"brushStrokes.crosshatch", "Crosshatch…", "Brush Strokes", "{strokeLength: pt 3..50 (9), sharpness: 0..20 (6), strength: 1..3 (1; passes of hatching)} keeps the object's detail under pencil hatching along both diagonals and roughens its edges",
     {"strokeLength"}, {}, true},
    {"brushStrokes.darkStrokes", "Dark Strokes…", "Brush Strokes", "{balance: 0..10 (5; the higher, the more of the object counts as dark), blackIntensity: 0..10 (6), whiteIntensity: 0..10 (2)} paints the dark areas closer to black with short strokes and the light areas with long white strokes",
     {}, {}, true},
    {"brushStrokes.inkOutlines", "Ink Outlines…", "Brush Strokes", "{strokeLength: pt 1..50 (4), darkIntensity: 0..50 (20), lightIntensity: 0..50 (10)} redraws the object in pen and ink: fine outlines over its edges and ink strokes in its shadows",
     {"strokeLength"}, {}, true},
    {"brushStrokes.spatter", "Spatter…", "Brush Strokes", "{sprayRadius: pt 0..25 (10; colours scattered up to 0.4 × this), smoothness: 1..15 (5; larger, smoother grains)} renders the object as if sprayed with a spatter airbrush",
     {"sprayRadius"}, {}, true},
    {"brushStrokes.sprayedStrokes", "Sprayed Strokes…", "Brush Strokes", "{strokeLength: pt 0..20 (12), sprayRadius: pt 0..25 (7; strokes scattered up to 0.3 × this), strokeDirection: \"rightDiagonal\"|\"horizontal\"|\"leftDiagonal\"|\"vertical\" (\"rightDiagonal\")} repaints the object with sprayed, angled strokes of its main colours",
     {"strokeLength", "sprayRadius"}, {}, true},
    {"brushStrokes.sumiE", "Sumi-e…", "Brush Strokes", "{strokeWidth: pt 3..15 (10), strokePressure: 0..15 (2; more ink), contrast: 0..40 (16)} paints the object in the Japanese style, as if with a wet brush full of black ink on rice paper: soft, blurred edges and rich blacks, the colours keeping their hue and the object its shape",
     {"strokeWidth"}, {}, true},
    {"distort.diffuseGlow", "Diffuse Glow…", "Distort", "{graininess: 0..10 (6; white grain, thicker in the glow), glowAmount: 0..20 (10), clearAmount: 0..20 (15; the higher, the more of the image stays clear of glow)} renders the object as if seen through a soft diffusion filter: its highlights glow white under see-through white grain",
     {}, {}, true},
    {"distort.glass", "Glass…", "Distort", "{distortion: 0..20 (5), smoothness: 1..15 (3), texture: \"blocks\"|\"canvas\"|\"frosted\"|\"tinyLens\" (\"frosted\"; surfaces made in code), scaling: % 50..200 (100), invert: bool (false; turns the surface's heights over)} makes the object look as if seen through glass",
     {}, {}, true},
    {"distort.oceanRipple", "Ocean Ripple…", "Distort", "{rippleSize: 1..15 (9), rippleMagnitude: 0..20 (9)} adds randomly spaced ripples, as if the object were under water",
     {}, {}, true},
    {"sharpen.unsharpMask", "Unsharp Mask…", "Sharpen", "{amount: % 1..500 (50), radius: pt 0.1..250 (1; σ of the blur edges are found against), threshold: levels 0..255 (0; smaller differences are left alone)}",
     {"radius"}, {}, true},
    {"stylize.glowingEdges", "Glowing Edges…", "Stylize", "{edgeWidth: pt 1..14 (2), edgeBrightness: 0..20 (6), smoothness: pt 1..15 (5)} finds alpha-weighted Sobel edges and draws bright coloured outlines on black",
     {"edgeWidth", "smoothness"}, {}, true},
    {"pixelate.colorHalftone", "Color Halftone…", "Pixelate", "{maxRadius: pt 4..127 (8; the radius of a dot at full strength, which fills its square cell), channel1: screen angle deg -360..360 (108), channel2: deg (162), channel3: deg (90), channel4: deg (45)} screens each colour channel (red, green, blue: channels 1 to 3; in CMYK documents cyan, magenta, yellow, black: 1 to 4) at its angle into dots whose area follows the channel's mean over their cell",
     {"maxRadius"}, {}, true},
    {"pixelate.crystallize", "Crystallize…", "Pixelate", "{cellSize: pt 3..300 (10)} redraws the object as polygon crystals of solid colour around random points about cellSize apart",
     {"cellSize"}, {}, true},
    {"pixelate.mezzotint", "Mezzotint…", "Pixelate", "{type: \"fineDots\"|\"mediumDots\"|\"grainyDots\"|\"coarseDots\"|\"shortLines\"|\"mediumLines\"|\"longLines\"|\"shortStrokes\"|\"mediumStrokes\"|\"longStrokes\" (\"fineDots\")} turns each colour channel fully on or off against a random pattern of dots, lines or strokes: fully saturated colours",
     {}, {}, true},
    {"pixelate.pointillize", "Pointillize…", "Pixelate", "{cellSize: pt 3..300 (5)} redraws the object as randomly placed dots of its colours on a white canvas",
     {"cellSize"}, {}, true},
    {"texture.craquelure", "Craquelure…", "Texture", "{crackSpacing: pt 2..100 (15; how far apart the cracks are), crackDepth: 0..10 (6; how deep and wide the cracks are, and how high the plates and the tones stand), crackBrightness: 0..10 (9; how brightly the plaster is lit)} paints the object on relief plaster cracked into plates and along the contours of its tones",
     {"crackSpacing"}, {}, true},
    {"texture.grain", "Grain…", "Texture", "{intensity: 0..100 (40), contrast: 0..100 (50; the image's contrast, 50 leaves it as it is), grainType: \"regular\"|\"soft\"|\"sprinkles\"|\"clumped\"|\"contrasty\"|\"enlarged\"|\"stippled\"|\"horizontal\"|\"vertical\"|\"speckle\" (\"regular\")} adds grain in 1 pt grains (2 pt Enlarged, clumps Clumped, streaks Horizontal and Vertical); Sprinkles and Stippled use the background colour, white",
     {}, {}, true},
    {"texture.mosaicTiles", "Mosaic Tiles…", "Texture", "{tileSize: pt 2..100 (12), groutWidth: 1..15 (3; the grout is half a point wide per step), lightenGrout: 0..10 (9; how light the grout is)} lays the object in irregular tiles bevelled at their edges, with sunken grout between them",
     {"tileSize"}, {}, true},
    {"texture.patchwork", "Patchwork…", "Texture", "{squareSize: pt 0..10 (4; 0 draws 1 pt squares), relief: 0..25 (8)} redraws the object in squares of the colour around their centres, raised to heights that follow its highlights and shadows, a little more or less at random, lit from the top left",
     {"squareSize"}, {}, true},
    {"texture.stainedGlass", "Stained Glass…", "Texture", "{cellSize: pt 2..50 (10), borderThickness: 1..20 (4; the lead between the panes, half a point wide per step, in the foreground colour: black), lightIntensity: 0..10 (3; a light behind the object's centre, fading out towards its corners)} redraws the object as single-coloured panes around random points about cellSize apart",
     {"cellSize"}, {}, true},
    {"texture.texturizer", "Texturizer…", "Texture", "{texture: \"brick\"|\"burlap\"|\"canvas\"|\"sandstone\" (\"canvas\"; surfaces made in code), scaling: % 50..200 (100), relief: 0..50 (4), lightDirection: \"bottom\"|\"bottomLeft\"|\"left\"|\"topLeft\"|\"top\"|\"topRight\"|\"right\"|\"bottomRight\" (\"top\"), invert: bool (false; turns the surface's heights over)} paints the object on a surface in relief",
     {}, {}, true},
    {"video.deinterlace", "De-Interlace…", "Video", "{eliminate: \"odd\"|\"even\" (\"odd\"; which field lines are taken out), create: \"duplication\"|\"interpolation\" (\"duplication\"; a line taken out becomes a copy of the line above, or the average of the lines above and below)} the field lines are the rows of the document's raster grid (Document Raster Effects Settings › Resolution), numbered from 1 at the top of the page",
     {}, {}, true},
    {"video.ntscColors", "NTSC Colors", "Video", "{} makes colours a television signal can't carry (luma plus chroma past 110 % of white, or luma minus chroma below −20 %) less saturated, keeping their brightness",
     {}, {}, true},
    {"adjust.brightnessContrast", "Brightness/Contrast…", "Color Adjustments", "{brightness: -100..100 (0; bends the tones, black and white stay), contrast: -100..100 (0)} recolours the object's fills, strokes, type, meshes and embedded images (each colour keeps its model)",
     {}, {}, false},
    {"adjust.curves", "Curves…", "Color Adjustments", "{points: \"x,y x,y …\" or [[x, y], …] (input, output 0..255; a smooth monotone curve through them, flat past the ends; \"0,0 128,128 255,255\"), channel: \"rgb\"|\"red\"|\"green\"|\"blue\" (\"rgb\")} recolours as Brightness/Contrast does",
     {}, {}, false},
    {"adjust.hueSaturation", "Hue/Saturation…", "Color Adjustments", "{hue: deg -180..180 (0), saturation: -100..100 (0), lightness: -100..100 (0), colorize: bool (false; true: every colour takes hue `hue` (0..360) at saturation (100 + saturation) / 2 %)} recolours as Brightness/Contrast does",
     {}, {}, false},
    {"adjust.levels", "Levels…", "Color Adjustments", "{inputBlack: 0..255 (0), inputWhite: 0..255 (255), gamma: 0.1..10 (1; above 1 lightens the midtones), outputBlack: 0..255 (0), outputWhite: 0..255 (255), channel: \"rgb\"|\"red\"|\"green\"|\"blue\" (\"rgb\")} recolours as Brightness/Contrast does",
     {}, {}, false},
    {"adjust.shiftToColor", "Shift to Color…", "Color Adjustments", "{color: \"#rrggbb\" (\"#ff8000\"), amount: 0..100 % (50), preserveLightness: bool (true: colours take the target's hue and saturation and keep their lightness; false: they mix with it)} recolours as Brightness/Contrast does",
     {}, {}, false},
    {"adjust.temperatureTint", "Temperature/Tint…", "Color Adjustments", "{temperature: -100 (cooler) .. 100 (warmer) (0), tint: -100 (greener) .. 100 (more magenta) (0)} recolours as Brightness/Contrast does",
     {}, {}, false},
};

}  // namespace

// The span covers a static array, so it stays valid for the whole run, and its size follows the
// number of rows.
std::span<const StaticDefinition> written_definitions() { return kWrittenTable; }

// Builds a new object on each call for the table row at position i. The cases carry no ids, so the
// pairing with kWrittenTable rests on order alone: case 9 belongs to distort.twist because that is
// the tenth row. Counts, seeds and grid positions such as segments, copies and reference are made
// from unsigned integers, while most measures are doubles even when whole.
tl::json::Value written_defaults(std::size_t i) {
  using V = tl::json::Value;
  // Nothing here checks that a case fits its row; a shifted number would give an effect another
  // effect's parameters without any error.
  switch (i) {
    // threeD.revolve: a full 360-degree turn about the left edge with no offset. Of all these
    // keys, offset is the one the row lists as a length.
    case 0: return V::object({{"angle", V(360.0)}, {"offset", V(0.0)}, {"edge", V("left")}, {"rotationX", V(0.0)}, {"rotationY", V(0.0)}, {"rotationZ", V(0.0)}, {"perspective", V(0.0)}, {"segments", V(std::uint64_t{64})}, {"shade", V(true)}, {"lightAzimuth", V(-45.0)}, {"lightElevation", V(45.0)}, {"lightIntensity", V(80.0)}, {"ambient", V(25.0)}, {"expandVisibleOnly", V(true)}});
    // convertToShape.rectangle: relative is true, so the extras of 18 pt apply; width and height
    // are the absolute size and are present for when relative is switched off.
    case 1: return V::object({{"relative", V(true)}, {"extraW", V(18.0)}, {"extraH", V(18.0)}, {"width", V(100.0)}, {"height", V(100.0)}});
    // convertToShape.roundedRectangle: the rectangle's defaults plus a 9 pt corner radius. Its row
    // names five lengths, the longest such list in the table.
    case 2: return V::object({{"relative", V(true)}, {"extraW", V(18.0)}, {"extraH", V(18.0)}, {"width", V(100.0)}, {"height", V(100.0)}, {"radius", V(9.0)}});
    // convertToShape.ellipse: the same values as the rectangle, so switching between the two
    // shapes keeps the default size.
    case 3: return V::object({{"relative", V(true)}, {"extraW", V(18.0)}, {"extraH", V(18.0)}, {"width", V(100.0)}, {"height", V(100.0)}});
    // distort.freeDistort: corners are fractions of the bounding box, not points, which is why the
    // row lists no lengths.
    case 4: return V::object({{"corners", corners_identity()}});
    // distort.puckerBloat: 0 lies between pucker (negative) and bloat (positive), so the default
    // leaves the shape as it is.
    case 5: return V::object({{"amount", V(0.0)}});
    // distort.roughen: with relative true, size 5 means 5 % of the object's size; set to false,
    // the same 5 means points. The row therefore lists size among the relative lengths.
    case 6: return V::object({{"size", V(5.0)}, {"relative", V(true)}, {"detail", V(10.0)}, {"points", V("smooth")}, {"seed", V(std::uint64_t{0})}});
    // distort.transform: an identity, with scales of 100 %, no move, no rotation and no copies.
    // Reference 4 is the centre of the 9-point grid, numbered 0 at the top left to 8 at the bottom
    // right.
    case 7: return V::object({{"scaleH", V(100.0)}, {"scaleV", V(100.0)}, {"moveH", V(0.0)}, {"moveV", V(0.0)}, {"rotate", V(0.0)}, {"copies", V(std::uint64_t{0})}, {"reflectX", V(false)}, {"reflectY", V(false)}, {"reference", V(std::uint64_t{4})}, {"random", V(false)}});
    // distort.tweak: h and v are 10 % of the object's size while relative is true and 10 pt
    // otherwise. Anchors and both handles are enabled.
    case 8: return V::object({{"h", V(10.0)}, {"v", V(10.0)}, {"relative", V(true)}, {"anchors", V(true)}, {"in", V(true)}, {"out", V(true)}, {"seed", V(std::uint64_t{0})}});
    // distort.twist: 10 degrees, an angle and so not a length.
    case 9: return V::object({{"angle", V(10.0)}});
    // distort.zigZag: unlike Roughen and Tweak, relative starts false, so the default size is 10
    // pt and not 10 %.
    case 10: return V::object({{"size", V(10.0)}, {"relative", V(false)}, {"ridges", V(std::uint64_t{4})}, {"points", V("smooth")}});
    // path.offsetPath: a positive offset grows the path by 10 pt; miterLimit is a ratio and is not
    // among the row's lengths.
    case 11: return V::object({{"offset", V(10.0)}, {"joins", V("miter")}, {"miterLimit", V(4.0)}});
    // path.outlineStroke: width is left out on purpose of its meaning, since an absent width
    // stands for the stroke's own weight. A number here would reach every resolved parameter set
    // and hide that fallback.
    case 12: return V::object({});
    // stylize.roundCorners: a 10 pt radius.
    case 13: return V::object({{"radius", V(10.0)}});
    // stylize.scribble: overlap, strokeWidth, spacing and variation are lengths in points; angle
    // is in degrees and curviness in per cent, so scaling lengths must leave those two alone.
    case 14: return V::object({{"angle", V(30.0)}, {"overlap", V(0.0)}, {"strokeWidth", V(3.0)}, {"curviness", V(5.0)}, {"spacing", V(5.0)}, {"variation", V(0.5)}, {"seed", V(std::uint64_t{0})}});
    // stylize.dropShadow: the first raster row. The shadow falls 7 pt right and 7 pt down; x, y
    // and blur are its lengths, while opacity is a percentage.
    case 15: return V::object({{"mode", V("multiply")}, {"opacity", V(75.0)}, {"x", V(7.0)}, {"y", V(7.0)}, {"blur", V(5.0)}, {"color", V("#000000")}});
    // stylize.innerGlow: source "edge" makes the glow start at the outline and not at the centre.
    case 16: return V::object({{"mode", V("screen")}, {"opacity", V(75.0)}, {"blur", V(5.0)}, {"color", V("#ffffff")}, {"source", V("edge")}});
    // stylize.outerGlow: as the inner glow but yellow, and without a source key.
    case 17: return V::object({{"mode", V("screen")}, {"opacity", V(75.0)}, {"blur", V(5.0)}, {"color", V("#ffff00")}});
    // stylize.feather: a 5 pt radius.
    case 18: return V::object({{"radius", V(5.0)}});
    // blur.gaussian: the same single value as Feather, kept as its own case because each position
    // needs one.
    case 19: return V::object({{"radius", V(5.0)}});
    // artistic.filmGrain: grain 4 makes the default visible; with highlightArea already 0, setting
    // grain to 0 leaves the art unchanged.
    case 20: return V::object({{"grain", V(4.0)}, {"highlightArea", V(0.0)}, {"intensity", V(10.0)}});
    // blur.radial: by its parameter text, amount 10 is a 10-degree arc for "spin", or about ±5 %
    // scaling for "zoom", and "good" takes 64 samples. None of these is a length.
    case 21: return V::object({{"amount", V(10.0)}, {"method", V("spin")}, {"quality", V("good")}});
    // blur.smart: "medium" stands for 7 samples across. radius is a length, but threshold counts
    // colour levels and must not scale with the art.
    case 22: return V::object({{"radius", V(3.0)}, {"threshold", V(25.0)}, {"quality", V("medium")}});
    // brushStrokes.accentedEdges: 38 of 50 lies towards the white chalk end. Just edgeWidth is a
    // length.
    case 23: return V::object({{"edgeWidth", V(2.0)}, {"edgeBrightness", V(38.0)}, {"smoothness", V(5.0)}});
    // brushStrokes.angledStrokes: balance 50 splits the directions, light areas going right and
    // dark areas left; 0 or 100 would give one direction everywhere.
    case 24: return V::object({{"directionBalance", V(50.0)}, {"strokeLength", V(15.0)}, {"sharpness", V(3.0)}});
    // brushStrokes.crosshatch: strength 1 is a single pass of hatching out of at most 3, stored as
    // a double although it counts passes.
    case 25: return V::object({{"strokeLength", V(9.0)}, {"sharpness", V(6.0)}, {"strength", V(1.0)}});
    // brushStrokes.darkStrokes: three plain strengths on a 0 to 10 scale, none of them a length.
    case 26: return V::object({{"balance", V(5.0)}, {"blackIntensity", V(6.0)}, {"whiteIntensity", V(2.0)}});
    // brushStrokes.inkOutlines: strokeLength is in points; both intensities run from 0 to 50.
    case 27: return V::object({{"strokeLength", V(4.0)}, {"darkIntensity", V(20.0)}, {"lightIntensity", V(10.0)}});
    // brushStrokes.spatter: colours scatter up to 0.4 times the radius, so the default 10 pt moves
    // them by at most 4 pt.
    case 28: return V::object({{"sprayRadius", V(10.0)}, {"smoothness", V(5.0)}});
    // brushStrokes.sprayedStrokes: the scatter factor is 0.3 here, so 7 pt gives at most 2.1 pt.
    // Both numbers are lengths.
    case 29: return V::object({{"strokeLength", V(12.0)}, {"sprayRadius", V(7.0)}, {"strokeDirection", V("rightDiagonal")}});
    // brushStrokes.sumiE: strokeWidth is in points; pressure and contrast are bare strengths.
    case 30: return V::object({{"strokeWidth", V(10.0)}, {"strokePressure", V(2.0)}, {"contrast", V(16.0)}});
    // distort.diffuseGlow: clearAmount works against glowAmount, as a higher value keeps more of
    // the image free of glow.
    case 31: return V::object({{"graininess", V(6.0)}, {"glowAmount", V(10.0)}, {"clearAmount", V(15.0)}});
    // distort.glass: scaling 100 is a percentage of the surface's own size, so no entry counts as
    // a length.
    case 32: return V::object({{"distortion", V(5.0)}, {"smoothness", V(3.0)}, {"texture", V("frosted")}, {"scaling", V(100.0)}, {"invert", V(false)}});
    // distort.oceanRipple: both values are strengths without a unit; rippleSize is not in points
    // despite its name.
    case 33: return V::object({{"rippleSize", V(9.0)}, {"rippleMagnitude", V(9.0)}});
    // sharpen.unsharpMask: threshold 0 leaves no difference out, so even faint edges are sharpened
    // by 50 %.
    case 34: return V::object({{"amount", V(50.0)}, {"radius", V(1.0)}, {"threshold", V(0.0)}});
    // stylize.glowingEdges: smoothness is a length in points here, whereas in Accented Edges it is
    // a plain step.
    case 35: return V::object({{"edgeWidth", V(2.0)}, {"edgeBrightness", V(6.0)}, {"smoothness", V(5.0)}});
    // pixelate.colorHalftone: one screen angle per channel. channel4 matters in CMYK documents,
    // where it screens black; RGB uses the first three.
    case 36: return V::object({{"maxRadius", V(8.0)}, {"channel1", V(108.0)}, {"channel2", V(162.0)}, {"channel3", V(90.0)}, {"channel4", V(45.0)}});
    // pixelate.crystallize: cells about 10 pt apart.
    case 37: return V::object({{"cellSize", V(10.0)}});
    // pixelate.mezzotint: the pattern name is the whole setting, so there is nothing to scale.
    case 38: return V::object({{"type", V("fineDots")}});
    // pixelate.pointillize: shares its key with Crystallize but starts at 5 pt, half as large.
    case 39: return V::object({{"cellSize", V(5.0)}});
    // texture.craquelure: crackSpacing is in points; depth and brightness are steps from 0 to 10.
    case 40: return V::object({{"crackSpacing", V(15.0)}, {"crackDepth", V(6.0)}, {"crackBrightness", V(9.0)}});
    // texture.grain: the neutral contrast is 50 and not 0, so the default adds grain without
    // altering the image's contrast.
    case 41: return V::object({{"intensity", V(40.0)}, {"contrast", V(50.0)}, {"grainType", V("regular")}});
    // texture.mosaicTiles: groutWidth counts half points, so 3 draws grout 1.5 pt wide. It is
    // absent from the row's lengths, which name tileSize alone.
    case 42: return V::object({{"tileSize", V(12.0)}, {"groutWidth", V(3.0)}, {"lightenGrout", V(9.0)}});
    // texture.patchwork: squares of 4 pt; a squareSize of 0 is accepted and draws 1 pt squares.
    case 43: return V::object({{"squareSize", V(4.0)}, {"relief", V(8.0)}});
    // texture.stainedGlass: borderThickness also counts half points, so 4 gives lead 2 pt wide;
    // cellSize is the one length.
    case 44: return V::object({{"cellSize", V(10.0)}, {"borderThickness", V(4.0)}, {"lightIntensity", V(3.0)}});
    // texture.texturizer: light from the top on a canvas surface at its natural scale; as with
    // Glass, nothing is in points.
    case 45: return V::object({{"texture", V("canvas")}, {"scaling", V(100.0)}, {"relief", V(4.0)}, {"lightDirection", V("top")}, {"invert", V(false)}});
    // video.deinterlace: takes out rows 1, 3, 5 and so on of the raster grid and fills each with a
    // copy of the line above.
    case 46: return V::object({{"eliminate", V("odd")}, {"create", V("duplication")}});
    // video.ntscColors: takes no parameters, yet keeps its case so that the table and the switch
    // stay in step.
    case 47: return V::object({});
    // adjust.brightnessContrast: the first colour adjustment, at the start of the second batch in
    // catalogue(). Zeros leave colours unchanged.
    case 48: return V::object({{"brightness", V(0.0)}, {"contrast", V(0.0)}});
    // adjust.curves: the three points lie on the diagonal, so input equals output. They are given
    // in the string form, though the parameter also takes an array of pairs.
    case 49: return V::object({{"points", V("0,0 128,128 255,255")}, {"channel", V("rgb")}});
    // adjust.hueSaturation: neutral while colorize is false. With colorize true, the same zeros
    // give hue 0 at (100 + 0) / 2 = 50 % saturation.
    case 50: return V::object({{"hue", V(0.0)}, {"saturation", V(0.0)}, {"lightness", V(0.0)}, {"colorize", V(false)}});
    // adjust.levels: maps 0..255 onto 0..255 with gamma 1, which changes nothing.
    case 51: return V::object({{"inputBlack", V(0.0)}, {"inputWhite", V(255.0)}, {"gamma", V(1.0)}, {"outputBlack", V(0.0)}, {"outputWhite", V(255.0)}, {"channel", V("rgb")}});
    // adjust.shiftToColor: unlike the other adjustments, this default does recolour, going 50 % of
    // the way to the target while keeping lightness.
    case 52: return V::object({{"color", V("#ff8000")}, {"amount", V(50.0)}, {"preserveLightness", V(true)}});
    // adjust.temperatureTint: 0 is the midpoint of both scales. This is the last case and has to
    // match the last table row.
    case 53: return V::object({{"temperature", V(0.0)}, {"tint", V(0.0)}});
    // A position past the table gives an empty object and no error, so a new row without a case
    // simply has no defaults.
    default: return V::object();
  }
}

}  // namespace tindrel_effects::detail
