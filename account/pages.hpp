#pragma once
// The service's HTML pages: the sign-in form, the consent step and the refusal page.
#include <string>

namespace tl_account {

std::string html_escape(const std::string& s);
std::string sign_in_page(const std::string& redirect_to, const std::string& challenge, const std::string& form_token,
                         const std::string& message);
std::string consent_page(const std::string& name, const std::string& destination, const std::string& ticket,
                         const std::string& form_token);
std::string refusal_page(const std::string& message);

}  // namespace tl_account
