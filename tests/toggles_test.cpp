// SPDX-License-Identifier: Apache-2.0
// The toggles and QWK settings submenu (CTRL-T): each item's keys against
// the record stored on leaving, the items the BBS lacks, the two choosers,
// the message limits and the short messages of item 8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "data_fixture.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "records.h"
#include "screen_helpers.h"

namespace {

using kst_test::Bytes;
using kst_test::ReadFile;
using kst_test::WriteFile;

const std::string kCtrlT = "\x14";
const std::string E(1, kst_test::kEsc);
const std::string R(1, kst_test::kEnter);
// A string built from a literal that begins with a zero byte would come out empty, so the count
// constructor supplies the zero byte and the second byte of the arrow key is appended.
const std::string Right = std::string(1, '\0') + "\x4D";
const std::string Left = std::string(1, '\0') + "\x4B";

// The number is shifted into its place in qwk_bits without a mask, so a case can also store one
// the chooser doesn't offer, as Archive(6) does.
uint16_t Archive(int n) { return static_cast<uint16_t>(n << kQwkArchiveShift); }
uint16_t Protocol(int n) { return static_cast<uint16_t>(n << kQwkProtocolShift); }

// A test writes a known record with Start, picks the BBS's features with Settings, runs the keys
// through Command, and then compares what OnDisk reads back. The settings and the record must be
// in place before Command, since the menu runs from start to finish inside that call.
class TogglesTest : public kst_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    live_ = Account(false, 2);
    ASSERT_GT(live_, 0);
  }

  // Puts the account's toggles to a known state behind the program's back.
  UserRec Start(uint32_t sysstatus, uint16_t qwk) {
    // Starting from the stored record changes only these two fields. The returned copy is what the
    // disk should hold, so a test can alter it into the expected result.
    UserRec u = OnDisk(live_);
    u.sysstatus = sysstatus;
    u.qwk_bits = qwk;
    NodeWrites(live_, u);
    return u;
  }

  // The values stay in the global INI for the commands that follow, so each row of the table sets
  // all three again.
  void Settings(bool list_plus, bool clear_screen, bool qvr065) {
    INI.ListPlus = list_plus;
    INI.ClearScreen = clear_screen;
    INI.QVR065 = qvr065;
  }

  // Start and the tests' own calls act on this account; pointing it at another one redirects them,
  // as the short message test does.
  int live_ = 0;
};

