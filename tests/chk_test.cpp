// SPDX-License-Identifier: Apache-2.0
// Account look-up and checks: FindUser, CheckUser, CheckPhone, CheckPasswords.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "names_fixture.h"
#include "platform/screen.h"

namespace kst_test {
namespace {

using Op = platform::FaultFiles::Op;

// Plays the scripted keys and calls `watch` before each key is read, so a
// test can see the screen as it stood at every question.
class WatchingKeyboard final : public platform::Keyboard {
 public:
  WatchingKeyboard(platform::Keyboard& keys, std::function<void()> watch)
      : keys_(keys), watch_(std::move(watch)) {}
  int ReadByte() override {
    watch_();
    return keys_.ReadByte();
  }
  bool KeyWaiting() override { return keys_.KeyWaiting(); }

 private:
  platform::Keyboard& keys_;
  std::function<void()> watch_;
};

class FindUserTest : public NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    WriteNamesLst({{"ADAM", 3}, {"BOB", 7}, {"DAN", 5}, {"JOAN", 2}, {"JOANNA", 40000}});
    status.users = 5;
    platform::Current().keyboard = &watching_;
  }
  // What `on_key_` saw at each key read.
  std::vector<std::string> seen_;
  std::function<std::string()> on_key_ = [this] { return Row(24); };
  WatchingKeyboard watching_{keys_, [this] { seen_.push_back(on_key_()); }};
};

struct NumberCase {
  const char* text;
  int32_t expected;
};

// A text without letters is a number, read at full width.
TEST_F(FindUserTest, TextWithoutLettersIsTakenAsANumber) {
  const NumberCase cases[] = {
      {"12", 12}, {"", 0}, {"0", 0}, {"70000", 70000}, {"65536", 65536}, {"-3", -3},
      {"  7", 7}, {"+8", 8}, {"9 10", 9}, {"#5", 0}, {"99999999999", 2147483647},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(FindUser(c.text, 0), c.expected) << c.text;
    EXPECT_EQ(FindUser(c.text, 1), c.expected) << c.text;
  }
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(FindUserTest, NamesLstThatCannotBeReadGivesMinusOne) {
  for (Op op : {Op::kRead, Op::kLength}) {
    SCOPED_TRACE(static_cast<int>(op));
    files_.Clear();
    files_.FailFile(op, "NAMES.LST", EIO);
    EXPECT_EQ(FindUser("ADAM", 1), -1);
    EXPECT_EQ(FindUser("AD", 0), -1);
    EXPECT_EQ(FindUser("12", 0), 12);  // a number needs the file opened, not read
  }
  std::remove(DataFile("NAMES.LST").c_str());
  EXPECT_EQ(FindUser("12", 0), -1);
  EXPECT_EQ(FindUser("ADAM", 1), -1);
}

TEST_F(FindUserTest, ExactModeWantsTheWholeHandleInItsCase) {
  EXPECT_EQ(FindUser("DAN", 1), 5);
  EXPECT_EQ(FindUser("JOANNA", 1), 40000);
  EXPECT_EQ(FindUser("JOAN", 1), 2);
  EXPECT_EQ(FindUser("dan", 1), 0);
  EXPECT_EQ(FindUser("DA", 1), 0);
  EXPECT_EQ(keys_.pending(), 0u);
}

// The partial search for AN over ADAM, DAN and JOAN offers DAN first, then
// JOAN (and JOANNA here), each once, and ends with 0 when all are declined.
TEST_F(FindUserTest, PartialModeOffersEachHandleContainingTheTextInTurn) {
  keys_.Type("NNN");
  EXPECT_EQ(FindUser("AN", 0), 0);
  ASSERT_EQ(seen_.size(), 3u);
  const char* offered[] = {"DAN", "JOAN", "JOANNA"};
  for (int i = 0; i < 3; ++i) {
    const std::string expected = StripColor(kst::CheckedFormat(get_stringx(1, 346), offered[i]));
    EXPECT_EQ(seen_[i].substr(0, expected.size()), expected) << i;
  }
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(FindUserTest, PartialModeChoosesTheHandleAnsweredYes) {
  keys_.Type("Y");
  EXPECT_EQ(FindUser("AN", 0), 5);
  keys_.Type("nXy");  // other keys are ignored by the question
  EXPECT_EQ(FindUser("AN", 0), 2);
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_EQ(FindUser("an", 0), 0);  // case matters
  // Row 24 is blanked after each answer.
  for (int x = 0; x < 80; ++x) EXPECT_EQ(platform::display().At(x, 23).attr & 0x0F, 0) << x;
}

// Q or ESC (either case) ends the offers at once with nothing chosen;
// the keys after them are not read.
TEST_F(FindUserTest, QOrEscapeEndsTheOffersWithNothingChosen) {
  for (const char* keys : {"Q", "q", "\x1b", "NQ"}) {
    SCOPED_TRACE(keys);
    seen_.clear();
    keys_.Clear();
    keys_.Type(keys);
    keys_.Type("Y");
    EXPECT_EQ(FindUser("AN", 0), 0);
    EXPECT_EQ(seen_.size(), std::string_view(keys).size());
    EXPECT_EQ(keys_.pending(), 1u);
  }
}

TEST_F(FindUserTest, QuestionIsLightRed) {
  on_key_ = [] { return std::to_string(platform::display().At(0, 23).attr); };
  keys_.Type("Y");
  EXPECT_EQ(FindUser("BO", 0), 7);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0], "12");
}

// Only the `users` entries STATUS.DAT counts are looked at, and never more
// than the file holds.
TEST_F(FindUserTest, LooksOnlyAtTheEntriesStatusCounts) {
  status.users = 2;
  EXPECT_EQ(FindUser("DAN", 1), 0);
  EXPECT_EQ(FindUser("BOB", 1), 7);
  status.users = 9;
  keys_.Type("NNN");
  EXPECT_EQ(FindUser("AN", 0), 0);
  EXPECT_EQ(keys_.pending(), 0u);
}

