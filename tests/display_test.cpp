// SPDX-License-Identifier: Apache-2.0
// The account display: every field of the main screen, the derived values,
// the secrets' mask, the toggles submenu and the protocol names, read back
// from the headless screen's cells.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checked_format.h"
#include "data_fixture.h"
#include "harness.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "records.h"
#include "screen_helpers.h"

namespace {

using kst_test::Bytes;
using kst_test::CellAt;
using kst_test::TextAt;

// Code page 437 draws this byte as a solid block. In attribute 0x00, black on black, it is an
// invisible cover for cells whose old contents must not show.
constexpr uint8_t kBlock = 0xDB;
constexpr uint8_t kCheckMark = 0xFB;

// Expected wording comes from the catalogue that SetUp opens as file 1, so rewording a text there
// doesn't break a test. It can be called only after set_strings_fn has succeeded.
std::string Cat(int number) { return get_stringx(1, number); }

// Only lengthens: a text already at or past `width` comes back whole. Pad("Hi", 55) is "Hi" and 53
// spaces. Tests pad expected values so that the blanks after a short value are compared too, which
// catches leftovers of a longer one.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Records of type Rec, one per text, each with the text in `field`.
template <typename Rec, std::size_t N>
std::string RecordsWith(char (Rec::*field)[N], const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) {
    // Value-initialised for each text, so nothing of one record carries over into the next.
    Rec rec{};
    SetText(rec.*field, text);
    bytes += Bytes(rec);
  }
  return bytes;
}

// The result is the image of a language file: records back to back with no header, which is why
// the file's length alone gives the number of languages.
std::string Languages(const std::vector<std::string>& names) {
  return RecordsWith(&LanguageRec::name, names);
}

// The position of a record sets its protocol number: the first description here becomes protocol
// 6, the second 7.
std::string Externals(const std::vector<std::string>& descriptions) {
  return RecordsWith(&NewExternalRec::description, descriptions);
}

// One field as the screen must show it: its text from (column, row), every
// cell in `attr`.
struct Field {
  // Row comes first here, while CellAt, TextAt, ImageCell and Text all take the column first. {5,
  // 14, ...} is row 5, column 14; swapping the two still compiles.
  int row;
  int column;
  std::string text;
  uint8_t attr;
};

// The cell of a screen image at (column, row), 1-based.
platform::Cell ImageCell(const ScreenImage& image, int column, int row) {
  // A cell is two bytes, character then attribute, and a row is 80 cells. Column 69, row 13 gives
  // 2 * (12 * 80 + 68) = 2056, so the character is byte 2056 and the attribute byte 2057.
  const std::size_t at = 2 * static_cast<std::size_t>((row - 1) * 80 + (column - 1));
  return {image[at], image[at + 1]};
}

class DisplayTest : public kst_test::BbsTest {
 protected:
  // The order matters: the base class sets up the BBS folder first, and the catalogue has to be
  // open before Cat can check it. A failed ASSERT in here keeps the test body from running, so the
  // tests may rely on all of it.
  void SetUp() override {
    BbsTest::SetUp();
    ASSERT_EQ(set_strings_fn(1, platform::processes().CurrentDir(), "KESTREL2.DAT", 0), 0);
    // The highest text number the tests ask for through Cat, so a catalogue that opens but ends
    // too early stops here and not as a puzzling mismatch later.
    ASSERT_FALSE(Cat(595).empty()) << "the built catalogue is missing from the BBS folder";
    ASSERT_TRUE(OpenLogFile());
    ASSERT_EQ(ReadConfigDat(), 1);
    SetCompTypes();
    // The computer type tests rest on this count: type 9 is the last with its own name, and 10
    // already falls back to the name of type 0.
    ASSERT_EQ(MaxCtypes, 9);
    // Four names, so the count reads "04" and language 3 is the last valid index. The last name is
    // far longer than the five cells the screen gives it, which show "Ninet".
    WriteLanguageFile({"English", "Deutsch", "Nederlands", "Nineteen-char-name!"});
    // Two records make 6 and 7 the only external protocols with a name. The second description is
    // long enough to show whether ProtocolName shortens its result.
    WriteExternalFile({"External One", std::string(80, 'P')});
  }

  void WriteLanguageFile(const std::vector<std::string>& names) {
    kst_test::WriteFile(Path("DATA/LANGUAGE.DAT"), Languages(names));
  }
  void WriteExternalFile(const std::vector<std::string>& descriptions) {
    kst_test::WriteFile(Path("DATA/NEXTERN.DAT"), Externals(descriptions));
  }

  // Shows account `number` held in `u` on a freshly drawn main screen.
  void Show(const UserRec& u, int number = 1) {
    // The image goes down first and the values on top, so a cell WriteScreenInfo leaves alone can
    // be compared with MAINSCREEN. It also wipes the previous account, so a test about leftovers
    // has to call WriteScreenInfo directly.
    DisplayScreen(kMainScreen);
    WriteScreenInfo(number, u);
  }

  std::string Text(int column, int row, int length) const {
    return TextAt(display_, column, row, length);
  }

