// SPDX-License-Identifier: Apache-2.0
// Start-up, the command line and the end of the program, run on a generated
// BBS with the real catalogue: the order of start-up and its log lines,
// every refusal with its screen and exit status, the switches, and the
// screens of bye.  Expected texts come from the catalogue itself (slot 0,
// so the program's own slot 1 is left to start-up).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_paths.h"
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "harness.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

namespace {

using Lines = std::vector<std::string>;
using platform::FaultFiles;

constexpr char kCatalogue[] = "KESTREL2.DAT";
constexpr char kNoCatalogue[] = "Could not locate KESTREL2.DAT in current directory!";
// The catalogue texts the expectations use.
constexpr int kMsgShareInstalled = 376;

// Reads keys from the scripted keyboard and keeps the screen as it was at
// each read: what the SysOp saw while the program waited for a key.
class WatchingKeyboard final : public platform::Keyboard {
 public:
  WatchingKeyboard(platform::Keyboard& keys, const platform::Display& display)
      : keys_(keys), display_(display) {}
  int ReadByte() override {
    screens.push_back(display_.cells());
    return keys_.ReadByte();
  }
  bool KeyWaiting() override { return keys_.KeyWaiting(); }

  std::vector<platform::ScreenCells> screens;

 private:
  platform::Keyboard& keys_;
  const platform::Display& display_;
};

// Told of every change of the screen; notes whether the screen ever
// satisfied `wanted` (for screens that are drawn over before any key wait).
class ScreenWatch final : public platform::Terminal {
 public:
  void Present(const platform::Display&) override {}
  void Changed(const platform::Display& d) override {
    if (!seen && wanted && wanted(d)) seen = true;
  }
  void Bell() override {}

  std::function<bool(const platform::Display&)> wanted;
  bool seen = false;
};

// Row `row` (1-25) of a saved screen.
std::string RowOf(const platform::ScreenCells& cells, int row) {
  std::string text;
  for (int x = 0; x < platform::kScreenColumns; ++x) {
    text.push_back(static_cast<char>(cells[(row - 1) * platform::kScreenColumns + x].ch));
  }
  return text;
}

// `text` placed at column `column` (1-based) of an otherwise blank row.
std::string RowWith(const std::string& text, int column) {
  std::string row(platform::kScreenColumns, ' ');
  row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row.substr(0, platform::kScreenColumns);
}

// The row of a text centred in 80 columns by its visible characters.
std::string CentredRow(const std::string& coloured) {
  const std::string visible = StripColor(coloured);
  return RowWith(visible, center(visible, 80));
}

std::string Strftime(const std::string& format, const std::tm& when) {
  char buffer[256];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &when);
  return std::string(buffer, n);
}

class StartTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    platform::Current().keyboard = &keyboard_;
    ASSERT_EQ(set_strings_fn(0, platform::processes().CurrentDir(), kCatalogue, 0), 0);
    for (const char* name : kRestored) std::filesystem::copy_file(Path(name), saved_.path() + "/" + name);
  }
  void TearDown() override {
    display_.SetTerminal(nullptr);
    BbsTest::TearDown();
  }

  // Runs start-up with `args` behind the program's name.
  std::optional<ProgramEnd> Start(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrel2");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return Run([&] { StartUp(static_cast<int>(args.size()), argv.data()); });
  }

  // Catalogue text n, and formatted with `args`.
  static std::string Text(int n) { return get_stringx(0, n); }
  template <typename... Args>
  static std::string Format(int n, const Args&... args) {
    return kst::CheckedFormat(Text(n), args...);
  }

  Lines LogLines() const {
    Lines lines;
    std::istringstream in(kst_test::ReadFile(Path(kLogFileName)));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  std::tm Now() { return clock_.LocalTime(clock_.Now()); }
  // The run header's line (behind its two empty lines).
  std::string Header() { return Strftime(Text(2), Now()); }
  // The three lines bye writes.
  Lines ExitLines(int number, const std::string& reason) {
    return {Format(352, kVersionText, Strftime(Text(351), Now())), Format(353, reason),
            Format(354, number)};
  }
  // The log's last three lines.
  Lines LastThree() const {
    const Lines lines = LogLines();
    if (lines.size() < 3) return lines;
    return Lines(lines.end() - 3, lines.end());
  }

  // The error screen as the key wait found it: the image, with the
  // version, the reason and the key prompt centred on rows 17, 19 and 21.
  void ExpectErrorScreen(const platform::ScreenCells& seen, const std::string& reason) {
    platform::Display image;
    platform::Current().display = &image;
    DisplayScreen(kErrorScreen);
    platform::Current().display = &display_;
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      if (row == 17 || row == 19 || row == 21) continue;
      EXPECT_EQ(RowOf(seen, row), RowOf(image.cells(), row)) << "row " << row;
    }
    EXPECT_EQ(RowOf(seen, 17), CentredRow(Format(355, kVersionText)));
    EXPECT_EQ(RowOf(seen, 19), CentredRow(Format(356, reason)));
    EXPECT_EQ(RowOf(seen, 21), CentredRow(Text(357)));
  }

  // CONFIG.DAT and STATUS.DAT of the generated BBS, changed in place.
  void ChangeConfig(const std::function<void(ConfigRec&)>& change) {
    auto records = kstgen::ReadRecords<ConfigRec>(Path("CONFIG.DAT"));
    ASSERT_EQ(records.size(), 1u);
    change(records[0]);
    kst_test::WriteFile(Path("CONFIG.DAT"), kst_test::Bytes(records[0]));
  }
  void ChangeStatus(const std::function<void(StatusRec&)>& change) {
    auto records = kstgen::ReadRecords<StatusRec>(Path("DATA/STATUS.DAT"));
    ASSERT_EQ(records.size(), 1u);
    change(records[0]);
    kst_test::WriteFile(Path("DATA/STATUS.DAT"), kst_test::Bytes(records[0]));
  }

  // Between the cases of a table: closes what the last case left open and
  // puts the program and the files the cases change back to their start,
  // as a new run would find them.
  void NextCase() {
    for (const char* name : kRestored) {
      std::filesystem::copy_file(saved_.path() + "/" + name, Path(name),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    files_.Clear();
    files_.CloseAll();
    ResetGlobals();
    ASSERT_EQ(set_strings_fn(0, platform::processes().CurrentDir(), kCatalogue, 0), 0);
    keyboard_.screens.clear();
    keys_.Clear();
    clock_.ClearPauses();
    std::filesystem::remove(Path(kLogFileName));
  }

  // The files the cases of a table change.
  static constexpr const char* kRestored[] = {kCatalogue, "CONFIG.DAT"};

  WatchingKeyboard keyboard_{keys_, display_};
  ScreenWatch watch_;
  kst_test::TempDir saved_;
};

// ---- Start-up in order ------------------------------------------------------

TEST_F(StartTest, LogsTheRunHeaderAndTheSettingsInOrderThenShowsTheBanner) {
  // Every flag differs from its neighbours, so a swapped line shows.
  kst_test::WriteFile(Path("KST.INI"),
                      "615\nYES\nNO\nyes\nNO\nYES\n23\n79\n11\n2\n60\nNO\nYES\nedit.exe\nNO\nYES\n");
  clock_.Set(1000000000);
  std::vector<Lines> banner_at_pause;
  clock_.SetPauseHook([&](int ms) {
    if (ms == 3000) {
      banner_at_pause.push_back({display_.RowText(11), display_.RowText(12), display_.RowText(16)});
    }
  });

  EXPECT_FALSE(Start({}).has_value());

  EXPECT_EQ(LogLines(), (Lines{
                            "",
                            "",
                            Header(),
                            Text(kMsgShareInstalled),
                            Format(26, 1),
                            Format(27, 12),
                            "EXACT_PHONE setting is    : ON",
                            "QVR_029 setting is        : OFF",
                            "QVR_055 setting is        : ON",
                            "LISTPLUS setting is       : OFF",
                            "REGISTRATION setting is   : ON",
                            Format(28, 23),
                            Format(29, 79),
                            Format(30, 11),
                            Format(31, 2),
                            Format(32, 60),
                            "FIND_SOUND is             : ON",
                            Format(33, "edit.exe"),
                            "CLEAR_SCREEN setting is   : OFF",
                            "QVR_065 setting is        : ON",
                            "EXPANDED_COMPUTERS is     : OFF",
                            Format(34, 9),
                        }));
  EXPECT_EQ(UserNumber, 1);
  EXPECT_EQ(TotalNumberUsers, 12);
  EXPECT_EQ(USERLST_path, "DATA\\USER.LST");
  EXPECT_EQ(OkLogEntry, 1);
  EXPECT_EQ(ExtendedLog, 1);
  EXPECT_EQ(OkDebug, 0);
  EXPECT_FALSE(display_.CursorVisible());

  // The banner is up, in its last colour, when the 3-second pause begins,
  // and that pause is the last thing start-up does.
  ASSERT_EQ(banner_at_pause.size(), 1u);
  const int rows[] = {12, 13, 17};
  const int texts[] = {35, 36, 41};
  for (int i = 0; i < 3; ++i) {
    const std::string text = Text(texts[i]);
    const int column = center(text, text.size() % 2 != 0 ? 79 : 80);
    EXPECT_EQ(banner_at_pause[0][i], RowWith(text, column)) << "row " << rows[i];
    EXPECT_EQ(display_.At(column - 1, rows[i] - 1).attr, 0x0F) << "row " << rows[i];
  }
  ASSERT_FALSE(clock_.pauses().empty());
  EXPECT_EQ(clock_.pauses().back(), 3000);
}

// A handler of the program's own in the test process would swallow an
// abort of the tests themselves.
// A run that ended before its names rebuild left NAMES.LST one entry short
// of STATUS.DAT's count: start-up rebuilds it, after the settings' lines.
TEST_F(StartTest, RebuildsAnIndexLeftBehindByTheLastRun) {
  const std::string names = kst_test::ReadFile(Path("DATA/NAMES.LST"));
  ASSERT_GE(names.size(), 2 * sizeof(SmallRec));
  kst_test::WriteFile(Path("DATA/NAMES.LST"), names.substr(sizeof(SmallRec)));
  EXPECT_FALSE(Start({}).has_value());
  EXPECT_EQ(kst_test::ReadFile(Path("DATA/NAMES.LST")), names);
  const std::size_t entries = names.size() / sizeof(SmallRec);
  EXPECT_EQ(LogLines().back(), "NAMES.LST holds " + std::to_string(entries - 1) +
                                   " entries but STATUS.DAT counts " + std::to_string(entries) +
                                   " accounts; rebuilding NAMES.LST");
}

TEST_F(StartTest, LeavesTheAbortHandlerToMain) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGABRT, &plain, &saved), 0);
  EXPECT_FALSE(Start({}).has_value());
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGABRT, &saved, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

