// SPDX-License-Identifier: Apache-2.0
// What the SysOp sees on the prompt rows while a command talks to him: each
// prompt and refusal in its colours (never a colour code as text), on a row
// that holds nothing of the text that stood there before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "platform/screen.h"

namespace {

const std::string E = "\x1b";  // ESC: empties an entry
const std::string R = "\r";    // ENTER

class PromptRowsTest : public kst_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    live_ = Account(false);
    ASSERT_GT(live_, 0);
  }
  // Screen row `row` (1-based) as its characters.
  std::string Row(int row) const { return display_.RowText(row - 1); }
  // Whether row `row` begins with `text` and holds nothing else: the rest is
  // blank (blanks, or the black blocks of a blanked row).
  ::testing::AssertionResult Holds(int row, const std::string& text) const {
    const std::string shown = Row(row);
    if (shown.rfind(text, 0) != 0) return ::testing::AssertionFailure() << "row " << row << ": " << shown;
    for (std::size_t i = text.size(); i < shown.size(); ++i) {
      if (shown[i] != ' ' && shown[i] != '\xDB') {
        return ::testing::AssertionFailure() << "row " << row << " keeps \"" << shown.substr(i) << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }
  int live_ = 0;
};

// The search's own prompts and refusals are drawn in colour; a literal "^C"
// would show as text and push the entry off its place.
TEST_F(PromptRowsTest, SearchPromptsAndRefusalsShowNoColourCodes) {
  struct Case {
    std::string keys;
    std::string shown;  // the start of row 24 once the keys are used
  };
  const Case cases[] = {
      {"/SG" + R, "Please enter an SL for " + StripColor(Msg(441)) + " search:"},
      {"/DG300" + R + "x", "DSL input out of range!  Press any key!"},
      {"/SR10" + R + "5" + R + "x", "SL input out of range!  Press any key!"},
      {"/RQx", "The only valid DAR's are A through P!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Command(live_, c.keys);
    EXPECT_EQ(Row(24).rfind(c.shown, 0), 0u) << Row(24);
    EXPECT_EQ(Row(24).find("^C"), std::string::npos) << Row(24);
  }
}

// A refusal or a second question on row 23 replaces what stood there: the
// longer prompt before it, or the entry typed on the same row.
TEST_F(PromptRowsTest, ARefusalOrSecondQuestionLeavesNothingOfThePromptBeforeIt) {
  // The back-up password typed equal to the password: the question replaces
  // the longer prompt.
  INI.QVR029 = 1;
  const std::string pw = GetText(OnDisk(live_).pw);
  ASSERT_FALSE(pw.empty());
  Command(live_, "4" + E + pw + R + "N");
  EXPECT_TRUE(Holds(23, StripColor(Msg(345))));
  // A malformed first-on date: the refusal replaces the prompt and the entry.
  Command(live_, "Y" + E + "1/2/93" + R + "x");
  EXPECT_TRUE(Holds(23, StripColor(Msg(179))));
  // The registration date is asked where the registration menu was.
  INI.Registration = 1;
  std::string asked;
  hooked_.HookAt(3, [&] { asked = Row(23); });
  Command(live_, "RE" + E + R + E + R);
  const std::string prompt = StripColor(Msg(148));
  EXPECT_EQ(asked.rfind(prompt, 0), 0u) << asked;
  // Up to the entry at column 48 nothing but the prompt.
  ASSERT_LT(prompt.size(), 47u);
  EXPECT_EQ(asked.substr(prompt.size(), 47 - prompt.size()).find_first_not_of(" \xDB"), std::string::npos)
      << asked;
}

// Every step of the clean-up is shown alone on row 24.
TEST_F(PromptRowsTest, EachCleanUpStepIsShownAloneOnRow24) {
  const int n = live_;
  std::string attach = kst_test::ReadFile(Path("DATA/ATTACH.DAT"));
  FileStatusRec a{};
  a.user = static_cast<int16_t>(n);
  std::strcpy(a.filename, "KSTT0001.TXT");
  a.id = 9001;
  a.numbytes = 5;
  attach.append(reinterpret_cast<const char*>(&a), sizeof a);
  kst_test::WriteFile(Path("DATA/ATTACH.DAT"), attach);
  kst_test::WriteFile(Path("GFILES/ATTACH/KSTT0001.TXT"), "hello");
  std::vector<std::string> shown;
  clock_.SetPauseHook([&](int) { shown.push_back(Row(24)); });
  Command(n, "!Y");
  clock_.SetPauseHook(nullptr);
  ASSERT_TRUE(IsDeleted(OnDisk(n)));
  bool attachment_shown = false;
  for (const std::string& row : shown) {
    if (row.rfind("Removing file attachments", 0) == 0) {
      attachment_shown = true;
      EXPECT_EQ(row.find("clean-up"), std::string::npos) << row;
    }
  }
  EXPECT_TRUE(attachment_shown);
}

// A pass draws its progress only when the wall clock has moved: the bar
// still shows every tenth the pass has reached.
TEST_F(PromptRowsTest, TheProgressBarShowsEveryTenthReachedWhenItemsAreSkipped) {
  Cover_Up(1, 24, 80, 0);
  Progress(10, 65, 24, 1, 2000);
  Progress(10, 65, 24, 1099, 2000);
  EXPECT_EQ(Row(24).substr(64, 10), std::string(6, '\xF0') + std::string(4, '\xDB'));
  Progress(10, 65, 24, 2000, 2000);
  EXPECT_EQ(Row(24).substr(64, 10), std::string(10, '\xF0'));
}

}  // namespace
