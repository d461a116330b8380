// SPDX-License-Identifier: Apache-2.0
// The top-users listing.  Owns the twelve running maxima of one scan; reads
// USER.LST through the walk (held for the whole scan), draws its prompts on
// rows 23 and 24 and its result on a screen of its own.  Changes nothing.
#include "kstr_top.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checked_format.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

constexpr uint8_t kEntryLength = 3;
constexpr int kHighestSl = 255;

enum : int {
  kMsgFirstDefault = 470,  // 470 to 481: the default text of each category
  kMsgFilterMenu = 482,
  kMsgRangeLog = 483,
  kMsgLowerPrompt = 484,
  kMsgOutOfRange = 485,
  kMsgUpperPrompt = 486,
  kMsgExactLog = 487,
  kMsgExactPrompt = 488,
  kMsgLessLog = 489,
  kMsgLessPrompt = 490,
  kMsgGreaterLog = 491,
  kMsgGreaterPrompt = 492,
  kMsgScanning = 493,
  kMsgTied = 494,
  kMsgFirstLeader = 495,  // 495 to 506: the leader text of each category
  kMsgStopped = 507,
  kMsgScanDone = 508,
  kMsgTitle = 509,
  kMsgReturn = 510,
};

// The scan's progress: the account number and the bar.
constexpr int kNumberColumn = 24;
constexpr int kBarColumn = 33;
constexpr uint8_t kBarColor = 10;

// One category: where its value comes from, its leader text and its row.
struct Category {
  int leader_message;
  int row;
};
constexpr int kCategories = 12;
constexpr std::array<Category, kCategories> kTable = {{
    {495, 3}, {496, 5}, {498, 6}, {499, 7}, {500, 8}, {501, 9},
    {502, 10}, {497, 4}, {503, 11}, {504, 12}, {505, 13}, {506, 14},
}};

// The values of the categories for an account, in the order of the table;
// the 16-bit sums wrap as the BBS's own counters do.
using Values = std::array<double, kCategories>;
Values ValuesOf(const UserRec& u) {
  return {static_cast<double>(u.logons),
          static_cast<double>(static_cast<uint16_t>(u.msgpost + u.postnet)),
          static_cast<double>(u.uk),
          static_cast<double>(u.uploaded),
          static_cast<double>(u.dk),
          static_cast<double>(u.downloaded),
          static_cast<double>(u.chainsrun),
          static_cast<double>(static_cast<uint16_t>(u.emailsent + u.emailnet)),
          static_cast<double>(u.ass_pts),
          static_cast<double>(u.banktime),
          static_cast<double>(u.gold),
          static_cast<double>(u.filepoints)};
}

// The leader text of category `n`, formatted with the value in the type its
// message declares.
std::string LeaderText(const std::string& format, int n, const std::string& handle, double v) {
  switch (n) {
    case 2: case 4: case 11:
      return kst::CheckedFormat(format, handle, static_cast<unsigned long>(v));
    case 10:
      return kst::CheckedFormat(format, handle, v);
    default:
      return kst::CheckedFormat(format, handle, static_cast<unsigned>(v));
  }
}

// One category's running maximum: how many counting accounts share it
// (0 while none has a value above 0) and the handle of the first of them.
// Its texts are formatted once, when the scan is over: what they would say
// had they been formatted at every change.
struct Leader {
  double maximum = 0;
  unsigned ties = 0;
  char handle[sizeof(UserRec::name)] = {};
  std::string text;      // the leader text, or the default text when none led
  std::string tie_text;  // empty unless another account shares the maximum
};

// The SL filter the SysOp picked.
struct Filter {
  int choice = 0;  // R, E, L or G
  int lower = 0;
  int upper = 0;

  bool Passes(uint8_t sl) const {
    switch (choice) {
      case 'R': return lower <= sl && sl <= upper;
      case 'E': return sl == lower;
      case 'L': return sl < lower;
      default: return sl > lower;
    }
  }
};

// The levels a filter passes, as a table looked up once an account.
std::array<bool, 256> LevelsPassed(const Filter& filter) {
  std::array<bool, 256> passed{};
  for (int sl = 0; sl < 256; ++sl) passed[static_cast<std::size_t>(sl)] = filter.Passes(static_cast<uint8_t>(sl));
  return passed;
}

