// SPDX-License-Identifier: Apache-2.0
// The account commands of the loop, as key sequences and what they leave in
// USER.LST, the log and the data folder: auto-validation, making counters
// new, the zero-out submenu, macros, registration dates with two-digit years,
// the mailbox state, and the ANSI, birthdate-check and chat flags with the
// chat file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "kstgen.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"

namespace {

using kst_test::ReadFile;
using platform::FaultFiles;

// Feeds key strings to the account commands and checks three results: the user record on disk, the
// new log lines and the text on the screen. A test typically prepares a record and stores it with
// NodeWrites, runs the keys with Command, then reads the record back with OnDisk. NewLogLines
// hands over what was logged since its last call, so a test that skips it finds the earlier lines
// in its next comparison. Some tests change INI in the middle, and later commands in the same test
// run under the changed settings.
const std::string E = "\x1b";
const std::string R = "\r";

class AccountTest : public kst_test::CommandTest {
 protected:
  // The base SetUp runs first because Account needs the data it prepares. If no usable account
  // number comes back, the fatal assertion keeps the test body from running.
  void SetUp() override {
    CommandTest::SetUp();
    // Tests that need the opposite settings switch them themselves: the birthdate-check test turns
    // QVR029 on, and the chat test turns QVR055 off.
    INI.QVR029 = 0;
    INI.QVR055 = 1;
    INI.Registration = 1;
    live_ = Account(false);
    ASSERT_GT(live_, 0);
  }
  int live_ = 0;
};

// Digits 1 to 9 choose sets 0 to 8 and 0 the tenth set; each set here has
// values of its own, so a digit choosing the wrong set shows.
TEST_F(AccountTest, AutoValidateAppliesTheChosenSetAndLogsItsIndex) {
  // Set 3, for example, gets 13 and 23. The four sets the cases use are then overwritten with
  // values that also exercise the flag words.
  for (int i = 0; i < 10; ++i) {
    syscfg.autoval[i] = ValRec{static_cast<uint8_t>(10 + i), static_cast<uint8_t>(20 + i), 0, 0, 0};
  }
  syscfg.autoval[0] = ValRec{60, 61, 0x0001, 0x0002, 0x0001};
  syscfg.autoval[4] = ValRec{100, 110, 0x8003, 0x0100, 0x0402};
  syscfg.autoval[8] = ValRec{255, 254, 0x0000, 0xFFFF, 0x8000};
  syscfg.autoval[9] = ValRec{90, 0, 0x4000, 0x0000, 0x0010};
  // Each text has 16 columns, one per bit with the lowest bit first, and a blank for a clear bit.
  // So 0x8003 gives A, B and P in the first, second and last columns. The restriction word has
  // letters of its own: 0x0402, bits 1 and 10, gives C and U.
  const struct {
    char digit;
    int entry;
    uint8_t sl, dsl;
    uint16_t ar, dar, restrict;
    const char *ar_text, *dar_text, *restrict_text;
  } cases[] = {
      {'1', 0, 60, 61, 0x0001, 0x0002, 0x0001, "A               ", " B              ", "L               "},
      {'5', 4, 100, 110, 0x8003, 0x0100, 0x0402, "AB             P", "        I       ", " C        U     "},
      {'9', 8, 255, 254, 0x0000, 0xFFFF, 0x8000, "                ", "ABCDEFGHIJKLMNOP", "                "},
      {'0', 9, 90, 0, 0x4000, 0x0000, 0x0010, "              O ", "                ", "    *           "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digit);
    Command(live_, std::string("T") + c.digit);
    const UserRec u = OnDisk(live_);
    EXPECT_EQ(u.sl, c.sl);
    EXPECT_EQ(u.dsl, c.dsl);
    EXPECT_EQ(u.ar, c.ar);
    EXPECT_EQ(u.dar, c.dar);
    EXPECT_EQ(u.restrict, c.restrict);
    // The log carries the index of the set and not the digit typed, so key 5 logs 4. Reading the
    // lines here also leaves none over for the next case.
    EXPECT_EQ(NewLogLines(),
              Lines({Msg(154), Msg(156, c.entry), Msg(157, static_cast<unsigned>(c.sl)),
                     Msg(158, static_cast<unsigned>(c.dsl)), Msg(159, std::string(c.ar_text)),
                     Msg(160, std::string(c.dar_text)), Msg(161, std::string(c.restrict_text))}));
  }
  // Enter and Q leave the menu without choosing a set. Comparing the whole file also catches a
  // write to some other account.
  const std::string file_before = UserLst();
  Command(live_, "T" + R);
  Command(live_, "TQ");
  EXPECT_EQ(UserLst(), file_before);
}

// The offsets at which two records differ: empty when they are the same.
std::vector<std::size_t> DifferingBytes(const UserRec& a, const UserRec& b) {
  // Comparing raw bytes covers fields the tests never name, and a failure prints the offsets,
  // which lead to the field that changed.
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < sizeof(UserRec); ++i) {
    if (x[i] != y[i]) at.push_back(i);
  }
  return at;
}