TEST_F(StartTest, DebugMarkerPutsTheMemoryLineRightAfterTheStartTime) {
  kst_test::WriteFile(Path("DEBUG.XXX"), "");
  EXPECT_FALSE(Start({}).has_value());
  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[2], Header());
  const std::string memory = Text(3);
  EXPECT_EQ(lines[3].rfind(kDebugPrefix + memory.substr(0, memory.find('%')), 0), 0u) << lines[3];
  const std::string path = "DATA\\USER.LST";
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 11),
            (Lines{Text(kMsgShareInstalled), kDebugPrefix + Format(9, "GFILES\\"),
                   kDebugPrefix + Format(10, "DATA\\"), kDebugPrefix + Format(11, path),
                   kDebugPrefix + Format(348, path, 13L * 1024), kDebugPrefix + Format(349, 1024),
                   kDebugPrefix + Format(350, path, 12)}));
  EXPECT_EQ(OkDebug, 1);
}

TEST_F(StartTest, DebugSwitchLeavesOutTheDebugLinesOfTheMarker) {
  EXPECT_FALSE(Start({"/debug"}).has_value());
  EXPECT_EQ(OkDebug, 1);
  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], Text(12));
  for (const std::string& line : lines) EXPECT_NE(line.rfind(kDebugPrefix, 0), 0u) << line;
}

TEST_F(StartTest, FindsTheCatalogueInAFolderWithALongPath) {
  // Linux folders are often deeper than the 80 characters of a DOS path.
  const std::string deep = Path(std::string(120, 'd'));
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(deep, kstgen::Options{3, 1}, &error)) << error;
  std::filesystem::current_path(deep);
  EXPECT_FALSE(Start({}).has_value());
  EXPECT_EQ(TotalNumberUsers, 3);
  EXPECT_FALSE(kst_test::ReadFile(deep + "/" + kLogFileName).empty());
}

// ---- Refusals ---------------------------------------------------------------

TEST_F(StartTest, MissingCatalogueEndsAtOnceWithItsMessageAndNoLog) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(Path(kCatalogue)); }},
      {"unopenable", [&] { files_.FailFile(FaultFiles::Op::kOpen, kCatalogue, EACCES); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    c.arrange();
    kst_test::WriteFile(Path("DEBUG.XXX"), "");
    const auto end = Start({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, exit_number::kNoCatalogue);
    EXPECT_EQ(end->reason, kNoCatalogue);
    EXPECT_EQ(display_.RowText(12), RowWith(kNoCatalogue, 1));
    EXPECT_EQ(display_.At(0, 12).attr, 0x0C);
    EXPECT_EQ(display_.CursorX(), 0);
    EXPECT_EQ(display_.CursorY(), 19);
    EXPECT_TRUE(display_.CursorVisible());
    EXPECT_TRUE(keyboard_.screens.empty());
    EXPECT_FALSE(std::filesystem::exists(Path(kLogFileName)));
  }
}

// A catalogue cut short, or of another version, or without its stamp (one
// made before catalogues carried it) is refused at once: its reason on row
// 13, in the log and as the end's reason, and an exit status of its own.
TEST_F(StartTest, CatalogueCutShortOrStaleIsRefused) {
  const std::string shipped = kst_test::ReadFile(Path(kCatalogue));
  ASSERT_EQ(shipped.size(), 596u * 161u);
  const std::string stale_stamp = std::string("KESTREL2.DAT 595 texts, version 0") + std::string(128, '\0');
  const std::string cut_reason =
      "KESTREL2.DAT is cut short or stale (it does not end with its count of texts and version); this "
      "Kestrel2 needs 595 texts of version 1.";
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"one record short", shipped.substr(0, 595 * 161), cut_reason},
      {"cut inside a record", shipped.substr(0, 596 * 161 - 20), cut_reason},
      {"half of it", shipped.substr(0, 300 * 161), cut_reason},
      {"stale", shipped.substr(0, 595 * 161) + stale_stamp,
       "KESTREL2.DAT holds 595 texts of version 0; this Kestrel2 needs 595 texts of version 1."},
      {"a stamp that miscounts", shipped.substr(0, 594 * 161) + shipped.substr(595 * 161), cut_reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    kst_test::WriteFile(Path(kCatalogue), c.bytes);
    const auto end = Start({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, exit_number::kCatalogueUnfit);
    EXPECT_EQ(end->reason, c.reason);
    EXPECT_NE(display_.RowText(12).find(c.reason.substr(0, 60)), std::string::npos) << display_.RowText(12);
    EXPECT_TRUE(keyboard_.screens.empty());
    const std::string log = kst_test::ReadFile(Path(kLogFileName));
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
  // With a fitting installed copy, that one is used instead
  // (installed_data_test.cpp).
  // The version a packager compares: the shipped one's, and none without a
  // stamp.
  EXPECT_EQ(CatalogueFileVersion(KST_BUILD_DIR "/KESTREL2.DAT"), kCatalogueVersion);
  kst_test::WriteFile(Path("OLD.DAT"), shipped.substr(0, 595 * 161));
  EXPECT_EQ(CatalogueFileVersion(Path("OLD.DAT")), -1);
  EXPECT_EQ(CatalogueFileVersion(Path("NONE.DAT")), -1);
  // The shipped catalogue itself starts.
  NextCase();
  kst_test::WriteFile(Path(kCatalogue), shipped);
  const auto end = Start({});
  EXPECT_FALSE(end.has_value()) << end->reason;
}

TEST_F(StartTest, NoCommandInterpreterEndsWithError1BeforeTheRunHeader) {
  processes_.SetInterpreter("");
  keys_.Type("x");
  const auto end = Start({});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 1);
  EXPECT_EQ(end->reason, Text(1));
  EXPECT_EQ(LogLines(), ExitLines(1, Text(1)));
  ASSERT_EQ(keyboard_.screens.size(), 1u);
  ExpectErrorScreen(keyboard_.screens[0], Text(1));
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(StartTest, UnusableConfigDatEndsWithError8) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string logged;  // the line before the exit lines ("": not checked)
  };
  const std::string whole = std::to_string(sizeof(ConfigRec));
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(Path("CONFIG.DAT")); },
       "Could not find CONFIG.DAT -- please run from main BBS directory!"},
      {"short", [&] { std::filesystem::resize_file(Path("CONFIG.DAT"), 1000); },
       "Short read on CONFIG.DAT: 1000 of " + whole + " bytes"},
      {"empty", [&] { std::filesystem::resize_file(Path("CONFIG.DAT"), 0); },
       "Short read on CONFIG.DAT: 0 of " + whole + " bytes"},
      {"unreadable", [&] { files_.FailFile(FaultFiles::Op::kRead, "CONFIG.DAT", EIO); },
       "File error on CONFIG.DAT: " + std::string(std::strerror(EIO))},
      {"locked", [&] { files_.FailFile(FaultFiles::Op::kOpen, "CONFIG.DAT", EACCES); }, ""},
  };
  const std::string reason = "Error reading CONFIG.DAT!";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    c.arrange();
    keys_.Type("x");
    const auto end = Start({});
    files_.Clear();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 8);
    EXPECT_EQ(end->reason, reason);
    const Lines lines = LogLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2], Header());
    EXPECT_EQ(LastThree(), ExitLines(8, reason));
    // What went wrong is logged just before.
    if (!c.logged.empty()) {
      EXPECT_EQ(lines[lines.size() - 4], c.logged);
    }
    ASSERT_EQ(keyboard_.screens.size(), 1u);
    ExpectErrorScreen(keyboard_.screens[0], reason);
  }
}