// Reads a value of up to three characters at (column, row).  Returns -1 for
// an empty answer; -2 for one outside 0 to 255 (after message 485 and a key).
int AskValue(int message, int row, int column) {
  print(1, row, CatalogueText(message));
  platform::display().GotoXY(column - 1, row - 1);
  std::string typed;
  if (InputOf(EntryKind::kUnsigned, typed, "", kEntryLength, 0, kInputColor, "") == 0) return -1;
  const int value = AtoiValue(typed);
  if (value < 0 || value > kHighestSl) {
    print(1, kMessageRow, CatalogueText(kMsgOutOfRange));
    WaitForKey();
    return -2;
  }
  return value;
}

// The filter menu; false when the SysOp quit or an answer ended the listing.
bool ChooseFilter(Filter* filter) {
  print(1, kPromptRow, CatalogueText(kMsgFilterMenu));
  int key = 0;
  for (;;) {
    key = WaitForKey();
    if (key == 'R' || key == 'E' || key == 'L' || key == 'G' || key == 'Q' || key == kKeyEscape) break;
  }
  if (key == 'Q' || key == kKeyEscape) return false;
  filter->choice = key;
  int value = 0;
  switch (key) {
    case 'R':
      ELog(CatalogueText(kMsgRangeLog));
      Cover_Up(1, kPromptRow, 80, 0);
      filter->lower = AskValue(kMsgLowerPrompt, kPromptRow, 46);
      if (filter->lower < 0) return false;
      filter->upper = AskValue(kMsgUpperPrompt, kMessageRow, 46);
      return filter->upper >= 0;
    case 'E':
      ELog(CatalogueText(kMsgExactLog));
      value = AskValue(kMsgExactPrompt, kMessageRow, 40);
      break;
    case 'L':
      ELog(CatalogueText(kMsgLessLog));
      value = AskValue(kMsgLessPrompt, kMessageRow, 44);
      break;
    default:
      ELog(CatalogueText(kMsgGreaterLog));
      value = AskValue(kMsgGreaterPrompt, kMessageRow, 47);
      break;
  }
  filter->lower = filter->upper = value;
  return value >= 0;
}

void ShowResult(const std::array<Leader, kCategories>& leaders) {
  Cover_Up(1, kPromptRow, 80, 0);
  Cover_Up(1, kMessageRow, 80, 0);
  print(1, kPromptRow, CatalogueText(kMsgScanDone));
  WaitForKey();
  platform::display().Clear();
  const std::string title = kst::CheckedFormat(CatalogueText(kMsgTitle), GetText(syscfg.systemname));
  print(center(title, 80), 1, "%s", title);
  for (int n = 0; n < kCategories; ++n) {
    const Leader& l = leaders[static_cast<std::size_t>(n)];
    print(1, kTable[static_cast<std::size_t>(n)].row, "%s %s", l.text,
          l.ties != 0 ? l.tie_text : std::string());
  }
  print(1, kMessageRow, CatalogueText(kMsgReturn), kVersionText);
  WaitForKey();
}

}  // namespace

