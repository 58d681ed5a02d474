// Reading LIST lines: the Unix and DOS shapes, dates, names, and the lines
// that must be skipped or dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ftp/ftp_listing.h"
#include "ftp/ftp_transport.h"

namespace wendrel {
namespace {

// Feeds fixed text to the FTP parsers and compares the entries, times and modes they return; no
// server takes part. LIST text is cut by split_listing_lines and read by parse_listing, while
// single lines go to parse_list_line; MLSD lines and the SIZE and MDTM replies have parsers of
// their own. Times are compared as UTC seconds, and the current time is passed in, so lines
// without a year give the same result on whatever day the tests run. Expected dates must exist,
// because the result of utc_seconds is dereferenced unchecked.
std::int64_t at(int y, int mo, int d, int h = 0, int mi = 0) { return *utc_seconds(y, mo, d, h, mi, 0); }

// "Now" for every case: 2025-06-15 12:00 UTC.
const std::int64_t kNow = at(2025, 6, 15, 12, 0);

// One line and what it should give. With parsed false the fields after it are not compared, so
// those cases fill them with blanks.
struct LineCase {
  const char* what;
  std::string line;
  bool parsed;
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  // Empty means the entry is expected without a time, which is not the same as a rejected line.
  std::optional<std::int64_t> mtime;
};

// Each line read alone gives the case's entry, or none.
template <std::size_t N>
void expect_lines(const LineCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = parse_list_line(c.line, kNow);
    // Must be an ASSERT, as the entry is dereferenced below. It leaves this helper, so the first
    // mismatch also ends the remaining cases of the table.
    ASSERT_EQ(e.has_value(), c.parsed);
    if (!e) continue;
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->is_dir, c.is_dir);
    EXPECT_EQ(e->is_symlink, c.is_symlink);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->mtime, c.mtime);
    // The permission text only helps to recognise the line; the entry carries no mode or owner.
    // Modes are read separately by list_line_mode.
    EXPECT_FALSE(e->perms || e->uid || e->gid);
  }
}

