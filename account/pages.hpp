#pragma once
// The service's HTML pages: the sign-in form, the consent step and the refusal page, each in Korean
// and English as the app's own page is.
#include <cstdint>
#include <string>

namespace tl_account {

// A text for a person, in both languages.
struct Text {
  std::string ko;
  std::string en;
};

std::string html_escape(const std::string& s);
std::string sign_in_page(const std::string& redirect_to, const std::string& challenge, const std::string& form_token,
                         const Text* message);
std::string consent_page(const std::string& name, const std::string& destination, const std::string& ticket,
                         const std::string& form_token);
std::string refusal_page(const Text& message);

// "N minutes" for a wait of `seconds` (rounded up, at least one).
Text wait_text(const std::string& ko_before, const std::string& en_before, std::uint64_t seconds);

}  // namespace tl_account
