// SPDX-License-Identifier: Apache-2.0
// Records, the checked formatter, the doubles and the harness.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "checked_format.h"
#include "harness.h"
#include "kstr_ldb.h"
#include "records.h"

namespace {

// Both numbers share the 16-bit word at byte 1022, low byte first: protocol 3 is 3 << 12 = 0x3000,
// archive 2 is 2 << 5 = 0x40, together 0x3040. The raw bytes pin the layout, which a getter and
// setter wrong in the same way would hide.
TEST(Records, QwkWordStoresProtocolAndArchiveInTheirBits) {
  UserRec u{};
  SetQwkProtocol(u, 3);
  SetQwkArchive(u, 2);
  unsigned char raw[sizeof(UserRec)];
  std::memcpy(raw, &u, sizeof u);
  EXPECT_EQ(raw[1022], 0x40);
  EXPECT_EQ(raw[1023], 0x30);
  EXPECT_EQ(QwkProtocol(u), 3);
  EXPECT_EQ(QwkArchive(u), 2);
  SetQwkFlag(u, kQwkAuto, true);
  EXPECT_EQ(u.qwk_bits, 0x3840);
  SetQwkArchive(u, 9);  // only three bits: 9 keeps its low bits, 1
  EXPECT_EQ(QwkArchive(u), 1);
  EXPECT_EQ(QwkProtocol(u), 3);
}

// With no zero byte to stop at, GetText must stop by the field's size and leave out the
// terminator's place: state[2] is that place, so state gives two characters.
TEST(Records, TextFieldFilledToTheBrimStopsAtItsEnd) {
  UserRec u;
  std::memset(&u, 'X', sizeof u);  // no terminator anywhere
  EXPECT_EQ(GetText(u.name), std::string(30, 'X'));
  EXPECT_EQ(GetText(u.state), "XX");
  EXPECT_EQ(GetText(u.pw), std::string(8, 'X'));
}

TEST(Records, SetTextCutsAndZeroFills) {
  UserRec u;
  std::memset(&u, 'X', sizeof u);
  SetText(u.state, "TEXAS");
  EXPECT_EQ(GetText(u.state), "TE");
  EXPECT_EQ(u.state[2], '\0');
  EXPECT_EQ(u.countrie[0], 'X');  // the next field is untouched
  SetText(u.name, "AB");
  for (std::size_t i = 2; i < sizeof u.name; ++i) EXPECT_EQ(u.name[i], '\0');
}

TEST(Records, SysstatusAndInactAccessors) {
  UserRec u{};
  ToggleSysstatusFlag(u, kSysstatusAnsiGroup);
  EXPECT_EQ(u.sysstatus, 0x0103u);
  SetSysstatusFlag(u, kSysstatusListStyle, true);
  EXPECT_EQ(u.sysstatus, 0x41103u);
  SetDeleted(u, true);
  EXPECT_TRUE(IsDeleted(u));
  // A second bit of inact shows that clearing the deleted mark takes only its own bit: the record
  // stays inactive.
  u.inact |= 0x04;
  SetDeleted(u, false);
  EXPECT_FALSE(IsDeleted(u));
  EXPECT_TRUE(IsInactive(u));
}

struct FormatCase {
  const char* format;
  std::string expected;
};

// Arguments need to fit by kind, not by exact type: a std::string serves %s, the integer 75 serves
// %c as K, and an unsigned char 200 prints as 200, not -56. Surplus arguments are ignored.
TEST(CheckedFormat, FormatsWhenEveryConversionFits) {
  EXPECT_EQ(kst::CheckedFormat("%s has %d calls", "ALICE", 12), "ALICE has 12 calls");
  EXPECT_EQ(kst::CheckedFormat("%-5s|%03u|%lu", std::string("AB"), 7u, 70000ul), "AB   |007|70000");
  EXPECT_EQ(kst::CheckedFormat("%5.2f%%", 3.14159), " 3.14%");
  EXPECT_EQ(kst::CheckedFormat("%c%c", 'O', 75), "OK");
  EXPECT_EQ(kst::CheckedFormat("%d", static_cast<unsigned char>(200)), "200");
  EXPECT_EQ(kst::CheckedFormat("no conversions", 1, "extra"), "no conversions");
}

// One bad conversion refuses the whole format: "%s and %d" with a single text comes back with even
// its %s unfilled.
TEST(CheckedFormat, UnfitFormatsComeBackUnformatted) {
  const char* unfit[] = {"%s%s%s%n", "%d", "%n", "%p", "%*d", "100%", "%q", "%s and %d"};
  for (const char* f : unfit) {
    EXPECT_EQ(kst::CheckedFormat(f, "text"), f) << f;
  }
  EXPECT_EQ(kst::CheckedFormat("%f", 3), "%f");
  EXPECT_EQ(kst::CheckedFormat("%d", 2.5), "%d");
  EXPECT_EQ(kst::CheckedFormat("%s"), "%s");
  // %n would store a count through its argument: refused even with the
  // integer argument a conversion of its kind would fit.
  EXPECT_EQ(kst::CheckedFormat("%n", 7), "%n");
  EXPECT_EQ(kst::CheckedFormat("AB%ln", 7L), "AB%ln");
}

// A field or a precision wider than 255 would make one log line that many
// bytes long: refused like any other unfit format; 255 itself still fits.
TEST(CheckedFormat, WidthsAndPrecisionsAbove255AreRefused) {
  // The flags - and 0 are not part of the width, so %-0300d counts as 300 and %0255d as 255.
  // Twenty nines do not fit in 64 bits: a width that wrapped round while being read could pass for
  // a small one.
  const struct {
    const char* format;
    bool fits;
  } cases[] = {
      {"%255d", true},         {"%256d", false},  {"%999999999d", false}, {"%-0300d", false},
      {"%.255f", true},        {"%.256f", false}, {"%.999999999f", false}, {"%5.999s", false},
      {"%0255d", true},        {"%99999999999999999999d", false},
  };
  for (const auto& c : cases) {
    const std::string_view f = c.format;
    // The last letter picks an argument of the right kind, so a refusal can only come from the
    // width or precision.
    const bool floating = f.back() == 'f';
    const bool string = f.back() == 's';
    const std::string out = floating ? kst::CheckedFormat(f, 1.5) : string ? kst::CheckedFormat(f, "x")
                                                                          : kst::CheckedFormat(f, 7);
    if (c.fits) {
      // At least 255, not exactly: %.255f of 1.5 gives "1." and 255 digits, 257 characters.
      EXPECT_GE(out.size(), 255u) << f;
    } else {
      EXPECT_EQ(out, f);
    }
  }
}

std::vector<std::string> g_reported;
void RecordUnfit(std::string_view f) { g_reported.emplace_back(f); }

TEST(CheckedFormat, UnfitFormatsAreReported) {
  g_reported.clear();
  kst::SetUnfitFormatHook(RecordUnfit);
  kst::CheckedFormat("%d%d", 1);
  kst::CheckedFormat("%d", 1);
  // The hook would outlast the test, so it is taken off before the first ASSERT, which leaves the
  // test at once on failure.
  kst::SetUnfitFormatHook(nullptr);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0], "%d%d");
}