TEST(FtpListingLines, EachShapeGivesItsFields) {
  const LineCase cases[] = {
      {"unix file with a year", "-rw-r--r-- 1 ftp ftp 1024 Mar 3 2019 report.pdf", true, "report.pdf", false, false,
       1024, at(2019, 3, 3)},
      {"unix file with a time, this year", "-rw-r--r-- 1 ftp ftp 5 Mar 3 14:05 a.txt", true, "a.txt", false, false, 5,
       at(2025, 3, 3, 14, 5)},
      {"unix date later today stays this year", "-rw-r--r-- 1 ftp ftp 5 Jun 15 20:00 a.txt", true, "a.txt", false,
       false, 5, at(2025, 6, 15, 20, 0)},
      {"unix date months ahead is last year's", "-rw-r--r-- 1 ftp ftp 5 Dec 24 10:00 x.txt", true, "x.txt", false,
       false, 5, at(2024, 12, 24, 10, 0)},
      {"folder with numeric owner", "drwxr-xr-x 2 0 0 4096 Jan 1 2020 docs", true, "docs", true, false, 4096,
       at(2020, 1, 1)},
      {"symbolic link drops its target", "lrwxrwxrwx 1 ftp ftp 11 Jan 1 2020 current -> releases/2", true, "current",
       false, true, 11, at(2020, 1, 1)},
      {"name with a blank", "-rw-r--r-- 1 ftp ftp 1 Jan 1 2020 a b", true, "a b", false, false, 1, at(2020, 1, 1)},
      {"file named with an arrow keeps it", "-rw-r--r-- 1 ftp ftp 1 Jan 1 2020 x -> y", true, "x -> y", false, false, 1,
       at(2020, 1, 1)},
      {"setuid and sticky bits", "drwsr-sr-t 2 u g 0 Feb 29 2024 s", true, "s", true, false, 0, at(2024, 2, 29)},
      {"date before 1970 has no time", "-rw-r--r-- 1 ftp ftp 1 Jan 1 1960 old", true, "old", false, false, 1,
       std::nullopt},
      {"dos folder", "10-05-21 03:14PM <DIR> Web", true, "Web", true, false, 0, at(2021, 10, 5, 15, 14)},
      {"dos file, two-digit year 69 is 2069", "01-02-69 12:00AM 512 a.txt", true, "a.txt", false, false, 512,
       at(2069, 1, 2, 0, 0)},
      {"dos year 70 is 1970", "01-02-70 12:00PM 7 b.txt", true, "b.txt", false, false, 7, at(1970, 1, 2, 12, 0)},
      {"total line", "total 12", false, "", false, false, 0, std::nullopt},
      {"device line", "crw-r--r-- 1 root root 1 Jan 1 2020 tty", false, "", false, false, 0, std::nullopt},
      {"month name in another language: kept without a time", "-rw-r--r-- 1 ftp ftp 1 Dez 1 2020 f", true, "f", false,
       false, 1, std::nullopt},
      {"SELinux marker after the permissions", "-rw-r--r--. 1 ftp ftp 9 Jan 1 2020 se.txt", true, "se.txt", false,
       false, 9, at(2020, 1, 1)},
      {"ACL marker after the permissions", "drwxr-x---+ 3 ftp ftp 4096 Jan 1 2020 acl", true, "acl", true, false, 4096,
       at(2020, 1, 1)},
      {"owner and group with blanks", "-rw-r--r-- 1 John Smith Domain Users 42 Jan 1 2020 r.txt", true, "r.txt", false,
       false, 42, at(2020, 1, 1)},
      {"no group", "-rw-r--r-- 1 ftp 7 Jan 1 2020 g.txt", true, "g.txt", false, false, 7, at(2020, 1, 1)},
      {"blanks that begin a name are kept", "-rw-r--r-- 1 ftp ftp 1 Jan 1 2020   two", true, "  two", false, false, 1,
       at(2020, 1, 1)},
      {"blank before the name after a time", "-rw-r--r-- 1 ftp ftp 1 Mar 3 14:05  one", true, " one", false, false, 1,
       at(2025, 3, 3, 14, 5)},
      {"unix day the month lacks", "-rw-r--r-- 1 ftp ftp 1 Feb 30 2020 f", false, "", false, false, 0, std::nullopt},
      {"unix hour 24", "-rw-r--r-- 1 ftp ftp 1 Feb 3 24:00 f", false, "", false, false, 0, std::nullopt},
      {"unix size beyond 64 bits", "-rw-r--r-- 1 ftp ftp 99999999999999999999 Jan 1 2020 f", false, "", false, false, 0,
       std::nullopt},
      {"dos size with a comma", "10-05-21 03:14PM 1,234 a.txt", false, "", false, false, 0, std::nullopt},
      {"dos blank before PM", "10-05-21 03:14 PM 77 b.txt", false, "", false, false, 0, std::nullopt},
      {"dos month 13", "13-05-21 03:14PM 77 b.txt", false, "", false, false, 0, std::nullopt},
      {"dos hour 13", "10-05-21 13:14PM 77 b.txt", false, "", false, false, 0, std::nullopt},
  };
  // The rejected lines show where leniency ends. An unknown month name or a date before 1970 costs
  // only the time, but an impossible day or hour, or a size above 64 bits, costs the whole entry.
  expect_lines(cases);
}