// Every counter holds a value of its own; the record is the same in every
// other byte afterwards.
TEST_F(AccountTest, MakeNewZeroesTheSixteenCountersOnlyAfterYes) {
  UserRec u = OnDisk(live_);
  // Pointers to members let the same list fill, clear and check the fields. These are thirteen
  // counters; ontoday, dk and uk are handled separately and make up the sixteen.
  uint16_t UserRec::*const counters16[] = {
      &UserRec::chainsrun, &UserRec::emailsent,   &UserRec::feedbacksent, &UserRec::logons, &UserRec::postnet,
      &UserRec::msgpost,   &UserRec::gfilesread,  &UserRec::fsenttoday1,  &UserRec::etoday, &UserRec::posttoday,
      &UserRec::emailnet,  &UserRec::downloaded,  &UserRec::uploaded,
  };
  uint16_t value = 101;
  for (auto counter : counters16) u.*counter = value++;
  u.ontoday = 7;
  u.dk = 500000;
  u.uk = 600000;
  // These two are not counters. They are nonzero so that a command clearing too much would show in
  // the byte comparison.
  u.sl = 77;
  u.waiting = 3;
  NodeWrites(live_, u);
  const std::string file_before = UserLst();
  // The key is Ctrl-N, and the letter after it answers the question: N must leave the file
  // untouched, while y in lower case is accepted. Neither letter is a hex digit, so the escape
  // ends before it.
  Command(live_, "\x0eN");
  EXPECT_EQ(UserLst(), file_before);
  Command(live_, "\x0ey");
  UserRec expected = u;
  for (auto counter : counters16) expected.*counter = 0;
  expected.ontoday = 0;
  expected.dk = 0;
  expected.uk = 0;
  const UserRec after = OnDisk(live_);
  for (auto counter : counters16) EXPECT_EQ(after.*counter, 0) << after.*counter;
  EXPECT_EQ(after.ontoday, 0);
  EXPECT_EQ(after.dk, 0u);
  EXPECT_EQ(after.uk, 0u);
  EXPECT_EQ(DifferingBytes(after, expected), std::vector<std::size_t>{});
  // One line comes from each command, so the refused one is logged as well.
  EXPECT_EQ(NewLogLines(), Lines({Msg(65), Msg(65)}));
}

TEST_F(AccountTest, ZeroOutClearsChosenFieldsAndAlwaysWrites) {
  // Leaving the menu at once still raises the write flag, although no field was chosen.
  Command(live_, "%Q");
  EXPECT_EQ(flags_.Write, 1);
  EXPECT_EQ(NewLogLines(), Lines({Msg(192)}));
  INI.ExpandedComputers = 1;
  INI.QVR029 = 1;
  // Lower-case keys work, and Escape ends the menu as Q does. With ExpandedComputers on, a cleared
  // computer type is -1; the second run below, with it off, expects 0.
  Command(live_, "%nbmxA\x1b");
  const UserRec u = OnDisk(live_);
  EXPECT_EQ(GetText(u.realname), "");
  EXPECT_EQ(u.year, 0);
  EXPECT_EQ(u.comp_type, -1);
  EXPECT_EQ(GetText(u.callsign), "");
  EXPECT_EQ(NewLogLines(), Lines({Msg(192), Msg(195), Msg(196), Msg(206), Msg(203)}));
  EXPECT_NE(display_.RowText(22).find("BU pAss"), std::string::npos);
  INI.ExpandedComputers = 0;
  INI.QVR029 = 0;
  Command(live_, "%MAQ");
  EXPECT_EQ(OnDisk(live_).comp_type, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(192), Msg(206), Msg(204)}));
}

