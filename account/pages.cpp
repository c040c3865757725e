/*
 * Builds the sign-in, consent and refusal pages as complete HTML strings, with no state kept
 * between calls. The public functions assemble a body from small helpers and hand it to page,
 * which adds the head and the styles. Escaping happens once, where plain text enters the markup:
 * in hidden, in message_block and at the top of consent_page. The helpers page and both insert
 * what they get unchanged, so new text from outside must be escaped before it reaches them.
 */
#include "account/pages.hpp"

#include "common/markup.hpp"
#include "common/numbers.hpp"

namespace tl_account {

namespace {

// Title and body go in as they are. The styles are inline, so the page loads nothing else.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>" +
         title +
         "</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#141317;"
         "color:#f4f3f6;font-family:system-ui,sans-serif}main{width:min(400px,90vw)}h1{font-size:20px}"
         "label{display:block;margin:12px 0 4px}input[type=text],input[type=password]{width:100%;padding:8px;"
         "box-sizing:border-box}button{margin-top:16px;padding:8px 16px}p{color:#b9b7bf}.error{color:#ff9a8a}"
         "p[lang=en]{margin-top:-8px}</style></head><body><main>" +
         body + "</main></body></html>";
}

// The value is escaped here, so callers pass it raw; escaping it earlier would change what the
// form sends back. The name is not escaped and should be a literal.
std::string hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

// Both languages of one paragraph; the texts are markup already.
std::string both(const std::string& ko, const std::string& en, const std::string& attrs = "") {
  // attrs directly follows the lang attribute and so must start with its own space, as the one
  // from message_block does.
  return "<p lang=\"ko\"" + attrs + ">" + ko + "</p><p lang=\"en\"" + attrs + ">" + en + "</p>";
}

// A Text holds plain text while both expects markup, hence the escaping at this point.
std::string message_block(const Text& m) {
  return "<div id=\"message\">" + both(html_escape(m.ko), html_escape(m.en), " class=\"error\"") + "</div>";
}

}  // namespace

std::string html_escape(const std::string& s) { return tl::markup::escape(s); }

Text wait_text(const std::string& ko_before, const std::string& en_before, std::uint64_t seconds) {
  // Rounds up to whole minutes: 60 seconds give 1 and 61 give 2. Zero is handled apart because the
  // formula would give 0 minutes.
  std::uint64_t minutes = seconds == 0 ? 1 : (seconds + 59) / 60;
  auto n = tl::num::integer(minutes);
  // The space after the opening sentence is added here, so callers leave it out. Only English
  // needs a singular form.
  return {ko_before + " " + n + "분 뒤에 다시 시도해주세요.",
          en_before + " Try again in " + n + (minutes == 1 ? " minute." : " minutes.")};
}

// The hidden fields carry the redirect, the challenge and the form token through the post, so a
// page shown again after an error needs them passed in again. The name field always starts empty.
// The length limits on the inputs are applied by the browser only and do not replace checks where
// the post is handled.
std::string sign_in_page(const std::string& redirect_to, const std::string& challenge, const std::string& form_token,
                         const Text* message) {
  std::string body = "<h1>Tessaloom에 로그인 · Sign in to Tessaloom</h1>" +
                     both("이 컴퓨터의 로컬 계정 서비스입니다. 처음 쓰는 이름은 입력한 비밀번호로 계정을 새로 만듭니다.",
                          "Local account service of this machine. A name used for the first time creates its "
                          "account with the password given.");
  // Null means there is nothing to report, as on a first visit.
  if (message) body += message_block(*message);
  body += "<form method=\"post\" action=\"/auth/v1/authorize\">" + hidden("redirect_to", redirect_to) +
          hidden("code_challenge", challenge) + hidden("form_token", form_token) +
          "<label for=\"name\">이름 · Name</label><input type=\"text\" id=\"name\" name=\"name\" "
          "autocomplete=\"username\" required maxlength=\"64\"><label for=\"password\">비밀번호 (8자 이상) · "
          "Password (at least 8 characters)</label><input type=\"password\" id=\"password\" name=\"password\" "
          "autocomplete=\"current-password\" required minlength=\"8\"><button type=\"submit\" id=\"submit\">계속 · "
          "Continue</button></form>";
  return page("로그인 · Sign in", body);
}

std::string consent_page(const std::string& name, const std::string& destination, const std::string& ticket,
                         const std::string& form_token) {
  // Both values are escaped before the tags go round them, because the sentences below are passed
  // on as finished markup.
  auto who = "<b>" + html_escape(name) + "</b>";
  auto where = "<code>" + html_escape(destination) + "</code>";
  // The form sends back the ticket and the form token; the name and destination are only shown.
  // Both buttons share the name "decision", and a browser sends the value of the pressed one,
  // "allow" or "deny".
  std::string body =
      "<h1>Tessaloom의 로그인을 허용할까요? · Allow Tessaloom to sign in?</h1>" +
      both(who + "(으)로 로그인했습니다. Tessaloom는 이 계정의 세션을 받고 " + where + "(으)로 돌아갑니다.",
           "Signed in as " + who + ". Tessaloom receives a session for this account and returns to " + where + ".") +
      "<div id=\"remember\">" +
      both("앱에서 로그인 유지(remember)를 골랐다면 이 기기는 30일 동안 로그인된 채로 남습니다. 앱을 다시 시작해도 "
           "그렇습니다. 고르지 않았다면 앱을 닫을 때까지만 로그인됩니다.",
           "If you chose \"remember\" in the app, this device stays signed in for 30 days, also across "
           "restarts; otherwise only until the app closes.") +
      "</div><form method=\"post\" action=\"/auth/v1/consent\">" + hidden("ticket", ticket) +
      hidden("form_token", form_token) +
      "<button type=\"submit\" name=\"decision\" value=\"allow\" id=\"allow\">허용 · Allow</button> "
      "<button type=\"submit\" name=\"decision\" value=\"deny\" id=\"deny\">거부 · Deny</button></form>";
  return page("로그인 허용 · Allow Tessaloom", body);
}

// Has no form or link, so the person cannot continue from this page.
std::string refusal_page(const Text& message) {
  return page("로그인 거절 · Sign-in refused", "<h1>로그인을 받지 않았습니다 · Sign-in refused</h1>" + message_block(message));
}

}  // namespace tl_account