// Lines as Windows servers write them (IIS with four-digit years, Windows
// CE with a 24-hour clock), from real captures.
TEST(FtpListingLines, WindowsServerLinesWithLongYearsAndTwentyFourHourTimes) {
  // The clock is told by its suffix: 07:50PM is 19:50, and 17:03 without one is taken as it
  // stands, up to 23:59. A year has two or four digits, so 96 gives 1996 and 996 is refused. The
  // run of blanks before a DOS name is padding, so a name of blanks alone leaves nothing to call
  // the entry by.
  const LineCase cases[] = {
      {"IIS file, four-digit year", "08-07-2015  07:50PM                  718 Post_PRR_\u2026.dat", true,
       "Post_PRR_\u2026.dat", false, false, 718, at(2015, 8, 7, 19, 50)},
      {"IIS folder, four-digit year", "10-19-2012  03:13PM       <DIR>          SYNCDEST", true, "SYNCDEST", true,
       false, 0, at(2012, 10, 19, 15, 13)},
      {"IIS midnight", "01-01-2000  12:00AM                    0 empty.txt", true, "empty.txt", false, false, 0,
       at(2000, 1, 1, 0, 0)},
      {"Windows CE folder, 24-hour time", "12-05-96  17:03       <DIR>          absoft2", true, "absoft2", true, false,
       0, at(1996, 12, 5, 17, 3)},
      {"Windows CE file, 24-hour time", "12-05-96  00:15                 1024 readme.txt", true, "readme.txt", false,
       false, 1024, at(1996, 12, 5, 0, 15)},
      {"24-hour time past 23", "12-05-96  24:03 <DIR> late", false, "", false, false, 0, std::nullopt},
      {"three-digit year", "12-05-996  17:03 <DIR> odd", false, "", false, false, 0, std::nullopt},
      {"folder named only blanks", "10-19-2012  03:13PM       <DIR>          ", false, "", false, false, 0,
       std::nullopt},
      {"file named only blanks", "10-19-2012  03:13PM                  718  ", false, "", false, false, 0,
       std::nullopt},
  };
  // Every line here states its year, so the expected times do not depend on kNow.
  expect_lines(cases);
}

TEST(FtpListingLines, JanuaryListingPutsDecemberFilesInTheYearBefore) {
  // Early January is where the choice of year matters most: Dec 30 read as 2026 would lie almost a
  // year ahead, so it becomes 2025. Jan 4 08:00 is 23 hours ahead of this moment and keeps 2026.
  const std::int64_t january = at(2026, 1, 3, 9, 0);
  auto e = parse_list_line("-rw-r--r-- 1 ftp ftp 5 Dec 30 23:59 report.txt", january);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mtime, at(2025, 12, 30, 23, 59));
  // Tomorrow (a clock a little ahead on the server) is still this year.
  e = parse_list_line("-rw-r--r-- 1 ftp ftp 5 Jan 4 08:00 soon.txt", january);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mtime, at(2026, 1, 4, 8, 0));
}

