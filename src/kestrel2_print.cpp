// Account listings: PrintInfo writes the current account, or every account,
// as readable text to files in the G-files folder or a folder the SysOp
// names.  It only reads USER.LST (held for the whole listing) and draws on
// rows 23 and 24; no password ever reaches a listing.
#include <cerrno>
#include <string>
#include <vector>

#include "checked_format.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

constexpr int kPromptRow = 23;
constexpr int kMessageRow = 24;
constexpr int kKeyEsc = 27;
constexpr int kPathLength = 79;
constexpr uint8_t kEntryColor = kInputColor;

enum : int {
  kMsgPrintChoice = 287,
  kMsgScope = 302,
  kMsgFolder = 303,
  kMsgFile = 304,
  kMsgFileExists = 305,
  kMsgCannotOpen = 306,
  kMsgSeparator = 307,
  kMsgCannotCreate = 308,
  kMsgFirstEntry = 309,  // 309 to 324: entries 3 to 9 and 13 to 21
  kMsgLastEntry = 324,
  kMsgStopped = 325,
};

// The progress line of a listing of all accounts.
constexpr char kCaption[] = "\x03" "cProcessing user number              \x03" "b0%[          ]100%";
constexpr int kNumberColumn = 24;
constexpr int kBarColumn = 40;
constexpr uint8_t kBarColor = 10;

// Stands in the listing for the password, which is never written, and for
// the back-up password while birthdate checking makes `callsign` one.
constexpr char kPasswordMask[] = "********";
constexpr char kCallsignMask[] = "******";

void BlankPromptRows() {
  Cover_Up(1, kPromptRow, 80, 0);
  Cover_Up(1, kMessageRow, 80, 0);
}

// The catalogue texts of a listing, fetched once for all its accounts.
struct ListingTexts {
  std::string separator;
  std::vector<std::string> entries;  // messages 309 to 324

  ListingTexts() {
    separator = CatalogueText(kMsgSeparator);
    for (int n = kMsgFirstEntry; n <= kMsgLastEntry; ++n) entries.emplace_back(CatalogueText(n));
  }
  const std::string& Entry(int message) const { return entries[message - kMsgFirstEntry]; }
};

// The 21 entries of one account.
std::string ListingOf(int number, const UserRec& u, const ListingTexts& t) {
  using kst::CheckedFormat;
  // Bounded by each field: a text that fills its field without a terminator
  // must not run on into the next one (the zip code lies before `pw`).
  const auto text = [](const auto& field) { return GetText(field); };
  std::string out;
  out += CheckedFormat("Account number: %-13u Status: %s\n", static_cast<unsigned>(number),
                       (u.inact & kInactDeleted) != 0 ? "DELETED!" : "ACTIVE!");
  out += "\n";
  out += CheckedFormat(t.Entry(309), text(u.name), kPasswordMask);
  out += CheckedFormat(t.Entry(310), text(u.realname),
                       INI.QVR029 ? std::string(kCallsignMask) : text(u.callsign));
  out += CheckedFormat(t.Entry(311), text(u.street), text(u.phone));
  out += CheckedFormat(t.Entry(312), text(u.city), text(u.dataphone));
  out += CheckedFormat(t.Entry(313), text(u.state), text(u.zipcode));
  out += CheckedFormat(t.Entry(314), text(u.countrie), static_cast<unsigned>(u.sex));
  // The year shows its last two digits, as on the account screen.
  out += CheckedFormat(t.Entry(315), static_cast<unsigned>(u.month), static_cast<unsigned>(u.day),
                       static_cast<unsigned>(u.year % 100), static_cast<unsigned>(u.age));
  out += CheckedFormat("SL       : %-31u AR       : %s\n", static_cast<unsigned>(u.sl),
                       ArDarRestrict(1, u));
  out += CheckedFormat("DSL      : %-31u DAR      : %s\n", static_cast<unsigned>(u.dsl),
                       ArDarRestrict(2, u));
  out += CheckedFormat("Restricts: %-31s Exempts  : %u\n", ArDarRestrict(3, u),
                       static_cast<unsigned>(u.exempt));
  out += CheckedFormat(t.Entry(316), static_cast<unsigned>(u.ass_pts), static_cast<double>(u.gold));
  out += CheckedFormat(t.Entry(317), static_cast<unsigned>(u.banktime), ComputerTypeName(u.comp_type));
  out += CheckedFormat(t.Entry(318), text(u.note));
  out += CheckedFormat(t.Entry(319), text(u.firston), static_cast<unsigned>(u.logons));
  out += CheckedFormat(t.Entry(320), text(u.laston), static_cast<unsigned>(u.lastrate));
  out += CheckedFormat(t.Entry(321), static_cast<unsigned>(u.uploaded),
                       static_cast<unsigned>(u.downloaded));
  out += CheckedFormat(t.Entry(322), static_cast<unsigned long>(u.uk), static_cast<unsigned long>(u.dk));
  out += CheckedFormat(t.Entry(323), static_cast<unsigned>(u.feedbacksent),
                       static_cast<unsigned>(u.postnet));
  out += CheckedFormat(t.Entry(324), static_cast<unsigned>(u.emailsent),
                       static_cast<unsigned>(u.emailnet));
  return out;
}

// Reads one key, upper-cased, until it is one of `wanted`.
int KeyOf(std::string_view wanted) {
  for (;;) {
    const int key = GetKey(0, 0, 1, 1);
    if (wanted.find(static_cast<char>(key)) != std::string_view::npos) return key;
  }
}

