// SPDX-License-Identifier: Apache-2.0
// Account listings: PrintInfo writes the current account, or every account,
// as readable text to files in the G-files folder or a folder the SysOp
// names.  It only reads USER.LST (held for the whole listing) and draws on
// rows 23 and 24; no password ever reaches a listing.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <string>
#include <vector>

#include "checked_format.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

constexpr int kPathLength = 79;
constexpr uint8_t kEntryColor = kInputColor;
// The listing of all accounts is written in pieces of about this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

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

// One argument of a listing entry.
struct Arg {
  enum Kind { kText, kNumber, kReal } kind;
  std::string_view text;
  unsigned long number = 0;
  double real = 0;
};
Arg Text(std::string_view t) { return {Arg::kText, t}; }
Arg Number(unsigned long n) { return {Arg::kNumber, {}, n}; }
Arg Real(double r) { return {Arg::kReal, {}, 0, r}; }

// A listing entry's format, parsed once per listing, so that the tens of
// thousands of accounts of a listing do not each parse twenty formats.  The
// common conversions (%s, %u, %c and %f with the flag '-' or '0', a width,
// a precision, the length l) are put together here as printf does; any other
// conversion is formatted alone through CheckedFormat; a format that does
// not fit its arguments is written as it stands, as CheckedFormat does.
class EntryFormat {
 public:
  EntryFormat(std::string format, std::initializer_list<Arg::Kind> kinds) : format_(std::move(format)) {
    std::vector<kst::ArgKind> wanted;
    for (Arg::Kind k : kinds) {
      wanted.push_back(k == Arg::kText ? kst::ArgKind::kString
                       : k == Arg::kNumber ? kst::ArgKind::kInteger
                                           : kst::ArgKind::kFloating);
    }
    fits_ = kst::FormatFits(format_, wanted);
    if (!fits_) {
      kst::ReportUnfitFormat(format_);
      return;
    }
    Parse();
  }

  void Append(std::string* out, std::initializer_list<Arg> args) const {
    if (!fits_) {
      *out += format_;
      return;
    }
    const Arg* next = args.begin();
    for (const Part& p : parts_) {
      if (p.type == 0) {
        *out += p.literal;
        continue;
      }
      const Arg& a = *next++;
      if (!p.simple) {
        *out += a.kind == Arg::kText ? kst::CheckedFormat(p.literal, std::string(a.text))
                : a.kind == Arg::kNumber ? kst::CheckedFormat(p.literal, a.number)
                                         : kst::CheckedFormat(p.literal, a.real);
        continue;
      }
      char digits[64];
      std::string_view body;
      switch (p.type) {
        case 's':
          body = p.precision >= 0 ? a.text.substr(0, static_cast<std::size_t>(p.precision)) : a.text;
          break;
        case 'c':
          digits[0] = static_cast<char>(a.number);
          body = {digits, 1};
          break;
        case 'u': {
          const auto r = std::to_chars(digits, digits + sizeof digits, a.number);
          body = {digits, static_cast<std::size_t>(r.ptr - digits)};
          break;
        }
        default: {  // 'f'
          const auto r = std::to_chars(digits, digits + sizeof digits, a.real, std::chars_format::fixed,
                                       p.precision >= 0 ? p.precision : 6);
          body = {digits, static_cast<std::size_t>(r.ptr - digits)};
          break;
        }
      }
      const std::size_t pad = body.size() < static_cast<std::size_t>(p.width) ? p.width - body.size() : 0;
      if (!p.left) out->append(pad, p.zero ? '0' : ' ');
      *out += body;
      if (p.left) out->append(pad, ' ');
    }
  }

 private:
  struct Part {
    char type = 0;        // 0: literal text; else the conversion character
    std::string literal;  // the text, or the conversion as written
    bool simple = false;  // put together here
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
  };

