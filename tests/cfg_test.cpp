// SPDX-License-Identifier: Apache-2.0
// Settings: KST.INI read by position and written whole, the out-of-date and
// failure paths, the configuration editor's keys, and the computer types.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "key_bytes.h"
#include "data_fixture.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_wwv.h"
#include "platform/screen.h"

namespace {

using kst_test::kEsc;

using kst_test::DataTest;
using kst_test::ReadFile;
using kst_test::WriteFile;
using platform::FaultFiles;
using Lines = std::vector<std::string>;


// The settings texts of the test catalogue.  Their wording is the test's own,
// so the tests can name what they expect on screen and in the file.
std::map<int, std::string> CfgTexts() {
  std::map<int, std::string> texts = kst_test::DataTexts();
  const char* types[] = {"IBM PC COMPATIBLE XT", "IBM AT", "386", "486", "PENTIUM",
                         "AMIGA", "ATARI", "MAC", "APPLE II", "OTHER"};
  for (int i = 0; i < 10; ++i) texts[292 + i] = types[i];
  texts[511] = "\x03" "kESC=end";  // ends before column 80: no scroll
  texts[512] = "%s Configuration Editor";
  texts[513] = "%-3d (editor)";
  texts[514] = "%-3d days";
  texts[515] = "Save the changes (100%%)? ";  // a catalogue text is a format
  texts[517] = "Phone search as ###-###-####? ";
  texts[518] = "QVR-029 installed? ";
  texts[519] = "QVR-055 installed? ";
  texts[520] = "ListPlus installed? ";
  texts[521] = "Screen lines for reset accounts: ";
  texts[522] = "Screen chars for reset accounts: ";
  texts[523] = "Extended lines for reset accounts: ";
  texts[524] = "ANSI editor number: ";
  texts[525] = "Purge after days (0%%): ";
  texts[526] = "Read KST.CT? ";
  texts[527] = "Sound when found? ";
  texts[528] = "Text editor for e-mail: ";
  texts[529] = "Clear screen between posts? ";
  texts[530] = "QVR-065 installed? ";
  texts[531] = "Writing KST.INI";
  texts[533] = ";SCREEN_LINES\n%d\n";
  texts[534] = ";SCREEN_CHARS\n%d\n";
  texts[535] = ";EXTEND_LINES\n%d\n";
  texts[536] = ";ANSI_EDITOR\n%d\n";
  texts[537] = ";PURGE_DAYS\n%d\n";
  texts[538] = ";EXPANDED_COMPUTERS\n%s\n";
  texts[539] = ";TEXT_EDITOR\n%s\n";
  return texts;
}

// A KST.INI of the current revision from its 15 value lines, with comments.
std::string IniFile(const Lines& values, const std::string& eol = "\n") {
  static const char* comments[] = {";EXACT_PHONE", ";QVR_029", ";QVR_055", ";LISTPLUS",
                                   ";REGISTRATION", ";SCREEN_LINES", ";SCREEN_CHARS",
                                   ";EXTEND_LINES", ";ANSI_EDITOR", ";PURGE_DAYS",
                                   ";EXPANDED_COMPUTERS", ";FIND_SOUND", ";TEXT_EDITOR",
                                   ";CLEAR_SCREEN", ";QVR_065"};
  std::string text = "615" + eol;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i < 15) text += std::string(comments[i]) + eol;
    text += values[i] + eol;
  }
  return text;
}

// Values that differ from every default.
const Lines kCustomValues = {"YES", "YES", "YES", "YES", "YES", "50",  "132", "20",
                             "2",   "90",  "YES", "YES", "qedit.exe", "YES", "YES"};

// The value lines SaveINI writes for the defaults.
const Lines kDefaultValues = {"NO", "NO", "NO", "NO", "NO", "24",    "80", "10",
                              "0",  "45", "NO", "NO", "Q.EXE", "NO", "NO"};

void ExpectCustom(const IniRec& ini) {
  EXPECT_EQ(ini.ExactPhone, 1);
  EXPECT_EQ(ini.QVR029, 1);
  EXPECT_EQ(ini.QVR055, 1);
  EXPECT_EQ(ini.ListPlus, 1);
  EXPECT_EQ(ini.Registration, 1);
  EXPECT_EQ(ini.MaxScreenLines, 50);
  EXPECT_EQ(ini.MaxScreenChars, 132);
  EXPECT_EQ(ini.MaxExtendLines, 20);
  EXPECT_EQ(ini.AnsiEditor, 2);
  EXPECT_EQ(ini.PurgeDate, 90);
  EXPECT_EQ(ini.ExpandedComputers, 1);
  EXPECT_EQ(ini.FindSound, 1);
  EXPECT_EQ(ini.TextEditor, "qedit.exe");
  EXPECT_EQ(ini.ClearScreen, 1);
  EXPECT_EQ(ini.QVR065, 1);
}

void ExpectDefaults(const IniRec& ini) {
  EXPECT_EQ(ini.PurgeDate, 45);
  EXPECT_EQ(ini.TextEditor, "Q.EXE");
  EXPECT_EQ(ini.MaxScreenLines, 24);
  EXPECT_EQ(ini.MaxScreenChars, 80);
  EXPECT_EQ(ini.MaxExtendLines, 10);
  EXPECT_EQ(ini.AnsiEditor, 0);
  for (uint8_t flag : {ini.ExactPhone, ini.QVR029, ini.QVR055, ini.ListPlus, ini.Registration,
                       ini.ExpandedComputers, ini.FindSound, ini.ClearScreen, ini.QVR065}) {
    EXPECT_EQ(flag, 0);
  }
}

