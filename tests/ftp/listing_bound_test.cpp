// A listing that never ends, from a scripted FTP server, stops at the bound
// of a folder's entries. Its own program: it parses millions of lines, which
// take seconds in the plain build and minutes under the sanitizers, where the
// fuzzers already cover the line parsers. It carries the "slow" label and
// runs in the plain build only.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "ftp/connect_ftp.h"
#include "ftp/ftp_listing.h"
#include "support/ftp_fake.h"

namespace wendrel {
namespace {

using test::FakeFtpServer;
using test::FakeFtpSession;

std::unique_ptr<Transport> login(FakeFtpServer& server) {
  auto t = connect_ftp(server.config());
  EXPECT_TRUE(t.ok()) << format_core_error(t.error());
  return t.ok() ? std::move(t).value() : nullptr;
}

// A server that keeps sending listing lines: the listing stops at its bound
// with the error naming the folder, the connection stays in step, and a
// folder of exactly as many entries as the bound still lists.
TEST(FtpListing, AListingWithoutEndStopsAtItsBound) {
  // Eight million lines in all: seconds alone, longer on a loaded machine.
  test::Watchdog watchdog(300);
  struct Case {
    const char* what;
    bool mlsd;
    std::size_t lines;  // what the server has to send
    bool ok;
  };
  const Case cases[] = {
      {"MLSD without end", true, kMaxListEntries + 1'000'000, false},
      {"LIST without end", false, kMaxListEntries + 1'000'000, false},
      {"MLSD of exactly the bound, with . and ..", true, kMaxListEntries + 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server;
    if (c.mlsd) server.reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n");
    auto line = [mlsd = c.mlsd](std::size_t i) {
      if (mlsd && i < 2) return std::string(i == 0 ? "type=cdir; .\r\n" : "type=pdir; ..\r\n");
      const std::string name = "f" + std::to_string(i);
      return mlsd ? "type=file;size=1;modify=20200101000000; " + name + "\r\n"
                  : "-rw-r--r-- 1 u g 1 Jan 01 2020 " + name + "\r\n";
    };
    std::size_t went = 0;
    server.on(c.mlsd ? "MLSD" : "LIST", [&](FakeFtpSession& s, const std::string&) {
      s.send("150 here\r\n");
      went = s.data_send_lines(line, c.lines);
      s.send(went == c.lines ? "226 done\r\n" : "426 aborted\r\n");
    });
    auto t = login(server);
    ASSERT_TRUE(t);
    auto r = t->list("/forever");
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : format_core_error(r.error()));
    if (r.ok()) {
      EXPECT_EQ(r->size(), kMaxListEntries);
    } else {
      EXPECT_EQ(format_core_error(r.error()),
                "protocol error: the listing of /forever goes on past 2000000 entries; stopped there");
      EXPECT_LT(went, c.lines) << "the client read it all";
    }
    EXPECT_TRUE(t->keepalive().ok());
  }
}

}  // namespace
}  // namespace wendrel