TEST(FtpListingData, LineEndsEmptyLinesAndInvalidBytes) {
  const std::string unix_line = "-rw-r--r-- 1 ftp ftp 3 Jan 1 2020 ";
  // Mixes CRLF, bare LF and a last line that ends in a lone CR. The empty lines vanish, and the CR
  // must be stripped or the third name would be "c" with a CR behind it.
  auto lines = split_listing_lines(unix_line + "a\r\n\r\n" + unix_line + "b\n\n" + unix_line + "c\r");
  ASSERT_EQ(lines.size(), 3u);
  auto entries = parse_listing(lines, kNow);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_EQ(entries[2].name, "c");

  // Names keep the server's bytes, UTF-8 or not, in every line shape: the
  // three names U+FFFD once made one stay three.
  const std::string dos_line = "01-02-2020  03:04PM                    3 ";
  // The bytes EF BF BD are U+FFFD in valid UTF-8, so replacing FE or FF with that character would
  // make three different files look like one. The last name also has a blank after its invalid
  // byte, which must not end the name.
  const std::vector<std::string> raw = {"caf\xE9.txt",         "bad\xfe.txt",      "bad\xff.txt",
                                        "bad\xef\xbf\xbd.txt", "\xf4\x8f\xbf\xbf", "in\xff side"};
  for (const std::string& shape : {unix_line, dos_line}) {
    std::string data;
    for (const auto& n : raw) data += shape + n + "\r\n";
    // Starts at a value no case expects, so a zero afterwards proves that the parser wrote the
    // count.
    std::size_t skipped = 99;
    auto got = parse_listing(split_listing_lines(data), kNow, &skipped);
    std::vector<std::string> names;
    for (const auto& e : got) names.push_back(e.name);
    EXPECT_EQ(names, raw) << shape;
    EXPECT_EQ(skipped, 0u);
  }
  std::string mlsd;
  for (const auto& n : raw) mlsd += "type=file;size=1;modify=20200101000000; " + n + "\r\n";
  // Takes no current time, unlike parse_listing, because a modify fact always holds the full date.
  auto facts = parse_mlsd_listing(split_listing_lines(mlsd));
  ASSERT_EQ(facts.size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(facts[i].name, raw[i]);
}

TEST(FtpListingData, DropsNamesThatWouldLeaveTheFolder) {
  const std::string d = "drwxr-xr-x 2 ftp ftp 4096 Jan 1 2020 ";
  const std::string f = "-rw-r--r-- 1 ftp ftp 3 Jan 1 2020 ";
  // The link's target is cut off first, which leaves ".." and so drops it like the plain one. A
  // name with a slash is dropped whole and not shortened to its last part.
  auto entries = parse_listing({"total 3", d + ".", d + "..", f + "...", f + "../../etc/passwd", f + "a/b",
                                "lrwxrwxrwx 1 ftp ftp 1 Jan 1 2020 .. -> /", f + ".profile"},
                               kNow);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Three dots are an ordinary name, and so is one that merely begins with a dot.
  EXPECT_EQ(names, (std::vector<std::string>{"...", ".profile"}));
}

TEST(FtpListingData, LinesThatCouldNameAnEntryButAreNotUnderstoodAreCounted) {
  const std::string f = "-rw-r--r-- 1 ftp ftp 3 Jan 1 2020 ";
  const std::string d = "drwxr-xr-x 2 ftp ftp 4096 Jan 1 2020 ";
  std::size_t skipped = 99;
  auto entries = parse_listing(
      {"total 8", d + ".", d + "..", f + "ok", "garbled line", f + "a/b", "crw-r--r-- 1 root root 1 Jan 1 2020 tty"},
      kNow, &skipped);
  ASSERT_EQ(entries.size(), 1u);
  // The garbled line, the name with a slash and the device line. The block count and the two dot
  // folders are left out on purpose and do not count, or nearly every Unix listing would seem
  // damaged.
  EXPECT_EQ(skipped, 3u);
  // The counter still holds 3 from the call before, so the zero shows that it is set anew and not
  // added to.
  parse_listing({"total 0", d + ".", d + ".."}, kNow, &skipped);
  EXPECT_EQ(skipped, 0u);
  // The block count in other languages is no entry either; a name of
  // blanks is one that could not be read.
  entries = parse_listing({"Gesamt 4352", "insgesamt 8", "10-19-2012  03:13PM       <DIR>          ", f + "ok"}, kNow,
                          &skipped);
  ASSERT_EQ(entries.size(), 1u);
  // Only the folder named with blanks counts; the two foreign block counts do not.
  EXPECT_EQ(skipped, 1u);
}

TEST(FtpMlsd, FactsGiveExactNamesTypesSizesAndUtcTimes) {
  std::size_t skipped = 99;
  // Of the ten lines four become entries, four are counted as skipped, and the cdir and pdir lines
  // drop out silently. Fact names match in either case, as in "Type=dir". Exactly one blank
  // separates the facts from the name, so three blanks leave two at its start.
  auto entries = parse_mlsd_listing(
      {"type=cdir;modify=20240101000000; .", "type=pdir;modify=20240101000000; ..",
       "type=file;size=12;modify=20240229120000.123;UNIX.mode=0640; report.pdf", "Type=dir;Modify=20200101000000; docs",
       "type=file;size=1;modify=20200101000000;   lead blanks", "type=OS.unix=slink:/etc;modify=20200101000000; link",
       "type=file;size=x;modify=20200101000000; bad size", "type=file;size=3;modify=20200101000000; a/b",
       "no facts here", "type=OS.unix=chr-1/3; tty"},
      &skipped);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "report.pdf");
  EXPECT_EQ(entries[0].size, 12u);
  // The fraction .123 is dropped, leaving whole seconds.
  EXPECT_EQ(entries[0].mtime, *utc_seconds(2024, 2, 29, 12, 0, 0));
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_EQ(entries[1].name, "docs");
  EXPECT_EQ(entries[2].name, "  lead blanks");
  EXPECT_TRUE(entries[3].is_symlink);
  // The bad size, the name with a slash, the line without facts and the device.
  EXPECT_EQ(skipped, 4u);
  // The facts stand on the second line of the reply, and the mode is read as octal.
  EXPECT_EQ(mlst_unix_mode("250-Listing\r\n type=file;UNIX.mode=0751;size=1; /x\r\n250 End\r\n"), 0751u);
  // A small s means setuid together with execute, so rws gives 04700, and r-x adds 050. A capital
  // T is the sticky bit without execute for others, which adds 01000 and nothing more.
  EXPECT_EQ(list_line_mode("-rwsr-x--T 1 u g 1 Jan 1 2020 x"), 04750u | 01000u);
  // A folder's line gives no mode, even with readable permissions.
  EXPECT_EQ(list_line_mode("drwxr-xr-x 1 u g 1 Jan 1 2020 x"), std::nullopt);
}