TEST_F(TogglesTest, EachItemStoresItsBitsOnLeaving) {
  // 14 external protocols: the highest number is 19.
  WriteFile(Path("DATA/NEXTERN.DAT"), std::string(14 * 512, '\0'));
  const uint32_t kOther = 0x80000001;  // bits no item touches
  // Each row gives the starting bits (s0, q0), the keys typed between CTRL-T and the leaving key,
  // and the bits expected on disk (s1, q1). The choosers wrap: archiver 4 goes right to 0, and 0
  // goes left to 4. Two lefts from protocol 0 pass 19 and reach 18, which is stored as 18 - 16 =
  // 2; one right from 15 reaches 16, stored as 0.
  const struct {
    const char* what;
    bool list_plus, clear_screen, qvr065;
    uint32_t s0;
    uint16_t q0;
    std::string keys;
    uint32_t s1;
    uint16_t q1;
  } cases[] = {
      {"Q at once", false, false, false, kOther, 0x0123, "", kOther, 0x0123},
      {"ESC", false, false, false, kOther, 0, "", kOther, 0},
      {"1", false, false, false, 0, 0, "1", kSysstatusPause, 0},
      {"1 twice", false, false, false, 0, 0, "11", 0, 0},
      {"2", false, false, false, 0, 0, "2", kSysstatusExpert, 0},
      {"3", false, false, false, 0, 0, "3", kSysstatusNscanFiles, 0},
      {"5", false, false, false, kSysstatusInterInstance, 0, "5", 0, 0},
      {"7 with its key blanked", false, false, false, 0, 0, "7", kSysstatusClearScreen, 0},
      {"4 without ListPlus", false, false, false, 0, 0, "4", kSysstatusListStyleA, 0},
      {"4 with ListPlus", true, false, false, 0, 0, "4", kSysstatusListStyle, 0},
      {"4 with ListPlus and tagging set", true, false, false, kSysstatusListStyle, 0, "4",
       kSysstatusListStyleB, 0},
      {"6 without ListPlus", false, false, false, kSysstatusListStyleA, 0, "6",
       kSysstatusListStyleA, 0},
      {"6 with ListPlus", true, false, false, kSysstatusListStyleA, 0, "6", kSysstatusListStyleB, 0},
      {"A", false, false, false, 0, kQwkDeleteMail, "A", 0, kQwkDontScanMail},
      {"A then B", false, false, false, 0, 0, "AB", 0, kQwkDontScanMail},
      {"B", false, false, false, 0, 0, "B", 0, kQwkDeleteMail},
      {"C", false, false, false, 0, 0, "C", 0, kQwkDontSetNscan},
      {"D with convert set", false, false, false, 0, kQwkConvertColor, "D", 0, kQwkRemoveColor},
      {"E with remove set", false, false, false, 0, kQwkRemoveColor, "E", 0, kQwkConvertColor},
      {"H", false, false, false, 0, 0, "H", 0, kQwkLeaveBulletin},
      {"I", false, false, false, 0, 0, "I", 0, kQwkDontScanFiles},
      {"J", false, false, false, 0, 0, "J", 0, kQwkKeepRouting},
      {"K without QWK at logon", false, false, false, 0, 0, "K", 0, 0},
      {"K with it", false, false, true, 0, 0, "K", 0, kQwkAuto},
      {"archiver: right from the fourth", false, false, false, 0, Archive(4), "F" + Right + R, 0, 0},
      {"archiver: left from ASK", false, false, false, 0, 0, "F" + Left + R, 0, Archive(4)},
      {"archiver: right twice", false, false, false, 0, Archive(1), "F" + Right + Right + R, 0,
       Archive(3)},
      {"archiver: ESC", false, false, false, 0, Archive(2), "F" + Right + E, 0, Archive(2)},
      {"archiver beyond the four", false, false, false, 0, Archive(6), "F" + R, 0, 0},
      {"protocol 18 stores 2", false, false, false, 0, 0, "L" + Left + Left + R, 0, Protocol(2)},
      {"protocol: right from 15", false, false, false, 0, Protocol(15), "L" + Right + R, 0,
       Protocol(0)},
      {"protocol: Q", false, false, false, 0, Protocol(3), "L" + Right + "Q", 0, Protocol(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.list_plus, c.clear_screen, c.qvr065);
    UserRec expected = Start(c.s0, c.q0);
    // The row's name picks the leaving key: renaming the "ESC" row would make it leave with Q and
    // lose the only case that leaves with ESC.
    const std::string leave = std::string(c.what) == "ESC" ? E : "Q";
    Command(live_, kCtrlT + c.keys + leave);
    // Write is expected to be set even by rows that change nothing, such as "Q at once".
    EXPECT_EQ(flags_.Write, 1);
    expected.sysstatus = c.s1;
    expected.qwk_bits = c.q1;
    const UserRec after = OnDisk(live_);
    EXPECT_EQ(after.sysstatus, c.s1);
    EXPECT_EQ(after.qwk_bits, c.q1);
    // Comparing the whole record catches a change to any other field; the two checks before it
    // make a wrong bit easier to read.
    EXPECT_EQ(Bytes(after), Bytes(expected));
    EXPECT_EQ(NewLogLines(), Lines({Msg(51)}));
  }
}

TEST_F(TogglesTest, MessageLimitsAreTypedNumbers) {
  UserRec u = Start(0, 0);
  u.qwk_max_msgs = 100;
  u.qwk_max_msgs_per_sub = 20;
  NodeWrites(live_, u);
  // ESC empties the entry before the digits are typed, so 100 becomes 250 and 20 becomes 12. Four
  // different numbers show up a limit stored in the other's field.
  Command(live_, kCtrlT + "G" + E + "250" + R + "M" + E + "12" + R + "Q");
  EXPECT_EQ(OnDisk(live_).qwk_max_msgs, 250);
  EXPECT_EQ(OnDisk(live_).qwk_max_msgs_per_sub, 12);
  // An emptied entry keeps the limit.
  Command(live_, kCtrlT + "G" + E + R + "Q");
  // The record isn't reset in between, so the limit to keep is the 250 typed above, not the first
  // 100.
  EXPECT_EQ(OnDisk(live_).qwk_max_msgs, 250);
}

// The opening screen: the title, the keys of the items the BBS lacks
// blanked, item 4's label by the ListPlus setting.
TEST_F(TogglesTest, ItemsTheBbsLacksAreBlanked) {
  Settings(false, false, false);
  Start(0, 0);
  Command(live_, kCtrlT + "Q");
  const std::string title = kst::CheckedFormat(get_stringx(1, 52), kVersionText, GetText(OnDisk(live_).name));
  EXPECT_NE(kst_test::TextAt(display_, 1, 2, 80).find(title), std::string::npos);
  // The pairs are column, then row: the keys of items 6, 7 and K. Attribute 0 is checked as well
  // as the blank, so no colour may remain in the cell.
  for (const auto& [column, row] : {std::pair{42, 7}, std::pair{42, 8}, std::pair{43, 16}}) {
    EXPECT_EQ(kst_test::CellAt(display_, column, row).ch, ' ') << column << "," << row;
    EXPECT_EQ(kst_test::CellAt(display_, column, row).attr, 0) << column << "," << row;
  }
  EXPECT_EQ(kst_test::TextAt(display_, 7, 9, Msg(53).size()), Msg(53));

  // Q changed nothing in the record, so only the settings differ between the two screens.
  Settings(true, true, true);
  Command(live_, kCtrlT + "Q");
  EXPECT_EQ(kst_test::CellAt(display_, 42, 7).ch, '6');
  EXPECT_EQ(kst_test::CellAt(display_, 42, 8).ch, '7');
  EXPECT_EQ(kst_test::CellAt(display_, 43, 16).ch, 'K');
  EXPECT_EQ(kst_test::TextAt(display_, 7, 9, Msg(54).size()), Msg(54));
}

// Item 8: with nothing waiting it says so; with the flag set and Y the
// account's short messages leave SMW.DAT at once, the others stay.
TEST_F(TogglesTest, ShortMessagesWaiting) {
  Start(0, 0);
  std::string shown;
  // Command returns only after the menu has been left, so the hook copies row 23 while the command
  // is still running.
  hooked_.HookAt(3, [&] { shown = kst_test::TextAt(display_, 3, 23, 76); });
  Command(live_, kCtrlT + "8x" + "Q");
  EXPECT_EQ(shown.substr(0, StripColor(Msg(56)).size()), StripColor(Msg(56)));
  EXPECT_EQ(OnDisk(live_).sysstatus, 0u);

  const std::string smw = ReadFile(Path("DATA/SMW.DAT"));
  // The addressee is taken from the first record, and front() on an empty vector is undefined.
  ASSERT_GE(smw.size(), sizeof(ShortMsgRec));
  // The division counts whole records only, and the vector gets its size before the bytes are
  // copied into it.
  auto entries = [](const std::string& bytes) {
    std::vector<ShortMsgRec> all(bytes.size() / sizeof(ShortMsgRec));
    std::memcpy(all.data(), bytes.data(), all.size() * sizeof(ShortMsgRec));
    return all;
  };
  const int addressee = entries(smw).front().touser;
  std::size_t others = 0;
  for (const ShortMsgRec& m : entries(smw)) others += m.touser != addressee;
  // This must come before Start, which sets the waiting flag on the account live_ names.
  live_ = addressee;
  Start(kSysstatusSmw, 0);
  // N must leave both the flag and the file as they were, so the Y run below needs no fresh Start.
  Command(live_, kCtrlT + "8N" + "Q");
  EXPECT_EQ(OnDisk(live_).sysstatus, kSysstatusSmw);
  EXPECT_EQ(ReadFile(Path("DATA/SMW.DAT")), smw);

  Command(live_, kCtrlT + "8Y" + "Q");
  EXPECT_EQ(OnDisk(live_).sysstatus, 0u);
  const auto left = entries(ReadFile(Path("DATA/SMW.DAT")));
  // The count shows that no one else's message was lost, and the loop that none of the addressee's
  // remains; neither check is enough alone.
  EXPECT_EQ(left.size(), others);
  for (const ShortMsgRec& m : left) {
    const int to = m.touser;
    EXPECT_NE(to, addressee);
  }
}

}  // namespace
