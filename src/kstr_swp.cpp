// SPDX-License-Identifier: Apache-2.0
// Swapping two accounts.
//
// The swap asks on row 23, then takes USER.LST, USER.QSC, EMAIL.DAT and
// SMW.DAT (those that exist) before it writes anything, and holds them to
// the end, so no node sees the two accounts half exchanged and no mail is
// re-addressed for records that did not move.  The records change places
// whole (not through the merged write).  Every write is planned first with
// the bytes it replaces; when one fails, those already written are put back
// in reverse order.
#include "kstr_swp.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

namespace {

constexpr int kFirstEntryColumn = 41;
constexpr int kSecondEntryColumn = 22;
// Five characters: every account number up to 65,535 can be typed.
constexpr int kNumberWidth = 5;
// The prompts are yellow.
constexpr char kPromptColour[] = "\x03n";

// Catalogue texts.
enum : int {
  kMsgFirstPrompt = 326,
  kMsgFirstOutOfRange = 327,
  kMsgSecondPrompt = 328,
  kMsgSecondOutOfRange = 329,
  kMsgSwapping = 330,
  kMsgReading = 331,
  kMsgWriting = 332,
  kMsgFirstUnreadable = 333,
  kMsgAccountUnreadable = 334,
  kMsgSecondUnreadable = 335,
  kMsgFirstUnwritable = 336,
  kMsgFirstNotWritten = 337,
  kMsgSecondUnwritable = 338,
  kMsgSecondNotWritten = 339,
  kMsgMovingMail = 340,
  kMsgMovingMessages = 341,
  kMsgEmailUnopenable = 342,
};

void BlankPromptRow() { Cover_Up(1, kPromptRow, kRowWidth, 0); }


// Shows a refusal on row 23 and waits for a key.
void Refuse(int message) {
  BlankPromptRow();
  print(1, kPromptRow, CatalogueText(message));
  WaitForKey();
}

// Asks for an account number at `column` of row 23; false when nothing was
// typed.
bool AskNumber(int column, int* number) {
  platform::display().GotoXY(column - 1, kPromptRow - 1);
  std::string typed;
  if (InputOf(EntryKind::kUnsigned, typed, "", kNumberWidth, 0, kInputColor, "") == 0) return false;
  *number = AtoiValue(typed);
  return true;
}

bool IsAccount(int n) { return n >= 1 && n <= TotalNumberUsers; }

int64_t RecordOffset(int n) { return int64_t{n} * static_cast<int64_t>(kUserRecSize); }

// ---- Files held for the swap --------------------------------------------------

struct HeldFile {
  std::string path;
  int fd = -1;  // -1: the file does not exist (nothing to change in it)

  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    if (fd >= 0) platform::files().Close(fd);
  }
};

// Takes the data file `name` when it exists.  False when it exists and
// cannot be had (logged by the wrapper), or when it cannot be told whether
// it exists (logged): its entries may follow the accounts.
bool Take(HeldFile& file, std::string_view name) {
  file.path = DataPath(name);
  const int there = FileExist(file.path);
  if (there < 0) return false;
  if (there == 0) return true;
  file.fd = Open(file.path, kModeReadWrite);
  return file.fd >= 0;
}

int64_t LengthOf(const HeldFile& file) {
  const int64_t length = platform::files().Length(file.fd);
  if (length < 0) ReportFileError(errno, file.path);
  return length;
}

// Reads exactly `length` bytes at `offset`; fewer is a failed read, logged.
bool ReadAt(const HeldFile& file, int64_t offset, void* buffer, std::size_t length) {
  return Lseek(file.path, file.fd, offset, 0) == 1 && Read(file.path, file.fd, buffer, length) == 1;
}

bool WriteAt(const HeldFile& file, int64_t offset, const std::string& bytes) {
  return Lseek(file.path, file.fd, offset, 0) == 1 &&
         Write(file.path, file.fd, bytes.data(), bytes.size()) == 1;
}

// ---- Planned writes -----------------------------------------------------------

// One write of the swap, with the bytes it replaces.
struct Change {
  const HeldFile* file;
  int64_t offset;
  std::string before;
  std::string after;
};

