#include "account/pages.hpp"

#include "common/markup.hpp"

namespace tl_account {

namespace {

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>" +
         title +
         "</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#141317;"
         "color:#f4f3f6;font-family:system-ui,sans-serif}main{width:min(360px,90vw)}h1{font-size:20px}"
         "label{display:block;margin:12px 0 4px}input[type=text],input[type=password]{width:100%;padding:8px;"
         "box-sizing:border-box}button{margin-top:16px;padding:8px 16px}p{color:#b9b7bf}.error{color:#ff9a8a}"
         "</style></head><body><main>" +
         body + "</main></body></html>";
}

std::string hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

}  // namespace

std::string html_escape(const std::string& s) { return tl::markup::escape(s); }

std::string sign_in_page(const std::string& redirect_to, const std::string& challenge, const std::string& form_token,
                         const std::string& message) {
  std::string body = "<h1>Sign in to Tessaloom</h1><p>Local account service of this machine. A name used for the "
                     "first time creates its account with the password given.</p>";
  if (!message.empty()) body += "<p class=\"error\" id=\"message\">" + html_escape(message) + "</p>";
  body += "<form method=\"post\" action=\"/auth/v1/authorize\">" + hidden("redirect_to", redirect_to) +
          hidden("code_challenge", challenge) + hidden("form_token", form_token) +
          "<label for=\"name\">Name</label><input type=\"text\" id=\"name\" name=\"name\" autocomplete=\"username\" "
          "required maxlength=\"64\"><label for=\"password\">Password (at least 8 characters)</label><input "
          "type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required "
          "minlength=\"8\"><button type=\"submit\" id=\"submit\">Continue</button></form>";
  return page("Sign in", body);
}

std::string consent_page(const std::string& name, const std::string& destination, const std::string& ticket,
                         const std::string& form_token) {
  std::string body = "<h1>Allow Tessaloom to sign in?</h1><p>Signed in as <b>" + html_escape(name) +
                     "</b>. Tessaloom receives a session for this account and returns to <code>" +
                     html_escape(destination) + "</code>.</p><form method=\"post\" action=\"/auth/v1/consent\">" +
                     hidden("ticket", ticket) + hidden("form_token", form_token) +
                     "<button type=\"submit\" name=\"decision\" value=\"allow\" id=\"allow\">Allow</button> "
                     "<button type=\"submit\" name=\"decision\" value=\"deny\" id=\"deny\">Deny</button></form>";
  return page("Allow Tessaloom", body);
}

std::string refusal_page(const std::string& message) {
  return page("Sign-in refused", "<h1>Sign-in refused</h1><p class=\"error\" id=\"message\">" + html_escape(message) +
                                     "</p>");
}

}  // namespace tl_account
