// SPDX-License-Identifier: Apache-2.0
// Deleting an account and cleaning up after it.
//
// DeleteUser works through the BBS's files in a fixed order, one file per
// step, each held open (locked) only for its own step: ATTACH.DAT and the
// attached files, n.CHT, n.CFL, ADDRESS\n.ADR, ADDRESS.DAT, SMW.DAT, EMAIL.DAT
// with the message store, VOTING.DAT.  It shows each step on row 24 and
// pauses 200 ms so the SysOp can follow.  It changes the account in
// `User`, and writes to USER.LST only the short-message bit and the votes
// it clears (beside SMW.DAT and the counts, which go back with them;
// delmail writes the recipients).  The
// first step that fails ends the clean-up: no later step runs, and the
// account is not marked deleted (with its mail still there its number
// would hand that mail to the next holder).  What the finished steps took
// back is gone for good, so a second run does the rest and nothing twice.
#include "kstr_del.h"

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
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/dospath.h"
#include "platform/platform.h"
#include "records.h"

namespace {

constexpr int kStepRow = 24;
constexpr int kFailureRow = 23;
constexpr int kCullColumn = 39;
constexpr int kStepPauseMs = 200;

// What each step is called on row 23 and in the log when it fails.
constexpr char kStepAttachments[] = "the attachments";
constexpr char kStepChat[] = "the chat file";
constexpr char kStepListPlus[] = "the ListPlus file";
constexpr char kStepAddressFile[] = "the address file";
constexpr char kStepAddressBook[] = "the address book";
constexpr char kStepShortMessages[] = "the short messages";
constexpr char kStepEmail[] = "the e-mail";
constexpr char kStepVotes[] = "the votes";

std::string g_failed_step;

void BlankStepRow() { Cover_Up(1, kStepRow, kRowWidth, 0); }
void Pause() { platform::clock().Pause(kStepPauseMs); }

template <typename... Args>
void ShowStep(std::string_view text, const Args&... args) {
  print(1, kStepRow, text, args...);
}

// The length of an open file; -1, logged, when it cannot be told.
int64_t LengthOf(const std::string& path, int fd) {
  const int64_t length = platform::files().Length(fd);
  if (length < 0) ReportFileError(errno, path);
  return length;
}

// Reads exactly `length` bytes at `offset`: fewer (a file that shrank) is a
// failed read, logged, and the buffer is not to be used.
bool ReadAt(const std::string& path, int fd, int64_t offset, void* buffer, std::size_t length) {
  return Lseek(path, fd, offset, 0) == 1 && Read(path, fd, buffer, length) == 1;
}

// Every whole record of an open file, read in one transfer.  False, logged,
// when the file cannot be measured or read.
template <typename T>
bool ReadAll(const std::string& path, int fd, std::vector<T>* records) {
  const int64_t length = LengthOf(path, fd);
  if (length < 0) return false;
  records->assign(static_cast<std::size_t>(length / static_cast<int64_t>(sizeof(T))), T{});
  if (records->empty()) return true;
  return ReadAt(path, fd, 0, records->data(), records->size() * sizeof(T));
}

// Deletes a file that exists; false, logged, when it stays.
bool RemoveFile(const std::string& path) {
  if (JournalRemove(path) == 0) return true;
  ReportFileError(errno, path);
  return false;
}

// One run of the clean-up of account `n`.
struct Cleanup {
  int n;