void TopUsers() {
  std::array<Leader, kCategories> leaders;
  Filter filter;
  if (!ChooseFilter(&filter)) return;

  Cover_Up(1, kPromptRow, 80, 0);
  Cover_Up(1, kMessageRow, 80, 0);
  print(1, kPromptRow, CatalogueText(kMsgScanning));

  AccountWalk walk;
  walk.hold = AccountWalk::kHoldPass;
  walk.reads_only = true;
  walk.plain_visit = true;  // numbers, and the handle through GetText
  walk.progress = [](int number) {
    print(kNumberColumn, kPromptRow, "\x03" "k%-4d", number);
    Progress(kBarColor, kBarColumn, kPromptRow, number, TotalNumberUsers);
  };
  walk.stopped = [](int number) { ELog(CatalogueText(kMsgStopped), static_cast<unsigned>(number)); };
  // The maxima side by side as whole numbers, so that an account that
  // reaches none of them (nearly every one) is passed over quickly: a value
  // above 0 reaches a maximum when it is at least the larger of the maximum
  // and 1.  The 16-bit counts and two of the 32-bit ones are compared eight
  // and four at a time, straight from the record, against floors that have
  // the highest value in the places of the fields between them (a field
  // that holds it only leads to the exact test below, which decides).  Gold,
  // the one category that is not a whole number, is compared as it is.
  constexpr std::size_t kGold = 10;
  std::array<uint32_t, kCategories> floors;
  floors.fill(1);
  float gold_floor = 0;  // the gold maximum, as the float it came from
  using Words = uint16_t __attribute__((vector_size(16)));
  using Longs = uint32_t __attribute__((vector_size(16)));
  static_assert(offsetof(UserRec, ass_pts) + 2 == offsetof(UserRec, uploaded) &&
                offsetof(UserRec, uploaded) + 2 == offsetof(UserRec, downloaded) &&
                offsetof(UserRec, ass_pts) + 8 == offsetof(UserRec, logons) &&
                offsetof(UserRec, ass_pts) + 16 == offsetof(UserRec, chainsrun) &&
                offsetof(UserRec, chainsrun) + 4 == offsetof(UserRec, banktime) &&
                offsetof(UserRec, uk) + 4 == offsetof(UserRec, dk) &&
                offsetof(UserRec, chainsrun) + 16 <= sizeof(UserRec) && offsetof(UserRec, uk) + 16 <= sizeof(UserRec));
  Words low_floors{}, high_floors{};
  Longs long_floors{};
  const auto set_floors = [&] {
    low_floors = Words{static_cast<uint16_t>(floors[8]), static_cast<uint16_t>(floors[3]),
                       static_cast<uint16_t>(floors[5]), 0xFFFF, static_cast<uint16_t>(floors[0]),
                       0xFFFF, 0xFFFF, 0xFFFF};
    high_floors = Words{static_cast<uint16_t>(floors[6]), 0xFFFF, static_cast<uint16_t>(floors[9]), 0xFFFF,
                        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    long_floors = Longs{floors[2], floors[4], UINT32_MAX, UINT32_MAX};
  };
  set_floors();
  const std::array<bool, 256> passed = LevelsPassed(filter);
  walk.visit_run = VisitEach([&](int, UserRec& u) {
    if ((u.inact & kInactDeleted) != 0 || !passed[u.sl]) return kWalkKeep;
    const auto* raw = reinterpret_cast<const unsigned char*>(&u);
    Words low, high;
    Longs longs;
    std::memcpy(&low, raw + offsetof(UserRec, ass_pts), sizeof low);
    std::memcpy(&high, raw + offsetof(UserRec, chainsrun), sizeof high);
    std::memcpy(&longs, raw + offsetof(UserRec, uk), sizeof longs);
    const auto reached = reinterpret_cast<Words>(low >= low_floors) | reinterpret_cast<Words>(high >= high_floors) |
                         reinterpret_cast<Words>(longs >= long_floors);
    uint64_t halves[2];
    std::memcpy(halves, &reached, sizeof halves);
    const bool reaches = (halves[0] | halves[1]) != 0 ||
                         static_cast<uint16_t>(u.msgpost + u.postnet) >= floors[1] ||
                         static_cast<uint16_t>(u.emailsent + u.emailnet) >= floors[7] || u.filepoints >= floors[11];
    const float gold = u.gold;
    if (!reaches && !(gold > 0 && gold >= gold_floor)) return kWalkKeep;
    const Values v = ValuesOf(u);
    for (std::size_t n = 0; n < kCategories; ++n) {
      Leader& l = leaders[n];
      if (v[n] == l.maximum && v[n] > 0) {
        ++l.ties;
      } else if (v[n] > l.maximum) {
        l.maximum = v[n];
        if (n != kGold) {
          floors[n] = static_cast<uint32_t>(v[n]);
          set_floors();
        } else {
          gold_floor = u.gold;
        }
        l.ties = 1;
        std::memcpy(l.handle, u.name, sizeof l.handle);
      }
    }
    return kWalkKeep;
  });
  // A scan that failed shows its message on row 24 and no result: leaders
  // of part of the file would read as those of all of it.
  if (!WalkAccounts(walk)) {
    WaitForKey();
    return;
  }
  // The texts each row needs, fetched once: a category's default text when
  // no account led it, else its leader text and, for a shared maximum, the
  // tie text.
  std::string tied;
  const std::vector<std::string> formats = get_stringsx(kProgramCatalogue, kMsgFirstLeader, kCategories);
  for (int n = 0; n < kCategories; ++n) {
    Leader& l = leaders[static_cast<std::size_t>(n)];
    if (l.ties == 0) {
      l.text = CatalogueText(kMsgFirstDefault + n);
      continue;
    }
    const std::string& format = formats[static_cast<std::size_t>(kTable[static_cast<std::size_t>(n)].leader_message - kMsgFirstLeader)];
    l.text = LeaderText(format, n, GetText(l.handle), l.maximum);
    if (l.ties == 1) continue;
    if (tied.empty()) tied = CatalogueText(kMsgTied);
    l.tie_text = kst::CheckedFormat(tied, l.ties);
  }
  ShowResult(leaders);
}