// Each of the eleven keys clears its own field and no other: the record
// after is the record before with that one field cleared.
TEST_F(AccountTest, ZeroOutKeysEachClearTheirOwnField) {
  struct Case {
    char key;
    // Applied to the expected record only, never to the one on disk. The lambdas in the table
    // capture nothing, so they convert to this plain function pointer.
    void (*clear)(UserRec&);
    int log;
  };
  const Case cases[] = {
      {'N', [](UserRec& u) { SetText(u.realname, ""); }, 195},
      {'B', [](UserRec& u) { u.year = 0; }, 196},
      {'S', [](UserRec& u) { SetText(u.street, ""); }, 197},
      {'C', [](UserRec& u) { SetText(u.city, ""); }, 198},
      {'T', [](UserRec& u) { SetText(u.state, ""); }, 199},
      {'O', [](UserRec& u) { SetText(u.countrie, ""); }, 200},
      {'Z', [](UserRec& u) { SetText(u.zipcode, ""); }, 201},
      {'D', [](UserRec& u) { SetText(u.dataphone, ""); }, 202},
      {'A', [](UserRec& u) { SetText(u.callsign, ""); }, 204},
      {'V', [](UserRec& u) { SetText(u.phone, ""); }, 205},
      {'M', [](UserRec& u) { u.comp_type = 0; }, 206},
  };
  // The M case expects 0, which holds only with this setting off; with it on the command stores
  // -1.
  INI.ExpandedComputers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // All eleven fields are filled again for each key, since the previous pass cleared one. A
    // field that was already empty could not show whether its key works.
    UserRec u = OnDisk(live_);
    SetText(u.realname, "Real Name");
    u.year = 70;
    SetText(u.street, "1 Street");
    SetText(u.city, "Cityville");
    SetText(u.state, "WA");
    SetText(u.countrie, "USA");
    SetText(u.zipcode, "98368");
    SetText(u.dataphone, "206-555-0100");
    SetText(u.callsign, "K7ABC");
    SetText(u.phone, "360-555-0199");
    u.comp_type = 3;
    NodeWrites(live_, u);
    // Drops whatever has been logged so far, so that the comparison below sees this command alone.
    NewLogLines();
    Command(live_, std::string("%") + c.key + "Q");
    UserRec expected = u;
    c.clear(expected);
    // The cleared text must match what SetText leaves byte for byte, including the bytes behind
    // the terminator.
    EXPECT_EQ(DifferingBytes(OnDisk(live_), expected), std::vector<std::size_t>{});
    EXPECT_EQ(NewLogLines(), Lines({Msg(192), Msg(c.log)}));
  }
}

TEST_F(AccountTest, MacrosResetAndRecord) {
  Command(live_, "_R" + R);
  UserRec u = OnDisk(live_);
  for (int n = 0; n < kMacroCount; ++n) {
    EXPECT_EQ(GetText(u.macros[n]), Msg(268, std::string(kVersionText), n)) << n;
  }
  EXPECT_EQ(NewLogLines(), Lines({Msg(261), Msg(269)}));
  // CTRL-A is element 2, CTRL-D element 0; a refused recording changes nothing.
  keys_.Extended(0x41);  // F7
  // F7, queued above, is read first and starts recording. A and D pick the macro, Ctrl-Z ends the
  // recording, and Y keeps it or N discards it. So "ab" is stored and logged, "zz" is neither, and
  // Q leaves.
  Command(live_, "Aab\x1aYDzz\x1aNQ");
  u = OnDisk(live_);
  EXPECT_EQ(GetText(u.macros[2]), "ab");
  EXPECT_EQ(GetText(u.macros[0]), Msg(268, std::string(kVersionText), 0));
  EXPECT_EQ(NewLogLines(), Lines({Msg(262), Msg(271, std::string("ab"))}));
  // The macro screen names the account.
  EXPECT_EQ(display_.RowText(0).find(GetText(u.name)) != std::string::npos, true);
}

