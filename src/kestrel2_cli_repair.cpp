// SPDX-License-Identifier: Apache-2.0
// The repair of what the consistency check finds that has one right answer.
#include <map>

#include "exit_numbers.h"
#include "kestrel2_cli.h"
#include "kstr_llv.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_rw_fields.h"
#include "platform/platform.h"

int RepairBbsFiles(const BbsCheck& check, bool dry_run, std::vector<const BbsProblem*>* mended,
                   std::vector<const BbsProblem*>* left) {
  std::map<int, UserRec> accounts;      // account -> the record as it is to be
  std::map<int, VotingRec> questions;   // question -> the record as it is to be
  bool rebuild = false;
  for (const BbsProblem& p : check.problems) {
    switch (p.fix) {
      case BbsProblem::kNoFix:
        left->push_back(&p);
        continue;
      case BbsProblem::kRebuildNames:
        rebuild = true;
        break;
      case BbsProblem::kVoteCount: {
        auto [it, fresh] = questions.try_emplace(p.question, check.voting[static_cast<std::size_t>(p.question)]);
        it->second.responses[p.answer - 1].numresponses = static_cast<uint16_t>(p.value);
        break;
      }
      default: {
        auto [it, fresh] = accounts.try_emplace(p.account, check.users[static_cast<std::size_t>(p.account)]);
        UserRec& u = it->second;
        if (p.fix == BbsProblem::kWaiting) u.waiting = static_cast<uint8_t>(p.value);
        if (p.fix == BbsProblem::kSmwBit) SetSysstatusFlag(u, kSysstatusSmw, p.value != 0);
        if (p.fix == BbsProblem::kTerminate) {
          reinterpret_cast<unsigned char*>(&u)[p.offset] = 0;
          // A handle that changes moves in NAMES.LST.
          if (p.offset < sizeof u.name) rebuild = true;
        }
      }
    }
    mended->push_back(&p);
  }
  if (dry_run) return 0;
  for (const auto& [n, after] : accounts) {
    if (WriteUserRecordMerged(n, &check.users[static_cast<std::size_t>(n)], &after) != 1) {
      return exit_number::kAccountUnwritable;
    }
  }
  const std::string voting = DataPath("VOTING.DAT");
  for (const auto& [q, after] : questions) {
    if (MergeWriteRecord(voting, static_cast<int64_t>(q) * static_cast<int64_t>(sizeof(VotingRec)),
                         VotingRecFields(), &check.voting[static_cast<std::size_t>(q)], &after,
                         sizeof(VotingRec)) != 1) {
      return exit_number::kBbsFileUnwritable;
    }
  }
  if (rebuild) {
    // The rebuild starts from the index there is; a missing one starts empty.
    const std::string names = DataPath("NAMES.LST");
    if (platform::files().Stat(names, nullptr) != 0) {
      const int fd = Open(names, kModeCreate);
      if (fd < 0) return exit_number::kNamesRebuildFailed;
      platform::files().Close(fd);
    }
    if (reset_files() == 0) return exit_number::kNamesRebuildFailed;
  }
  return 0;
}