TEST_F(NamesTest, CheckUserCountsTheRecordsButRecordZero) {
  WriteUserLst(std::vector<CraftedAccount>(9, {"X"}));
  EXPECT_EQ(CheckUser(), 9);
  WriteFile(DataFile("USER.LST"), std::string(kUserRecSize * 3 + 100, '\0'));
  EXPECT_EQ(CheckUser(), 2);  // a partial last record is not an account
  WriteFile(DataFile("USER.LST"), "");
  EXPECT_EQ(CheckUser(), 0);
}

// Account numbers are 16 bits wide in the BBS's files: a USER.LST of more
// records counts as 65,535 accounts.
TEST_F(NamesTest, CheckUserCountsAtMostTheHighestAccountNumber) {
  WriteUserLst({});
  std::filesystem::resize_file(DataFile("USER.LST"), 70000 * kUserRecSize);  // sparse
  EXPECT_EQ(CheckUser(), 65535);
}

// CheckUser shares USER.LST: it counts while another holder has it locked.
TEST_F(NamesTest, CheckUserWorksWhileUserLstIsHeld) {
  WriteUserLst(std::vector<CraftedAccount>(4, {"X"}));
  const int held = Open(USERLST_path, kModeRead);
  ASSERT_GE(held, 0);
  EXPECT_EQ(CheckUser(), 4);
  platform::files().Close(held);
}

TEST_F(NamesTest, CheckUserEndsTheProgramWhenUserLstIsMissing) {
  std::remove(DataFile("USER.LST").c_str());
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([] { CheckUser(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 2);
  EXPECT_EQ(end->reason, kst::CheckedFormat(get_stringx(1, 347), USERLST_path));
}

// A USER.LST whose length cannot be told would count no accounts: it ends
// the program like one that cannot be opened.
TEST_F(NamesTest, CheckUserEndsTheProgramWhenUserLstCannotBeMeasured) {
  WriteUserLst(std::vector<CraftedAccount>(4, {"X"}));
  files_.FailFile(Op::kLength, "USER.LST", EIO);
  keys_.Type(" ");  // the error screen's key
  const auto end = Run([] { CheckUser(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 2);
  EXPECT_EQ(end->reason, kst::CheckedFormat(get_stringx(1, 347), USERLST_path));
  EXPECT_TRUE(Logged("File error on " + USERLST_path + ": " + std::strerror(EIO)));
}

TEST_F(NamesTest, CheckUserLogsItsFiguresInDebugMode) {
  WriteUserLst(std::vector<CraftedAccount>(6, {"X"}));
  OkDebug = 1;
  EXPECT_EQ(CheckUser(), 6);
  EXPECT_TRUE(Logged("DEBUG: User file " + USERLST_path + " is 7168 bytes"));
  EXPECT_TRUE(Logged("DEBUG: Records are 1024 bytes"));
  EXPECT_TRUE(Logged("DEBUG: " + USERLST_path + " holds 6 accounts"));
}

struct PhoneCase {
  const char* phone;
  int accepted;
};

TEST_F(NamesTest, CheckPhoneWantsTheThreeThreeFourForm) {
  const PhoneCase cases[] = {
      {"800-555-1212", 1}, {"ABC-DEF-GHIJ", 1}, {"8005551212", 0},
      {"800-555-12123", 0}, {"800-5551-212", 0}, {"", 0},
  };
  const std::string refusal = kst::CheckedFormat(get_stringx(1, 343));
  for (const PhoneCase& c : cases) {
    platform::display().Clear();
    keys_.Type(" ");
    EXPECT_EQ(CheckPhone(c.phone), c.accepted) << c.phone;
    // A refusal is shown and waits for a key; an acceptance does neither.
    EXPECT_EQ(keys_.pending(), c.accepted ? 1u : 0u) << c.phone;
    EXPECT_EQ(Row(23).substr(0, refusal.size()) == refusal, c.accepted == 0) << c.phone;
    keys_.Clear();
  }
  EXPECT_TRUE(Logged("Refused phone number 800-5551-212"));
  EXPECT_FALSE(Logged("Refused phone number 800-555-1212"));
}

TEST_F(NamesTest, CheckPhoneAcceptsAnythingWhenTheBbsAllowsFreeForm) {
  syscfg.sysconfig |= kSysconfigFreePhone;
  EXPECT_EQ(CheckPhone("8005551212"), 1);
  EXPECT_EQ(CheckPhone(""), 1);
}

TEST_F(NamesTest, CheckPasswordsAcceptsDifferentTextsSilently) {
  EXPECT_EQ(CheckPasswords("SECRET", "SECRET1"), 1);
  EXPECT_EQ(CheckPasswords("Secret", "SECRET"), 1);
  EXPECT_EQ(CheckPasswords("", "X"), 1);
  EXPECT_EQ(Row(23), std::string(80, ' '));
}

TEST_F(NamesTest, CheckPasswordsAsksWhenBothAreTheSame) {
  const std::string question = StripColor(kst::CheckedFormat(get_stringx(1, 345)));
  keys_.Type("QY");
  EXPECT_EQ(CheckPasswords("SECRET", "SECRET"), 1);
  EXPECT_EQ(Row(23).substr(0, question.size()), question);
  EXPECT_EQ(platform::display().At(0, 22).attr, 0x0F);
  keys_.Type("n");
  EXPECT_EQ(CheckPasswords("SECRET", "SECRET"), 0);
  EXPECT_EQ(keys_.pending(), 0u);
}

}  // namespace
}  // namespace kst_test