  // Notes the step that failed; false, for the step to return.
  bool Fail(const char* step) {
    Log("Clean-up of account %d: %s could not be removed.", n, step);
    g_failed_step = step;
    return false;
  }
};

// The data file of a step, held (locked) until the step ends however it
// ends.
struct StepFile {
  int fd = -1;
  StepFile() = default;
  StepFile(const StepFile&) = delete;
  StepFile& operator=(const StepFile&) = delete;
  ~StepFile() {
    if (fd >= 0) platform::files().Close(fd);
  }
};

// Takes the step's data file `path` for reading and writing, after showing
// `shown` (when given): 1 when `file` holds it, 0 when it is not there
// (nothing to do), -1 when it could not be looked at or opened (the step's
// failure noted).
int TakeStepFile(Cleanup& c, const std::string& path, const char* step, StepFile* file,
                 const char* shown = nullptr) {
  const int there = FileExist(path);
  if (there == 0) return 0;
  if (there == 1) {
    if (shown != nullptr) {
      BlankStepRow();
      ShowStep(shown);
    }
    file->fd = Open(path, kModeReadWrite);
    if (file->fd >= 0) return 1;
  }
  c.Fail(step);
  return -1;
}

// Removes an add-on file when it exists, showing `shown` (steps 5 to 7).
bool RemoveAddOnFile(Cleanup& c, const std::string& path, const std::string& shown,
                     const char* step) {
  const int there = FileExist(path);
  if (there < 0) return c.Fail(step);
  if (there == 0) return true;
  BlankStepRow();
  PrintText(1, kStepRow, shown);
  Pause();
  return RemoveFile(path) || c.Fail(step);
}

// The attached file of an entry: the ATTACH folder of the text files, then
// the two fixed folders of older set-ups (through the drive mapping; an
// unmapped drive holds nothing).  Empty when none exists; false when a
// place could not be looked at (logged), since the file may lie there.
bool FindAttachedFile(const std::string& name, std::string* found) {
  const std::string places[] = {
      kst::CheckedFormat("%s\\ATTACH\\%s", GetText(syscfg.gfilesdir), name),
      "\\WWIV\\ATTACH\\" + name,
      "C:\\WWIV\\ATTACH\\" + name,
  };
  found->clear();
  for (const std::string& place : places) {
    const int there = FileExist(place);
    if (there < 0) return false;
    if (there == 1) {
      *found = place;
      return true;
    }
  }
  return true;
}

// Step 4.  An entry is cleared only once its file is gone, so a run that
// could not remove the file finds the entry again next time.
bool RemoveAttachments(Cleanup& c) {
  ELog("         [Removing any attached file(s). (ZT020*.MOD)]");
  const std::string path = DataPath("ATTACH.DAT");
  StepFile held;
  const int taken = TakeStepFile(c, path, kStepAttachments, &held);
  if (taken <= 0) return taken == 0;
  const int fd = held.fd;
  std::vector<FileStatusRec> entries;
  if (!ReadAll(path, fd, &entries)) return c.Fail(kStepAttachments);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FileStatusRec entry = entries[i];
    // The field is a DOS int; account numbers run to 65,535.
    if (static_cast<uint16_t>(entry.user) != c.n || entry.id == 0) continue;
    BlankStepRow();
    ShowStep("\x03lRemoving file attachments");
    Pause();
    const std::string name = GetText(entry.filename);
    if (!platform::IsPlainFileName(name)) {
      // A name from a BBS file never leads out of the attachment folder.
      Log("Attachment file name \"%s\" of account %d is not a plain file name; not removed.",
          name, c.n);
    } else {
      std::string file;
      if (!FindAttachedFile(name, &file)) return c.Fail(kStepAttachments);
      if (!file.empty()) {
        BlankStepRow();
        ShowStep("\x03lRemoving %s (file attach)", file);
        Pause();
        if (!RemoveFile(file)) return c.Fail(kStepAttachments);
      }
    }
    entry.id = 0;
    // Read while the step has paused and removed files: only `id` goes in,
    // onto the entry as it is now.
    if (!MergeWriteHeld(path, fd, static_cast<int64_t>(i) * int64_t{sizeof entry}, entries[i], entry)) {
      return c.Fail(kStepAttachments);
    }
  }
  return true;
}

// Steps 5 to 7: the files of the chat, ListPlus and address-book add-ons.
bool RemoveAddOnFiles(Cleanup& c) {
  const std::string data = GetText(syscfg.datadir);
  const std::string gfiles = GetText(syscfg.gfilesdir);
  ELog("         [Removing any %d.CHT file. (QVR-055*.MOD)]", c.n);
  if (!RemoveAddOnFile(c, kst::CheckedFormat("%s%d.CHT", data, c.n),
                       kst::CheckedFormat("\x03lRemoving %s%d.CHT", data, c.n), kStepChat)) {
    return false;
  }
  ELog("         [Removing any %d.CFL file. (ListPlus)]", c.n);
  if (!RemoveAddOnFile(c, kst::CheckedFormat("%s%d.CFL", gfiles, c.n),
                       kst::CheckedFormat("\x03lRemoving %s%d.CFL", gfiles, c.n), kStepListPlus)) {
    return false;
  }
  ELog("         [Removing any %d.ADR file (KW05*.MOD)]", c.n);
  const std::string address = kst::CheckedFormat("%sADDRESS\\%d.ADR", gfiles, c.n);
  return RemoveAddOnFile(c, address, kst::CheckedFormat("\x03lRemoving %s.", address), kStepAddressFile);
}