// Calls count from 1 and the failed one counts too: of three opens only the second fails, and
// Calls gives 3. The first creates the file that the third reads.
TEST(Doubles, FaultFilesFailTheNthCallThenForward) {
  kst_test::TempDir dir;
  platform::FaultFiles f(platform::RealFiles());
  const std::string path = dir.path() + "/A.DAT";
  f.FailNth(platform::FaultFiles::Op::kOpen, 2, EACCES);
  int fd = f.Open(path, platform::kOpenWrite | platform::kOpenCreate);
  ASSERT_GE(fd, 0);
  f.Close(fd);
  errno = 0;
  EXPECT_EQ(f.Open(path, platform::kOpenRead), -1);
  EXPECT_EQ(errno, EACCES);
  fd = f.Open(path, platform::kOpenRead);
  EXPECT_GE(fd, 0);
  f.Close(fd);
  EXPECT_EQ(f.Calls(platform::FaultFiles::Op::kOpen), 3);
}

// Names match without regard to case: the fault set for kestrel2.log hits KESTREL2.LOG. Only the
// text write fails, so the log still opens and CloseAll finds two handles to close.
TEST(Doubles, FaultFilesFailByNameAndShortenWrites) {
  kst_test::TempDir dir;
  platform::FaultFiles f(platform::RealFiles());
  f.FailFile(platform::FaultFiles::Op::kWriteText, "kestrel2.log", ENOSPC);
  f.ShortWrite("NAMES.LST", 10);
  const int log = f.OpenText(dir.path() + "/KESTREL2.LOG", platform::TextMode::kAppend);
  ASSERT_GE(log, 0);
  EXPECT_EQ(f.WriteText(log, "line\n"), -1);
  EXPECT_EQ(errno, ENOSPC);
  const int fd = f.Open(dir.path() + "/NAMES.LST", platform::kOpenWrite | platform::kOpenCreate);
  char buf[33] = {};
  EXPECT_EQ(f.Write(fd, buf, sizeof buf), 10);
  EXPECT_EQ(f.CloseAll(), 2);
  EXPECT_EQ(kst_test::ReadFile(dir.path() + "/NAMES.LST").size(), 10u);
}

