/*
 * Checks the exact strings and naming rules that other code relies on: error texts, temporary file
 * names, the replies of a transport for operations it lacks, remote path joining and UTF-8 repair.
 * Most cases are tables of input and expected output run through one loop, so a new case is a new
 * row. The upload names carry a counter that lives on between calls in the process, so the tests
 * compare names with one another and never expect a fixed number. The transport tests go through a
 * small stub that records what its progress callback answered.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <set>

#include "base/error.h"
#include "base/records.h"
#include "base/utf8.h"
#include "sftp/sftp_status.h"
#include "support/hostile_names.h"
#include "transport/local_file.h"
#include "transport/transport.h"

namespace wendrel {
namespace {

TEST(CoreErrorText, EachKindShowsItsFixedText) {
  struct Case {
    CoreError err;
    const char* text;
  } cases[] = {
      {CoreError::connection("x"), "connection failed: x"},
      {CoreError::auth("x"), "authentication failed: x"},
      {CoreError::io_message("x"), "io error: x"},
      {CoreError::protocol("x"), "protocol error: x"},
      {CoreError::not_implemented("x"), "not implemented: x"},
      {CoreError::cancelled(), "cancelled"},
      {CoreError::unknown_host_key("SHA256:abc"), "unknown server host key: SHA256:abc"},
      // Met where no one asks (a transfer's own connection), a jump host's
      // unknown key still says whose it is.
      {CoreError::unknown_host_key("SHA256:abc").with_jump_host("[10.0.0.1]:2222"),
       "jump host [10.0.0.1]:2222: unknown server host key: SHA256:abc"},
      {CoreError::host_key_mismatch("SHA256:abc"),
       "HOST KEY MISMATCH \u2014 the server's key (SHA256:abc) contradicts the stored one; possible "
       "man-in-the-middle attack"},
      {CoreError::io_os(ENOENT), "io error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_core_error(c.err), c.text);
}

// The number stays in the text even where there is no wording for it: 21 has its own, 22 falls
// back to "unknown error" but still shows as SFTP(22). The marker is made first and then wrapped,
// so the error's kind stands in front of it.
TEST(CoreErrorText, SftpStatusMarkers) {
  EXPECT_EQ(format_core_error(CoreError::protocol(sftp_status_error_text(2))),
            "protocol error: [SFTP(2)] no such file");
  EXPECT_EQ(sftp_status_error_text(21), "[SFTP(21)] link loop");
  EXPECT_EQ(format_core_error(CoreError::protocol(sftp_status_error_text(22))),
            "protocol error: [SFTP(22)] unknown error");
  EXPECT_EQ(ssh_session_error_text(-18, "Authentication failed"), "[Session(-18)] Authentication failed");
}

// A name is the folder, a dot, the leaf, the marker, the process id and a counter. A path without
// a slash gets no folder, and "/dir/" has an empty leaf, which is why two dots meet in
// "/dir/..wen-part.".
TEST(TempUploadName, LiesBesideTheTargetAndNeverRepeats) {
  const std::string pid = std::to_string(::getpid());
  const std::string a = temp_upload_name("/srv/www/index.html");
  const std::string b = temp_upload_name("/srv/www/index.html");
  // The prefix ends with the dot after the process id, so what follows it is the counter alone.
  const std::string prefix = "/srv/www/.index.html.wen-part." + pid + ".";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  ASSERT_EQ(b.rfind(prefix, 0), 0u) << b;
  // Holds only while nothing else asks for an upload name between the two calls above.
  EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
  EXPECT_EQ(temp_upload_name("notes.txt").rfind(".notes.txt.wen-part." + pid + ".", 0), 0u);
  EXPECT_EQ(temp_upload_name("/dir/").rfind("/dir/..wen-part." + pid + ".", 0), 0u);
}

// The temporary of an upload and the partial of a download stand beside the
// file they are for: for any name up to the limit they must fit it too, be
// told apart from those of every other name, and keep a valid name valid.
TEST(TempUploadName, FitsBesideEveryNameUpToTheLimitAndStaysUniquePerName) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* label;
    std::string name;
    bool kept_whole;  // the partial keeps the name as it is
  } cases[] = {
      {"ascii 200", std::string(200, 'a'), true},
      {"ascii 241, the longest partial of the old form", std::string(241, 'a'), true},
      {"ascii 242", std::string(242, 'a'), false},
      {"ascii 255", std::string(255, 'a'), false},
      {"ascii 255 differing only at its end", std::string(254, 'a') + "b", false},
      {"utf-8 2-byte 255", "x" + test::name_of_length(254, "\xc3\xa9"), false},
      {"utf-8 3-byte 255", "x" + test::name_of_length(254, "\xe6\x97\xa5"), false},
      {"utf-8 4-byte 255", "x" + test::name_of_length(254, "\xf0\x9f\x98\x80"), false},
      {"not utf-8, 255 bytes", std::string(255, '\xff'), false},
      {"shaped like a shortened name", shortened_temp_stem(std::string(255, 'a')), false},
  };
  std::set<std::string> partials, temps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string temp = temp_upload_name("/srv/" + c.name);
    const std::string partial = LocalDownload::partial_name("/srv/" + c.name);
    for (const std::string& made : {temp, partial}) {
      ASSERT_EQ(made.rfind("/srv/.", 0), 0u) << made;
      // Drops the five bytes of "/srv/" and keeps the leading dot, since the limit of 255 bytes
      // counts the leaf and not the folder.
      const std::string leaf = made.substr(5);
      EXPECT_LE(leaf.size(), 255u) << leaf;
      EXPECT_TRUE(is_transfer_temp_name(leaf)) << leaf;
      // Reads as "if the name is valid, so is the leaf"; the row of 0xFF bytes is exempt.
      // Shortening must therefore not cut a multi-byte character in two.
      EXPECT_TRUE(!is_valid_utf8(c.name) || is_valid_utf8(leaf)) << "a valid name stays valid: " << leaf;
    }
    // The whole form adds 14 bytes, the dot in front and ".wen-part.0.0" behind: 241 + 14 = 255
    // fits, 242 + 14 = 256 does not. The comparison works both ways, so a name that should be
    // shortened fails here if it is kept.
    EXPECT_EQ(partial == "/srv/." + c.name + ".wen-part.0.0", c.kept_whole) << partial;
    EXPECT_NE(temp.find(".wen-part." + pid + "."), std::string::npos) << temp;
    // The counter makes whole upload names differ even for one target. Cutting at the last marker
    // leaves the part made from the name, which is what has to be unique.
    const std::string temp_stem = temp.substr(0, temp.rfind(".wen-part."));
    temps.insert(temp_stem);
    partials.insert(partial);
  }
  // The last row is why fitting is not enough to be kept whole: a name that looks like the
  // shortened stem of 255 letters "a" would otherwise get the same partial as that long name, and
  // two downloads would share one file.
  EXPECT_EQ(partials.size(), std::size(cases)) << "no two names share a partial name";
  EXPECT_EQ(temps.size(), std::size(cases)) << "nor the name part of their temporaries";
}

// A transport that offers only the mandatory operations, to show the defaults.
class MinimalTransport : public Transport {
 public:
  TransportFeatures features() const override { return {}; }
  Result<std::vector<FileEntry>> list(const std::string&) override { return std::vector<FileEntry>{}; }
  Result<std::uint64_t> download(const std::string&, const std::string&, const ProgressFn& p) override {
    // The callback returns true to go on, so the flag holds the opposite of its answer.
    cancelled = !p(1, 1);
    return std::uint64_t{7};
  }
  Result<std::uint64_t> upload(const std::string&, const std::string&, const ProgressFn& p,
                               const TransferOptions&) override {
    cancelled = !p(1, 1);
    // Another count than the download's 7, so a call sent to the wrong transfer shows in the
    // result.
    return std::uint64_t{9};
  }
  Status mkdir(const std::string&) override { return {}; }
  Status remove_file(const std::string&) override { return {}; }
  Status remove_dir(const std::string&) override { return {}; }
  Status rename(const std::string&, const std::string&) override { return {}; }
  Status keepalive() override { return {}; }
  void close() override {}
  // Starts as true so that a transfer whose callback was never asked counts as cancelled and fails
  // the test.
  bool cancelled = true;
};

// None of these operations is overridden in the stub, so the calls reach the base class.
TEST(TransportDefaults, UnsupportedOperationsGiveTheirFixedTexts) {
  MinimalTransport t;
  EXPECT_EQ(format_core_error(t.chmod("/a", 0644).error()),
            "not implemented: permissions are not supported on this protocol");
  EXPECT_EQ(format_core_error(t.resume_download("/a", "b", 0, {}).error()),
            "not implemented: resume is not supported on this protocol");
  EXPECT_EQ(format_core_error(t.resume_upload("a", "/b", {}).error()),
            "not implemented: upload resume is not supported on this protocol");
  EXPECT_EQ(format_core_error(t.exec("ls").error()), "not implemented: exec is not supported on this protocol");
  EXPECT_EQ(format_core_error(t.copy("/a", "/b").error()), "not implemented: copy is not supported on this protocol");
}

TEST(TransportDefaults, NoProgressVariantsCallTheTransferWithANeverCancellingCallback) {
  MinimalTransport t;
  EXPECT_EQ(*t.download_no_progress("/a", "b"), 7u);
  EXPECT_FALSE(t.cancelled);
  // The download has already set the flag to false; without this reset the upload check would pass
  // even if its callback were never called.
  t.cancelled = true;
  EXPECT_EQ(*t.upload_no_progress("a", "/b"), 9u);
  EXPECT_FALSE(t.cancelled);
}

// A slash is added only where the folder does not end with one, and an empty folder counts as the
// root.
TEST(RemotePaths, ChildPathRule) {
  EXPECT_EQ(join_remote("/", "a"), "/a");
  EXPECT_EQ(join_remote("/srv", "a"), "/srv/a");
  EXPECT_EQ(join_remote("/srv/", "a"), "/srv/a");
  EXPECT_EQ(join_remote("", "a"), "/a");
}

}  // namespace
}  // namespace wendrel

#include "base/utf8.h"

namespace wendrel {
namespace {

// A sequence cut short becomes one replacement character, however many of its bytes are there: E2
// 82 gives one. ED A0 80 gives three, because A0 may not follow ED and so no two of its bytes
// belong together. The literals around "b" are split because "b" is a hex digit and would be read
// as part of the escape before it.
TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xC3", "\xEF\xBF\xBD", false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // an encoded surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\xE2\x82", "\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace wendrel