// When `stored` is false the two dates here are ignored, and the record must keep the ones it had
// before the command.
struct RegistrationCase {
  std::string keys;
  bool stored;
  uint32_t registered, expires;
  std::vector<std::string> logs;
};

TEST_F(AccountTest, RegistrationDatesTakeTodayAndTwoDigitYearsOfThisCentury) {
  const uint32_t today = kstgen::kToday;  // 15 June 2026, midnight on the test clock
  const uint32_t jan_2027 = 1798761600;   // 1 January 2027
  const uint32_t jan_1990 = 631152000;    // 1 January 1990
  const uint32_t kDaySeconds = 86400;
  // 2027 has 365 days, so 364 days after 1 January is 31 December.
  const uint32_t dec31_2027 = jan_2027 + 364 * kDaySeconds;
  // An empty date takes today. Years 27 and 40 are read as 2027 and 2040, but 89 and 90 as 1989
  // and 1990. In the second case the expiry lies before the registration: both dates are stored as
  // 0, yet the log still shows them as entered. A refused date leaves only the opening log line.
  const RegistrationCase cases[] = {
      {"RE" + R + "01/01/27" + R, true, today, jan_2027,
       {Msg(146), Msg(150, daten_to_date(today), daten_to_date(jan_2027))}},
      {"RE" + R + "01/01/90" + R, true, 0, 0, {Msg(146), Msg(150, daten_to_date(today), daten_to_date(jan_1990))}},
      {"Re01/01/90" + R + R, true, jan_1990, today,
       {Msg(146), Msg(150, daten_to_date(jan_1990), daten_to_date(today))}},
      // After 2038: logged as typed, not as 1903.
      {"RE" + R + "01/01/40" + R, true, today, 2208988800u,
       {Msg(146), Msg(150, daten_to_date(today), std::string("01/01/40"))}},
      // The inclusive bounds: month 12 and day 31 are taken, month and day 0 are not.
      {"Re12/31/89" + R + "12/31/27" + R, true, jan_1990 - kDaySeconds, dec31_2027,
       {Msg(146), Msg(150, daten_to_date(jan_1990 - kDaySeconds), daten_to_date(dec31_2027))}},
      {"RE00/01/90" + R, false, 0, 0, {Msg(146)}},
      {"RE01/00/90" + R, false, 0, 0, {Msg(146)}},
      {"RE1/1/90" + R, false, 0, 0, {Msg(146)}},
      {"RE13/01/90" + R, false, 0, 0, {Msg(146)}},
      {"RE" + R + "01/32/27" + R, false, 0, 0, {Msg(146)}},
      {"RX", false, 0, 0, {Msg(146)}},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.keys);
    UserRec u = OnDisk(live_);
    // Marker values that no case would store, so a refused entry can be told from one that wrote
    // zeros.
    u.registered = 12345;
    u.expires = 67890;
    NodeWrites(live_, u);
    Command(live_, c.keys);
    u = OnDisk(live_);
    EXPECT_EQ(u.registered, c.stored ? c.registered : 12345u);
    EXPECT_EQ(u.expires, c.stored ? c.expires : 67890u);
    EXPECT_EQ(NewLogLines(), c.logs);
  }
  // The account screen shows an expiry after 2038 as it was typed.
  UserRec later = OnDisk(live_);
  later.registered = kstgen::kToday;
  later.expires = 2208988800u;
  NodeWrites(live_, later);
  keys_.Type("'");
  ASSERT_FALSE(Pass(live_, "").has_value());
  keys_.Clear();
  EXPECT_NE(display_.RowText(0).find("01/01/40"), std::string::npos) << display_.RowText(0);
  NewLogLines();
  Command(live_, "Rd");
  EXPECT_EQ(OnDisk(live_).registered + OnDisk(live_).expires, 0u);
  EXPECT_EQ(NewLogLines(), Lines({Msg(146), Msg(151)}));
  // With registration off the command stops before its first log line and only shows a message;
  // the x answers that message.
  INI.Registration = 0;
  Command(live_, "Rx");
  EXPECT_TRUE(NewLogLines().empty());
  EXPECT_NE(display_.RowText(22).find("registration option"), std::string::npos);
}

