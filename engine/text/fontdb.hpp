#pragma once
// The text engine's font database: one include for its callers.
#include "engine/text/fontdb/choice.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/face.hpp"
#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/fallback.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/fontdb/metrics.hpp"
#include "engine/text/fontdb/names.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
