#pragma once
// UTF-8 walking for the layout: the common codec under the names the text code uses; ill-formed
// bytes read as U+FFFD, one byte each.
#include "common/utf8.hpp"

namespace tindrel_text::utf8 {

using tl::utf8::append;
using tl::utf8::at;
using tl::utf8::decode;
using tl::utf8::is_boundary;

}  // namespace tindrel_text::utf8