template <typename T>
std::string BytesOf(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Puts back, newest first, the first `done` changes.
void Undo(const std::vector<Change>& plan, std::size_t done) {
  while (done > 0) {
    const Change& c = plan[--done];
    if (!WriteAt(*c.file, c.offset, c.before)) {
      Log("Swap: could not put back %u bytes at %ld of %s.", static_cast<unsigned>(c.before.size()),
          static_cast<long>(c.offset), c.file->path);
    }
  }
}

// Writes plan[*done] onwards up to `end`; false at the first write that
// fails, with *done the number of changes written.
bool Apply(const std::vector<Change>& plan, std::size_t end, std::size_t* done) {
  for (; *done < end; ++*done) {
    const Change& c = plan[*done];
    if (!WriteAt(*c.file, c.offset, c.after)) return false;
  }
  return true;
}

// Plans the exchange of recipients One and Two over the entries of `file`
// (EMAIL.DAT or SMW.DAT); nothing but `touser` is looked at.  False when the
// file cannot be read.
template <typename T>
bool PlanRecipients(const HeldFile& file, int one, int two, std::vector<Change>* plan) {
  if (file.fd < 0 || one == two) return true;
  const int64_t length = LengthOf(file);
  if (length < 0) return false;
  std::vector<T> entries(static_cast<std::size_t>(length / int64_t{sizeof(T)}));
  if (entries.empty()) return true;
  if (!ReadAt(file, 0, entries.data(), entries.size() * sizeof(T))) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    T entry = entries[i];
    if (entry.touser == one) {
      entry.touser = static_cast<uint16_t>(two);
    } else if (entry.touser == two) {
      entry.touser = static_cast<uint16_t>(one);
    } else {
      continue;
    }
    plan->push_back({&file, static_cast<int64_t>(i) * int64_t{sizeof(T)}, BytesOf(entries[i]),
                     BytesOf(entry)});
  }
  return true;
}

// The whole exchange of recipients in one held file: planned, written, and
// put back when a write fails.
template <typename T>
bool ExchangeRecipients(const HeldFile& file, int one, int two) {
  std::vector<Change> plan;
  if (!PlanRecipients<T>(file, one, two, &plan)) return false;
  std::size_t done = 0;
  if (Apply(plan, plan.size(), &done)) return true;
  Undo(plan, done);
  return false;
}

// Reads the quick-scan block of account `n` into `block`; left empty when
// USER.QSC is missing or does not hold the block whole.  False when the
// file holds it but it cannot be read.
bool ReadQuickScan(const HeldFile& qsc, int64_t length, int n, std::string* block) {
  block->clear();
  const int64_t size = syscfg.qscn_len;
  if (qsc.fd < 0 || size == 0 || (int64_t{n} + 1) * size > length) return true;
  block->assign(static_cast<std::size_t>(size), '\0');
  return ReadAt(qsc, int64_t{n} * size, block->data(), block->size());
}