// Asks for a path on row 24 with `initial` as its default; an empty answer
// keeps the default.
std::string AskPath(int message, const std::string& initial) {
  print(1, kPromptRow, CatalogueText(message));
  platform::display().GotoXY(0, kMessageRow - 1);
  std::string typed;
  if (Input(typed, initial, kPathLength, 0, kEntryColor, "") == 0) return initial;
  return typed;
}

void ShowFailure(int message, const std::string& path) {
  Cover_Up(1, kPromptRow, 80, 0);
  print(1, kPromptRow, CatalogueText(message), path);
  GetKey(0, 0, 1, 1);
}

bool WriteAll(int stream, const std::string& text, const std::string& path) {
  if (platform::files().WriteText(stream, text) == 0) return true;
  ReportFileError(errno, path);
  return false;
}

void CloseListing(int stream, const std::string& path) {
  if (platform::files().CloseText(stream) != 0) ReportFileError(errno, path);
}

// Lists one account into `stream`, separator first when it is appended.
void ListOne(int number, int stream, const std::string& path, bool append) {
  const ListingTexts texts;
  UserRec u{};
  if (!ReadUserRecord(number, &u)) return;
  User = u;
  if (append && !WriteAll(stream, texts.separator, path)) return;
  WriteAll(stream, ListingOf(number, u, texts), path);
}

// Lists every account, into `stream` or (with `folder` set) each into a file
// of its own in that folder.
void ListAll(int stream, const std::string& path, const std::string* folder) {
  const ListingTexts texts;
  const std::string bar_format = "\x03" "k%-4d";
  Cover_Up(1, kPromptRow, 80, 0);
  print(1, kPromptRow, kCaption);
  std::string failed;  // a per-account file that could not be made
  int64_t flushed_at = platform::clock().MonotonicMs();
  AccountWalk walk;
  // The listing holds USER.LST for its whole length.
  walk.hold = AccountWalk::kHoldPass;
  walk.progress = [&](int number) {
    print(kNumberColumn, kPromptRow, bar_format, number);
    Progress(kBarColor, kBarColumn, kPromptRow, number, TotalNumberUsers);
  };
  walk.stopped = [&](int number) { ELog(CatalogueText(kMsgStopped), number); };
  walk.visit = [&](int number, UserRec& u) {
    User = u;
    if (folder != nullptr) {
      const std::string own = *folder + "USR-" + std::to_string(number) + ".KST";
      const int file = platform::files().OpenText(own, platform::TextMode::kWrite);
      if (file < 0) {
        ReportFileError(errno, own);
        failed = own;
        return kWalkStop;
      }
      WriteAll(file, ListingOf(number, u, texts), own);
      CloseListing(file, own);
      return kWalkKeep;
    }
    if (!WriteAll(stream, ListingOf(number, u, texts) + texts.separator, path)) return kWalkStop;
    // Flushed by the wall clock: no reader waits on the file while it is
    // written, and the end of the listing flushes the rest.
    const int64_t now = platform::clock().MonotonicMs();
    if (now != flushed_at) {
      platform::files().FlushText(stream);
      flushed_at = now;
    }
    return kWalkKeep;
  };
  // A pass that failed left its message on row 24 for the SysOp to read.
  if (!WalkAccounts(walk)) GetKey(0, 0, 1, 1);
  // Shown once the user file is let go: nobody waits on it meanwhile.
  if (!failed.empty()) ShowFailure(kMsgCannotCreate, failed);
}

}  // namespace

void PrintInfo(int UserNumber) {
  BlankPromptRows();
  bool multi_file = false;
  std::string folder = GetText(syscfg.gfilesdir);
  if (UserNumber == 0) {
    print(1, kPromptRow, CatalogueText(kMsgScope));
    const int key = KeyOf("OMQ\x1B");
    if (key == 'Q' || key == kKeyEsc) return;
    if (key == 'M') {
      multi_file = true;
      Cover_Up(1, kPromptRow, 80, 0);
      print(1, kPromptRow, CatalogueText(kMsgFolder));
      platform::display().GotoXY(0, kMessageRow - 1);
      std::string typed;
      if (Input(typed, folder, kPathLength, 0, kEntryColor, "") != 0) {
        folder = typed;
        if (folder.back() != '\\') folder += '\\';
      }
    }
  }
  BlankPromptRows();
  if (multi_file) {
    ListAll(-1, "", &folder);
    return;
  }

  const std::string gfiles = GetText(syscfg.gfilesdir);
  const std::string initial =
      UserNumber != 0 ? gfiles + "USR-" + std::to_string(UserNumber) + ".KST" : gfiles + "USERLST.KST";
  const std::string path = AskPath(kMsgFile, initial);
  BlankPromptRows();
  platform::TextMode mode = platform::TextMode::kWrite;
  if (FileExist(path)) {
    print(1, kPromptRow, CatalogueText(kMsgFileExists));
    const int key = KeyOf("OAQ\x1B");
    if (key == 'Q' || key == kKeyEsc) return;
    if (key == 'A') mode = platform::TextMode::kAppend;
    Cover_Up(1, kPromptRow, 80, 0);
  }
  const int stream = platform::files().OpenText(path, mode);
  if (stream < 0) {
    ReportFileError(errno, path);
    ShowFailure(kMsgCannotOpen, path);
    return;
  }
  if (UserNumber != 0) {
    ListOne(UserNumber, stream, path, mode == platform::TextMode::kAppend);
  } else {
    ListAll(stream, path, nullptr);
  }
  CloseListing(stream, path);
}

// The vertical bar and F4: this account or all of them.
void PrintToFile(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgPrintChoice));
  const int key = GetKey(0, 0, 1, 1);
  if (key == 'T') PrintInfo(UserNumber);
  if (key == 'A') PrintInfo(0);
}