// A missing STATUS.DAT, and a short one (which is not taken for a status of
// another BBS version), end with error 4.
TEST_F(StartTest, MissingOrShortStatusDatEndsWithError4) {
  for (const int length : {150, 20, 0, -1}) {  // -1: no file (last: it is not restored)
    SCOPED_TRACE(length);
    NextCase();
    if (length < 0) {
      std::filesystem::remove(Path("DATA/STATUS.DAT"));
    } else {
      std::filesystem::resize_file(Path("DATA/STATUS.DAT"), static_cast<uintmax_t>(length));
    }
    keys_.Type("x");
    const auto end = Start({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 4);
    EXPECT_EQ(end->reason, "Error reading STATUS.DAT");
    EXPECT_EQ(LastThree(), ExitLines(4, "Error reading STATUS.DAT"));
    if (length >= 0) {
      const Lines lines = LogLines();
      ASSERT_GE(lines.size(), 4u);
      EXPECT_EQ(lines[lines.size() - 4], "Short read on DATA\\STATUS.DAT: " +
                                             std::to_string(length) + " of 151 bytes");
    }
    ASSERT_EQ(keyboard_.screens.size(), 1u);
    ExpectErrorScreen(keyboard_.screens[0], "Error reading STATUS.DAT");
  }
}

// Only whole records after record 0 are accounts: a USER.LST with none ends
// start-up with error 28 and is left as it was; a partial last record is
// not counted.
TEST_F(StartTest, UserLstWithoutAWholeAccountEndsWithError28) {
  const std::string path = Path("DATA/USER.LST");
  const std::string users = kst_test::ReadFile(path);
  ASSERT_GE(users.size(), 3 * kUserRecSize);
  for (const std::size_t length : {std::size_t{0}, std::size_t{777}, kUserRecSize,
                                   kUserRecSize + 600, 2 * kUserRecSize - 1}) {
    SCOPED_TRACE(length);
    NextCase();
    kst_test::WriteFile(path, users.substr(0, length));
    keys_.Type("x");
    const auto end = Start({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 28);
    const std::string reason = kst::CheckedFormat(Text(540), std::string("DATA\\USER.LST"));
    EXPECT_EQ(end->reason, reason);
    EXPECT_EQ(LastThree(), ExitLines(28, reason));
    EXPECT_EQ(kst_test::ReadFile(path), users.substr(0, length));
  }
  NextCase();
  kst_test::WriteFile(path, users.substr(0, 2 * kUserRecSize + 600));
  EXPECT_FALSE(Start({}).has_value());
  EXPECT_EQ(TotalNumberUsers, 1);
}

// A USER.LST that is a FIFO or a folder ends start-up with error 2 and the
// reason in the log; a FIFO never blocks the start (it used to, for ever).
TEST_F(StartTest, UserLstThatIsNoRegularFileEndsWithError2) {
  const std::string path = Path("DATA/USER.LST");
  const std::string users = kst_test::ReadFile(path);
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "folder");
    NextCase();
    std::filesystem::remove(path);
    if (fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(path);
    }
    keys_.Type("x");
    const auto end = Start({});
    std::filesystem::remove(path);
    kst_test::WriteFile(path, users);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 2);
    const Lines lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "DATA\\USER.LST is not a regular file; it is not opened."),
              lines.end());
  }
}