TEST(FtpListingData, HostileLongLineIsSkippedQuickly) {
  // Many blanks and digits invite backtracking; the match limit ends it.
  std::string line = "-rw-r--r-- 1";
  // Makes one line of about 40,000 characters in which nearly every number could be the link
  // count, the size or part of an owner's name.
  for (int i = 0; i < 20000; ++i) line += " 1";
  // The ordinary line behind it must still be read, so giving up on one line does not end the
  // listing.
  auto entries = parse_listing({line, "-rw-r--r-- 1 ftp ftp 3 Jan 1 2020 ok"}, kNow);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "ok");
}

}  // namespace
}  // namespace wendrel

namespace wendrel {
namespace {

TEST(FtpReplyValues, SizeAndModificationTimeReplies) {
  EXPECT_EQ(parse_size_reply("213 1048576\r\n"), 1048576u);
  EXPECT_EQ(parse_size_reply("213 18446744073709551615\r\n"), UINT64_MAX);
  // One more than the largest value gives nothing; wrapping round would have reported a size of 0.
  EXPECT_EQ(parse_size_reply("213 18446744073709551616\r\n"), std::nullopt);  // beyond 64 bits
  EXPECT_EQ(parse_size_reply("213 unknown\r\n"), std::nullopt);
  // Text after the number makes the reply unusable, and the 12 is not taken on its own.
  EXPECT_EQ(parse_size_reply("213 12 bytes\r\n"), std::nullopt);

  struct Case {
    const char* reply;
    std::optional<std::int64_t> time;
  };
  // The time must be a word of exactly 14 digits, with an optional fraction that is ignored. Each
  // part is checked against the calendar and clock, so Feb 29 passes for 2024 and fails for 2023.
  // The last case gives -1, one second before 1970: a negative time is returned here, while a LIST
  // line from 1960 yields an entry without one.
  const Case cases[] = {
      {"213 20240229120000\r\n", *utc_seconds(2024, 2, 29, 12, 0, 0)},
      {"213 20240229120000.123\r\n", *utc_seconds(2024, 2, 29, 12, 0, 0)},
      {"213 20230229120000\r\n", std::nullopt},                            // no such day
      {"213 20240101246000\r\n", std::nullopt},                            // hour 24
      {"213 20240101235960\r\n", std::nullopt},                            // leap second
      {"213 x20240101000000\r\n", std::nullopt},                           // not a word of its own
      {"213 202401010000001\r\n", std::nullopt},                           // 15 digits
      {"213 19691231235959\r\n", *utc_seconds(1969, 12, 31, 23, 59, 59)},  // read; not applied to the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_mdtm_reply(c.reply), c.time);
  }
}

}  // namespace
}  // namespace wendrel