// Step 8.  Entry 0 is never examined.
bool RemoveAddressBook(Cleanup& c) {
  ELog("         [Removing all address book entries for %d. (QVR067I*.MOD)]", c.n);
  const std::string path = DataPath("ADDRESS.DAT");
  StepFile held;
  const int taken = TakeStepFile(c, path, kStepAddressBook, &held, "\x03lRemoving address book entries.");
  if (taken <= 0) return taken == 0;
  const int fd = held.fd;
  std::vector<AddressRec> entries;
  if (!ReadAll(path, fd, &entries)) return c.Fail(kStepAddressBook);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    AddressRec entry = entries[i];
    // -1 is a removed entry, not account 65,535.
    if (entry.usernumber == kAddressRemoved || static_cast<uint16_t>(entry.usernumber) != c.n) continue;
    entry.usernumber = kAddressRemoved;
    if (!MergeWriteHeld(path, fd, static_cast<int64_t>(i) * int64_t{sizeof entry}, entries[i], entry)) {
      return c.Fail(kStepAddressBook);
    }
  }
  return true;
}

// Step 9.  Once the messages are gone, the account no longer has any
// waiting, so it does not announce them if it is undeleted.
bool RemoveShortMessages(Cleanup& c) {
  ELog("         [Removing all SSM's.]");
  BlankStepRow();
  ShowStep("\x03lRemoving SSMs addessed to user %d.", c.n);
  Pause();
  const bool removed = RemoveSSMOfUser(c.n) == 1;
  BlankStepRow();
  if (!removed) return c.Fail(kStepShortMessages);
  return true;
}

// Step 10.  EMAIL.DAT is held for the whole step while delmail reopens
// USER.LST for each recipient's count.
bool RemoveEmail(Cleanup& c) {
  ShowStep("\x03lRemoving E-Mails addessed to user %d.", c.n);
  Pause();
  ELog("         [Removing all E-Mail.]");
  const std::string path = DataPath("EMAIL.DAT");
  StepFile held;
  const int taken = TakeStepFile(c, path, kStepEmail, &held);
  if (taken <= 0) return taken == 0;
  const int fd = held.fd;
  std::vector<MailRec> entries;
  if (!ReadAll(path, fd, &entries)) return c.Fail(kStepEmail);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MailRec& m = entries[i];
    if (m.daten == kMailDeleted) continue;
    const bool to_account = m.tosys == 0 && m.touser == c.n;
    const bool from_account = m.fromsys == 0 && m.fromuser == c.n;
    if (!to_account && !from_account) continue;
    const int64_t offset = static_cast<int64_t>(i) * int64_t{sizeof(MailRec)};
    delmail(fd, static_cast<long>(i));
    // delmail answers nothing: the entry read back tells whether it went.
    MailRec after{};
    if (!ReadAt(path, fd, offset, &after, sizeof after) || after.daten != kMailDeleted) {
      return c.Fail(kStepEmail);
    }
  }
  return true;
}

// Step 11.  A vote is cleared once its count is taken back; one whose
// question could not be read or written stays, so a second run finds it.
// The cleared votes reach USER.LST in this step, beside their counts, so
// a take-back gives back a vote and its count together or neither.
bool RemoveVotes(Cleanup& c) {
  ELog("         [Removing all voting data.]");
  BlankStepRow();
  ShowStep("\x03lRemoving voting data for user %d.", c.n);
  Pause();
  const std::string path = DataPath("VOTING.DAT");
  StepFile held;
  const int taken = TakeStepFile(c, path, kStepVotes, &held);
  if (taken < 0) return false;
  if (taken == 0) {
    // No questions: the votes count nowhere.
    std::memset(User.votes, 0, sizeof User.votes);
    return true;
  }
  const int fd = held.fd;
  const int64_t length = LengthOf(path, fd);
  if (length < 0) return c.Fail(kStepVotes);
  const int64_t questions = length / int64_t{sizeof(VotingRec)};
  const JournalGroup together;
  const UserRec voted = User;
  for (int q = 0; q < kVotingQuestions; ++q) {
    const int a = User.votes[q];
    if (a == 0) continue;
    if (q < questions && a >= 1 && a <= kVotingAnswers) {
      const int64_t offset = int64_t{q} * int64_t{sizeof(VotingRec)};
      VotingRec question{};
      if (!ReadAt(path, fd, offset, &question, sizeof question)) return c.Fail(kStepVotes);
      // A count already at 0 stays there (a 16-bit 0 - 1 is 65,535).
      const uint16_t count = question.responses[a - 1].numresponses;
      if (count > 0) {
        const VotingRec read = question;
        question.responses[a - 1].numresponses = static_cast<uint16_t>(count - 1);
        if (!MergeWriteHeld(path, fd, offset, read, question)) return c.Fail(kStepVotes);
      }
    }
    // Cleared once its count is taken back: a second run never lowers it
    // again.
    User.votes[q] = 0;
  }
  // Only the votes go in (the rest of the account waits for the loop's
  // write); the loop then finds them stored.
  UserRec cleared = voted;
  std::memcpy(cleared.votes, User.votes, sizeof cleared.votes);
  if (!WriteUserRecordMerged(c.n, &voted, &cleared)) return c.Fail(kStepVotes);
  return true;
}

}  // namespace

