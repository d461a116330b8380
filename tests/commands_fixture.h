// SPDX-License-Identifier: Apache-2.0
// commands_fixture.h -- runs the main loop's commands on a generated BBS:
// one pass per command, the scripted keys of the command, then the account
// as USER.LST holds it and the log lines the command wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "key_bytes.h"
#include "kestrel2.h"
#include "kstr_ldb.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "records.h"

namespace kst_test {

// The keyboard of a test that can act "while" the program waits for a key:
// before the nth key is handed out, the hook runs (a node writing USER.LST).
class HookedKeyboard final : public platform::Keyboard {
 public:
  explicit HookedKeyboard(platform::ScriptedKeyboard& keys) : keys_(keys) {}
  int ReadByte() override {
    if (++reads_ == hook_at_ && hook_) hook_();
    return keys_.ReadByte();
  }
  bool KeyWaiting() override { return keys_.KeyWaiting(); }
  void HookAt(int read, std::function<void()> hook) {
    reads_ = 0;
    hook_at_ = read;
    hook_ = std::move(hook);
  }

 private:
  platform::ScriptedKeyboard& keys_;
  int reads_ = 0;
  int hook_at_ = 0;
  std::function<void()> hook_;
};

class CommandTest : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
    platform::Current().keyboard = &hooked_;
    NewLogLines();
  }

  // One pass of the loop on account `account` with `keys` typed.
  std::optional<ProgramEnd> Pass(int account, std::string_view keys) {
    UserNumber = account;
    keys_.Type(keys);
    return Run([&] { RunOnePass(flags_); });
  }
  // The same, expecting the pass to end normally with every key used.
  void Command(int account, std::string_view keys) {
    ASSERT_FALSE(Pass(account, keys).has_value());
    EXPECT_EQ(keys_.pending(), 0u) << "keys left over";
  }

  // Account n as USER.LST holds it now.
  UserRec OnDisk(int n) {
    const std::string bytes = ReadFile(Path("DATA/USER.LST"));
    UserRec u{};
    const std::size_t at = static_cast<std::size_t>(n) * sizeof(UserRec);
    if (bytes.size() >= at + sizeof(UserRec)) std::memcpy(&u, bytes.data() + at, sizeof u);
    return u;
  }
  // Stores account n in USER.LST behind the program's back, as a node does.
  void NodeWrites(int n, const UserRec& u) {
    std::string bytes = ReadFile(Path("DATA/USER.LST"));
    std::memcpy(bytes.data() + static_cast<std::size_t>(n) * sizeof(UserRec), &u, sizeof u);
    WriteFile(Path("DATA/USER.LST"), bytes);
  }

  // The first account that is (or is not) deleted, from `from` on.
  int Account(bool deleted, int from = 1) {
    for (int n = from; n <= TotalNumberUsers; ++n) {
      if (IsDeleted(OnDisk(n)) == deleted) return n;
    }
    return 0;
  }

  static std::string Msg(int n) { return kst::CheckedFormat(get_stringx(1, n)); }
  template <typename... Args>
  static std::string Msg(int n, const Args&... args) {
    return kst::CheckedFormat(get_stringx(1, n), args...);
  }
  static std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

  std::string UserLst() { return ReadFile(Path("DATA/USER.LST")); }

  HookedKeyboard hooked_{keys_};
  LoopFlags flags_;
};

}  // namespace kst_test
