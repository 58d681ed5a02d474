/*
 * Takes a connection form through its two steps. decode_connect_form turns JSON into a form or
 * writes an error text, and build_connect_request turns the form and the optional host-key
 * fingerprints into a ConnectRequest or an error string. The first test is mostly about forms that
 * must not decode and compares the whole error text; the second sends decodable forms through both
 * steps and checks the credential, trust, jump host and start path that come out. Cases start from
 * one small SFTP form and change a few members, so a result can be traced to the change.
 */
#include <gtest/gtest.h>

#include "sessions/connect_form.h"
#include "support/sshd.h"

namespace wendrel::app {
namespace {

using nlohmann::json;

// These five members are enough to decode; the rest take their defaults. Port 2222 differs from
// the usual 22, so a port that was not carried over would show.
json base_form() {
  return json{{"protocol", "sftp"}, {"host", "h"}, {"port", 2222}, {"username", "u"}, {"password", "pw"}};
}

ConnectRequest build(const json& form, std::optional<std::string> trust = std::nullopt) {
  std::string err;
  auto decoded = decode_connect_form(form, &err);
  EXPECT_TRUE(decoded.has_value()) << err;
  auto r = build_connect_request(*decoded, trust);
  EXPECT_TRUE(std::holds_alternative<ConnectRequest>(r));
  return std::get<ConnectRequest>(r);
}

TEST(ConnectForm, DecodingMismatchesNameTheFieldOrTheShapeButNeverTheValue) {
  struct Case {
    json form;
    const char* error;
  } cases[] = {
      {[] {
         auto f = base_form();
         f.erase("password");
         return f;
       }(),
       "missing field `password`"},
      {[] {
         auto f = base_form();
         // With two required fields gone the text names protocol, not password, which pins the
         // order of the check.
         f.erase("protocol");
         f.erase("password");
         return f;
       }(),
       "missing field `protocol`"},
      {[] {
         auto f = base_form();
         // bucket may be left out, but an explicit null is not the same as absent.
         f["bucket"] = nullptr;
         return f;
       }(),
       "invalid type: null, expected a string"},
      {[] {
         auto f = base_form();
         f["port"] = 70000;
         return f;
       }(),
       "invalid value: an integer out of range, expected u16"},
      {[] {
         auto f = base_form();
         f["port"] = "22";
         return f;
       }(),
       "invalid type: a string, expected u16"},
      {[] {
         auto f = base_form();
         f["use_jump"] = 1;
         return f;
       }(),
       "invalid type: an integer, expected a boolean"},
      {json::array({"sftp", "h", 22, "u"}), "invalid length 4, expected struct ConnectForm with 17 elements"},
      {[] {
         // 5 elements and 13 empty strings make 18, one more than the 17 fields. "secret" stands
         // in the password's place, so the search for it below has something to find.
         json a = json::array({"sftp", "h", 22, "u", "secret"});
         for (int i = 0; i < 13; ++i) a.push_back("");
         return a;
       }(),
       "invalid length 18, expected fewer elements in array"},
      {json("text"), "invalid type: a string, expected struct ConnectForm"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(decode_connect_form(c.form, &err).has_value()) << c.form.dump();
    EXPECT_EQ(err, c.error) << c.form.dump();
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
  auto f = base_form();
  f["Unknown"] = {1, 2};
  std::string err;
  EXPECT_TRUE(decode_connect_form(f, &err).has_value()) << err;
  // An array fills the fields by position; six are enough because only trailing fields with
  // defaults are left out.
  EXPECT_TRUE(decode_connect_form(json::array({"sftp", "h", 22, "u", "pw", "key"}), &err).has_value()) << err;
}

TEST(ConnectForm, ConfigFromTheForm) {
  test::TempHome home;
  ::setenv("HOME", "/home/me", 1);
  {
    auto r = build(base_form());
    EXPECT_EQ(r.start_path, "") << "an empty folder is the server's login folder";
    EXPECT_EQ(r.config.port, 2222);
    EXPECT_EQ(r.config.credential, Credential(credential::Password{"pw"}));
    EXPECT_EQ(r.config.trust, HostKeyTrust(trust::NotGiven{}));
    EXPECT_FALSE(r.config.jump.has_value());
  }
  {
    auto f = base_form();
    f["auth_mode"] = "key";
    f["key_path"] = "~/.ssh/id";
    f["password"] = "";
    // An empty fingerprint still counts as given: it becomes Expected{""}, while nullopt becomes
    // NotGiven.
    auto r = build(f, "");
    // The leading ~ becomes the HOME set above, and the empty password means no passphrase, not an
    // empty one.
    EXPECT_EQ(r.config.credential, Credential(credential::KeyFile{"/home/me/.ssh/id", std::nullopt}));
    EXPECT_EQ(r.config.trust, HostKeyTrust(trust::Expected{""}));
  }
  {
    auto f = base_form();
    f["auth_mode"] = "Key";  // letter case counts: a password log-in
    f["use_jump"] = true;
    // use_jump alone is not enough: without a host name no jump is made.
    f["jump_host"] = "";
    f["bucket"] = "b";
    auto r = build(f);
    EXPECT_EQ(r.config.credential, Credential(credential::Password{"pw"}));
    EXPECT_FALSE(r.config.jump.has_value());
    EXPECT_FALSE(r.config.bucket.has_value());
  }
  {
    auto f = base_form();
    f["use_jump"] = true;
    f["jump_host"] = "bastion";
    f["jump_auth_mode"] = "agent";
    f["path"] = "/srv";
    auto r = build(f);
    ASSERT_TRUE(r.config.jump.has_value());
    EXPECT_EQ(r.config.jump->port, 22);
    EXPECT_EQ(r.config.jump->credential, Credential(credential::Agent{}));
    // A jump host's first-seen key is asked about, never stored unasked;
    // the target's fingerprint is the target's only.
    EXPECT_EQ(r.config.jump->trust, HostKeyTrust(trust::NotGiven{}));
    EXPECT_EQ(r.start_path, "/srv");
    auto decoded = decode_connect_form(f, nullptr);
    ASSERT_TRUE(decoded);
    auto confirmed = std::get<ConnectRequest>(build_connect_request(*decoded, "SHA256:target", "SHA256:jump"));
    EXPECT_EQ(confirmed.config.jump->trust, HostKeyTrust(trust::Expected{"SHA256:jump"}));
    EXPECT_EQ(confirmed.config.trust, HostKeyTrust(trust::Expected{"SHA256:target"}));
  }
  {
    auto f = base_form();
    f["protocol"] = "s3";
    f["bucket"] = "";
    f["region"] = "eu-west-1";
    f["password"] = "";
    f["port"] = 0;
    // S3 ignores the log-in mode and keeps the password credential, even an empty one.
    f["auth_mode"] = "agent";
    auto r = build(f);
    EXPECT_FALSE(r.config.bucket.has_value());
    EXPECT_EQ(r.config.region, std::optional<std::string>("eu-west-1"));
    EXPECT_EQ(r.config.credential, Credential(credential::Password{""}));
    EXPECT_EQ(r.config.port, 0);
  }
  {
    auto f = base_form();
    // An unknown protocol passes decoding and is refused only by the build step, unlike an unknown
    // auth_mode, which falls back to a password.
    f["protocol"] = "SFTP";
    std::string err;
    auto decoded = decode_connect_form(f, &err);
    auto r = build_connect_request(*decoded, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "unknown protocol: SFTP");
  }
}

}  // namespace
}  // namespace wendrel::app