void DeleteUser(int UserNumber) {
  g_failed_step.clear();
  if (IsDeleted(User)) return;
  const UserRec before = User;
  Cleanup c{UserNumber};
  // What the clean-up changes is the account's: a take-back leaves it all
  // when the number holds another account by then.
  const JournalForAccount owner(UserNumber);

  ELog("       [Deleting account number %d.]", UserNumber);
  BlankStepRow();
  ShowStep("\x03lInitiating user delete and system clean-up!");
  Pause();

  // The first step that fails ends the clean-up.
  const bool done = RemoveAttachments(c) && RemoveAddOnFiles(c) && RemoveAddressBook(c) &&
                    RemoveShortMessages(c) && RemoveEmail(c) && RemoveVotes(c);

  if (!done) {
    // The journal takes the whole clean-up back when the command ends.
    JournalFail();
    // Still an account: what is left of it stays its own, and a second run
    // takes it away.
    User.inact = before.inact;
    User.waiting = before.waiting;
    Log("Clean-up of account %d not finished (%s); the account is not deleted.", UserNumber,
        g_failed_step);
    Cover_Up(1, kFailureRow, kRowWidth, 0);
    print(1, kFailureRow, "\x03lNot deleted: %s could not be removed (see the log).",
          g_failed_step);
    return;
  }
  SetDeleted(User, true);
  User.waiting = 0;
}

const std::string& DeleteFailedStep() { return g_failed_step; }

int RemoveSSMOfUser(int UserNumber) {
  const JournalGroup together;
  if (RemoveSSM(UserNumber) == 0) return 0;
  const UserRec before = User;
  User.sysstatus &= ~kSysstatusSmw;
  // Only the bit goes in: the rest of the account waits for the caller.
  UserRec cleared = before;
  cleared.sysstatus &= ~kSysstatusSmw;
  if (!WriteUserRecordMerged(UserNumber, &before, &cleared)) {
    Log("Account %d: the short-message bit could not be stored yet; it goes with the account.", UserNumber);
  }
  return 1;
}

int RemoveSSM(int UserNumber) {
  print(kCullColumn, kStepRow, "\x03" "d(\x03lCulling SMW.DAT file.\x03" "d)");
  const std::string path = DataPath("SMW.DAT");
  const int there = FileExist(path);
  if (there < 0) return 0;
  if (there == 0) return 1;
  bool read = false;
  bool culled = false;
  const int done = ReplaceWholeFileFrom(path, [&](const std::string& bytes, std::string* kept) {
    read = true;
    const std::size_t whole = bytes.size() / sizeof(ShortMsgRec) * sizeof(ShortMsgRec);
    for (std::size_t at = 0; at < whole; at += sizeof(ShortMsgRec)) {
      ShortMsgRec entry;
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      if (entry.touser != UserNumber) kept->append(bytes, at, sizeof entry);
    }
    // A part of a record at the end is not this account's to drop.
    kept->append(bytes, whole, std::string::npos);
    if (kept->size() == bytes.size()) return 0;
    culled = true;
    print(kCullColumn, kStepRow, "\x03" "d(\x03lCopying new SMW.DAT file.\x03" "d)");
    return 1;
  });
  if (done == 1) return 1;
  if (!read) {
    Log("SMW.DAT left as it was: %s could not be opened or read.", path);
  } else if (culled) {
    Log("ERROR: Could not replace %s; it is left as it was.", path);
  }
  return 0;
}
