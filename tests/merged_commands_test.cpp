// SPDX-License-Identifier: Apache-2.0
// The loop's commands beside a node that stores the same account while the
// command waits for its key: every kind of field the commands edit ends up
// with the command's value whole, the node's other changes survive, and the
// log names a field both changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "data_fixture.h"
#include "key_bytes.h"
#include "kstr_cfg.h"
#include "kstr_rw.h"

namespace {

const std::string E(1, kst_test::kEsc);  // empties an entry
const std::string R(1, kst_test::kEnter);

class MergedCommandsTest : public kst_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    INI.QVR029 = 0;
    live_ = Account(false);
    ASSERT_GT(live_, 0);
  }
  int live_ = 0;
};

struct CommandCase {
  std::string keys;
  std::function<void(UserRec&)> read;     // the account as the command reads it
  std::function<void(UserRec&)> node;     // what a node stores during the key wait
  std::function<void(UserRec&)> command;  // the command's change, made to the node's record
  const char* replaced;                   // the field the log names, or nullptr
};

TEST_F(MergedCommandsTest, ANodesChangeDuringTheKeyWaitMeetsTheCommandFieldByField) {
  const CommandCase cases[] = {
      {"2" + E + "Smyth" + R, [](UserRec& u) { SetText(u.realname, "Smith"); },
       [](UserRec& u) { SetText(u.realname, "Jones"); },
       [](UserRec& u) { SetText(u.realname, "Smyth"); }, "realname"},
      {"W" + E + "261" + R, [](UserRec& u) { u.logons = 260; }, [](UserRec& u) { u.logons = 772; },
       [](UserRec& u) { u.logons = 261; }, "logons"},
      {"\x0eY", [](UserRec& u) { u.logons = 5; }, [](UserRec& u) { u.logons = 256; },
       [](UserRec& u) {
         u.chainsrun = u.emailsent = u.feedbacksent = u.logons = u.postnet = u.msgpost = 0;
         u.ontoday = 0;
         u.gfilesread = u.fsenttoday1 = u.etoday = u.posttoday = u.emailnet = 0;
         u.downloaded = u.uploaded = 0;
         u.dk = u.uk = 0;
       },
       "logons"},
      {"H" + E + "20" + R, [](UserRec& u) { u.sl = 10; }, [](UserRec& u) { u.sl = 90; },
       [](UserRec& u) { u.sl = 20; }, "sl"},
      {"P" + E + "65538" + R, [](UserRec& u) { u.filepoints = 0x10001; },
       [](UserRec& u) { u.filepoints = 0x20001; }, [](UserRec& u) { u.filepoints = 65538; }, "filepoints"},
      {"N" + E + "13.5" + R, [](UserRec& u) { u.gold = 12.5f; }, [](UserRec& u) { u.gold = 100.25f; },
       [](UserRec& u) { u.gold = 13.5f; }, "gold"},
      // Another flag of the same byte of the access bitmap, and of sysstatus.
      {"FAQ", [](UserRec& u) { u.ar = 0; }, [](UserRec& u) { u.ar = 0x0002; },
       [](UserRec& u) { u.ar |= 0x0001; }, nullptr},
      {"#", [](UserRec& u) { u.sysstatus &= ~(kSysstatusAnsiGroup | kSysstatusExpert); },
       [](UserRec& u) { u.sysstatus |= kSysstatusExpert; },
       [](UserRec& u) { u.sysstatus ^= kSysstatusAnsiGroup; }, nullptr},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.keys);
    UserRec disk = OnDisk(live_);
    disk.waiting = 1;
    c.read(disk);
    NodeWrites(live_, disk);
    NewLogLines();
    UserRec node{};
    hooked_.HookAt(1, [&] {
      node = OnDisk(live_);
      c.node(node);
      node.waiting = 42;
      NodeWrites(live_, node);
    });
    Command(live_, c.keys);
    UserRec expected = node;
    c.command(expected);
    EXPECT_EQ(kst_test::Bytes(OnDisk(live_)), kst_test::Bytes(expected));
    const std::vector<std::string> logged = NewLogLines();
    const bool named = std::count(logged.begin(), logged.end(),
                                  "Account " + std::to_string(live_) +
                                      ": the command's value replaced a node's in " +
                                      (c.replaced != nullptr ? c.replaced : "")) == 1;
    EXPECT_EQ(named, c.replaced != nullptr);
  }
}

// The pass stores a computer type beyond the list as 0 before the command
// key is read; the image the next write merges over is the one just
// written, so a node's change of the type during the key wait survives a
// command on another field.
TEST_F(MergedCommandsTest, AWriteBeforeTheCommandRenewsTheImageTheCommandWritesOver) {
  UserRec disk = OnDisk(live_);
  disk.comp_type = static_cast<int8_t>(MaxCtypes + 3);
  NodeWrites(live_, disk);
  UserRec node{};
  hooked_.HookAt(1, [&] {
    node = OnDisk(live_);
    EXPECT_EQ(node.comp_type, 0);
    node.comp_type = 2;
    NodeWrites(live_, node);
  });
  Command(live_, "2" + E + "Renewed" + R);
  UserRec expected = node;
  SetText(expected.realname, "Renewed");
  EXPECT_EQ(kst_test::Bytes(OnDisk(live_)), kst_test::Bytes(expected));
}

// A node leaves the real name without its terminator during the key wait;
// a full-length name typed over it is stored with its terminator.
TEST_F(MergedCommandsTest, AFullLengthNameOverAnUnterminatedOneIsStoredTerminated) {
  hooked_.HookAt(1, [&] {
    UserRec node = OnDisk(live_);
    std::memset(node.realname, 'R', sizeof node.realname);
    NodeWrites(live_, node);
  });
  const std::string typed = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(typed.size(), sizeof(UserRec::realname) - 1);
  Command(live_, "2" + E + typed + R);
  const UserRec stored = OnDisk(live_);
  EXPECT_EQ(std::string(stored.realname, sizeof stored.realname), typed + '\0');
}

}  // namespace
