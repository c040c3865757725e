/*
 * Gives the document's fixed choices one-byte codes, and adds a variant for blend spacing, where
 * two of the three choices carry a number. No enumerator has an explicit value, so inserting or
 * reordering one shifts the codes after it; additions belong at the end of a list.
 */
#pragma once
// Enumerations of the document JSON form that the engine holds as one byte: the code is the
// position in the list, and the enumerators are spelt as in the document where C++ allows.
#include <cstdint>
#include <variant>

namespace tindrel_doc {

enum class VariationMode : std::uint8_t { fixed, random, pressure };
enum class ArtDirection : std::uint8_t { leftToRight, rightToLeft, topToBottom, bottomToTop };
enum class PatternFit : std::uint8_t { stretch, addSpace, approximate };
// Codes pair up by profile: even is round, odd is flat. flatCurve is 5, which is profile 2 times 2
// plus 1.
enum class BristleShape : std::uint8_t {
  roundPoint, flatPoint, roundBlunt, flatBlunt, roundCurve, flatCurve, roundAngle, flatAngle, roundFan, flatFan
};
enum class FreeformMode : std::uint8_t { points, lines };
// The order is not by family: Diamond is 7 but DiamondOpen is 31. Grouping them would renumber the
// heads between.
enum class ArrowHead : std::uint8_t {
  Triangle, TriangleOpen, Circle, CircleOpen, Square, SquareOpen, Bar, Diamond, Arrow, ArrowOpen, Barbed,
  HalfArrowLeft, HalfArrowRight, Concave, DoubleBar, Feather, DotOnBar, Chevron, DoubleArrow, Target, Star, Cross,
  Plus, Hexagon, HexagonOpen, Tag, TagOpen, HalfCircle, Drop, Slash, DoubleSlash, DiamondOpen, TriangleReverse,
  Swallowtail, Bracket, Fork, Leaf, Kite, TriangleBar, Oval
};
enum class ArrowAlign : std::uint8_t { Extend, Tip };
enum class BlendOrientation : std::uint8_t { alignToPage, alignToPath };
enum class PreserveShape : std::uint8_t { clippingMask, transparency };
enum class ImageMap : std::uint8_t { none, rectangle, polygon };
// The trailing underscore is there because default is a C++ keyword, so the enumerator differs
// from the document's word.
enum class Digits : std::uint8_t { default_, arabic, hindi, farsi };
enum class CharAlign : std::uint8_t { romanBaseline, emBoxTop, emBoxCenter, emBoxBottom, icfTop, icfBottom };
enum class PathEffect : std::uint8_t { rainbow, skew, ribbon3d, stairStep, gravity };
enum class PathAlign : std::uint8_t { ascender, descender, center, baseline };
enum class FirstBaseline : std::uint8_t { ascent, capHeight, xHeight, leading, fixed };
enum class VerticalAlign : std::uint8_t { top, center, bottom, justify };
enum class Justify : std::uint8_t { Auto, Left, Center, Right, JustifyLeft, JustifyCenter, JustifyRight, JustifyAll };
enum class Composer : std::uint8_t { singleLine, everyLine };
enum class ParaDirection : std::uint8_t { leftToRight, rightToLeft };
enum class LeadingModel : std::uint8_t { romanBaseline, emBoxTop };
enum class Mojikumi : std::uint8_t { none, lineEndHalf };
enum class Kinsoku : std::uint8_t { none, hard, soft };
enum class Burasagari : std::uint8_t { none, standard, forced };
enum class TabAlign : std::uint8_t { left, center, right, decimal };
enum class GraphKind : std::uint8_t { column, stackedColumn, bar, stackedBar, line, area, scatter, pie, radar };
enum class ValueAxisSide : std::uint8_t { left, right, both };
enum class PiePosition : std::uint8_t { even, ratio, stacked };
enum class PieSort : std::uint8_t { none, all, first };
enum class TickLength : std::uint8_t { none, short_, full };
enum class Preserve : std::uint8_t { transforms, bounds, fileDimensions, fit, fill };
// Row by row over a three by three grid, so code / 3 is the row and code % 3 the column: right is
// 5, row 1, column 2.
enum class Align : std::uint8_t { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };
enum class SliceKind : std::uint8_t { image, noImage, htmlText };
// Code 0 means no explicit choice here, so left is 1, whereas TabAlign has left at 0; the codes
// cannot be cast across.
enum class CellAlign : std::uint8_t { default_, left, center, right };
enum class CellVAlign : std::uint8_t { default_, top, middle, baseline, bottom };


// How a blend places its steps: smooth colour, a count of steps, or a distance between them.
namespace blend_spacing {
// Carries no data, so two of them compare equal. As the first alternative it is also what a
// default-constructed BlendSpacing holds.
struct SmoothColor { friend bool operator==(const SmoothColor&, const SmoothColor&) = default; };
// Variants compare the alternative before the value, so a count of 0 still differs from
// SmoothColor.
struct Steps { std::uint32_t count = 0; friend bool operator==(const Steps&, const Steps&) = default; };
// Compared exactly, with no tolerance.
struct Distance { double distance = 0.0; friend bool operator==(const Distance&, const Distance&) = default; };
}  // namespace blend_spacing
using BlendSpacing = std::variant<blend_spacing::SmoothColor, blend_spacing::Steps, blend_spacing::Distance>;

}  // namespace tindrel_doc