TEST_F(AccountTest, MailboxForwardsClosesAndOpens) {
  // A closed mailbox is stored as user 65535 on system 0, and opening it again sets the user back
  // to 0.
  Command(live_, "*C");
  EXPECT_EQ(OnDisk(live_).forwardusr, 65535);
  EXPECT_EQ(OnDisk(live_).forwardsys, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(226), Msg(232)}));
  Command(live_, "*xN");
  EXPECT_EQ(OnDisk(live_).forwardusr, 0);
  EXPECT_EQ(NewLogLines(), Lines({Msg(226), Msg(233)}));
  // An empty forwarding entry goes back to the choice; a number that names
  // no account is refused.
  const std::string beyond = std::to_string(TotalNumberUsers + 1);
  // Traced: the empty entry returns to the choice, the number one past the last account is
  // refused, x is used up before the next choice, and then user 3 on system 12 is stored. Going
  // round again adds no second opening line to the log.
  Command(live_, "**" + R + "*" + beyond + R + "x*3" + R + "12" + R);
  EXPECT_EQ(OnDisk(live_).forwardusr, 3);
  EXPECT_EQ(OnDisk(live_).forwardsys, 12);
  EXPECT_EQ(NewLogLines(), Lines({Msg(226)}));
  Command(live_, "*Q");
  // An empty system entry stores 0, so the 12 left by the earlier command does not survive.
  Command(live_, "**2" + R + R);
  EXPECT_EQ(OnDisk(live_).forwardusr, 2);
  EXPECT_EQ(OnDisk(live_).forwardsys, 0);
  // The last account is the highest number taken.
  Command(live_, "**" + std::to_string(TotalNumberUsers) + R + "7" + R);
  EXPECT_EQ(OnDisk(live_).forwardusr, TotalNumberUsers);
  EXPECT_EQ(OnDisk(live_).forwardsys, 7);
}

class LargeBoardTest : public kst_test::CommandTest {
 protected:
  // Changes only the number of users, so that 11999, a five-digit number, names an existing
  // account.
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = CommandTest::BbsOptions();
    o.users = 12000;
    return o;
  }
};

TEST_F(LargeBoardTest, ForwardingNamesAccountsAboveNineThousand) {
  Command(1, "**11999" + R + R);
  EXPECT_EQ(OnDisk(1).forwardusr, 11999);
}

TEST_F(AccountTest, AnsiFlipsEachOfItsThreeBits) {
  UserRec u = OnDisk(live_);
  // Starts with just the first of the three bits set. Each bit is flipped by itself, so the other
  // two come on as this one goes off, and the logged ON or OFF follows the first bit.
  u.sysstatus = (u.sysstatus & ~kSysstatusAnsiGroup) | kSysstatusAnsi;
  NodeWrites(live_, u);
  Command(live_, "#");
  u = OnDisk(live_);
  EXPECT_EQ(u.sysstatus & kSysstatusAnsiGroup, kSysstatusAnsi2 | kSysstatusAnsi3);
  EXPECT_EQ(NewLogLines(), Lines({Msg(239), Msg(50, std::string("OFF"))}));
  Command(live_, "#");
  EXPECT_EQ(OnDisk(live_).sysstatus & kSysstatusAnsiGroup, kSysstatusAnsi);
  EXPECT_EQ(NewLogLines(), Lines({Msg(239), Msg(50, std::string("ON"))}));
}