// Messages 4 and 5 stand on a cleared screen until a key, then the error
// screen waits for its own.
TEST_F(StartTest, OtherBbsVersionShowsItsTwoMessagesThenEndsWithError99) {
  ChangeStatus([](StatusRec& s) { s.wwiv_version = 423; });
  const std::string first = StripColor(Text(4));
  const std::string second = StripColor(Text(5));
  keys_.Type("xx");
  const auto end = Start({});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 99);
  EXPECT_EQ(end->reason, Text(6));
  EXPECT_EQ(LastThree(), ExitLines(99, Text(6)));
  ASSERT_EQ(keyboard_.screens.size(), 2u);
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    const std::string expected = row == 1 ? RowWith(first, 1) : row == 3 ? RowWith(second, 1)
                                                                         : std::string(80, ' ');
    EXPECT_EQ(RowOf(keyboard_.screens[0], row), expected) << "row " << row;
  }
  ExpectErrorScreen(keyboard_.screens[1], Text(6));
}

TEST_F(StartTest, RecordLengthOtherThan1024EndsWithError20BeforeStatusDat) {
  ChangeConfig([](ConfigRec& c) { c.userreclen = 512; });
  std::filesystem::remove(Path("DATA/STATUS.DAT"));
  const std::string reason = "CONFIG.DAT gives USER.LST records of 512 bytes; only 1024 is supported.";
  keys_.Type("x");
  const auto end = Start({});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 20);
  EXPECT_EQ(end->reason, reason);
  EXPECT_EQ(LastThree(), ExitLines(20, reason));
  ASSERT_EQ(keyboard_.screens.size(), 1u);
  ExpectErrorScreen(keyboard_.screens[0], reason);
}

TEST_F(StartTest, FolderOnAnUnmappedDriveEndsWithError21) {
  struct Case {
    std::function<void(ConfigRec&)> change;
    char letter;
  };
  const Case cases[] = {
      {[](ConfigRec& c) { SetText(c.datadir, "C:\\BBS\\DATA\\"); }, 'C'},
      {[](ConfigRec& c) { SetText(c.gfilesdir, "d:\\GFILES\\"); }, 'D'},
      {[](ConfigRec& c) { SetText(c.msgsdir, "E:MSGS\\"); }, 'E'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    NextCase();
    ChangeConfig(c.change);
    keys_.Type("x");
    const auto end = Start({});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 21);
    const std::string l(1, c.letter);
    const std::string reason = "CONFIG.DAT names drive " + l + ": -- set KST_DRIVE_" + l +
                               " to the folder that is drive " + l + ": here.";
    EXPECT_EQ(end->reason, reason);
    EXPECT_EQ(LastThree(), ExitLines(21, reason));
    // 81 characters: the reason wraps at its last blank onto row 20, the
    // key prompt comes after it, and nothing runs off the box.
    ASSERT_EQ(keyboard_.screens.size(), 1u);
    const platform::ScreenCells& seen = keyboard_.screens[0];
    EXPECT_EQ(RowOf(seen, 19), CentredRow(reason.substr(0, 75)));
    EXPECT_EQ(RowOf(seen, 20), CentredRow("here."));
    EXPECT_EQ(RowOf(seen, 22), CentredRow(Text(357)));
    EXPECT_EQ(RowOf(seen, 21), std::string(80, ' '));
  }
}

TEST_F(StartTest, ALongReasonWrapsOntoTheRowsOfTheErrorBox) {
  ASSERT_FALSE(Start({}).has_value());
  struct Case {
    std::string reason;
    Lines rows;  // rows 19 on, as shown (visible characters)
    int key_row;
  };
  const std::string words = "Error writing " + std::string(70, 'D') + " and " + std::string(70, 'E');
  const Case cases[] = {
      {std::string(80, 'a'), {std::string(80, 'a')}, 21},
      {std::string(82, 'b'), {std::string(80, 'b'), "bb"}, 22},
      {words, {"Error writing", std::string(70, 'D') + " and", std::string(70, 'E')}, 23},
      {std::string(511, 'c'),
       {std::string(80, 'c'), std::string(80, 'c'), std::string(80, 'c'), std::string(80, 'c'),
        std::string(80, 'c')},
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.size());
    keyboard_.screens.clear();
    keys_.Type("x");
    const auto end = Run([&] { bye(9, "%s", c.reason); });
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(keyboard_.screens.size(), 1u);
    const platform::ScreenCells& seen = keyboard_.screens[0];
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(RowOf(seen, 19 + static_cast<int>(r)), CentredRow(c.rows[r])) << "row " << 19 + r;
    }
    EXPECT_EQ(RowOf(seen, c.key_row), CentredRow(Text(357)));
    // The reason is drawn in white, the colour of its own text.
    EXPECT_EQ(seen[18 * 80 + center(c.rows[0], 80) - 1].attr & 0x0F, 0x0F);
  }
}