TEST(Doubles, TextStreamsReadDosLineEndsAsNewlines) {
  kst_test::TempDir dir;
  kst_test::WriteFile(dir.path() + "/KST.INI", "one\r\ntwo\nthree");
  platform::Files& f = platform::RealFiles();
  const int s = f.OpenText(dir.path() + "/KST.INI", platform::TextMode::kRead);
  ASSERT_GE(s, 0);
  std::string line;
  ASSERT_TRUE(f.ReadLine(s, &line, 80));
  EXPECT_EQ(line, "one\n");
  ASSERT_TRUE(f.ReadLine(s, &line, 3));  // a short buffer takes max - 1 bytes
  EXPECT_EQ(line, "tw");
  // The rest of a line cut by a short buffer comes with the next read; nothing is dropped.
  ASSERT_TRUE(f.ReadLine(s, &line, 80));
  EXPECT_EQ(line, "o\n");
  ASSERT_TRUE(f.ReadLine(s, &line, 80));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(f.ReadLine(s, &line, 80));
  f.CloseText(s);
}

// An extended key arrives as two bytes, 0 and then its code. Running out throws instead of
// waiting, so a script that is too short ends its test rather than hanging it.
TEST(Doubles, ScriptedKeyboardThrowsWhenKeysRunOut) {
  platform::ScriptedKeyboard keys;
  keys.Type("a");
  keys.Extended(0x3B);
  EXPECT_EQ(keys.ReadByte(), 'a');
  EXPECT_EQ(keys.ReadByte(), 0);
  EXPECT_EQ(keys.ReadByte(), 0x3B);
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_THROW(keys.ReadByte(), platform::KeysExhausted);
}

TEST(Doubles, TestClockPausesAtOnceAndCallsItsHook) {
  platform::TestClock clock;
  int seen = 0;
  clock.SetPauseHook([&](int ms) { seen += ms; });
  clock.Pause(10);
  clock.Pause(25);
  EXPECT_EQ(seen, 35);
  // Pauses move the monotonic clock by their length, 10 + 25 = 35, while Now() stays at its fixed
  // value.
  EXPECT_EQ(clock.MonotonicMs(), 35);
  EXPECT_EQ(clock.pauses().size(), 2u);
  EXPECT_EQ(clock.Now(), platform::TestClock::kDefaultNow);
}

TEST(Doubles, ShellQuoteKeepsSpacesAndQuotes) {
  EXPECT_EQ(platform::ShellQuote("KST.(!)"), "'KST.(!)'");
  // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote and
  // opens again.
  EXPECT_EQ(platform::ShellQuote("it's here"), "'it'\\''s here'");
}

class HarnessTest : public kst_test::BbsTest {};

TEST_F(HarnessTest, ByeEndsTheRunWithItsStatusAndFormattedReason) {
  keys_.Type(" ");  // the error screen's key
  // With a nonzero status bye() reads a key before it ends. The key must be scripted beforehand,
  // or the keyboard would throw KeysExhausted, which Run() does not catch.
  auto end = Run([] { bye(15, "Cannot write %s (%d)", "USER.LST", 3); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 15);
  EXPECT_EQ(end->reason, "Cannot write USER.LST (3)");
  EXPECT_FALSE(Run([] {}).has_value());
}

// Status 0 needs no scripted key. The 600 characters are cut to kByeReasonMax.
TEST_F(HarnessTest, ByeCutsItsReasonAt511Characters) {
  auto end = Run([] { bye(0, "%s", std::string(600, 'r')); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->reason.size(), kByeReasonMax);
}

}  // namespace