TEST_F(AccountTest, BirthdateCheckFlagNeedsItsAddOn) {
  const uint8_t before = OnDisk(live_).cbv;
  // Without the add-on the flag stays as it is and nothing is logged; the x answers the message
  // shown instead.
  Command(live_, "^x");
  EXPECT_EQ(OnDisk(live_).cbv, before);
  EXPECT_TRUE(NewLogLines().empty());
  INI.QVR029 = 1;
  Command(live_, "^");
  EXPECT_EQ(OnDisk(live_).cbv, before ^ 1);
  // F11 runs the same command as the caret. The key is queued beforehand, so Command gets no keys
  // of its own. The second flip restores the original value, and the log lines of both are checked
  // together.
  keys_.Extended(0x85);  // F11
  Command(live_, "");
  EXPECT_EQ(OnDisk(live_).cbv, before);
  EXPECT_EQ(NewLogLines(), Lines({Msg(221), Msg(222)}));
}

TEST_F(AccountTest, ChatFlagCreatesThenDeletesTheChatFile) {
  UserRec u = OnDisk(live_);
  u.sysstatus &= ~kSysstatusChat;
  NodeWrites(live_, u);
  const std::string chat = Path("DATA/" + std::to_string(live_) + ".CHT");
  // Removing a file that does not exist is no error. Without this, a leftover file could hide a
  // command that creates none.
  std::filesystem::remove(chat);
  // The reason is stored in capitals with a newline after it.
  Command(live_, ">please call" + R);
  EXPECT_TRUE(OnDisk(live_).sysstatus & kSysstatusChat);
  EXPECT_EQ(ReadFile(chat), "PLEASE CALL\n");
  EXPECT_EQ(NewLogLines(), Lines({Msg(251), Msg(50, std::string("ON"))}));
  keys_.Extended(0x43);  // F9
  Command(live_, "");
  EXPECT_FALSE(OnDisk(live_).sysstatus & kSysstatusChat);
  EXPECT_FALSE(std::filesystem::exists(chat));
  EXPECT_EQ(NewLogLines(), Lines({Msg(252), Msg(50, std::string("OFF"))}));
  // An empty reason takes the standard one.
  Command(live_, ">" + R);
  EXPECT_EQ(ReadFile(chat), Msg(254) + "\n");
  // Turns the flag off again before the setting changes, so the refused command below would have
  // to turn it on to go wrong.
  Command(live_, ">");
  INI.QVR055 = 0;
  const std::string file_before = UserLst();
  Command(live_, ">x");
  EXPECT_EQ(UserLst(), file_before);
  EXPECT_NE(display_.RowText(22).find("QVR_055"), std::string::npos);
}

TEST_F(AccountTest, ChatFileFailuresAreShownAndLogged) {
  UserRec u = OnDisk(live_);
  u.sysstatus &= ~kSysstatusChat;
  NodeWrites(live_, u);
  const std::string name = std::to_string(live_) + ".CHT";
  // Only opening this account's chat file fails. Enter takes the standard reason, and x answers
  // the error message.
  files_.FailFile(FaultFiles::Op::kOpenText, name, EACCES);
  Command(live_, ">" + R + "x");
  EXPECT_TRUE(OnDisk(live_).sysstatus & kSysstatusChat);  // the flag is still changed
  const std::string refusal = Msg(255, DataPath(name));
  EXPECT_NE(display_.RowText(22).find(refusal), std::string::npos);
  EXPECT_EQ(NewLogLines(), Lines({Msg(251), Msg(50, std::string("ON")), refusal}));
  files_.Clear();
  // The failed command left no chat file, so one is written by hand to give the next command
  // something to delete.
  kst_test::WriteFile(Path("DATA/" + name), "x\n");
  // While a command runs, a removed file is renamed aside by the journal,
  // to a name of its own ending in .KPT.
  files_.FailFile(FaultFiles::Op::kRemove, name, EACCES);
  files_.FailFile(FaultFiles::Op::kRename, ".KPT", EACCES);
  Command(live_, ">x");
  EXPECT_FALSE(OnDisk(live_).sysstatus & kSysstatusChat);
  const std::string failed = "Could not delete the chat file " + DataPath(name) + ".";
  EXPECT_NE(display_.RowText(22).find(failed), std::string::npos);
  // Only the last line is compared; the lines about the flag come before it.
  EXPECT_EQ(NewLogLines().back(), failed);
}

}  // namespace
