// SPDX-License-Identifier: Apache-2.0
// Field editing end to end: build/kestrel2 on the real terminal in a
// generated BBS changes an account's handle and real name, and the BBS's
// files stay consistent.
#include <gtest/gtest.h>

#include "build_paths.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kstgen.h"
#include "records.h"
#include "tmux_session.h"

namespace {

class FieldsTmuxTest : public kst_test::TmuxSession {
 protected:
  // ESC alone must be told from the start of a key's sequence: give the
  // program its escape delay before the next key.
  void SendEscape() {
    Tmux("send-keys -t probe Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  void SendText(const std::string& text) { Tmux("send-keys -t probe -l " + platform::ShellQuote(text)); }
};

TEST_F(FieldsTmuxTest, HandleAndRealNameChangeKeepTheNamesIndexRight) {
  const std::string bbs = dir_.path() + "/bbs";
  kstgen::Options options;
  options.users = 30;
  options.seed = 11;
  std::string error;
  ASSERT_TRUE(kstgen::GenerateBbs(bbs, options, &error)) << error;
  const auto users = kstgen::ReadRecords<UserRec>(bbs + "/DATA/USER.LST");
  int account = 0;
  for (std::size_t n = 2; n < users.size() && account == 0; ++n) {
    if (!IsDeleted(users[n])) account = static_cast<int>(n);
  }
  ASSERT_GT(account, 0);

  StartProgram(std::string(KST_BUILD_DIR) + "/kestrel2", "", "C.UTF-8", bbs);
  MainScreenShown();
  Tmux("send-keys -t probe U");
  WaitForText("\u2592");
  SendText(std::to_string(account));
  Tmux("send-keys -t probe Enter");
  WaitForText("ACCOUNT NUMBER:" + std::to_string(account) + " ");
  Settled();

  Tmux("send-keys -t probe 1");
  WaitForText("\u2592");
  SendEscape();
  SendText("tmux edited");
  Tmux("send-keys -t probe Enter");
  WaitForText("TMUX EDITED");
  Settled();

  Tmux("send-keys -t probe 2");
  WaitForText("\u2592");
  SendEscape();
  SendText("Jane Q. Public");
  Tmux("send-keys -t probe Enter");
  WaitForText("Jane Q. Public");
  Settled();

  Tmux("send-keys -t probe Q");
  EXPECT_EQ(WaitForExit(), 0);

  const auto after = kstgen::ReadRecords<UserRec>(bbs + "/DATA/USER.LST");
  ASSERT_EQ(after.size(), users.size());
  const UserRec& edited = after[static_cast<std::size_t>(account)];
  EXPECT_EQ(GetText(edited.name), "TMUX EDITED");
  EXPECT_EQ(GetText(edited.realname), "Jane Q. Public");
  bool listed = false;
  for (const SmallRec& entry : kstgen::ReadRecords<SmallRec>(bbs + "/DATA/NAMES.LST")) {
    if (GetText(entry.name) == "TMUX EDITED") listed = entry.number == account;
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(kstgen::CheckBbs(bbs), std::vector<std::string>{});
}

}  // namespace