  void Parse() {
    const std::string& f = format_;
    std::string literal;
    for (std::size_t i = 0; i < f.size();) {
      if (f[i] != '%') {
        literal += f[i++];
        continue;
      }
      if (f[i + 1] == '%') {
        literal += '%';
        i += 2;
        continue;
      }
      if (!literal.empty()) parts_.push_back(Part{0, literal});
      literal.clear();
      Part p;
      const std::size_t begin = i++;
      bool other_flags = false;
      // The text fits its arguments, so every conversion is whole; the
      // checks for the end are a second guard.
      for (; f[i] != '\0' && std::strchr("-+ #0", f[i]) != nullptr; ++i) {
        if (f[i] == '-') p.left = true;
        else if (f[i] == '0') p.zero = true;
        else other_flags = true;
      }
      for (; f[i] >= '0' && f[i] <= '9'; ++i) p.width = std::min(p.width * 10 + (f[i] - '0'), 1000);
      if (f[i] == '.') {
        p.precision = 0;
        for (++i; f[i] >= '0' && f[i] <= '9'; ++i) p.precision = std::min(p.precision * 10 + (f[i] - '0'), 40);
      }
      std::string length;
      for (; f[i] != '\0' && std::strchr("hlLzjt", f[i]) != nullptr; ++i) length += f[i];
      if (i >= f.size()) break;
      p.type = f[i++];
      p.literal = f.substr(begin, i - begin);
      if (p.left) p.zero = false;
      p.simple = !other_flags && (length.empty() || length == "l") &&
                 ((p.type == 's' && !p.zero) || (p.type == 'c' && !p.zero && p.precision < 0) ||
                  (p.type == 'u' && p.precision < 0) || p.type == 'f');
      parts_.push_back(std::move(p));
    }
    if (!literal.empty()) parts_.push_back(Part{0, literal});
  }

  std::string format_;
  bool fits_ = false;
  std::vector<Part> parts_;
};

// The catalogue texts of a listing, fetched and parsed once for all its
// accounts.
struct ListingTexts {
  using K = Arg::Kind;
  std::string separator = CatalogueText(kMsgSeparator);
  EntryFormat head{"Account number: %-13u Status: %s\n", {K::kNumber, K::kText}};
  EntryFormat handle{CatalogueText(309), {K::kText, K::kText}};
  EntryFormat realname{CatalogueText(310), {K::kText, K::kText}};
  EntryFormat street{CatalogueText(311), {K::kText, K::kText}};
  EntryFormat city{CatalogueText(312), {K::kText, K::kText}};
  EntryFormat state{CatalogueText(313), {K::kText, K::kText}};
  EntryFormat country{CatalogueText(314), {K::kText, K::kNumber}};
  EntryFormat birth{CatalogueText(315), {K::kNumber, K::kNumber, K::kNumber, K::kNumber}};
  EntryFormat sl{"SL       : %-31u AR       : %s\n", {K::kNumber, K::kText}};
  EntryFormat dsl{"DSL      : %-31u DAR      : %s\n", {K::kNumber, K::kText}};
  EntryFormat restricts{"Restricts: %-31s Exempts  : %u\n", {K::kText, K::kNumber}};
  EntryFormat points{CatalogueText(316), {K::kNumber, K::kReal}};
  EntryFormat bank{CatalogueText(317), {K::kNumber, K::kText}};
  EntryFormat note{CatalogueText(318), {K::kText}};
  EntryFormat first{CatalogueText(319), {K::kText, K::kNumber}};
  EntryFormat last{CatalogueText(320), {K::kText, K::kNumber}};
  EntryFormat files{CatalogueText(321), {K::kNumber, K::kNumber}};
  EntryFormat kbytes{CatalogueText(322), {K::kNumber, K::kNumber}};
  EntryFormat feedback{CatalogueText(323), {K::kNumber, K::kNumber}};
  EntryFormat email{CatalogueText(324), {K::kNumber, K::kNumber}};
};

