#pragma once
// Escaping text for HTML and XML content and double-quoted attributes.
#include <string>
#include <string_view>

namespace tl::markup {

// & < > " always; ' as &#39; too when `apostrophe` (for pages whose attributes may be single-quoted).
std::string escape(std::string_view s, bool apostrophe = true);

}  // namespace tl::markup
