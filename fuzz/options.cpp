// The tracer's option check: options made from the input are accepted or refused with a message
// (never a throw or a crash), and their JSON form holds every member.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/input.hpp"
#include "tracer/scrivet/options.hpp"

namespace {

// Mostly values near the bounds, sometimes any bit pattern.
double number(tl_fuzz::Input& in) {
  // Fourteen entries, so byte 25 gives 25 % 14 = 11, the infinity. Signed zero, NaN and the
  // smallest denormal are here because a plain range comparison treats them in ways that are easy
  // to overlook.
  static constexpr double kValues[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 64.0, 256.0, 4096.0, 1e-9, 1e300,
                                       std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::denorm_min()};
  const std::uint8_t b = in.byte();
  if (b < 200) return kValues[b % std::size(kValues)];
  return in.f64();
}

std::uint32_t count(tl_fuzz::Input& in) {
  // Half of the byte values give a count of 0 to 127, the other half read a full 32-bit number.
  const std::uint8_t b = in.byte();
  if (b < 128) return b;
  return in.u32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  scrivet::Options o = scrivet::Options::defaults();
  // A clear bit leaves the default in place and reads nothing, so the position of later fields
  // depends on this byte. Reordering the reads gives saved inputs another meaning.
  const std::uint8_t which = in.byte();
  if (which & 0x01) o.precision = number(in);
  if (which & 0x02) o.min_area = number(in);
  if (which & 0x04) o.colors = count(in);
  if (which & 0x08) o.merge = number(in);
  if (which & 0x10) o.max_dim = count(in);
  if (which & 0x20) o.time_budget = number(in);
  if (which & 0x40) o.margin = number(in);
  if (which & 0x80) o.harmonize_threshold = number(in);
  const std::uint8_t flags = in.byte();
  o.no_background = flags & 0x01;
  o.monochrome = flags & 0x02;
  o.minify = flags & 0x04;
  o.editability = flags & 0x08;
  o.native_alpha = flags & 0x10;
  o.cutout = flags & 0x20;
  o.content_units = flags & 0x40;
  o.harmonize = flags & 0x80;
  const std::uint8_t mode = in.byte();
  o.mode = mode < 100 ? "quality" : mode < 200 ? "fast" : in.text();
  // Takes what is left of the input, so it has to stay the last read.
  o.merge_colors = std::string(in.rest_text());

  auto checked = scrivet::options::validate(o);
  if (!checked && checked.error().message.empty()) tl_fuzz::fail("options: refused without a message");
  // Checked for refused options too, while the run settings below are made from accepted ones
  // only.
  if (o.to_json().size() != 18) tl_fuzz::fail("options: the JSON form does not hold all eighteen members");
  if (checked) (void)o.to_run_settings();
  return 0;
}