// The 21 entries of one account, appended to `out`.
void AppendListing(std::string* out, int number, const UserRec& u, const ListingTexts& t) {
  // Bounded by each field: a text that fills its field without a terminator
  // must not run on into the next one (the zip code lies before `pw`).
  const auto text = [](const auto& field) {
    std::size_t len = 0;
    while (len < sizeof field - 1 && field[len] != '\0') ++len;
    return Text(std::string_view(field, len));
  };
  t.head.Append(out, {Number(static_cast<unsigned>(number)),
                      Text((u.inact & kInactDeleted) != 0 ? "DELETED!" : "ACTIVE!")});
  *out += "\n";
  t.handle.Append(out, {text(u.name), Text(kPasswordMask)});
  t.realname.Append(out, {text(u.realname), INI.QVR029 ? Text(kCallsignMask) : text(u.callsign)});
  t.street.Append(out, {text(u.street), text(u.phone)});
  t.city.Append(out, {text(u.city), text(u.dataphone)});
  t.state.Append(out, {text(u.state), text(u.zipcode)});
  t.country.Append(out, {text(u.countrie), Number(u.sex)});
  // The year shows its last two digits, as on the account screen.
  t.birth.Append(out, {Number(u.month), Number(u.day), Number(u.year % 100u), Number(u.age)});
  const std::string ar = ArDarRestrict(1, u);
  const std::string dar = ArDarRestrict(2, u);
  const std::string restricts = ArDarRestrict(3, u);
  const std::string computer = ComputerTypeName(u.comp_type);
  t.sl.Append(out, {Number(u.sl), Text(ar)});
  t.dsl.Append(out, {Number(u.dsl), Text(dar)});
  t.restricts.Append(out, {Text(restricts), Number(u.exempt)});
  t.points.Append(out, {Number(u.ass_pts), Real(static_cast<double>(u.gold))});
  t.bank.Append(out, {Number(u.banktime), Text(computer)});
  t.note.Append(out, {text(u.note)});
  t.first.Append(out, {text(u.firston), Number(u.logons)});
  t.last.Append(out, {text(u.laston), Number(u.lastrate)});
  t.files.Append(out, {Number(u.uploaded), Number(u.downloaded)});
  t.kbytes.Append(out, {Number(u.uk), Number(u.dk)});
  t.feedback.Append(out, {Number(u.feedbacksent), Number(u.postnet)});
  t.email.Append(out, {Number(u.emailsent), Number(u.emailnet)});
}

std::string ListingOf(int number, const UserRec& u, const ListingTexts& t) {
  std::string out;
  AppendListing(&out, number, u, t);
  return out;
}