// The value lines of a KST.INI text, after the revision line.
Lines ValueLines(const std::string& text) {
  Lines values;
  std::size_t start = text.find('\n') + 1;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (line.empty() || line[0] != ';') values.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

class CfgTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    WriteFile(Path("KESTREL2.DAT"), kst_test::CatalogueBytes(CfgTexts(), 595));
    std::filesystem::remove(Path("KST.INI"));
    std::filesystem::remove(Path("KST.CT"));
    // No text editor to offer on a first start, whatever this machine has.
    processes_.env()["PATH"] = Path("no-programs");
  }

  // A program file `name` in folder `dir` of the BBS folder.
  std::string Program(const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(Path(dir));
    const std::string path = Path(dir + "/" + name);
    WriteFile(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  void WriteIni(const std::string& text) { WriteFile(Path("KST.INI"), text); }
  std::string Ini() const { return ReadFile(Path("KST.INI")); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  // The text of screen row `row` (1-based) from column `column` (1-based).
  std::string Row(int row, int column = 1) const {
    return display_.RowText(row - 1).substr(static_cast<std::size_t>(column - 1));
  }
  bool RowHas(int row, const std::string& text, int column) const {
    return Row(row, column).compare(0, text.size(), text) == 0;
  }
  uint8_t AttrAt(int column, int row) const { return display_.At(column - 1, row - 1).attr; }

  // Runs the editor on the current file with `keys`; the keys must end it.
  void Edit(int mode, const std::string& keys) {
    keys_.Type(keys);
    auto end = Run([&] { ReadDefaults(mode); });
    ASSERT_FALSE(end.has_value()) << end->reason;
    EXPECT_EQ(keys_.pending(), 0u) << "the editor left keys unread";
  }

  // Runs the editor until the keys run out, to look at the screen there.
  void EditUntilKeysRunOut(const std::string& keys) {
    keys_.Type(keys);
    EXPECT_THROW(ReadDefaults(1), platform::KeysExhausted);
  }
};

// ---- Reading KST.INI --------------------------------------------------------

TEST_F(CfgTest, ReadsValueLinesByPositionWithEitherLineEnd) {
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol.size() == 1 ? "LF" : "CR LF");
    ResetCfgGlobals();
    WriteIni(IniFile(kCustomValues, eol));
    ReadDefaults(0);  // no keys: the editor must not open
    ExpectCustom(INI);
  }
}

struct FlagCase {
  const char* value;
  uint8_t from_off;  // the flag after loading when it was off before
  uint8_t from_on;   // ... and when it was on
};

TEST_F(CfgTest, FlagIsSetByYeAnywhereAndOtherwiseLeftAsItWas) {
  const FlagCase cases[] = {
      {"YES", 1, 1}, {"yes", 1, 1}, {"Oh yEs", 1, 1}, {"EYE", 1, 1}, {"NO", 0, 1},
      {"Y", 0, 1},   {"", 0, 1},    {"ON", 0, 1},     {"1", 0, 1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.value);
    Lines values = kCustomValues;
    for (int i : {0, 1, 2, 3, 4, 10, 11, 13, 14}) values[static_cast<std::size_t>(i)] = c.value;
    WriteIni(IniFile(values));
    for (uint8_t before : {0, 1}) {
      for (uint8_t* flag : {&INI.ExactPhone, &INI.QVR029, &INI.QVR055, &INI.ListPlus,
                            &INI.Registration, &INI.ExpandedComputers, &INI.FindSound,
                            &INI.ClearScreen, &INI.QVR065}) {
        *flag = before;
      }
      ReadDefaults(0);
      const uint8_t expected = before ? c.from_on : c.from_off;
      for (uint8_t flag : {INI.ExactPhone, INI.QVR029, INI.QVR055, INI.ListPlus,
                           INI.Registration, INI.ExpandedComputers, INI.FindSound,
                           INI.ClearScreen, INI.QVR065}) {
        EXPECT_EQ(flag, expected) << "flag was " << int(before);
      }
    }
  }
}

struct NumberCase {
  const char* value;
  int byte_field;  // MaxScreenLines
  int purge;       // PurgeDate
};

TEST_F(CfgTest, NumbersAreDecimalAndKeepTheirFieldWidth) {
  const NumberCase cases[] = {
      {"300", 44, 300},       {"-1", 255, -1},    {"12abc", 12, 12},  {"abc", 0, 0},
      {"  7", 7, 7},          {"70000", 112, 4464}, {"32768", 0, -32768},
      {"99999999999", 255, -6145},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.value);
    Lines values = kCustomValues;
    values[5] = c.value;
    values[9] = c.value;
    WriteIni(IniFile(values));
    ReadDefaults(0);
    EXPECT_EQ(INI.MaxScreenLines, c.byte_field);
    EXPECT_EQ(INI.PurgeDate, c.purge);
  }
}

TEST_F(CfgTest, TextEditorKeepsItsCaseAndLosesItsLastCharacter) {
  Lines values = kCustomValues;
  values[12] = std::string(40, 'e');  // a value line keeps 29 characters
  WriteIni(IniFile(values));
  ReadDefaults(0);
  EXPECT_EQ(INI.TextEditor, std::string(28, 'e'));

  // Without a line end the last character of the line is lost.
  values.resize(13);
  values[12] = "qedit.exe";
  std::string text = IniFile(values);
  text.pop_back();
  WriteIni(text);
  ReadDefaults(0);
  EXPECT_EQ(INI.TextEditor, "qedit.ex");

  // A Linux editor is named as it is spelt.
  values = kCustomValues;
  values[12] = "/usr/bin/nano -t";
  WriteIni(IniFile(values));
  ReadDefaults(0);
  EXPECT_EQ(INI.TextEditor, "/usr/bin/nano -t");
}

TEST_F(CfgTest, OnlyTheOrderOfValueLinesCounts) {
  // No comments at all.
  std::string bare = "615\n";
  for (const std::string& v : kCustomValues) bare += v + "\n";
  WriteIni(bare);
  ReadDefaults(0);
  ExpectCustom(INI);

  // Reworded comments, extra comments and further value lines.
  ResetCfgGlobals();
  std::string reworded = "615 revision\n;; settings of the editor\n";
  for (const std::string& v : kCustomValues) reworded += "; next:\n" + v + "\n";
  reworded += "NO\n99\n";
  WriteIni(reworded);
  ReadDefaults(0);
  ExpectCustom(INI);

  // A long comment line is one line, not several.
  ResetCfgGlobals();
  std::string long_comment = IniFile(kCustomValues);
  long_comment.insert(4, ";" + std::string(200, 'x') + "\n");
  WriteIni(long_comment);
  ReadDefaults(0);
  ExpectCustom(INI);
}

TEST_F(CfgTest, AnEmptyLineAmongTheValuesShiftsEveryLaterValue) {
  Lines values = {"NO", "NO", "YES", "NO", "NO", "50", "132", "20", "2", "90",
                  "NO", "NO", "qedit.exe", "NO", "NO"};
  values.insert(values.begin() + 2, "");
  WriteIni(IniFile(values));
  ReadDefaults(0);
  EXPECT_EQ(INI.QVR055, 0);          // got the empty line
  EXPECT_EQ(INI.ListPlus, 1);        // got QVR055's YES
  EXPECT_EQ(INI.MaxScreenLines, 0);  // got Registration's NO
  EXPECT_EQ(INI.MaxScreenChars, 50);
  EXPECT_EQ(INI.PurgeDate, 2);
  EXPECT_EQ(INI.TextEditor, "NO");   // FindSound's NO, its line feed dropped
}

