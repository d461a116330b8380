// SPDX-License-Identifier: Apache-2.0
// Logging: the three strengths and their switches, the limits, runs as
// blocks, the trace file, and the exit routine's log lines.
#include <gtest/gtest.h>

#include <cerrno>

#include "data_fixture.h"
#include "kstr_ldb.h"
#include "kstr_wwv.h"

namespace {

using kst_test::DataTest;
using Lines = std::vector<std::string>;

// The tests log without calling OpenLogFile first, so they rely on the fixture having the log open
// already.
class LogTest : public DataTest {};

TEST_F(LogTest, OrdinaryEntriesFollowOkLogEntry) {
  Log("one %d", 1);
  // The switch is read at each call: an entry made while it is 0 is dropped for good, not held
  // back until it is 1 again.
  OkLogEntry = 0;
  Log("two");
  OkLogEntry = 1;
  Log("three %s", "x");
  EXPECT_EQ(LogLines(), (Lines{"one 1", "three x"}));
}

TEST_F(LogTest, ExtendedEntriesNeedBothSwitches) {
  ELog("first");
  ExtendedLog = 0;
  ELog("dropped: extended off");
  Log("ordinary still written");
  ExtendedLog = 1;
  OkLogEntry = 0;
  ELog("dropped: logging off");
  OkLogEntry = 1;
  ELog("last");
  EXPECT_EQ(LogLines(), (Lines{"first", "ordinary still written", "last"}));
}

TEST_F(LogTest, ExtendedEntryWritesPercentSignsAsTheyAre) {
  ELog("Ratio set to %d%%", 50);
  // Percent signs that arrive inside an argument are plain text. Formatting the finished line a
  // second time would try to expand its %s and %n.
  ELog("%s", "100% of %s and %n");
  EXPECT_EQ(LogLines(), (Lines{"Ratio set to 50%", "100% of %s and %n"}));
}

TEST_F(LogTest, DebugWritesWhileLoggingIsOffAndPutsTheSwitchBack) {
  OkLogEntry = 0;
  Debug("memory %d KB", 512);
  // Debug must restore the value it found, not a fixed one, so the test calls it once with the
  // switch at 0 and once at 1.
  EXPECT_EQ(OkLogEntry, 0);
  Log("not written");
  OkLogEntry = 1;
  Debug("again");
  EXPECT_EQ(OkLogEntry, 1);
  EXPECT_EQ(LogLines(), (Lines{"DEBUG: memory 512 KB", "DEBUG: again"}));
}

struct LimitCase {
  const char* name;
  void (*write)(const std::string&);
  std::string expected_prefix;
  // Characters of the text itself that survive, prefix not counted. For Debug the 7 characters of
  // "DEBUG: " and 504 of text make 511, the same whole line as Log.
  std::size_t kept;
};

TEST_F(LogTest, LongTextsAreCutAtTheirLimits) {
  const LimitCase cases[] = {
      {"Log", [](const std::string& t) { Log("%s", t); }, "", 511},
      {"Debug", [](const std::string& t) { Debug("%s", t); }, "DEBUG: ", 504},
      {"ELog", [](const std::string& t) { ELog("%s", t); }, "", 160},
  };
  for (const LimitCase& c : cases) {
    ClearLog();
    const std::string at_limit(c.kept, 'a');
    c.write(at_limit);
    // Four characters over the limit must give the same line as the text that just fits, which
    // pins the limit from both sides.
    c.write(at_limit + "bbbb");
    EXPECT_EQ(LogLines(), (Lines{c.expected_prefix + at_limit, c.expected_prefix + at_limit}))
        << c.name;
  }
}

TEST_F(LogTest, TraceEntriesGoToTheirOwnFileWhateverTheSwitches) {
  OkLogEntry = 0;
  ExtendedLog = 0;
  TLog("trace %d", 1);
  // The trace file cuts at 160 characters as ELog does, and the newline comes after the cut.
  TLog("%s", std::string(200, 't'));
  EXPECT_EQ(kst_test::ReadFile(Path(kTraceFileName)), "trace 1\n" + std::string(160, 't') + "\n");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(LogTest, TwoRunsLeaveTwoBlocks) {
  clock_.Set(1000000000);  // 2001-09-09 01:46:40
  auto run = [&](const char* what) {
    // A failed ASSERT only returns from this lambda, so the test itself would go on to the next
    // run.
    ASSERT_TRUE(OpenLogFile());
    Log("\n\n%s", TimeText("%m/%d/%Y %H:%M:%S"));
    Log("%s", what);
    CloseLogFile();
  };
  // The fixture's log is closed and emptied first, so that the file holds nothing but the two
  // runs.
  CloseLogFile();
  ClearLog();
  run("first run");
  clock_.Advance(60);
  run("second run");
  EXPECT_EQ(kst_test::ReadFile(Path(kLogFileName)),
            "\n\n09/09/2001 01:46:40\nfirst run\n\n\n09/09/2001 01:47:40\nsecond run\n");
}

TEST_F(LogTest, UnfitFormatIsShownUnformattedAndReportedOnceInDebugMode) {
  Log("%s%s%s%n", "a");
  OkDebug = 1;
  Log("%d", "text");
  // The report comes once for each format text, not for each call: the second "%d" adds only its
  // own line, while the catalogue text below gets a report of its own. The call before OkDebug was
  // set left none.
  Log("%d", "text");
  Log(get_stringx(1, 364), 5);  // a catalogue text given the wrong argument type
  EXPECT_EQ(LogLines(), (Lines{"%s%s%s%n",
                               "DEBUG: Format does not fit its arguments, shown unformatted: %d",
                               "%d", "%d",
                               "DEBUG: Format does not fit its arguments, shown unformatted: "
                               "File not found: %s",
                               "File not found: %s"}));
}

TEST_F(LogTest, WriteErrorsAreIgnored) {
  files_.FailFile(platform::FaultFiles::Op::kWriteText, kLogFileName, ENOSPC);
  Log("lost");
  Debug("lost too");
  // The fault stays planted until this call, so it covers both writes above. That "kept" then
  // appears shows a failed write neither closes the log nor turns the switch off.
  files_.Clear();
  Log("kept");
  EXPECT_EQ(LogLines(), (Lines{"kept"}));
}

TEST_F(LogTest, ExitRoutineWritesItsThreeLines) {
  clock_.Set(1000000000);
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([] { bye(7, "Could not %s %d", "read", 42); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 7);
  EXPECT_EQ(end->reason, "Could not read 42");
  EXPECT_EQ(LogLines(), (Lines{"Kestrel2 v2.30 ended 2001-09-09 01:46", "Reason: Could not read 42",
                               "Error number 7"}));
}

TEST_F(LogTest, ExitRoutineCutsItsReasonAndHonoursTheSwitch) {
  // With status 0 no key is queued, unlike the calls with a non-zero status.
  const auto end = Run([] { bye(0, "%s", std::string(600, 'r')); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->reason.size(), kByeReasonMax);
  // Must stop the test on failure, since the next check indexes the second line.
  ASSERT_EQ(LogLines().size(), 3u);
  // "Reason: " and the 511 characters make a line cut at 511.
  EXPECT_EQ(LogLines()[1], "Reason: " + std::string(511 - 8, 'r'));
  ClearLog();
  OkLogEntry = 0;
  keys_.Type(" ");  // the error screen's key
  Run([] { bye(3, "quiet"); });
  EXPECT_TRUE(LogLines().empty());
}

// Before start-up opens the log, and when it cannot be opened, nothing is
// written and nothing fails.
class ClosedLogTest : public kst_test::BbsTest {};

TEST_F(ClosedLogTest, NothingIsWrittenBeforeTheLogIsOpen) {
  Log("early");
  ELog("early");
  Debug("early");
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([] { bye(1, "early end"); });
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(kst_test::ReadFile(Path(kLogFileName)).size() > 0);
  // Writing to a log not yet open leaves the switch on; the failed open in the next test is what
  // clears it.
  EXPECT_EQ(OkLogEntry, 1);
}

TEST_F(ClosedLogTest, ALogThatCannotBeOpenedTurnsLoggingOff) {
  files_.FailFile(platform::FaultFiles::Op::kOpenText, kLogFileName, EACCES);
  EXPECT_FALSE(OpenLogFile());
  EXPECT_EQ(OkLogEntry, 0);
  // With the fault gone, an attempt to open the file again would succeed and show up in it.
  files_.Clear();
  Log("nothing");
  // Debug writes even when the switch is 0, so its silence here comes from the log not being open.
  Debug("nothing either");
  EXPECT_EQ(kst_test::ReadFile(Path(kLogFileName)), "");
}

}  // namespace
