// sftp links: the URL serialisation they are queued in, the deep-link event's
// all-or-nothing payload, and the queue the front-end takes once.

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "links/links.h"
#include "links/url.h"

namespace wendrel::app {
namespace {

TEST(UrlParser, SerialisesLinksAsTheWebPlatformDoes) {
  // The schemes follow different rules. An sftp link keeps the case of its host and its port 22,
  // while http lowers the host and drops its default port 80. An https host of 127.1 is written
  // out as 127.0.0.1. Port 65535 is the highest accepted, so 65536 gives no URL.
  struct Case {
    const char* in;
    const char* href;  // nullptr: not a URL
  } cases[] = {
      {"SFTP://User@Example.com:22/a b", "sftp://User@Example.com:22/a%20b"},
      {"sftp://host", "sftp://host"},
      {"sftp://h/x/./y/../z", "sftp://h/x/z"},
      {"  sftp://h/p?q=1 2#frag ment \n", "sftp://h/p?q=1%202#frag%20ment"},
      {"sftp://us er:pa@ss@h/", "sftp://us%20er:pa%40ss@h/"},
      {"sftp://h:65535/", "sftp://h:65535/"},
      {"sftp://h:65536/", nullptr},
      {"sftp://h:2x/", nullptr},
      {"sftp://a b/", nullptr},
      {"sftp://h\xc3\xa9/\xc3\xa9", "sftp://h%C3%A9/%C3%A9"},
      {"HTTP://EXAMPLE.com:80/a", "http://example.com/a"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"http://", nullptr},
      {"ssh://host", "ssh://host"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"not a url", nullptr},
      {"", nullptr},
      {"1sftp://h", nullptr},
      {"/just/a/path", nullptr},
      // A link without a host whose path starts with an empty segment keeps
      // it a path: it must not read back as a link to the host "h".
      {"sftp:/a/..//h/x", "sftp:/.//h/x"},
      {"sftp:/.//h/x", "sftp:/.//h/x"},
      // A file link has an empty host: its path never becomes one.
      {"file:/a/..//b", "file:////b"},
      {"file:/a", "file:///a"},
      {"file:///a/../b", "file:///b"},
      {"file://localhost/a", "file:///a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse_url(c.in);
    if (!c.href) {
      // The streamed text is evaluated only when the check fails, so href is not read from an
      // empty result.
      EXPECT_FALSE(u.has_value()) << u->href;
      continue;
    }
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href, c.href);
  }
}

// The pending and the refused links live outside the fixture, in state shared by the whole
// process. Both are emptied before and after each test, so that one test's links do not show up in
// the next.
class Links : public ::testing::Test {
 protected:
  Links() {
    (void)take_pending_urls();
    (void)take_refused_links();
  }
  ~Links() override {
    (void)take_pending_urls();
    (void)take_refused_links();
  }
  fakes::FakeShell shell;
};

TEST_F(Links, OnlySftpLinksAreQueuedAndOneEventTellsOfThem) {
  queue_sftp_urls(shell, {"ssh://a/", "SfTp://b/", "sftp://c/", "sftp:/d"});
  EXPECT_EQ(take_pending_urls(), (std::vector<std::string>{"SfTp://b/", "sftp://c/"}));
  // Two links cause one event, and its payload is null: the event just says that there is
  // something to take.
  EXPECT_EQ(shell.events_named("open-url").size(), 1u);
  EXPECT_TRUE(shell.events_named("open-url")[0].second.is_null());
  queue_sftp_urls(shell, {"ssh://only/"});
  // The events were not cleared, so a count still at 1 means that the second call sent none.
  EXPECT_EQ(shell.events_named("open-url").size(), 1u);
  EXPECT_TRUE(take_pending_urls().empty());
}

TEST_F(Links, ADeepLinkEventQueuesAllOfItsLinksOrNone) {
  // One bad element spoils the whole payload: a text that is no URL, a number, or text after the
  // closing bracket leaves the good link beside it unqueued. Blanks around the array do no harm.
  // Links that come this way are serialised, so the first one is queued with a lower-case scheme
  // and %20.
  struct Case {
    const char* payload;
    std::vector<std::string> queued;
  } cases[] = {
      {R"(["SFTP://User@Example.com:22/a b"])", {"sftp://User@Example.com:22/a%20b"}},
      {" \t\r\n[\"sftp://one/\", \"sftp://two/\"] \n", {"sftp://one/", "sftp://two/"}},
      {R"(["sftp://ok/", "not a url"])", {}},
      {R"(["sftp://ok/", 5])", {}},
      {R"(["sftp://ok/"] trailing)", {}},
      {R"({"url": "sftp://ok/"})", {}},
      {R"(["ssh://other/"])", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    shell.events.clear();
    on_deep_link(shell, c.payload);
    EXPECT_EQ(take_pending_urls(), c.queued);
    EXPECT_EQ(shell.events_named("open-url").size(), c.queued.empty() ? 0u : 1u);
  }
}

TEST_F(Links, TakingTheQueueTwiceAnswersItOnceThenEmpty) {
  on_deep_link(shell, R"(["sftp://h/"])");
  EXPECT_EQ(take_pending_urls(), std::vector<std::string>{"sftp://h/"});
  EXPECT_TRUE(take_pending_urls().empty());
}

TEST(StartLinks, CommandLinesGiveTheLinksOfTheDeclaredScheme) {
  // The option, the https link and the plain word are passed over, and the sftp link comes back
  // serialised, with its host still in capitals.
  EXPECT_EQ(start_links({"--automation", "SFTP://H/x", "https://h/", "plain"}), std::vector<std::string>{"sftp://H/x"});
  // This list begins with the program's own name. Exactly one link may follow: with two of them
  // the answer is empty.
  EXPECT_EQ(second_start_links({"/usr/bin/wendrel", "sftp://h/"}), std::vector<std::string>{"sftp://h/"});
  EXPECT_TRUE(second_start_links({"/usr/bin/wendrel"}).empty());
  EXPECT_TRUE(second_start_links({"/usr/bin/wendrel", "sftp://a/", "sftp://b/"}).empty());
  EXPECT_TRUE(second_start_links({"/usr/bin/wendrel", "https://h/"}).empty());
}

// A second start whose link cannot be opened (a raw blank in the server name,
// or a link split at its blanks into several arguments) opens nothing, and
// the page is told which link was refused and why; a good link is queued as
// before and refuses nothing.
TEST_F(Links, ASecondStartWithALinkThatCannotBeOpenedIsReportedWithItsReason) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> queued;
    std::vector<RefusedLink> refused;
  } cases[] = {
      {{"wendrel", "sftp://-oProxyCommand=touch /tmp/x"},
       {},
       {{"sftp://-oProxyCommand=touch /tmp/x",
         "its server name holds a blank or a control character (a blank inside a link is written %20)"}}},
      {{"wendrel", "SFTP://us er@ho st/"},
       {},
       {{"SFTP://us er@ho st/",
         "its server name holds a blank or a control character (a blank inside a link is written "
         "%20)"}}},
      {{"wendrel", "sftp://a;b", "c@host"},
       {},
       {{"sftp://a;b c@host",
         "it came as 2 separate arguments, and a link is opened only when it comes alone (a blank "
         "inside a link is written %20)"}}},
      {{"wendrel", "sftp://h:70000/"}, {}, {{"sftp://h:70000/", "its port is not a number from 0 to 65535"}}},
      {{"wendrel", "sftp://:22/"}, {}, {{"sftp://:22/", "it names no server"}}},
      {{"wendrel", "sftp://a;b c@host"}, {"sftp://a%3Bb%20c@host"}, {}},
      {{"wendrel", "sftp://h/a b"}, {"sftp://h/a%20b"}, {}},
      {{"wendrel", "https://h/ x"}, {}, {}},
      {{"wendrel"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    shell.events.clear();
    on_second_start_args(shell, c.argv);
    // Both takes also empty their lists, so the next case starts from nothing.
    EXPECT_EQ(take_pending_urls(), c.queued);
    EXPECT_EQ(take_refused_links(), c.refused);
    // A refusal sends the same event as a queued link. No event is expected when both lists are
    // empty.
    EXPECT_EQ(shell.events_named("open-url").empty(), c.queued.empty() && c.refused.empty());
  }
}

TEST_F(Links, AStartWithALinkThatCannotBeOpenedReportsItAndQueuesTheGoodOnes) {
  // Both functions get the same arguments and split them between them: the link with a blank in
  // its host goes to one, the good link to the other, and the option and the plain word to
  // neither.
  const auto refused = refused_start_links({"--automation", "sftp://good/", "sftp://bad host/", "plain"});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].link, "sftp://bad host/");
  EXPECT_EQ(start_links({"--automation", "sftp://good/", "sftp://bad host/", "plain"}),
            std::vector<std::string>{"sftp://good/"});
  report_refused_links(shell, refused);
  EXPECT_EQ(take_refused_links(), refused);
  // The single event comes from reporting the refusal, since start_links just returns its links
  // and is given no shell.
  EXPECT_EQ(shell.events_named("open-url").size(), 1u);
  EXPECT_TRUE(take_refused_links().empty());
}

}  // namespace
}  // namespace wendrel::app