// A file of the current revision that ends early: the settings it lacks
// take their defaults, and the log names them.
TEST_F(CfgTest, ShortFileGivesDefaultsForTheMissingSettingsAndLogsThem) {
  Lines values(kCustomValues.begin(), kCustomValues.begin() + 9);
  WriteIni(IniFile(values));
  INI.PurgeDate = 7;  // not the default: the missing value must not keep it
  ReadDefaults(0);
  EXPECT_EQ(INI.AnsiEditor, 2);
  EXPECT_EQ(INI.MaxScreenChars, 132);
  EXPECT_EQ(INI.PurgeDate, 45);
  EXPECT_EQ(INI.TextEditor, "Q.EXE");
  EXPECT_EQ(INI.QVR065, 0);
  EXPECT_EQ(LogLines(), (Lines{"KST.INI has no value for PURGE_DAYS, EXPANDED_COMPUTERS, "
                               "FIND_SOUND, TEXT_EDITOR, CLEAR_SCREEN, QVR_065; the default is used"}));
  // The revision line alone: every setting is missing.
  ResetCfgGlobals();
  WriteIni("615\n");
  ClearLog();
  ReadDefaults(0);
  ExpectDefaults(INI);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_TRUE(LogLines()[0].starts_with("KST.INI has no value for EXACT_PHONE, QVR_029,"));
  // A whole file logs nothing.
  WriteIni(IniFile(kCustomValues));
  ClearLog();
  ReadDefaults(0);
  EXPECT_TRUE(LogLines().empty());
}

// Every CR at the end of a value line goes, however many there are.
TEST_F(CfgTest, EveryTrailingCrOfAValueLineIsDropped) {
  for (const std::string tail : {"\r", "\r\r", "\r\r\r"}) {
    SCOPED_TRACE(tail.size());
    Lines values = kCustomValues;
    for (std::string& v : values) v += tail;
    WriteIni(IniFile(values, "\r\n"));
    ResetCfgGlobals();
    ReadDefaults(0);
    ExpectCustom(INI);
  }
}

// One physical line is one value, whatever it holds: a long line, or a CR
// inside it, never moves a later setting.
TEST_F(CfgTest, NoLineMovesAnotherSetting) {
  for (const std::string& odd : {std::string(300, 'x'), std::string("Q.\rEXE"), std::string("\x01")}) {
    SCOPED_TRACE(odd.size());
    Lines values = kCustomValues;
    values[12] = odd;
    WriteIni(IniFile(values));
    ResetCfgGlobals();
    ReadDefaults(0);
    EXPECT_EQ(INI.ClearScreen, 1);
    EXPECT_EQ(INI.QVR065, 1);
    EXPECT_EQ(INI.PurgeDate, 90);
  }
}

// ---- Missing, out of date, unreadable ---------------------------------------

struct StaleCase {
  const char* name;
  bool present;
  std::string bytes;
};

TEST_F(CfgTest, MissingOrStaleFileGivesDefaultsAndSavesOnLeavingWithoutAsking) {
  const StaleCase cases[] = {
      {"revision 514", true, "514\n;EXACT_PHONE\nYES\n"},
      {"revision -615", true, "-615\nYES\n"},
      {"garbage", true, std::string("\x00\xff\x13garbage\n\x01\x02", 13)},
      {"empty", true, ""},
      {"missing", false, ""},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCfgGlobals();
    ClearLog();
    std::filesystem::remove(Path("KST.INI"));
    if (c.present) WriteIni(c.bytes);
    Edit(0, std::string(1, static_cast<char>(kEsc)));  // no 515 question follows
    ExpectDefaults(INI);
    EXPECT_EQ(ValueLines(Ini()), kDefaultValues);
    EXPECT_EQ(Ini().substr(0, 4), "615\n");
    const Lines log = LogLines();
    const bool logged = std::count(log.begin(), log.end(),
                                   "KST.INI is out-of-date, auto-executing configuration editor!");
    EXPECT_EQ(logged, c.present);
    EXPECT_EQ(display_.RowText(1), std::string(80, ' ')) << "start-up clears the editor away";
  }
}