// Reads one key, upper-cased, until it is one of `wanted`.
int KeyOf(std::string_view wanted) {
  for (;;) {
    const int key = WaitForKey();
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
  WaitForKey();
}

// Row 24 tells why a report was not written, until a key is pressed.
void ShowReportFailure(const ReportFile& report) {
  Cover_Up(1, kMessageRow, 80, 0);
  print(1, kMessageRow, "\x03lNot written: %s", report.failure);
  WaitForKey();
}

// Lists one account into `report`, separator first when it is appended.
// False when the account could not be read.
bool ListOne(int number, ReportFile* report, bool append) {
  const ListingTexts texts;
  UserRec u{};
  if (!ReadUserRecord(number, &u)) return false;
  User = u;
  if (append && !WriteReport(report, texts.separator)) return true;
  WriteReport(report, ListingOf(number, u, texts));
  return true;
}

// Lists every account, into `report` or (with `folder` set) each into a
// file of its own in that folder.  False when the pass failed.
bool ListAll(ReportFile* report, const std::string* folder) {
  const ListingTexts texts;
  const std::string bar_format = "\x03" "k%-4d";
  Cover_Up(1, kPromptRow, 80, 0);
  print(1, kPromptRow, kCaption);
  std::string failed;  // a per-account file that could not be made
  ReportFile refused;   // a per-account file that was refused or failed
  // Collected once: a file per account must not look at the BBS's folders
  // again for each.
  const BbsFileSet bbs_files = folder != nullptr ? CollectBbsFiles() : BbsFileSet{};
  int64_t flushed_at = platform::clock().MonotonicMs();
  std::string pending;  // whole accounts not yet written
  AccountWalk walk;
  // The listing holds USER.LST for its whole length.
  walk.hold = AccountWalk::kHoldPass;
  walk.reads_only = true;
  walk.progress = [&](int number) {
    print(kNumberColumn, kPromptRow, bar_format, number);
    Progress(kBarColor, kBarColumn, kPromptRow, number, TotalNumberUsers);
  };
  walk.stopped = [&](int number) { ELog(CatalogueText(kMsgStopped), number); };
  walk.visit = [&](int number, UserRec& u) {
    User = u;
    if (folder != nullptr) {
      const std::string own = *folder + "USR-" + std::to_string(number) + ".KST";
      ReportFile file;
      const int opened = OpenReport(&file, own, false, &bbs_files);
      if (opened == 0) {
        failed = own;
        return kWalkStop;
      }
      if (opened < 0 || !WriteReport(&file, ListingOf(number, u, texts)) || !FinishReport(&file)) {
        DropReport(&file);
        refused = file;
        return kWalkStop;
      }
      return kWalkKeep;
    }
    AppendListing(&pending, number, u, texts);
    pending += texts.separator;
    // Whole accounts are written in large pieces and flushed by the wall
    // clock: no reader waits on the file while it is written, and the end
    // of the listing writes and flushes the rest.
    const int64_t now = platform::clock().MonotonicMs();
    if (now != flushed_at || pending.size() >= kPieceBytes) {
      const bool written = WriteReport(report, pending);
      pending.clear();
      if (!written) return kWalkStop;
      flushed_at = now;
    }
    return kWalkKeep;
  };
  const bool walked = WalkAccounts(walk) == 1;
  if (!pending.empty()) WriteReport(report, pending);
  // A pass that failed left its message on row 24 for the SysOp to read.
  if (!walked) WaitForKey();
  // Shown once the user file is let go: nobody waits on it meanwhile.
  if (!failed.empty()) ShowFailure(kMsgCannotCreate, failed);
  if (!refused.failure.empty()) ShowReportFailure(refused);
  return walked;
}

}  // namespace

void PrintInfo(int UserNumber) {
  BlankPromptRows();
  bool multi_file = false;
  std::string folder = GetText(syscfg.gfilesdir);
  if (UserNumber == 0) {
    print(1, kPromptRow, CatalogueText(kMsgScope));
    const int key = KeyOf("OMQ\x1B");
    if (key == 'Q' || key == kKeyEscape) return;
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
    ListAll(nullptr, &folder);
    return;
  }

  const std::string gfiles = GetText(syscfg.gfilesdir);
  const std::string initial =
      UserNumber != 0 ? gfiles + "USR-" + std::to_string(UserNumber) + ".KST" : gfiles + "USERLST.KST";
  const std::string path = AskPath(kMsgFile, initial);
  BlankPromptRows();
  bool append = false;
  if (FileExist(path)) {
    print(1, kPromptRow, CatalogueText(kMsgFileExists));
    const int key = KeyOf("OAQ\x1B");
    if (key == 'Q' || key == kKeyEscape) return;
    if (key == 'A') append = true;
    Cover_Up(1, kPromptRow, 80, 0);
  }
  ReportFile report;
  const int opened = OpenReport(&report, path, append);
  if (opened < 0) {
    ShowReportFailure(report);
    return;
  }
  if (opened == 0) {
    ShowFailure(kMsgCannotOpen, path);
    return;
  }
  const bool listed = UserNumber != 0 ? ListOne(UserNumber, &report, append) : ListAll(&report, nullptr);
  if (!listed) {
    // Nothing half made takes the report's place.
    DropReport(&report);
    return;
  }
  if (!FinishReport(&report)) ShowReportFailure(report);
}

// The vertical bar and F4: this account or all of them.
void PrintToFile(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgPrintChoice));
  const int key = WaitForKey();
  if (key == 'T') PrintInfo(UserNumber);
  if (key == 'A') PrintInfo(0);
}
