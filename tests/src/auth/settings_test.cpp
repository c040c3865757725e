// The deployment settings: the address rules and the run-time overrides of the account values.
#include <gtest/gtest.h>

#include "common/env.hpp"
#include "src/settings/deployment.hpp"

namespace settings = app_lib::settings;

TEST(Settings, BaseAddressRules) {
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://auth.example.org", true},
      {"https://auth.example.org:8443", true},
      {"http://127.0.0.1:54321", true},
      {"http://localhost:9", true},
      {"https://auth.example.org/", false},
      {"http://127.0.0.1:54321/", false},
      {"https://auth.example.org/v1", false},
      {"https://auth.example.org?x=1", false},
      {"http://auth.example.org", false},
      {"http://127.0.0.2:80", false},
      {"ftp://127.0.0.1", false},
      {"https://user@auth.example.org", false},
      {"https://", false},
      {"auth.example.org", false},
      {"https://auth.example.org:", false},
  };
  // The address is printed on failure, because the loop would otherwise not tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(settings::check_base_address(c.address).has_value(), c.ok) << c.address;
  EXPECT_TRUE(settings::is_loopback_http("http://127.0.0.1:54321"));
  EXPECT_FALSE(settings::is_loopback_http("https://127.0.0.1:54321"));
  // The loopback check keeps the no-trailing-slash rule as well; it is more than a prefix match.
  EXPECT_FALSE(settings::is_loopback_http("http://127.0.0.1:54321/"));
}

TEST(Settings, CompiledValuesKeepTheRules) {
  auto d = settings::compiled_deployment();
  EXPECT_TRUE(settings::check_base_address(d.account_base_address)) << d.account_base_address;
  EXPECT_TRUE(settings::check_key(d.publishable_key));
  EXPECT_TRUE(settings::check_page_address(d.release_callback_page));
  EXPECT_TRUE(d.update_endpoint.starts_with("https://") && d.update_endpoint.ends_with("/releases/latest.json"));
  EXPECT_EQ(d.updater_pubkey.size(), 152u);
}

TEST(Settings, EnvironmentOverridesTheAccountValuesOnly) {
  // Read before an override is set, so it is the baseline for both halves of the test.
  auto compiled = settings::compiled_deployment();
  {
    tl::env::ScopedOverride a(settings::kAccountBaseAddressVar, "http://127.0.0.1:4000");
    tl::env::ScopedOverride k(settings::kPublishableKeyVar, "sb_publishable_local");
    // Unlike the base address, the callback page may have a path and a trailing slash.
    tl::env::ScopedOverride p(settings::kReleaseCallbackPageVar, "http://localhost:4000/callback/");
    auto d = settings::resolve_deployment();
    EXPECT_EQ(d.account_base_address, "http://127.0.0.1:4000");
    EXPECT_EQ(d.publishable_key, "sb_publishable_local");
    EXPECT_EQ(d.release_callback_page, "http://localhost:4000/callback/");
    // The update endpoint and its key have no override here and must stay as compiled.
    EXPECT_EQ(d.update_endpoint, compiled.update_endpoint);
    EXPECT_EQ(d.updater_pubkey, compiled.updater_pubkey);
  }
  // Values that break the rules are ignored, not half-applied.
  tl::env::ScopedOverride a(settings::kAccountBaseAddressVar, "http://auth.example.org");
  // The space makes this key unusable. Each refused value falls back to its own compiled one.
  tl::env::ScopedOverride k(settings::kPublishableKeyVar, "two words");
  auto d = settings::resolve_deployment();
  EXPECT_EQ(d.account_base_address, compiled.account_base_address);
  EXPECT_EQ(d.publishable_key, compiled.publishable_key);
}