// A first start offers a text editor that is there: $VISUAL, else $EDITOR,
// else nano, the first whose program exists; Q.EXE only when none does.
TEST_F(CfgTest, FirstStartOffersATextEditorThatIsThere) {
  const std::string visual = Program("bin", "vis");
  const std::string editor = Program("bin", "ed");
  WriteFile(Path("bin/notes"), "not a program\n");
  struct Case {
    const char* name;
    std::string visual, editor;
    bool nano_on_path;
    std::string offered;
  };
  const Case cases[] = {
      {"VISUAL", visual + " -w", editor, true, visual + " -w"},
      {"VISUAL missing", "/nowhere/vis", editor, true, editor},
      {"VISUAL not a program", Path("bin/notes"), "", true, "nano"},
      {"EDITOR by name on PATH", "", "ed", false, "ed"},
      {"nano", "", "", true, "nano"},
      {"none", "", "nonesuch", false, "Q.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes_.env().erase("VISUAL");
    processes_.env().erase("EDITOR");
    if (!c.visual.empty()) processes_.env()["VISUAL"] = c.visual;
    if (!c.editor.empty()) processes_.env()["EDITOR"] = c.editor;
    std::filesystem::remove(Path("bin/nano"));
    if (c.nano_on_path) Program("bin", "nano");
    processes_.env()["PATH"] = Path("bin");
    EXPECT_EQ(OfferedTextEditor(), c.offered);
  }
  // Offered on a first start and saved; an existing KST.INI keeps its own.
  processes_.env()["VISUAL"] = visual;
  ResetCfgGlobals();
  Edit(0, std::string(1, static_cast<char>(kEsc)));
  EXPECT_EQ(INI.TextEditor, visual);
  EXPECT_NE(Ini().find("\n" + visual + "\n"), std::string::npos);
  WriteIni(IniFile(kCustomValues));
  ResetCfgGlobals();
  ReadDefaults(0);
  EXPECT_EQ(INI.TextEditor, "qedit.exe");
}

TEST_F(CfgTest, StaleFileIsDeletedBeforeTheEditorOpens) {
  WriteIni("514\nYES\n");
  EditUntilKeysRunOut("");
  EXPECT_FALSE(Exists("KST.INI"));
  ExpectDefaults(INI);
  EXPECT_TRUE(RowHas(3, "KST.INI revision number 0615", 26));
}

TEST_F(CfgTest, StaleFileInModeOneSavesWithoutAskingAndKeepsTheScreen) {
  WriteIni("514\n");
  Edit(1, "Q");
  EXPECT_EQ(Ini().substr(0, 4), "615\n");
  EXPECT_TRUE(RowHas(3, "KST.INI revision number 0615", 26));
}

TEST_F(CfgTest, UnreadableFileEndsTheProgramAndIsKeptAsItIs) {
  const std::string good = IniFile(kCustomValues);
  for (FaultFiles::Op op : {FaultFiles::Op::kOpenText, FaultFiles::Op::kReadLine}) {
    SCOPED_TRACE(static_cast<int>(op));
    WriteIni(good);
    files_.Clear();
    files_.FailFile(op, "KST.INI", op == FaultFiles::Op::kOpenText ? EACCES : EIO);
    keys_.Type(" ");  // the error screen's key
    auto end = Run([] { ReadDefaults(0); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 7);
    EXPECT_EQ(end->reason, "Unknown error reading KST.INI.");
    EXPECT_EQ(Ini(), good);
  }
}

// ---- Writing KST.INI ----------------------------------------------------------

TEST_F(CfgTest, SaveWritesTheRevisionThenCommentAndValueLines) {
  WriteIni(IniFile(kCustomValues));
  ReadDefaults(0);
  INI.QVR055 = 0;
  SaveINI();
  EXPECT_EQ(Ini(),
            "615\n;EXACT_PHONE\nYES\n;QVR_029\nYES\n;QVR_055\nNO\n;LISTPLUS\nYES\n"
            ";REGISTRATION\nYES\n;SCREEN_LINES\n50\n;SCREEN_CHARS\n132\n;EXTEND_LINES\n20\n"
            ";ANSI_EDITOR\n2\n;PURGE_DAYS\n90\n;EXPANDED_COMPUTERS\nYES\n;FIND_SOUND\nYES\n"
            ";TEXT_EDITOR\nqedit.exe\n;CLEAR_SCREEN\nYES\n;QVR_065\nYES\n");
  EXPECT_EQ(LogLines().back(), "Writing KST.INI");
  EXPECT_FALSE(Exists("KST.$$$"));
}

TEST_F(CfgTest, SavedFileLoadsBackTheSame) {
  WriteIni(IniFile(kCustomValues));
  ReadDefaults(0);
  INI.PurgeDate = -3;
  INI.MaxScreenLines = 255;
  SaveINI();
  ResetCfgGlobals();
  ReadDefaults(0);
  EXPECT_EQ(INI.PurgeDate, -3);
  EXPECT_EQ(INI.MaxScreenLines, 255);
  EXPECT_EQ(INI.TextEditor, "qedit.exe");
  EXPECT_EQ(INI.QVR065, 1);
}

TEST_F(CfgTest, SaveKeepsTheModeOfTheOldFile) {
  WriteIni(IniFile(kCustomValues));
  ::chmod(Path("KST.INI").c_str(), 0600);
  ReadDefaults(0);
  SaveINI();
  struct stat st {};
  ASSERT_EQ(::stat(Path("KST.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// KST.INI goes through the one replacement of the file layer: where its
// owner cannot be given, the file keeps its inode (and so its owner).
TEST_F(CfgTest, SaveKeepsTheInodeWhereTheOwnerCannotBeGiven) {
  WriteIni(IniFile(kCustomValues));
  ReadDefaults(0);
  struct stat before {};
  ASSERT_EQ(::stat(Path("KST.INI").c_str(), &before), 0);
  files_.FailFile(FaultFiles::Op::kCopyAttributes, "KST.$$$", EPERM);
  INI.PurgeDate = 1000;
  SaveINI();
  struct stat after {};
  ASSERT_EQ(::stat(Path("KST.INI").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(Ini().find(";PURGE_DAYS\n1000\n"), std::string::npos);
  EXPECT_FALSE(Exists("KST.$$$"));
}

struct WriteFault {
  FaultFiles::Op op;
  const char* file;
  std::string reason;  // the exit's reason: what failed
};

std::string NotSaved(const std::string& what, int error) {
  return "KST.INI not saved: " + what + ": " + std::strerror(error) + ".";
}

// Only a KST.INI that could not be opened is "Could not open"; otherwise the
// end names the step that failed and the system's reason.
TEST_F(CfgTest, FailedSaveLeavesTheOldFileWholeAndEndsTheProgram) {
  const WriteFault faults[] = {
      {FaultFiles::Op::kOpen, "KST.$$$", NotSaved("KST.$$$ could not be opened", EROFS)},
      {FaultFiles::Op::kWrite, "KST.$$$", NotSaved("KST.$$$ could not be written", ENOSPC)},
      {FaultFiles::Op::kSync, "KST.$$$", NotSaved("KST.$$$ could not be written", ENOSPC)},
      {FaultFiles::Op::kClose, "KST.$$$", NotSaved("KST.$$$ could not be written", ENOSPC)},
      {FaultFiles::Op::kRename, "KST.INI", NotSaved("KST.INI could not be replaced", ENOSPC)},
      {FaultFiles::Op::kOpen, "KST.INI", "Could not open KST.INI for writing!"},
  };
  const std::string old = IniFile(kCustomValues);
  for (const WriteFault& f : faults) {
    SCOPED_TRACE(std::string(f.file) + " " + std::to_string(static_cast<int>(f.op)));
    WriteIni(old);
    ReadDefaults(0);
    SetDefaults();
    files_.Clear();
    files_.FailFile(f.op, f.file, f.op == FaultFiles::Op::kOpen ? EROFS : ENOSPC);
    ClearLog();
    keys_.Type(" ");  // the error screen's key
    auto end = Run([] { SaveINI(); });
    files_.Clear();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 18);
    EXPECT_EQ(end->reason, f.reason);
    EXPECT_EQ(Ini(), old);
    EXPECT_FALSE(Exists("KST.$$$"));
    const Lines log = LogLines();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) {
                             return line.starts_with("File error on KST.") ||
                                    line.starts_with("No permission to open KST.");
                           }),
              log.end());
  }
}

// ---- The configuration editor -------------------------------------------------

TEST_F(CfgTest, EditorShowsTitleRevisionAndEveryValue) {
  WriteIni(IniFile(kCustomValues));
  std::filesystem::remove(Path("KST.CT"));
  Edit(1, "QN");
  EXPECT_TRUE(RowHas(22, "[Q] Quit making changes.", 2)) << "the configuration screen";
  const std::string title = "Kestrel2 v2.30 Configuration Editor";
  EXPECT_TRUE(RowHas(2, title, 40 - static_cast<int>(title.size()) / 2));
  EXPECT_EQ(AttrAt(40 - static_cast<int>(title.size()) / 2, 2), 0x0E);
  EXPECT_TRUE(RowHas(3, "KST.INI revision number 0615", 26));
  EXPECT_TRUE(RowHas(25, "ESC=end", 72));
  struct Value {
    int column, row;
    std::string text;
  };
  const Value values[] = {
      {6, 8, "ON "},   {6, 10, "ON "},  {6, 12, "ON "},  {6, 14, "ON "},
      {6, 16, "ON "},  {6, 18, "50 "},  {6, 20, "ON "},  {44, 6, "132"},
      {44, 8, "20 "},  {44, 10, "2   (editor)"},         {44, 12, "90  days"},
      {44, 14, "ON  (KST.CT does NOT exist)"},           {44, 16, "ON "},
      {44, 18, "qedit.exe" + std::string(18, ' ')},      {44, 20, "ON "},
  };
  for (const Value& v : values) {
    EXPECT_TRUE(RowHas(v.row, v.text, v.column))
        << "row " << v.row << ": [" << Row(v.row, v.column) << "]";
    EXPECT_EQ(AttrAt(v.column, v.row), 0x0A) << "row " << v.row;
  }

  WriteFile(Path("KST.CT"), "AMIGA\n");
  WriteIni(IniFile(kDefaultValues));
  ResetCfgGlobals();  // a NO leaves a flag as it was
  Edit(1, "QN");
  EXPECT_TRUE(RowHas(14, "OFF (KST.CT does exist)", 44));
  EXPECT_TRUE(RowHas(8, "OFF", 6));
  EXPECT_TRUE(RowHas(18, "24 ", 6));
}

struct FlagKey {
  char key;
  uint8_t IniRec::*field;
  std::string question;
};

TEST_F(CfgTest, FlagKeysAskAndOnlyYSwitchesOn) {
  WriteFile(Path("KST.CT"), "AMIGA\n");  // no reminder after L
  const FlagKey keys[] = {
      {'B', &IniRec::ExactPhone, "Phone search as ###-###-####?"},
      {'C', &IniRec::QVR029, "QVR-029 installed?"},
      {'D', &IniRec::QVR055, "QVR-055 installed?"},
      {'E', &IniRec::ListPlus, "ListPlus installed?"},
      {'F', &IniRec::Registration, "Do you have USER_REGISTRATION set to YES in WWIV.INI?"},
      {'L', &IniRec::ExpandedComputers, "Read KST.CT?"},
      {'M', &IniRec::FindSound, "Sound when found?"},
      {'1', &IniRec::ClearScreen, "Clear screen between posts?"},
      {'2', &IniRec::QVR065, "QVR-065 installed?"},
  };
  const std::string all_on = IniFile(kCustomValues);
  for (const FlagKey& k : keys) {
    SCOPED_TRACE(k.key);
    // The flag goes off as soon as the question is asked.
    WriteIni(all_on);
    EditUntilKeysRunOut(std::string(1, k.key));
    EXPECT_TRUE(RowHas(24, k.question, 3)) << Row(24, 3);
    EXPECT_EQ(INI.*k.field, 0);
    keys_.Clear();

    for (const char* answer : {"N", "x", "\r"}) {
      INI.*k.field = 1;
      Edit(1, std::string(1, k.key) + answer + "QN");
      EXPECT_EQ(INI.*k.field, 0) << "answer " << answer;
    }
    for (const char* answer : {"Y", "y"}) {
      Edit(1, std::string(1, static_cast<char>(std::tolower(k.key))) + answer + "QN");
      EXPECT_EQ(INI.*k.field, 1) << "answer " << answer;
    }
    EXPECT_EQ(Ini(), all_on) << "nothing saved";
  }
}

TEST_F(CfgTest, ExpandedComputersWithoutKstCtRemindsAndWaitsForAKey) {
  WriteIni(IniFile(kCustomValues));
  EditUntilKeysRunOut("LY");
  EXPECT_TRUE(RowHas(24, "REMEMBER!!! Create KST.CT to reflect your expanded computer list!", 3));
  EXPECT_EQ(INI.ExpandedComputers, 1);
  keys_.Clear();
  Edit(1, "LY QN");  // the blank is the key the reminder waits for
  EXPECT_EQ(INI.ExpandedComputers, 1);
}

struct NumberKey {
  char key;
  int column;
  std::string question;
  std::string shown;  // the value in the field when it opens
  std::string typed;
  int expected;
  int IniRecValue(const IniRec& ini) const {
    switch (key) {
      case 'G': return ini.MaxScreenLines;
      case 'H': return ini.MaxScreenChars;
      case 'I': return ini.MaxExtendLines;
      case 'J': return ini.AnsiEditor;
      default: return ini.PurgeDate;
    }
  }
};

TEST_F(CfgTest, NumberKeysEditTheValueInTheirColumn) {
  const NumberKey keys[] = {
      {'G', 45, "Screen lines for reset accounts:", "50", "300", 44},
      {'H', 50, "Screen chars for reset accounts:", "132", "40", 40},
      {'I', 59, "Extended lines for reset accounts:", "20", "256", 0},
      {'J', 43, "ANSI editor number:", "2", "7", 7},
      {'K', 36, "Purge after days (0%):", "90", "999", 999},
  };
  for (const NumberKey& k : keys) {
    SCOPED_TRACE(k.key);
    WriteIni(IniFile(kCustomValues));
    EditUntilKeysRunOut(std::string(1, k.key));
    EXPECT_TRUE(RowHas(24, k.question, 3));
    EXPECT_TRUE(RowHas(24, k.shown, k.column)) << Row(24, 3);
    EXPECT_EQ(AttrAt(k.column, 24), 0x1F);
    keys_.Clear();

    // Escape empties the field; Enter on an empty field keeps the value.
    const int before = k.IniRecValue(INI);
    Edit(1, std::string(1, k.key) + "\x1b\rQN");
    EXPECT_EQ(k.IniRecValue(INI), before);
    // Enter on the value as shown keeps it too.
    Edit(1, std::string(1, k.key) + "\rQN");
    EXPECT_EQ(k.IniRecValue(INI), before);

    Edit(1, std::string(1, k.key) + "\x1b" + k.typed + "\rQN");
    EXPECT_EQ(k.IniRecValue(INI), k.expected);
  }
}

TEST_F(CfgTest, TextEditorKeyReplacesOnlyWithANonEmptyEntry) {
  WriteIni(IniFile(kCustomValues));
  EditUntilKeysRunOut("N");
  EXPECT_TRUE(RowHas(24, "Text editor for e-mail:", 3));
  EXPECT_TRUE(RowHas(24, "qedit.exe", 52));
  keys_.Clear();

  Edit(1, "N\x1b\rQN");
  EXPECT_EQ(INI.TextEditor, "qedit.exe");
  Edit(1, "N\x1b" "ed.exe\rQN");
  EXPECT_EQ(INI.TextEditor, "ed.exe");  // typed in lower case, kept so
  Edit(1, "N\x1b" "/usr/bin/Vim\rQN");
  EXPECT_EQ(INI.TextEditor, "/usr/bin/Vim");
}

// A text editor that would break KST.INI is refused with a message and the
// old one kept; what the editor accepts is written and read back the same,
// every other setting with it.
TEST_F(CfgTest, TextEditorThatWouldBreakTheFileIsRefusedAndTheRestRoundTrips) {
  struct Case {
    std::string typed;
    bool refused;
  };
  const Case cases[] = {
      {";Q.EXE", true},         {";", true},
      {"\x1bQ", false},  // ESC empties the field, Q is typed
      {"Q.EXE;", false},        {" ;Q.EXE", false},
      {"C:\\BIN\\Q.EXE /X", false}, {std::string(27, 'W'), false},
      {"A%S%N%%", false},       {"\xb3\xdb.EXE", false},
      {"YES", false},           {"615", false},
      {"EDITOR=Q.EXE", true},   {"q_2=x", true},  // would read back as extra settings
      {"Q.EXE X=1", false},     {"=Q", false},    {"2X=Q", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    WriteIni(IniFile(kCustomValues));
    ResetCfgGlobals();
    ReadDefaults(0);
    Edit(1, "N\x1b" + c.typed + "\r" + (c.refused ? "x" : "") + "Q" + "Y");
    std::string expected = c.typed;
    if (expected.starts_with("\x1b")) expected = expected.substr(1);
    if (c.refused) {
      EXPECT_EQ(INI.TextEditor, "qedit.exe");
      EXPECT_NE(Ini().find("\nqedit.exe\n"), std::string::npos);
    } else {
      EXPECT_EQ(INI.TextEditor, expected);
    }
    const IniRec written = INI;
    ResetCfgGlobals();
    ReadDefaults(0);
    EXPECT_EQ(INI.TextEditor, written.TextEditor);
    INI.TextEditor = "qedit.exe";
    ExpectCustom(INI);
  }
}

TEST_F(CfgTest, RefusedTextEditorSaysWhy) {
  WriteIni(IniFile(kCustomValues));
  EditUntilKeysRunOut("N\x1b;X\r");
  EXPECT_TRUE(RowHas(24, "A text editor may not begin with ; or NAME=, nor hold a control character.", 3))
      << Row(24);
}

// Enter on an untouched entry keeps a value longer than its field.
TEST_F(CfgTest, EnterOnAnUntouchedEntryKeepsTheWholeValue) {
  Lines values = kCustomValues;
  values[9] = "1000";
  values[12] = std::string(28, 'T');
  WriteIni(IniFile(values));
  Edit(1, "K\rN\rQN");
  EXPECT_EQ(INI.PurgeDate, 1000);
  EXPECT_EQ(INI.TextEditor, std::string(28, 'T'));
}

TEST_F(CfgTest, StarRestoresEveryDefaultAtOnce) {
  WriteIni(IniFile(kCustomValues));
  Edit(1, "*QN");
  ExpectDefaults(INI);
  EXPECT_TRUE(RowHas(18, "Q.EXE" + std::string(22, ' '), 44));
  EXPECT_TRUE(RowHas(6, "80", 44));
}

TEST_F(CfgTest, LeavingAsksWhetherToSave) {
  const std::string old = IniFile(kCustomValues);
  WriteIni(old);
  EditUntilKeysRunOut("Q");
  EXPECT_TRUE(RowHas(24, "Save the changes (100%)?", 3));
  keys_.Clear();

  // Not saved: the file stays, the change stays in memory.
  Edit(1, "*\x1bN");
  EXPECT_EQ(Ini(), old);
  ExpectDefaults(INI);

  Edit(1, "*ZQy");  // Z is no command
  ExpectDefaults(INI);
  ResetCfgGlobals();
  ReadDefaults(0);
  ExpectDefaults(INI);
}

TEST_F(CfgTest, OtherKeysDoNothing) {
  WriteIni(IniFile(kCustomValues));
  keys_.Extended(0x3B);  // F1
  Edit(1, "Z9!\rQN");
  ExpectCustom(INI);
}

// ---- Computer types -------------------------------------------------------------

const Lines kCatalogueTypes = {"IBM PC COMPATIB", "IBM AT", "386",      "486",      "PENTIUM",
                               "AMIGA",           "ATARI",  "MAC",      "APPLE II", "OTHER"};

struct CtCase {
  const char* name;
  uint8_t expanded;
  bool present;
  std::string bytes;
  Lines expected;
};

TEST_F(CfgTest, ComputerTypesComeFromKstCtOrTheCatalogue) {
  std::string sixty;
  Lines fifty;
  for (int i = 0; i < 60; ++i) {
    sixty += "TYPE " + std::to_string(i) + "\n";
    if (i < 50) fifty.push_back("TYPE " + std::to_string(i));
  }
  const CtCase cases[] = {
      {"three lines", 1, true, "AMIGA\nATARI ST\nMAC\n", {"AMIGA", "ATARI ST", "MAC"}},
      {"CR LF", 1, true, "AMIGA\r\nATARI ST\r\nMAC\r\n", {"AMIGA", "ATARI ST", "MAC"}},
      {"no last line end", 1, true, "AMIGA\nATARI ST\nMAC", {"AMIGA", "ATARI ST", "MA"}},
      {"long name", 1, true, "ABCDEFGHIJKLMNOPQRST\n\nX\n", {"ABCDEFGHIJKLMNO", "", "X"}},
      {"sixty lines", 1, true, sixty, fifty},
      {"empty file", 1, true, "", kCatalogueTypes},
      {"missing file", 1, false, "", kCatalogueTypes},
      {"setting off", 0, true, "AMIGA\n", kCatalogueTypes},
  };
  for (const CtCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("KST.CT"));
    if (c.present) WriteFile(Path("KST.CT"), c.bytes);
    std::memset(ctypes, 'z', sizeof ctypes);  // what an earlier call left
    INI.ExpandedComputers = c.expanded;
    SetCompTypes();
    ASSERT_EQ(MaxCtypes, static_cast<int>(c.expected.size()) - 1);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(GetText(ctypes[i]), c.expected[i]) << "entry " << i;
    }
    if (c.expected.size() < kCtypesCount) {
      EXPECT_EQ(ctypes[c.expected.size()][0], '\0');
    }
  }
}

TEST_F(CfgTest, UnopenableKstCtIsLoggedAndTheCatalogueTypesUsed) {
  WriteFile(Path("KST.CT"), "AMIGA\n");
  INI.ExpandedComputers = 1;
  files_.FailFile(FaultFiles::Op::kOpenText, "KST.CT", EACCES);
  SetCompTypes();
  EXPECT_EQ(MaxCtypes, 9);
  EXPECT_EQ(GetText(ctypes[0]), kCatalogueTypes[0]);
  EXPECT_EQ(LogLines().back(), "Error opening KST.CT for reading, using default computer types.");
}

// A KST.INI or KST.CT that is no regular file (a link to /dev/zero, whose
// line never ends; a FIFO, whose open would wait for a writer; a folder)
// takes that file's read-failure path at once.  The alarm turns a spin or
// a blocked open into a failure instead of a hang.
TEST_F(CfgTest, SettingsFilesThatAreNoRegularFilesAreUnreadable) {
  const std::function<void(const std::string&)> makers[] = {
      [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
      [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const std::string& p) { std::filesystem::create_directory(p); },
  };
  ::alarm(20);
  for (std::size_t i = 0; i < std::size(makers); ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove_all(Path("KST.INI"));
    makers[i](Path("KST.INI"));
    keys_.Type(" ");  // the error screen's key
    auto end = Run([] { ReadDefaults(0); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 7);
    std::filesystem::remove_all(Path("KST.INI"));

    std::filesystem::remove_all(Path("KST.CT"));
    makers[i](Path("KST.CT"));
    INI.ExpandedComputers = 1;
    SetCompTypes();
    EXPECT_EQ(MaxCtypes, 9);
    EXPECT_EQ(GetText(ctypes[0]), kCatalogueTypes[0]);
    EXPECT_EQ(LogLines().back(), "Error opening KST.CT for reading, using default computer types.");
    std::filesystem::remove_all(Path("KST.CT"));
  }
  ::alarm(0);
}

// A line that never ends within any sensible length (a sparse file of
// zeros) stops the skip at its bound: the file counts as unreadable.
TEST_F(CfgTest, TheSkipOfAnEndlessLineStopsAtItsBound) {
  {
    std::ofstream out(Path("KST.INI"), std::ios::binary);
    out << "615\n";
  }
  std::filesystem::resize_file(Path("KST.INI"), 64 << 20);
  keys_.Type(" ");  // the error screen's key
  auto end = Run([] { ReadDefaults(0); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 7);
}

// ---- Extra settings: NAME=value lines after the known ones ------------------

// The known lines, then extra lines of a later program and of this one.
const Lines kExtraLines = {"DOSEMU2=/home/bbs/dosemu/drive_c", "LATER_SETTING=a=b",
                           "JOURNAL_SIZE=1000"};

TEST_F(CfgTest, ExtraLinesAreReadAndSavedBackAfterTheKnownOnes) {
  Lines values = kCustomValues;
  values.insert(values.end(), kExtraLines.begin(), kExtraLines.end());
  WriteIni(IniFile(values));
  ReadDefaults(0);
  ExpectCustom(INI);
  EXPECT_TRUE(LogLines().empty()) << LogLines()[0];
  EXPECT_EQ(FindExtraSetting("DOSEMU2", ""), "/home/bbs/dosemu/drive_c");
  EXPECT_EQ(FindExtraSetting("later_setting", ""), "a=b");  // names are case-blind
  EXPECT_EQ(ExtraSetting("JOURNAL_SIZE", "", "5"), "1000");
  EXPECT_EQ(FindExtraSetting("NOT_THERE", ""), std::nullopt);
  EXPECT_EQ(ExtraSetting("NOT_THERE", "", "default"), "default");

  // The editor does not show them, and keeps them when it saves, after the
  // known lines and in their order; so does "*", which restores the known
  // settings only.
  Edit(1, "*QY");
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row).find("DOSEMU2"), std::string::npos) << row;
  std::string expected = IniFile(kDefaultValues);
  for (const std::string& line : kExtraLines) expected += line + "\n";
  EXPECT_EQ(Ini(), expected);
}

TEST_F(CfgTest, EnvironmentVariableWinsOverTheLineEvenWhenEmpty) {
  Lines values = kCustomValues;
  values.push_back("DOSEMU2=/from/the/line");
  WriteIni(IniFile(values));
  ReadDefaults(0);
  EXPECT_EQ(FindExtraSetting("DOSEMU2", "KST_DOSEMU2"), "/from/the/line");
  processes_.SetEnv("KST_DOSEMU2", "/from/the/environment");
  EXPECT_EQ(FindExtraSetting("DOSEMU2", "KST_DOSEMU2"), "/from/the/environment");
  processes_.SetEnv("KST_DOSEMU2", "");
  EXPECT_EQ(FindExtraSetting("DOSEMU2", "KST_DOSEMU2"), "");
  EXPECT_EQ(ExtraSetting("JOURNAL_SIZE", "KST_DOSEMU2", "7"), "") << "any variable it is given";
  EXPECT_EQ(ExtraSetting("JOURNAL_SIZE", "KST_JOURNAL_SIZE", "7"), "7");
}

// Wherever an extra line stands, as typed by a SysOp, it moves no known
// value; its value is kept whole, a long path included.
TEST_F(CfgTest, ExtraLineAnywhereMovesNoValueAndKeepsItsWholeValue) {
  const std::string long_root = "/srv/" + std::string(300, 'd') + "/drive_c";
  struct Case {
    const char* name;
    std::size_t at;  // position among the value lines
    std::string line, eol;
  };
  const Case cases[] = {
      {"among the values", 9, "dosemu2=" + long_root, "\n"},
      {"first", 0, "DOSEMU2=" + long_root, "\r\n"},
      {"before the text editor", 12, "Dosemu2=" + long_root + "\r", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines values = kCustomValues;
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(c.at), c.line);
    WriteIni(IniFile(values, c.eol));
    ResetCfgGlobals();
    ReadDefaults(0);
    ExpectCustom(INI);
    EXPECT_EQ(FindExtraSetting("DOSEMU2", ""), long_root);
  }
  // A short file with an extra line: the missing known settings take their
  // defaults, the extra line is kept.
  WriteIni("615\n;EXACT_PHONE\nYES\nDOSEMU2=/d\n");
  ResetCfgGlobals();
  ClearLog();
  ReadDefaults(0);
  EXPECT_EQ(INI.ExactPhone, 1);
  EXPECT_EQ(INI.MaxScreenLines, 24);
  EXPECT_EQ(FindExtraSetting("DOSEMU2", ""), "/d");
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_TRUE(LogLines()[0].starts_with("KST.INI has no value for QVR_029,")) << LogLines()[0];
}

TEST_F(CfgTest, ExtraLinesGoWithTheFileTheyCameIn) {
  Lines values = kCustomValues;
  values.push_back("DOSEMU2=/d");
  values.push_back("BAD=a\x01" "b");
  WriteIni(IniFile(values));
  ReadDefaults(0);
  EXPECT_EQ(FindExtraSetting("BAD", ""), std::nullopt);
  EXPECT_EQ(LogLines(), (Lines{"KST.INI: the line of BAD holds a control character and is ignored"}));
  // Read again without it: the line is gone from memory too.
  WriteIni(IniFile(kCustomValues));
  ReadDefaults(0);
  EXPECT_EQ(FindExtraSetting("DOSEMU2", ""), std::nullopt);
  // A missing file has none, and the fresh file written on leaving has none.
  SetExtraSetting("DOSEMU2", "/d");
  std::filesystem::remove(Path("KST.INI"));
  Edit(0, "Q");
  EXPECT_EQ(FindExtraSetting("DOSEMU2", ""), std::nullopt);
  EXPECT_EQ(Ini(), IniFile(kDefaultValues));
}

TEST_F(CfgTest, SetExtraSettingReplacesByNameAndRefusesWhatWouldNotReadBack) {
  EXPECT_TRUE(SetExtraSetting("JOURNAL_SIZE", "10"));
  EXPECT_TRUE(SetExtraSetting("DOSEMU2", "/d"));
  EXPECT_TRUE(SetExtraSetting("journal_size", "20"));
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"2X", "x"}, {"A B", "x"}, {"A=B", "x"}, {"X", "a\nb"}, {"X", "a\x7f"}}) {
    EXPECT_FALSE(SetExtraSetting(name, value)) << name;
  }
  ASSERT_EQ(IniExtras.size(), 2u);
  EXPECT_EQ(ExtraSetting("JOURNAL_SIZE", "", ""), "20");
  SetDefaults();
  SaveINI();
  const std::string text = Ini();
  EXPECT_TRUE(text.ends_with(";QVR_065\nNO\nJOURNAL_SIZE=20\nDOSEMU2=/d\n")) << text;
}

// ---- With the program's own catalogue ---------------------------------------------

// The generated BBS as it is: its KESTREL2.DAT and its KST.INI.
class CfgCatalogueTest : public kst_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists(Path("KESTREL2.DAT")));
    ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0), 0);
    ASSERT_TRUE(OpenLogFile());
  }
};