  // Checks exactly as many cells as the expected text has; what follows them is not looked at. To
  // prove that a field is blank to its end, the expected text must carry the blanks, as "0  " does
  // for a three-cell number.
  void ExpectField(const Field& f) const {
    const std::string where = "row " + std::to_string(f.row) + ", column " + std::to_string(f.column);
    EXPECT_EQ(Text(f.column, f.row, static_cast<int>(f.text.size())), f.text)
        << where << "\n  " << kst_test::RowUtf8(display_, f.row);
    for (std::size_t i = 0; i < f.text.size(); ++i) {
      const platform::Cell c = CellAt(display_, f.column + static_cast<int>(i), f.row);
      if (c.attr != f.attr) {
        // One report per field is enough: a field drawn in the wrong colour would otherwise fail
        // once for each of its cells.
        ADD_FAILURE() << where << ": cell " << i << " has attribute " << int{c.attr} << ", not "
                      << int{f.attr};
        break;
      }
    }
  }

  void ExpectFields(const std::vector<Field>& fields) const {
    // ExpectField uses non-fatal checks, so a wrong field doesn't hide the ones after it.
    for (const Field& f : fields) ExpectField(f);
  }

  // True when `text` appears anywhere on the screen.
  bool OnScreen(const std::string& text) const {
    // Rows are searched one at a time, so a text that wraps from one row to the next is not found.
    for (int row = 1; row <= 25; ++row) {
      if (Text(1, row, 80).find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string all = kst_test::ReadFile(Path(kLogFileName));
    std::size_t start = 0;
    // Only lines ended by a newline count; a tail without one is dropped. "a\nb\nc" gives "a" and
    // "b".
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }
  bool LogMentions(const std::string& text) const {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// An account with every text field at its full length and every number at
// the top of its range.
UserRec FilledAccount() {
  // Starts from zeros, so a field not set below is zero. Several values are not the type's maximum
  // but the highest that still shows as a plain value, as noted where they occur.
  UserRec u{};
  SetText(u.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  SetText(u.realname, "Johanna Q Wilberforc");
  SetText(u.callsign, "KB9XYZ");
  SetText(u.phone, "555-123-4567");
  SetText(u.dataphone, "555-765-4321");
  SetText(u.street, "1234 Extraordinarily Long Road");
  SetText(u.city, "Llanfairpwllgwyngyllgogerychwy");
  SetText(u.state, "WI");
  SetText(u.countrie, "USA");
  SetText(u.zipcode, "53703-1234");
  SetText(u.pw, "HUSH8CHR");
  SetText(u.firston, "01/02/93");
  SetText(u.laston, "06/14/26");
  SetText(u.note, "Note of sixty characters: 0123456789012345678901234567890XYZZ");
  u.sex = 'F';
  u.age = 99;
  u.inact = kInactDeleted;
  // The last type within MaxCtypes, shown as text 301, which is 292 + 9.
  u.comp_type = 9;
  u.screenchars = 255;
  u.screenlines = 255;
  u.sl = u.dsl = u.exempt = 255;
  u.ontoday = 255;
  u.month = 12;
  u.day = 31;
  u.year = 99;
  // Zero-based: the fourth record of the language file.
  u.language = 3;
  // One below the top on purpose: 65535 in this field means a closed mailbox and would replace
  // "65534@65535" with a text.
  u.forwardusr = 65534;
  u.forwardsys = 65535;
  u.msgpost = u.emailsent = u.feedbacksent = u.posttoday = u.etoday = 65535;
  // All sixteen bits set. The two access fields then show the letters A to P, and the restrictions
  // show eleven characters and five blanks for the bits without a letter.
  u.ar = u.dar = u.restrict = 0xFFFF;
  u.ass_pts = u.uploaded = u.downloaded = u.lastrate = u.logons = 65535;
  u.emailnet = u.chainsrun = u.gfilesread = u.banktime = 65535;
  // Equal amounts up and down give the ratio 1.000 even at the top of the range, as do the equal
  // posts and logons above.
  u.uk = u.dk = 4294967295u;
  u.filepoints = 4294967295u;
  u.sysstatus = kSysstatusAnsi | kSysstatusConference;
  // The highest number shown as such; 99999 and above read "NONE".
  u.wwiv_regnum = 99998;
  // A float holds this value exactly, so "12345.50" involves no rounding.
  u.gold = 12345.5f;
  return u;
}

// Full-width values prove that no field is cut short or runs over its neighbour, since each is
// read back from its own cells after all of them are drawn. The password is the exception: it must
// come back as eight asterisks.
TEST_F(DisplayTest, AccountFilledToItsWidthsShowsEveryField) {
  Show(FilledAccount(), 65535);
  ExpectFields({
      {1, 16, "65535", 0x0E},
      {1, 70, "4294967295", 0x09},
      {2, 40, "CO", 0x0F},
      {3, 14, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 0x02},
      {3, 59, "ABCDEFGHIJKLMNOP", 0x02},
      {4, 14, "Johanna Q Wilberforc", 0x02},
      {4, 59, "ABCDEFGHIJKLMNOP", 0x02},
      {5, 14, "********", 0x02},
      {5, 38, "KB9XYZ", 0x02},
      {5, 59, "255", 0x02},
      {6, 14, "1234 Extraordinarily Long Road", 0x02},
      {6, 59, "255", 0x02},
      {7, 14, "Llanfairpwllgwyngyllgogerychwy", 0x02},
      {7, 59, "255", 0x02},
      {8, 14, "WI", 0x02},
      {8, 38, "USA", 0x02},
      {8, 59, "LCMA*PEVKNU     ", 0x02},
      {9, 14, "53703-1234", 0x02},
      {9, 30, Pad(Cat(301), 15), 0x02},
      {9, 59, "65535", 0x02},
      {10, 14, "555-123-4567", 0x02},
      {10, 59, "65535", 0x02},
      {11, 14, "555-765-4321", 0x02},
      {11, 59, "12345.50", 0x02},
      {12, 14, "12", 0x02},
      {12, 17, "31", 0x02},
      {12, 20, "99", 0x02},
      {12, 27, "99", 0x02},
      {12, 59, "F", 0x02},
      {13, 14, "Note of sixty characters: 01234567890123456789012345678", 0x02},
      {13, 72, Cat(585), 0x8C},
      {15, 23, "01/02/93", 0x02},
      {15, 44, "06/14/26", 0x02},
      {15, 70, "65535", 0x02},
      {16, 23, "65535", 0x02},
      {16, 44, "255  ", 0x02},
      {16, 70, "65535", 0x02},
      {17, 23, "65535", 0x02},
      {17, 44, "65535 ", 0x02},
      {17, 70, "4294967295", 0x02},
      {18, 23, "65535", 0x02},
      {18, 44, "65535", 0x02},
      {18, 70, "65535", 0x02},
      {19, 23, "65535", 0x02},
      {19, 44, "65535", 0x02},
      {19, 70, "4294967295", 0x02},
      {20, 23, "65535", 0x02},
      {20, 44, "65535", 0x02},
      {20, 70, "65534@65535", 0x02},
      {21, 23, "Ninet", 0x02},
      {21, 30, "04", 0x0F},
      {21, 44, "Y", 0x02},
      {21, 70, "255x255", 0x02},
      {22, 23, "1.000", 0x02},
      {22, 44, "1.000", 0x02},
      {22, 70, "99998 ", 0x02},
  });
  // The note is cut at 55 characters: what follows is the image's own row.
  EXPECT_EQ(CellAt(display_, 69, 13), ImageCell(MAINSCREEN, 69, 13));
}

// A zeroed account takes the special branches: no logons and no downloads give 99.999 instead of a
// division by zero, registration number 0 reads "NONE", and an unset sex is written as a NUL
// character. An empty note and a missing deleted mark are covered with blocks, not spaces.
TEST_F(DisplayTest, AccountWithEmptyFieldsShowsBlanksZerosAndCovers) {
  UserRec u{};
  Show(u, 1);
  const std::string blocks55(55, static_cast<char>(kBlock));
  ExpectFields({
      {1, 16, "1   ", 0x0E},
      {1, 70, "0         ", 0x09},
      {2, 40, "NC", 0x0F},
      {3, 14, Pad("", 30), 0x02},
      {3, 59, Pad("", 16), 0x02},
      {4, 14, Pad("", 20), 0x02},
      {4, 59, Pad("", 16), 0x02},
      {5, 14, Pad("", 8), 0x02},
      {5, 38, Pad("", 6), 0x02},
      {5, 59, "0  ", 0x02},
      {6, 14, Pad("", 30), 0x02},
      {7, 14, Pad("", 30), 0x02},
      {8, 14, "  ", 0x02},
      {8, 38, "   ", 0x02},
      {8, 59, Pad("", 16), 0x02},
      {9, 14, Pad("", 10), 0x02},
      {9, 30, Pad(Cat(292), 15), 0x02},
      {9, 59, "0    ", 0x02},
      {10, 14, Pad("", 12), 0x02},
      {10, 59, "0    ", 0x02},
      {11, 14, Pad("", 12), 0x02},
      {11, 59, "0.00", 0x02},
      {12, 14, "00", 0x02},
      {12, 17, "00", 0x02},
      {12, 20, "00", 0x02},
      {12, 27, "0 ", 0x02},
      {12, 59, std::string(1, '\0'), 0x02},
      {13, 14, blocks55, 0x00},
      {13, 72, std::string(8, static_cast<char>(kBlock)), 0x00},
      {15, 23, Pad("", 8), 0x02},
      {15, 44, Pad("", 8), 0x02},
      {15, 70, "0    ", 0x02},
      {16, 23, "0    ", 0x02},
      {17, 44, "0     ", 0x02},
      {17, 70, "0         ", 0x02},
      {19, 70, "0         ", 0x02},
      {20, 70, Pad(Cat(588), 9), 0x02},
      {21, 23, "Engli", 0x02},
      {21, 30, "04", 0x0F},
      {21, 44, "N", 0x02},
      {21, 70, "0 x0 ", 0x02},
      {22, 23, "99.999", 0x02},
      {22, 44, "99.999", 0x02},
      {22, 70, "NONE  ", 0x02},
  });
}

// The texts drawn only under a setting leave the image alone while it is off.
TEST_F(DisplayTest, SettingsOffLeaveTheConditionalPlacesToTheImage) {
  // The account has everything the optional texts would show: a registration date, the birthdate
  // bit and the chat bit. Only the INI settings, left off here, keep those places untouched.
  UserRec u = FilledAccount();
  u.registered = kstgen::kToday;
  u.cbv = 1;
  u.sysstatus |= kSysstatusChat;
  Show(u);
  for (int column = 1; column <= 80; ++column) {
    for (int row : {2, 14}) {
      if (row == 2 && (column == 40 || column == 41)) continue;  // CO / NC
      EXPECT_EQ(CellAt(display_, column, row), ImageCell(MAINSCREEN, column, row))
          << "column " << column << ", row " << row;
    }
  }
  // From the start of the registration text to the cell after the second date, which covers
  // columns 59 to 66. The account number to the left and the file points to the right are drawn in
  // any case.
  for (int column = 24; column <= 67; ++column) {
    EXPECT_EQ(CellAt(display_, column, 1), ImageCell(MAINSCREEN, column, 1)) << "column " << column;
  }
  // The image's own label; with QVR029 on, text 43 is written over it.
  EXPECT_EQ(Text(29, 5, 8), "Callsign");
}

TEST_F(DisplayTest, RegistrationShowsItsDatesOrItsAbsence) {
  INI.Registration = 1;
  UserRec u{};
  u.registered = kstgen::kToday;            // 15 June 2026
  // A whole number of days in seconds. No 29 February lies between, so 365 days later is the same
  // calendar date.
  u.expires = kstgen::kToday + 365 * 86400;  // 15 June 2027
  Show(u);
  // Text 580 holds both labels with a gap for the first date. Its first 14 characters fill columns
  // 24 to 37, and the date starts at column 38.
  ExpectFields({
      {1, 24, Cat(580).substr(0, 14), 0x02},
      {1, 38, "06/15/26", 0x0A},
      {1, 59, "06/15/27", 0x0A},
  });

  // `expires` stays set, so this shows that a zero `registered` alone selects the text for an
  // unregistered account.
  u.registered = 0;
  Show(u);
  ExpectField({1, 24, Cat(581), 0x03});
}

TEST_F(DisplayTest, ChatTextFollowsItsBitWhenTheChatAddOnIsThere) {
  // The setting decides whether the text is drawn at all, the account's bit which one: 582 while
  // it is clear, 583 while it is set.
  INI.QVR055 = 1;
  UserRec u{};
  Show(u);
  ExpectField({2, 1, Cat(582), 0x8E});
  u.sysstatus = kSysstatusChat;
  Show(u);
  ExpectField({2, 1, Cat(583), 0x8E});
}

TEST_F(DisplayTest, BirthdateCheckingTextFollowsCbv) {
  // Two ways of drawing are covered: text 587 goes to the cells directly in 0x08, while text 586
  // carries its own colours. That is why the second half compares characters but no attribute.
  INI.QVR029 = 1;
  UserRec u{};
  Show(u);
  ExpectField({14, 15, Cat(587), 0x08});

  u.cbv = 1;
  Show(u);
  // Drawn with print: its colour codes are applied, not shown.
  const std::string visible = StripColor(Cat(586));
  // An empty expected text would make the next comparison pass without checking anything.
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(Text(15, 14, static_cast<int>(visible.size())), visible);
  EXPECT_EQ(Text(1, 14, 80).find('\x03'), std::string::npos);
}

// The byte 0x03 starts a colour code. In text that belongs to an account it must land in a cell as
// it is, so a name can't recolour the screen and each character still takes up one cell.
TEST_F(DisplayTest, ColourCodesInAccountTextsAreShownAsCharacters) {
  UserRec u{};
  SetText(u.name, "\x03lRED");
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, "4b"
  // would become part of the character. "\x03l" above needs no split, as l is not a hex digit.
  SetText(u.note, "\x03" "4blink");
  Show(u);
  ExpectFields({
      {3, 14, "\x03lRED", 0x02},
      {13, 14, "\x03" "4blink", 0x02},
  });
}

TEST_F(DisplayTest, DeletedMarkFollowsBitZeroOfInact) {
  UserRec u{};
  // Bit 0 alone draws the mark, in an attribute whose high bit is the blink bit of text mode.
  u.inact = kInactDeleted;
  Show(u);
  ExpectField({13, 72, Cat(585), 0x8C});

  // Undeleted and drawn again: blocks cover the mark.  Other inact bits do
  // not mark an account deleted.
  u.inact = 0x02;
  Show(u);
  ExpectField({13, 72, std::string(8, static_cast<char>(kBlock)), 0x00});
}

TEST_F(DisplayTest, DerivedValuesAtTheirEdges) {
  // A case changes only what it names on a zeroed account and checks a single field, so the
  // expected value follows from `set` alone.
  struct Case {
    const char* what;
    std::function<void(UserRec&)> set;
    Field expected;
  };
  // Both ratios divide whole numbers and then cap: 7 posts in 2 calls give 3.000, 1 in 3 gives
  // 0.000, and 65535 in 1 is held at 99.999. Computer types are signed: negative ones show text
  // 584, those past the list text 292. Forwarding to user 65535 closes the mailbox whatever the
  // system; with user 0 the system number is ignored.
  const std::vector<Case> cases = {
      {"no logons", [](UserRec& u) { u.msgpost = 40; }, {22, 23, "99.999", 0x02}},
      {"7 posts in 2 calls", [](UserRec& u) { u.msgpost = 7; u.logons = 2; }, {22, 23, "3.000", 0x02}},
      {"1 post in 3 calls", [](UserRec& u) { u.msgpost = 1; u.logons = 3; }, {22, 23, "0.000", 0x02}},
      {"posts capped", [](UserRec& u) { u.msgpost = 65535; u.logons = 1; }, {22, 23, "99.999", 0x02}},
      {"99 posts per call", [](UserRec& u) { u.msgpost = 99; u.logons = 1; }, {22, 23, "99.000", 0x02}},
      {"nothing downloaded", [](UserRec& u) { u.uk = 5000; }, {22, 44, "99.999", 0x02}},
      {"50 to 1", [](UserRec& u) { u.uk = 5000; u.dk = 100; }, {22, 44, "50.000", 0x02}},
      {"uploads capped", [](UserRec& u) { u.uk = 4294967295u; u.dk = 1; }, {22, 44, "99.999", 0x02}},
      {"less up than down", [](UserRec& u) { u.uk = 99; u.dk = 100; }, {22, 44, "0.000", 0x02}},
      {"regnum 99998", [](UserRec& u) { u.wwiv_regnum = 99998; }, {22, 70, "99998 ", 0x02}},
      {"regnum 99999", [](UserRec& u) { u.wwiv_regnum = 99999; }, {22, 70, "NONE  ", 0x02}},
      {"regnum 1", [](UserRec& u) { u.wwiv_regnum = 1; }, {22, 70, "1     ", 0x02}},
      {"regnum at the top", [](UserRec& u) { u.wwiv_regnum = 4294967295u; }, {22, 70, "NONE  ", 0x02}},
      {"forwarded here", [](UserRec& u) { u.forwardusr = 12; },
       {20, 70, Pad(kst::CheckedFormat(Cat(590), 12), 9), 0x02}},
      {"forwarded away", [](UserRec& u) { u.forwardusr = 12; u.forwardsys = 3; }, {20, 70, "12@3     ", 0x02}},
      {"mailbox closed", [](UserRec& u) { u.forwardusr = 65535; u.forwardsys = 3; },
       {20, 70, Pad(Cat(589), 9), 0x02}},
      {"normal with a system", [](UserRec& u) { u.forwardsys = 3; }, {20, 70, Pad(Cat(588), 9), 0x02}},
      {"no computer type", [](UserRec& u) { u.comp_type = -1; }, {9, 30, Pad(Cat(584), 15), 0x02}},
      {"lowest computer type", [](UserRec& u) { u.comp_type = -128; }, {9, 30, Pad(Cat(584), 15), 0x02}},
      {"computer type 3", [](UserRec& u) { u.comp_type = 3; }, {9, 30, Pad(Cat(295), 15), 0x02}},
      {"type beyond the list", [](UserRec& u) { u.comp_type = 10; }, {9, 30, Pad(Cat(292), 15), 0x02}},
      {"type beyond the table", [](UserRec& u) { u.comp_type = 127; }, {9, 30, Pad(Cat(292), 15), 0x02}},
      {"gold 0.5", [](UserRec& u) { u.gold = 0.5f; }, {11, 59, "0.50", 0x02}},
      {"gold 3", [](UserRec& u) { u.gold = 3.0f; }, {11, 59, "3.00", 0x02}},
      {"negative gold", [](UserRec& u) { u.gold = -2.25f; }, {11, 59, "-2.25", 0x02}},
      {"language 1", [](UserRec& u) { u.language = 1; }, {21, 23, "Deuts", 0x02}},
      {"short language name", [](UserRec& u) { u.language = 2; }, {21, 23, "Neder", 0x02}},
      {"ANSI", [](UserRec& u) { u.sysstatus = kSysstatusAnsi; }, {21, 44, "Y", 0x02}},
      {"ANSI's partners alone", [](UserRec& u) { u.sysstatus = kSysstatusAnsi2 | kSysstatusAnsi3; },
       {21, 44, "N", 0x02}},
      {"80 x 25", [](UserRec& u) { u.screenchars = 80; u.screenlines = 25; }, {21, 70, "80x25", 0x02}},
      {"short note", [](UserRec& u) { SetText(u.note, "Hi"); }, {13, 14, Pad("Hi", 55), 0x02}},
  };
  // A new account and a repainted image each time, so the order of the cases doesn't matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserRec u{};
    c.set(u);
    Show(u);
    ExpectField(c.expected);
  }
}

TEST_F(DisplayTest, LanguageCountComesFromTheFileLength) {
  UserRec u{};
  // A partial record at the end is not a language.
  kst_test::WriteFile(Path("DATA/LANGUAGE.DAT"), Languages({"English", "Deutsch", "Dansk"}) + std::string(50, 'x'));
  Show(u);
  // The length divided by the record size, rounded down: three records and 50 bytes are three
  // languages.
  ExpectField({21, 30, "03", 0x0F});

  // With a single language the name is expected from text 430, not from the record, just as when
  // there is no file. Pad and then substr give exactly five characters whatever the length of that
  // text.
  WriteLanguageFile({"English"});
  Show(u);
  ExpectFields({{21, 30, "01", 0x0F}, {21, 23, Pad(Cat(430), 5).substr(0, 5), 0x02}});

  // No language file: the BBS's one built-in language.
  std::filesystem::remove(Path("DATA/LANGUAGE.DAT"));
  Show(u);
  ExpectFields({{21, 30, "01", 0x0F}, {21, 23, Pad(Cat(430), 5).substr(0, 5), 0x02}});
}

TEST_F(DisplayTest, LanguageFileThatCannotBeMeasuredCountsOneAndIsLogged) {
  // Only the length query fails, and the file is still there. The count falls back to one as for a
  // missing file, but this error has to leave a line in the log.
  files_.FailFile(platform::FaultFiles::Op::kLength, "LANGUAGE.DAT", EIO);
  UserRec u{};
  ASSERT_FALSE(Run([&] { Show(u); }).has_value());
  ExpectField({21, 30, "01", 0x0F});
  EXPECT_TRUE(LogMentions("LANGUAGE.DAT"));
}

TEST_F(DisplayTest, PasswordIsMaskedWhateverItsLength) {
  // A one-letter password shows the same eight asterisks as one that fills the field, so the mask
  // doesn't give away the length.
  for (const char* pw : {"A", "HUSH8CHR", "Secret1"}) {
    SCOPED_TRACE(pw);
    UserRec u{};
    SetText(u.pw, pw);
    Show(u);
    ExpectField({5, 14, "********", 0x02});
    // Column 22 is the first cell after the mask, 14 + 8, and must still be the image's.
    EXPECT_EQ(CellAt(display_, 22, 5), ImageCell(MAINSCREEN, 22, 5));
    // A single "A" occurs in the screen's own labels, so searching for it would prove nothing.
    if (std::string(pw).size() > 1) {
      EXPECT_FALSE(OnScreen(pw));
    }
  }
}

TEST_F(DisplayTest, CallsignIsMaskedWhileItIsTheSecondPassword) {
  UserRec u{};
  SetText(u.pw, "FIRSTPW");
  SetText(u.callsign, "BACKUP");
  Show(u);
  ExpectField({5, 38, "BACKUP", 0x02});

  // This setting makes the callsign a second password, which changes its label and hides its
  // value. The same account is drawn before and after, so nothing else can explain the difference.
  INI.QVR029 = 1;
  Show(u);
  // Six asterisks, the field's width: the image's gap before [H] stays.
  ExpectFields({{5, 29, Cat(43), 0x03}, {5, 38, "******", 0x02}});
  // The field covers columns 38 to 43, so these are the three cells right behind it.
  for (int column = 44; column <= 46; ++column) {
    EXPECT_EQ(CellAt(display_, column, 5), ImageCell(MAINSCREEN, column, 5)) << "column " << column;
  }
  EXPECT_FALSE(OnScreen("BACKUP"));
  EXPECT_FALSE(OnScreen("FIRSTPW"));

  // An empty callsign shows blanks, not a mask; asterisks would suggest a password that isn't set.
  SetText(u.callsign, "");
  Show(u);
  ExpectField({5, 38, Pad("", 6), 0x02});
}

// The account search draws accounts one after another without the image:
// no asterisk of the previous mask may survive.
TEST_F(DisplayTest, MasksOfAPreviousAccountAreErasedWithoutTheImage) {
  INI.QVR029 = 1;
  UserRec secret{};
  SetText(secret.pw, "HUSH8CHR");
  SetText(secret.callsign, "KB9XYZ");
  UserRec empty{};
  Show(secret, 1);
  // No DisplayScreen in between: the blanks written for the second account are all that can remove
  // the asterisks of the first.
  WriteScreenInfo(2, empty);
  ExpectFields({{5, 14, Pad("", 8), 0x02}, {5, 38, Pad("", 6), 0x02}});
  // Columns 14 to 45 take in both masked fields and the cells between and just after them.
  EXPECT_EQ(Text(14, 5, 32).find('*'), std::string::npos);
}

// Dates after 1999 and values wider than their cells stay inside their
// fields: what follows each field is the image's own.
TEST_F(DisplayTest, DatesAndLargeValuesStayInsideTheirFields) {
  INI.Registration = 1;
  UserRec u{};
  u.registered = 979560000;  // 15 January 2001
  u.expires = 1893499200;   // 1 January 2030
  u.month = 2;
  u.day = 29;
  u.year = 104;  // 2004, kept as the year minus 1900
  u.age = 22;
  // Close to the largest float. With two fixed decimals it would need 42 characters, but only 22
  // cells are left from column 59 to the end of the row.
  u.gold = 3.4e38f;
  Show(u);
  ExpectFields({
      {1, 38, "01/15/01", 0x0A},
      {12, 14, "02", 0x02},
      {12, 17, "29", 0x02},
      {12, 20, "04", 0x02},
      {12, 27, "22", 0x02},
  });
  // The first date ends before the label of the second, which keeps its
  // eight cells.
  EXPECT_EQ(Text(46, 1, 11), Cat(580).substr(22, 11));
  // The second date fills columns 59 to 66, which leaves column 67 to the image.
  EXPECT_EQ(Text(59, 1, 8), "01/01/30");
  EXPECT_EQ(CellAt(display_, 67, 1), ImageCell(MAINSCREEN, 67, 1));
  // Gold in the shortest form that keeps it on row 11; row 12 keeps its
  // labels.
  EXPECT_EQ(Text(59, 11, 22), Pad("3.39999995e+38", 22));
  // Skips the cells that hold values: 14-15, 17-18 and 20-21 for the date, 27-28 for the age. The
  // separators at 16 and 19 are compared, so a date part wider than two digits is noticed. It
  // stops at 58 because the sex is drawn at 59.
  const auto expect_row_12_labels = [&] {
    for (int column = 1; column <= 58; ++column) {
      const bool value_cell = (column >= 14 && column <= 21 && column != 16 && column != 19) ||
                              column == 27 || column == 28;
      if (value_cell) continue;
      EXPECT_EQ(CellAt(display_, column, 12), ImageCell(MAINSCREEN, column, 12)) << "row 12, column " << column;
    }
  };
  expect_row_12_labels();

  // A month or day no date has is bounded to its two cells.
  u.month = 255;
  // The last two digits are what remains: 100 shows as "00" and the month 255 as "55".
  u.day = 100;
  u.year = 0;
  u.gold = -3.4e38f;
  Show(u);
  ExpectFields({{12, 14, "55", 0x02}, {12, 17, "00", 0x02}, {12, 20, "00", 0x02}});
  // The sign makes it one character longer, 15 in all, and it still fits in the 22 cells.
  EXPECT_EQ(Text(59, 11, 22), Pad("-3.39999995e+38", 22));
  expect_row_12_labels();
}

// ---- The toggles submenu -------------------------------------------------------

class ToggleTest : public DisplayTest {
 protected:
  void Draw(const UserRec& u) {
    // WriteToggleInfo takes no argument and reads the global account, so this copy has to come
    // before it.
    User = u;
    DisplayScreen(kMiscScreen);
    WriteToggleInfo();
  }
  // The box at (column, row) holds the mark in `attr`, or a blank in 0x00.
  void ExpectBox(int column, int row, bool marked, uint8_t attr) const {
    // An unmarked box is a blank in 0x00 whichever group it belongs to, so `attr` matters only for
    // a marked one.
    const platform::Cell c = CellAt(display_, column, row);
    if (marked) {
      EXPECT_EQ(c, (platform::Cell{kCheckMark, attr})) << "column " << column << ", row " << row;
    } else {
      EXPECT_EQ(c, (platform::Cell{' ', 0x00})) << "column " << column << ", row " << row;
    }
  }
};

TEST_F(ToggleTest, EachToggleMarksItsBit) {
  // Both settings are needed for the boxes at (78, 8) and (78, 16); without them those places keep
  // the image.
  INI.ClearScreen = 1;
  INI.QVR065 = 1;
  // Exactly one of `sysstatus` and `qwk` is non-zero in a row of the table. That also tells which
  // group the toggle belongs to, and so its colour.
  struct Toggle {
    const char* what;
    int column, row;
    uint32_t sysstatus;  // the bit, for a user toggle
    uint16_t qwk;        // the bit, for a QWK toggle
    bool inverse;        // marked while the bit is clear
  };
  // Toggles 4 and 6 are absent because they don't follow one bit each;
  // ListStyleBitsDecideToggles4And6 covers them.
  const std::vector<Toggle> toggles = {
      {"[1] pause", 38, 6, kSysstatusPause, 0, false},
      {"[5] inter-instance", 78, 6, kSysstatusInterInstance, 0, true},
      {"[2] expert", 38, 7, kSysstatusExpert, 0, false},
      {"[3] n-scan", 38, 8, kSysstatusNscanFiles, 0, false},
      {"[7] clear screen", 78, 8, kSysstatusClearScreen, 0, false},
      {"[8] SSM waiting", 78, 9, kSysstatusSmw, 0, false},
      {"[A] e-mail", 38, 13, 0, kQwkDontScanMail, true},
      {"[H] bulletin", 78, 13, 0, kQwkLeaveBulletin, true},
      {"[B] delete mail", 38, 14, 0, kQwkDeleteMail, false},
      {"[I] new files", 78, 14, 0, kQwkDontScanFiles, true},
      {"[C] mark read", 38, 15, 0, kQwkDontSetNscan, true},
      {"[J] routing", 78, 15, 0, kQwkKeepRouting, true},
      {"[D] heart codes", 38, 16, 0, kQwkRemoveColor, false},
      {"[K] QWK at logon", 78, 16, 0, kQwkAuto, false},
      {"[E] ANSI colour", 38, 17, 0, kQwkConvertColor, false},
  };
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.what);
    const uint8_t attr = t.sysstatus != 0 ? 0x0B : 0x0F;
    UserRec u{};
    // Drawn with all bits clear and then with just this one set. An ordinary box goes from blank
    // to marked, an inverse one from marked to blank, so a box tied to another bit fails one of
    // the two checks.
    Draw(u);
    ExpectBox(t.column, t.row, t.inverse, attr);
    u.sysstatus = t.sysstatus;
    u.qwk_bits = t.qwk;
    Draw(u);
    ExpectBox(t.column, t.row, !t.inverse, attr);
  }
}

TEST_F(ToggleTest, ListStyleBitsDecideToggles4And6) {
  struct Case {
    uint32_t bits;
    uint8_t list_plus;
    bool four, six;
  };
  // Box 4 is marked for style B with or without ListPlus. Box 6 needs ListPlus and no style bit.
  // The remaining styles leave both blank, so two blank boxes are a valid state.
  const std::vector<Case> cases = {
      {0, 0, false, false},
      {0, 1, false, true},
      {kSysstatusListStyleB, 1, true, false},
      {kSysstatusListStyleA, 1, false, false},
      {kSysstatusListStyle, 1, false, false},
      {kSysstatusListStyleB, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << ", ListPlus " << int{c.list_plus});
    INI.ListPlus = c.list_plus;
    UserRec u{};
    u.sysstatus = c.bits;
    Draw(u);
    ExpectBox(38, 9, c.four, 0x0B);
    ExpectBox(78, 7, c.six, 0x0B);
  }
}

TEST_F(ToggleTest, TogglesOfMissingAddOnsAreNeverWritten) {
  UserRec u{};
  // The bits of both toggles are set, so if either box were written it would hold a mark and
  // differ from the image.
  u.sysstatus = kSysstatusClearScreen;
  SetQwkFlag(u, kQwkAuto, true);
  Draw(u);
  EXPECT_EQ(CellAt(display_, 78, 8), ImageCell(MISCSCREEN, 78, 8));
  EXPECT_EQ(CellAt(display_, 78, 16), ImageCell(MISCSCREEN, 78, 16));
}

TEST_F(ToggleTest, QwkValues) {
  // Archive numbers are one higher than the index: 1 is arcs[0] and 4 is arcs[3]. Zero is kept for
  // "ASK".
  SetText(syscfg.arcs[0].extension, "ZIP");
  SetText(syscfg.arcs[3].extension, "LZH");
  struct Case {
    int archive, protocol;
    uint16_t max_msgs, max_per_sub;
    std::vector<Field> expected;
  };
  // Zero means no fixed choice: "ASK" for archive and protocol, "Unl" for the limits. The protocol
  // otherwise shows the name ProtocolName gives, padded to 30 cells, though ProtocolName itself
  // calls 0 "None". An archive number past the fourth is shown as a number.
  const std::vector<Case> cases = {
      {0, 0, 0, 0,
       {{18, 36, "ASK", 0x0F}, {18, 47, Pad("ASK", 30), 0x0F}, {19, 33, "Unl  ", 0x0F}, {19, 76, "Unl", 0x0F}}},
      {1, 2, 500, 999,
       {{18, 36, "ZIP", 0x0F}, {18, 47, Pad(Cat(592), 30), 0x0F}, {19, 33, "500  ", 0x0F},
        {19, 76, "999", 0x0F}}},
      {4, 6, 65535, 7,
       {{18, 36, "LZH", 0x0F}, {18, 47, Pad("External One", 30), 0x0F}, {19, 33, "65535", 0x0F},
        {19, 76, "7  ", 0x0F}}},
      // Beyond the four archivers and the records of NEXTERN.DAT.
      {5, 15, 1, 1, {{18, 36, "5  ", 0x0F}, {18, 47, Pad("Unknown", 30), 0x0F}}},
      {7, 5, 1, 1, {{18, 36, "7  ", 0x0F}, {18, 47, Pad(Cat(595), 30), 0x0F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "archive " << c.archive << ", protocol " << c.protocol);
    UserRec u{};
    SetQwkArchive(u, c.archive);
    SetQwkProtocol(u, c.protocol);
    u.qwk_max_msgs = c.max_msgs;
    u.qwk_max_msgs_per_sub = c.max_per_sub;
    Draw(u);
    ExpectFields(c.expected);
  }
}

// ---- Protocol names -------------------------------------------------------------

TEST_F(DisplayTest, ProtocolNames) {
  // Numbers 1 to 5 are texts 591 to 595, that is 590 plus the number. From 6 on the name is record
  // number - 6 of NEXTERN.DAT, so 7 is the second record and 8 is past the end. Negative numbers
  // must not reach the file as an offset.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "None"},        {1, Cat(591)},       {2, Cat(592)},         {3, Cat(593)},
      {4, Cat(594)},      {5, Cat(595)},       {6, "External One"},   {7, std::string(80, 'P')},
      {8, "Unknown"},     {255, "Unknown"},    {-1, "Unknown"},       {-32768, "Unknown"},
  };
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(ProtocolName(number), name) << number;
  }
}

TEST_F(DisplayTest, ProtocolNameWithoutARecordIsUnknown) {
  // A record cut short at the end of the file is no record.
  kst_test::WriteFile(Path("DATA/NEXTERN.DAT"), Externals({"Whole"}) + Externals({"Cut"}).substr(0, 100));
  // The whole record before the cut one stays readable; only the number of the incomplete record
  // is unknown.
  EXPECT_EQ(ProtocolName(6), "Whole");
  EXPECT_EQ(ProtocolName(7), "Unknown");

  // A BBS without external protocols has no NEXTERN.DAT: not an error.
  std::filesystem::remove(Path("DATA/NEXTERN.DAT"));
  // Counted after the file is removed and before the call, so a line logged by the lookup would
  // show as a difference.
  const std::size_t lines = LogLines().size();
  EXPECT_EQ(ProtocolName(6), "Unknown");
  EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(DisplayTest, ProtocolFileThatCannotBeOpenedIsUnknownAndLogged) {
  // The same answer as for a missing file, but an open that fails with EIO is a real error and has
  // to be logged.
  files_.FailFile(platform::FaultFiles::Op::kOpen, "NEXTERN.DAT", EIO);
  // Declared outside the lambda so that the result can be checked once Run has returned.
  std::string name;
  EXPECT_FALSE(Run([&] { name = ProtocolName(6); }).has_value());
  EXPECT_EQ(name, "Unknown");
  EXPECT_TRUE(LogMentions("NEXTERN.DAT"));
}

}  // namespace