// The swap of a and b once both numbers are known.
int SwapHeld(int a, int b) {
  HeldFile users;
  users.path = USERLST_path;
  users.fd = Open(users.path, kModeReadWrite);
  if (users.fd < 0) {
    Refuse(kMsgFirstUnreadable);
    Log(CatalogueText(kMsgAccountUnreadable), a);
    return 0;
  }
  HeldFile qsc, mail, messages;
  if (!Take(qsc, "USER.QSC")) {
    Log("Swap: could not open %s; nothing swapped.", qsc.path);
    return 0;
  }
  if (!Take(mail, "EMAIL.DAT")) {
    Log(CatalogueText(kMsgEmailUnopenable));
    return 0;
  }
  if (!Take(messages, "SMW.DAT")) {
    Log("Swap: could not open %s; nothing swapped.", messages.path);
    return 0;
  }

  UserRec first{}, second{};
  if (!ReadAt(users, RecordOffset(a), &first, sizeof first)) {
    Refuse(kMsgFirstUnreadable);
    Log(CatalogueText(kMsgAccountUnreadable), a);
    return 0;
  }
  if (!ReadAt(users, RecordOffset(b), &second, sizeof second)) {
    Refuse(kMsgSecondUnreadable);
    Log(CatalogueText(kMsgAccountUnreadable), b);
    return 0;
  }
  if (a == b) {
    // One account in both places: nothing moves.
    ELog(CatalogueText(kMsgMovingMail));
    ELog(CatalogueText(kMsgMovingMessages));
    return 1;
  }

  std::vector<Change> plan;
  plan.push_back({&users, RecordOffset(a), BytesOf(first), BytesOf(second)});
  plan.push_back({&users, RecordOffset(b), BytesOf(second), BytesOf(first)});
  // A block that is not there whole is not moved, and the other one then
  // stays where it is too.
  const int64_t qsc_length = qsc.fd >= 0 ? LengthOf(qsc) : 0;
  std::string first_scan, second_scan;
  if (qsc_length < 0 || !ReadQuickScan(qsc, qsc_length, a, &first_scan) ||
      !ReadQuickScan(qsc, qsc_length, b, &second_scan)) {
    Log("Swap: could not read %s; nothing swapped.", qsc.path);
    return 0;
  }
  if (!first_scan.empty() && !second_scan.empty()) {
    plan.push_back({&qsc, int64_t{a} * syscfg.qscn_len, first_scan, second_scan});
    plan.push_back({&qsc, int64_t{b} * syscfg.qscn_len, second_scan, first_scan});
  }
  const std::size_t records_end = plan.size();
  if (!PlanRecipients<MailRec>(mail, a, b, &plan)) {
    Log("Swap: could not read %s; nothing swapped.", mail.path);
    return 0;
  }
  const std::size_t mail_end = plan.size();
  if (!PlanRecipients<ShortMsgRec>(messages, a, b, &plan)) {
    Log("Swap: could not read %s; nothing swapped.", messages.path);
    return 0;
  }

  std::size_t done = 0;
  bool ok = Apply(plan, 1, &done);
  if (!ok) {
    Refuse(kMsgFirstUnwritable);
    Log(CatalogueText(kMsgFirstNotWritten), a);
    return 0;
  }
  ok = Apply(plan, 2, &done);
  if (!ok) {
    Undo(plan, done);
    Refuse(kMsgSecondUnwritable);
    Log(CatalogueText(kMsgSecondNotWritten), b);
    Log("Swap: account %d is put back as it was.", a);
    return 0;
  }
  ok = Apply(plan, records_end, &done);
  if (ok) {
    ELog(CatalogueText(kMsgMovingMail));
    ok = Apply(plan, mail_end, &done);
  }
  if (ok) {
    ELog(CatalogueText(kMsgMovingMessages));
    ok = Apply(plan, plan.size(), &done);
  }
  if (!ok) {
    const std::string failed = plan[done].file->path;
    Undo(plan, done);
    Log("Swap: could not write %s; accounts %d and %d, their quick-scan data, e-mail and short "
        "messages are put back as they were.",
        failed, a, b);
    return 0;
  }
  return 1;
}

}  // namespace

int SwapUsers() {
  // Both records and what moves with them go back together.
  const JournalGroup together;
  BlankPromptRow();
  print(1, kPromptRow, std::string(kPromptColour) + CatalogueText(kMsgFirstPrompt));
  int a = 0;
  if (!AskNumber(kFirstEntryColumn, &a)) return 1;
  // Record 0 is not an account: nothing may move into it.
  if (!IsAccount(a)) {
    Refuse(kMsgFirstOutOfRange);
    return 1;
  }
  BlankPromptRow();
  print(1, kPromptRow, std::string(kPromptColour) + CatalogueText(kMsgSecondPrompt), a);
  int b = 0;
  if (!AskNumber(kSecondEntryColumn, &b)) return 0;
  if (!IsAccount(b)) {
    Refuse(kMsgSecondOutOfRange);
    return 1;
  }
  ELog(CatalogueText(kMsgSwapping), a, b);
  ELog(CatalogueText(kMsgReading));
  ELog(CatalogueText(kMsgWriting));
  return SwapHeld(a, b);
}

int SwapMail(int SwapUserOne, int SwapUserTwo) {
  HeldFile mail;
  if (!Take(mail, "EMAIL.DAT")) {
    Log(CatalogueText(kMsgEmailUnopenable));
    return 0;
  }
  return ExchangeRecipients<MailRec>(mail, SwapUserOne, SwapUserTwo) ? 1 : 0;
}

void SwapSSM(int UserOne, int UserTwo) {
  HeldFile messages;
  if (Take(messages, "SMW.DAT")) ExchangeRecipients<ShortMsgRec>(messages, UserOne, UserTwo);
}