TEST_F(CfgCatalogueTest, SavedFileIsTheGeneratedOneAndLoadsBack) {
  const std::string generated = ReadFile(Path("KST.INI"));
  ReadDefaults(0);
  const IniRec loaded = INI;
  SaveINI();
  EXPECT_EQ(ReadFile(Path("KST.INI")), generated);

  // Every setting survives the catalogue's comment formats.
  INI.PurgeDate = 365;
  INI.TextEditor = "EDIT.COM";
  INI.MaxScreenLines = 50;
  INI.MaxScreenChars = 132;
  INI.MaxExtendLines = 99;
  INI.AnsiEditor = 3;
  INI.ExactPhone = 1;
  INI.FindSound = 1;
  INI.ExpandedComputers = 0;
  const IniRec changed = INI;
  SaveINI();
  EXPECT_EQ(ValueLines(ReadFile(Path("KST.INI"))).size(), 15u);
  ResetCfgGlobals();
  ReadDefaults(0);
  EXPECT_EQ(INI.PurgeDate, changed.PurgeDate);
  EXPECT_EQ(INI.TextEditor, changed.TextEditor);
  EXPECT_EQ(INI.MaxScreenLines, changed.MaxScreenLines);
  EXPECT_EQ(INI.MaxScreenChars, changed.MaxScreenChars);
  EXPECT_EQ(INI.MaxExtendLines, changed.MaxExtendLines);
  EXPECT_EQ(INI.AnsiEditor, changed.AnsiEditor);
  EXPECT_EQ(INI.ExactPhone, 1);
  EXPECT_EQ(INI.FindSound, 1);
  EXPECT_EQ(INI.ExpandedComputers, 0);
  EXPECT_EQ(INI.QVR029, loaded.QVR029);
}

TEST_F(CfgCatalogueTest, DefaultComputerTypesAreTheCataloguesTen) {
  INI.ExpandedComputers = 0;
  SetCompTypes();
  ASSERT_EQ(MaxCtypes, 9);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(GetText(ctypes[i]), std::string(get_stringx(1, 292 + i)).substr(0, 15));
    EXPECT_FALSE(GetText(ctypes[i]).empty()) << "entry " << i;
  }
  EXPECT_EQ(ctypes[10][0], '\0');
}

}  // namespace
