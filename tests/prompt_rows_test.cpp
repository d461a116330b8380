// What the SysOp sees on the prompt rows while a command talks to him: each
// prompt and refusal in its colours (never a colour code as text), on a row
// that holds nothing of the text that stood there before.
#include <gtest/gtest.h>

#include <string>

#include "commands_fixture.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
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

}  // namespace