TEST_F(StartTest, FolderOnAMappedDriveIsUsed) {
  ChangeConfig([](ConfigRec& c) {
    SetText(c.datadir, "C:\\DATA\\");
    SetText(c.gfilesdir, "c:\\GFILES\\");
    SetText(c.msgsdir, "C:\\MSGS\\");
  });
  processes_.env()["KST_DRIVE_C"] = platform::processes().CurrentDir();
  EXPECT_FALSE(Start({}).has_value());
  EXPECT_EQ(USERLST_path, "C:\\DATA\\USER.LST");
  EXPECT_EQ(TotalNumberUsers, 12);
}

// ---- The command line ---------------------------------------------------------

class CommandLineTest : public StartTest {
 protected:
  kstgen::Options BbsOptions() const override { return kstgen::Options{5, 7}; }
};

TEST_F(CommandLineTest, SwitchesInTheOrderGiven) {
  struct Case {
    std::vector<std::string> args;
    std::function<Lines()> logged;  // the lines the switches write
    int start_account;
    uint8_t ok_log_entry;
    uint8_t extended_log;
    uint8_t ok_debug;
  };
  const Case cases[] = {
      {{"/u7"}, [] { return Lines{Format(21, 7), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/U5"}, [] { return Lines{Format(21, 5), Format(22, 5)}; }, 5, 1, 1, 0},
      {{"/U3"}, [] { return Lines{Format(21, 3), Format(22, 3)}; }, 3, 1, 1, 0},
      {{"/U0"}, [] { return Lines{Format(21, 0), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/U"}, [] { return Lines{Format(23, 1)}; }, 1, 1, 1, 0},
      {{"/U70000"}, [] { return Lines{Format(21, 70000), Format(22, 1)}; }, 1, 1, 1, 0},
      // 65539 is 3 in 16 bits: read at full width it is out of range.
      {{"/U65539"}, [] { return Lines{Format(21, 65539), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/U12345678"}, [] { return Lines{Format(21, 12345678), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/U99999999999"}, [] { return Lines{Format(21, 2147483647), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/UX"}, [] { return Lines{Format(23, 1)}; }, 1, 1, 1, 0},
      // A sign belongs to the number, as a decimal reader takes it.
      {{"/U+5"}, [] { return Lines{Format(21, 5), Format(22, 5)}; }, 5, 1, 1, 0},
      {{"/U-5"}, [] { return Lines{Format(21, -5), Format(22, 1)}; }, 1, 1, 1, 0},
      {{"/U+"}, [] { return Lines{Format(23, 1)}; }, 1, 1, 1, 0},
      {{"/U3", "/U"}, [] { return Lines{Format(21, 3), Format(22, 3), Format(23, 1)}; }, 1, 1, 1, 0},
      {{"/X"}, [] { return Lines{Text(24)}; }, 1, 1, 0, 0},
      {{"/L", "/X"}, [] { return Lines{Text(20)}; }, 1, 0, 0, 0},
      {{"/X", "/L"}, [] { return Lines{Text(24), Text(20)}; }, 1, 0, 0, 0},
      {{"/L", "/U3"}, [] { return Lines{Text(20)}; }, 3, 0, 0, 0},
      {{"/DEBUG"}, [] { return Lines{Text(12)}; }, 1, 1, 1, 1},
      {{"/Debugging"}, [] { return Lines{}; }, 1, 1, 1, 0},
      {{"U3", "-U3", "/", "/Z", "/DEB"}, [] { return Lines{}; }, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    NextCase();
    const auto end = Start(c.args);
    EXPECT_FALSE(end.has_value());
    EXPECT_EQ(UserNumber, c.start_account);
    EXPECT_EQ(OkLogEntry, c.ok_log_entry);
    EXPECT_EQ(ExtendedLog, c.extended_log);
    EXPECT_EQ(OkDebug, c.ok_debug);

    Lines expected{"", "", Header(), Text(kMsgShareInstalled)};
    for (const std::string& line : c.logged()) expected.push_back(line);
    const std::size_t before_settings = expected.size();
    Lines lines = LogLines();
    if (c.ok_log_entry == 1) {
      // The settings follow, the first two with the start account and the
      // number of accounts.
      ASSERT_EQ(lines.size(), before_settings + 18);
      expected.push_back(Format(26, c.start_account));
      expected.push_back(Format(27, 5));
      lines.resize(before_settings + 2);
    }
    EXPECT_EQ(lines, expected);

    // With the log switched off, not even bye writes to it.
    Run([] { bye(0, "end of the case"); });
    if (c.ok_log_entry == 0) {
      EXPECT_EQ(LogLines().back(), Text(20));
    }
  }
}

TEST_F(CommandLineTest, ConfigurationSwitchRunsTheEditorAndEndsBeforeTheNextSwitch) {
  const std::string ini = kst_test::ReadFile(Path("KST.INI"));
  keys_.Type("QN");  // leave the editor, do not save
  const auto end = Start({"/C", "/U5"});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(end->reason, Text(14));
  EXPECT_EQ(UserNumber, 1);
  EXPECT_EQ(keys_.pending(), 0u);
  // The editor's screen stood while it waited for its keys; no error screen
  // came after.
  ASSERT_EQ(keyboard_.screens.size(), 2u);
  EXPECT_NE(RowOf(keyboard_.screens[0], 3).find("KST.INI revision number 0615"), std::string::npos);
  Lines expected{"", "", Header(), Text(kMsgShareInstalled), Text(13)};
  for (const std::string& line : ExitLines(0, Text(14))) expected.push_back(line);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(kst_test::ReadFile(Path("KST.INI")), ini);
}

TEST_F(CommandLineTest, HelpSwitchShowsTheHelpScreenThenEndsAfterAKey) {
  keys_.Type("x");
  const auto end = Start({"/?", "/U3"});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(end->reason, Text(19));
  EXPECT_EQ(keys_.pending(), 0u);
  ASSERT_EQ(keyboard_.screens.size(), 1u);
  const platform::ScreenCells& help = keyboard_.screens[0];
  const std::string title = Format(15, kVersionText);
  EXPECT_EQ(RowOf(help, 1), RowWith(title, center(title, 80)));
  EXPECT_EQ(help[center(title, 80) - 1].attr, 0x0E);
  EXPECT_EQ(RowOf(help, 2), std::string(80, ' '));
  EXPECT_EQ(RowOf(help, 3), RowWith(StripColor(Text(16)), 1));
  EXPECT_EQ(RowOf(help, 4), RowWith("/L       Disable writing to KESTREL2.LOG.", 1));
  EXPECT_EQ(RowOf(help, 5), RowWith(StripColor(Text(17)), 1));
  EXPECT_EQ(RowOf(help, 6),
            RowWith("/X       Disable writing extended log information to KESTREL2.LOG.", 1));
  EXPECT_EQ(RowOf(help, 7), std::string(80, ' '));
  EXPECT_EQ(RowOf(help, 8), CentredRow(Text(18)));
  Lines expected{"", "", Header(), Text(kMsgShareInstalled)};
  for (const std::string& line : ExitLines(0, Text(19))) expected.push_back(line);
  EXPECT_EQ(LogLines(), expected);
}

// ---- bye ----------------------------------------------------------------------

class ByeTest : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), kCatalogue, 0), 0);
    ASSERT_TRUE(OpenLogFile());
  }

  // The final screen: the version on row 10, the banner on row 12, shown
  // for the last second of the run.
  void ExpectFinalScreen() {
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      std::string expected(80, ' ');
      if (row == 10) expected = CentredRow(Format(358, kVersionText));
      if (row == 12) {
        const std::string text = Text(359);
        expected = RowWith(text, center(text, text.size() % 2 != 0 ? 79 : 80));
      }
      EXPECT_EQ(display_.RowText(row - 1), expected) << "row " << row;
    }
    ASSERT_FALSE(clock_.pauses().empty());
    EXPECT_EQ(clock_.pauses().back(), 1000);
    EXPECT_EQ(display_.CursorX(), 0);
    EXPECT_EQ(display_.CursorY(), 21);
    EXPECT_EQ(display_.Attribute(), 0x07);
    EXPECT_TRUE(display_.CursorVisible());
  }
};

TEST_F(ByeTest, NormalEndShowsOnlyTheFinalScreen) {
  display_.SetCursorVisible(false);
  keys_.Type("x");
  const auto end = Run([] { bye(0, "Quit by the %s", "SysOp"); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 0);
  EXPECT_TRUE(keyboard_.screens.empty());
  EXPECT_EQ(keys_.pending(), 1u);
  ExpectFinalScreen();
  EXPECT_EQ(LogLines(), ExitLines(0, "Quit by the SysOp"));
}

TEST_F(ByeTest, FatalEndShowsTheErrorScreenAndWaitsForAKeyFirst) {
  display_.SetCursorVisible(false);
  keys_.Type("xy");
  const auto end = Run([] { bye(15, "Cannot write %s", "DATA\\USER.LST"); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 15);
  ASSERT_EQ(keyboard_.screens.size(), 1u);
  ExpectErrorScreen(keyboard_.screens[0], "Cannot write DATA\\USER.LST");
  EXPECT_EQ(keys_.pending(), 1u);
  ExpectFinalScreen();
  EXPECT_EQ(LogLines(), ExitLines(15, "Cannot write DATA\\USER.LST"));
}

TEST_F(ByeTest, LostTerminalEndShowsTheErrorScreenWithoutWaitingForAKey) {
  keys_.Type("x");
  const auto end = Run([] { bye(exit_number::kTerminalLost, "The terminal was lost."); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, exit_number::kTerminalLost);
  EXPECT_TRUE(keyboard_.screens.empty());
  EXPECT_EQ(keys_.pending(), 1u);
  ExpectFinalScreen();
  EXPECT_EQ(LogLines(), ExitLines(exit_number::kTerminalLost, "The terminal was lost."));
}

// The exit screens carry on past a terminal that is lost while they wait,
// and past nothing else: a script that forgot its key, or memory running
// out, is not taken for the end of the run.
TEST_F(ByeTest, OnlyALostTerminalIsAbsorbedByTheExitScreens) {
  struct ThrowingKeyboard final : platform::Keyboard {
    std::function<void()> raise;
    int ReadByte() override {
      raise();
      return 0;
    }
    bool KeyWaiting() override { return false; }
  } keyboard;
  platform::Current().keyboard = &keyboard;
  keyboard.raise = [] { throw platform::TerminalGone(); };
  const auto end = Run([] { bye(15, "Cannot write"); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 15);
  EXPECT_EQ(LogLines(), ExitLines(15, "Cannot write"));

  NextCase();
  ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), kCatalogue, 0), 0);
  platform::Current().keyboard = &keys_;
  EXPECT_THROW(Run([] { bye(15, "Cannot write"); }), platform::KeysExhausted);

  NextCase();
  ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), kCatalogue, 0), 0);
  platform::Current().keyboard = &keyboard;
  keyboard.raise = [] { throw std::bad_alloc(); };
  EXPECT_THROW(Run([] { bye(15, "Cannot write"); }), std::bad_alloc);
}

TEST_F(ByeTest, DebugModeAddsTheMemoryLineAfterTheExitLines) {
  OkDebug = 1;
  Run([] { bye(0, "done"); });
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), ExitLines(0, "done"));
  const std::string memory = Text(360);
  EXPECT_EQ(lines[3].rfind(kDebugPrefix + memory.substr(0, memory.find('%')), 0), 0u) << lines[3];
}

// ---- The program itself -------------------------------------------------------

TEST(ProgramWithoutTerminal, EndsWithItsOwnStatusAndItsReasonOnStandardError) {
  kst_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(dir.path() + "/bbs", kstgen::Options{3, 1}, &error)) << error;
  const std::string bbs = dir.path() + "/bbs";
  // ncurses keeps what set_escdelay allocated when newterm then fails; that
  // is the library's, so a sanitized build does not count it as a leak.
  const std::string command = "cd " + platform::ShellQuote(bbs) +
                              " && ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" env -u TERM " +
                              platform::ShellQuote(KST_BUILD_DIR "/kestrel2") + " </dev/null >" +
                              platform::ShellQuote(dir.path() + "/out") + " 2>" +
                              platform::ShellQuote(dir.path() + "/err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exit_number::kNoTerminal);
  const std::string err = kst_test::ReadFile(dir.path() + "/err");
  EXPECT_EQ(err.rfind("kestrel2: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(kst_test::ReadFile(dir.path() + "/out"), "");
  // The terminal comes before start-up, so nothing was logged.
  EXPECT_FALSE(std::filesystem::exists(bbs + "/" + kLogFileName));
}

// --help and --version answer on standard output before anything else: in an
// empty folder with no terminal they end with 0 and leave the folder empty
// (no KST.INI, no log, no catalogue message).
TEST(ProgramInfoSwitches, AnswerWithoutTerminalFolderOrCatalogue) {
  struct Case {
    const char* args;
    const char* starts;  // the first line of standard output
  };
  const Case cases[] = {
      {"--version", "Kestrel2 v2.30\n"},
      {"--help", "Usage: kestrel2 [/C] [/DEBUG] [/L] [/U<n>] [/X] [/?]\n"},
      {"-h", "Usage: kestrel2 [/C] [/DEBUG] [/L] [/U<n>] [/X] [/?]\n"},
      // The first of the two decides; a switch before them is never acted on.
      {"/C --version --help", "Kestrel2 v2.30\n"},
      {"/U3 --help", "Usage: kestrel2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    kst_test::TempDir dir;
    const std::string folder = dir.path() + "/empty";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string command = "cd " + platform::ShellQuote(folder) + " && env -u TERM " +
                                platform::ShellQuote(KST_BUILD_DIR "/kestrel2") + " " + c.args +
                                " </dev/null >" + platform::ShellQuote(dir.path() + "/out") +
                                " 2>" + platform::ShellQuote(dir.path() + "/err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = kst_test::ReadFile(dir.path() + "/out");
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
    EXPECT_EQ(kst_test::ReadFile(dir.path() + "/err"), "");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

// Any other dash option is a usage error: the usage on standard error,
// status 64, nothing opened, no editor started.
TEST(ProgramInfoSwitches, RefuseOtherDashOptionsWithTheUsage) {
  for (const char* args : {"-x", "--verbose", "-", "--", "/U3 -version", "--HELP", "-H"}) {
    SCOPED_TRACE(args);
    kst_test::TempDir dir;
    const std::string folder = dir.path() + "/empty";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string command = "cd " + platform::ShellQuote(folder) + " && env -u TERM " +
                                platform::ShellQuote(KST_BUILD_DIR "/kestrel2") + " " + args +
                                " </dev/null >" + platform::ShellQuote(dir.path() + "/out") +
                                " 2>" + platform::ShellQuote(dir.path() + "/err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exit_number::kUsageError);
    EXPECT_EQ(kst_test::ReadFile(dir.path() + "/out"), "");
    const std::string err = kst_test::ReadFile(dir.path() + "/err");
    EXPECT_EQ(err.rfind("kestrel2: unknown option ", 0), 0u) << err;
    EXPECT_NE(err.find("Usage: kestrel2 [/C]"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

TEST(ProgramInfoSwitches, LeaveEveryOtherCommandLineToStartUp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"kestrel2"},
                                        {"kestrel2", "/?"},
                                        {"kestrel2", "/C", "help"},
                                        {"kestrel2", "/HELP", "version", "/versions"}}) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    EXPECT_EQ(AnswerHelpOrVersion(static_cast<int>(argv.size()), argv.data()), -1) << args.back();
  }
}

// Output that cannot be written is a failure, not a silent success.
TEST(ProgramInfoSwitches, FailWhenTheTextCannotBeWritten) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string command =
      "env -u TERM " + platform::ShellQuote(KST_BUILD_DIR "/kestrel2") + " --help </dev/null >/dev/full";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
