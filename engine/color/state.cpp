/*
 * Holds the process-wide colour state and the profile records with their lazily built lcms
 * transforms. The state is created with the generic CMYK model on first request and handed out as
 * a shared reference. Built-in RGB profiles go through a mutex-guarded list, so repeated lookups
 * of a name share one record and its two transforms.
 */
#include <shared_mutex>

#include "common/locks.hpp"
#include "engine/color/cms.hpp"
#include "engine/color/lcms_support.hpp"
#include "engine/color/profiles.hpp"

namespace tindrel_color::cms {

std::string ColorProfileError::display() const {
  return (kind == Kind::UnknownProfile ? "unknown colour profile: " : "invalid ICC profile: ") + text;
}

ProfileRecord::ProfileRecord(EngineProfile device, EngineProfile srgb, std::string name, std::uint8_t kind)
    : device_(std::move(device)), srgb_(std::move(srgb)), name_(std::move(name)), kind_(kind) {
  // A record without a device profile counts as three channels, as does one whose colour space
  // yields a count below 1.
  channels_ = device_ ? static_cast<int>(cmsChannelsOf(cmsGetColorSpace(device_.handle()))) : 3;
  if (channels_ < 1) channels_ = 3;
}

ProfileRecord::~ProfileRecord() {
  if (to_srgb_) cmsDeleteTransform(to_srgb_);
  if (from_srgb_) cmsDeleteTransform(from_srgb_);
}

namespace {

// Describes pixels as interleaved 32-bit floats in the profile's own colour space; a CMYK profile
// gives four floats, 16 bytes per pixel.
cmsUInt32Number float_format(void* profile) {
  cmsColorSpaceSignature cs = cmsGetColorSpace(profile);
  int n = static_cast<int>(cmsChannelsOf(cs));
  return FLOAT_SH(1) | COLORSPACE_SH(_cmsLCMScolorSpace(cs)) | CHANNELS_SH(n) | BYTES_SH(4);
}

void* build_transform(const EngineProfile& from, const EngineProfile& to) {
  if (!from || !to) return nullptr;
  detail::install_error_handler();
  // Without the one-pixel cache, lcms lets several threads run the same transform at once.
  return cmsCreateTransform(from.handle(), float_format(from.handle()), to.handle(), float_format(to.handle()),
                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
}

}  // namespace

// A failed build is remembered too: call_once has completed, so later calls return the same null.
// The record owns the handle and deletes it in its destructor, so callers must not.
void* ProfileRecord::device_to_srgb_transform() const {
  std::call_once(to_srgb_once_, [this] { to_srgb_ = build_transform(device_, srgb_); });
  return to_srgb_;
}

void* ProfileRecord::srgb_to_device_transform() const {
  std::call_once(from_srgb_once_, [this] { from_srgb_ = build_transform(srgb_, device_); });
  return from_srgb_;
}

ColorSettings default_settings() { return ColorSettings{}; }

namespace {

struct ProcessState {
  std::shared_mutex lock;
  StateRef state;
};

ProcessState& process_state() {
  static ProcessState s;
  return s;
}

}  // namespace

StateRef current() {
  auto& ps = process_state();
  {
    std::shared_lock read(ps.lock);
    if (ps.state) return ps.state;
  }
  std::unique_lock write(ps.lock);
  // Another thread may have filled the state between the two locks, hence the second test.
  if (!ps.state) {
    auto s = std::make_shared<CmsState>();
    s->settings = default_settings();
    s->cmyk = CmykModel{CmykModel::Kind::Generic, generic::model()};
    ps.state = std::move(s);
  }
  return ps.state;
}

std::expected<CmykModel, ColorProfileError> cmyk_model_by_name(const std::string& name) {
  if (name == kDeviceCmykName) return CmykModel{CmykModel::Kind::Device, nullptr};
  if (name == kGenericCmykName) return CmykModel{CmykModel::Kind::Generic, generic::model()};
  return std::unexpected(ColorProfileError{ColorProfileError::Kind::UnknownProfile, name});
}

namespace {
using RecordList = std::vector<std::shared_ptr<const ProfileRecord>>;
tl::Mutex<RecordList>& record_cache() {
  static tl::Mutex<RecordList> cache;
  return cache;
}
}  // namespace

// The lock spans both search and build, so concurrent requests for one name cannot add two
// records. A null result is not stored.
std::shared_ptr<const ProfileRecord> cached_profile(const std::string& name) {
  // A failed earlier holder left the list intact (appends are the last step), so take it over.
  auto list = record_cache().lock();
  for (const auto& r : *list)
    if (r->name() == name) return r;
  auto rec = builtin_rgb_record(name);
  if (rec) list->push_back(rec);
  return rec;
}

std::string canonical_profile_name(const std::string& name) {
  return name == kAdobeAliasName ? std::string(kWideGamutName) : name;
}

}  // namespace tindrel_color::cms
