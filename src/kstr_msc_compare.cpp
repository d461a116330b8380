// SPDX-License-Identifier: Apache-2.0
// The duplicate comparison.  Owns the report KSTR2.DUP (or the file the
// SysOp names) and the viewer that pages it; reads USER.LST shared, with no
// lock, and never writes a BBS file.
//
// The report is the one a comparison of every pair of accounts gives, line
// for line: ordered by first account, then second account, then field.  It
// is found another way: the range is read once, each account is chained to
// the next later account of the same value in each of the four fields, and
// each first account's matches are its four chains, merged in account order.  The
// work grows with the accounts plus the matches, never with their square.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "checked_format.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_msc.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// Account numbers take five characters, so accounts above 9,999 can be named.
constexpr uint8_t kNumberLength = 5;
constexpr int kNumberColumn = 35;
constexpr uint8_t kPathLength = 79;
constexpr int kViewerRows = 23;
constexpr std::size_t kViewerPiece = 80;  // pieces of at most 79 characters

enum : int {
  kMsgFirstPrompt = 394,
  kMsgNoSuchStart = 395,
  kMsgLastPrompt = 396,
  kMsgOutOfRange = 397,
  kMsgReportPrompt = 398,
  kMsgReportExists = 399,
  kMsgReportOpen = 400,
  kMsgDateFormat = 401,
  kMsgTitle = 402,
  kMsgUserFileOpen = 403,
  kMsgBars = 404,
  kMsgCounts = 405,
  kMsgLine = 407,
  kMsgStopped = 411,
  kMsgFirstTotal = 412,  // 412 to 417: the six closing lines
  kMsgSeparatorLine = 416,
  kMsgViewPrompt = 418,
  kMsgGoOn = 419,
};

// The four fields compared, in report order, with their labels.
constexpr int kFields = 4;
constexpr std::array<int, kFields> kLabels = {406, 408, 409, 410};

// What the comparison keeps of each account of the range: the four texts,
// each up to its terminator within its field, and the deleted mark.  Kept
// in place, so reading the range makes no allocation per account.
struct Compared {
  char realname[sizeof(UserRec::realname)];
  char street[sizeof(UserRec::street)];
  char phone[sizeof(UserRec::phone)];
  char dataphone[sizeof(UserRec::dataphone)];
  std::array<uint8_t, kFields> length{};
  bool deleted = false;

  template <std::size_t N>
  static uint8_t Keep(char (&to)[N], const char (&from)[N]) {
    std::size_t len = 0;
    while (len < N - 1 && from[len] != '\0') ++len;
    std::memcpy(to, from, len);
    return static_cast<uint8_t>(len);
  }
  explicit Compared(const UserRec& u) : deleted((u.inact & kInactDeleted) != 0) {
    length = {Keep(realname, u.realname), Keep(street, u.street), Keep(phone, u.phone),
              Keep(dataphone, u.dataphone)};
  }
  std::string_view Value(int field) const {
    const char* text = field == 0 ? realname : field == 1 ? street : field == 2 ? phone : dataphone;
    return {text, length[static_cast<std::size_t>(field)]};
  }
};

// The mark of an account in a report line: "* " when it is deleted.
std::string_view MarkOf(const Compared& account) {
  using namespace std::string_view_literals;
  return account.deleted ? "* "sv : " "sv;
}

void BlankRow(int row) { Cover_Up(1, row, 80, 0); }

std::string Ask(int column, int row, uint8_t length, const std::string& initial) {
  platform::display().GotoXY(column - 1, row - 1);
  std::string typed;
  Input(typed, initial, length, 0, kInputColor, "");
  return typed;
}

// The range dialogue; false when the SysOp quit.
bool AskRange(int* start, int* finish) {
  *start = 1;
  *finish = TotalNumberUsers;
  print(1, kPromptRow, CatalogueText(kMsgFirstPrompt));
  const std::string first = Ask(kNumberColumn, kPromptRow, kNumberLength, "");
  if (!first.empty() && first[0] == 'Q') return false;
  if (!first.empty()) {
    const long value = AtoiValue(first);
    if (value < 1 || value > TotalNumberUsers) {
      print(1, kMessageRow, CatalogueText(kMsgNoSuchStart));
      WaitForKey();
      BlankRow(kMessageRow);
    } else {
      *start = static_cast<int>(value);
    }
  }
  print(1, kMessageRow, CatalogueText(kMsgLastPrompt), *finish);
  const std::string last = Ask(kNumberColumn, kMessageRow, kNumberLength, std::to_string(*finish));
  if (!last.empty() && last[0] == 'Q') return false;
  if (!last.empty()) {
    const long value = AtoiValue(last);
    if (value < 1 || value > TotalNumberUsers || value < *start) {
      BlankRow(kMessageRow);
      print(1, kMessageRow, CatalogueText(kMsgOutOfRange), TotalNumberUsers);
      WaitForKey();
      BlankRow(kMessageRow);
    } else {
      *finish = static_cast<int>(value);
    }
  }
  return true;
}

// The report path, and whether it is appended to; false when the SysOp quit.
bool AskReport(std::string* path, bool* append) {
  *path = GetText(syscfg.gfilesdir) + "KSTR2.DUP";
  BlankRow(kPromptRow);
  print(1, kPromptRow, CatalogueText(kMsgReportPrompt), *path);
  const std::string typed = Ask(1, kMessageRow, kPathLength, *path);
  if (typed == "QUIT") return false;
  BlankRow(kPromptRow);
  BlankRow(kMessageRow);
  if (!typed.empty()) *path = typed;
  *append = false;
  if (FileExist(*path)) {
    print(1, kPromptRow, CatalogueText(kMsgReportExists), *path);
    for (;;) {
      const int key = WaitForKey();
      if (key == 'Q' || key == kKeyEscape) return false;
      if (key == 'O') break;
      if (key == 'A') {
        *append = true;
        break;
      }
    }
    BlankRow(kPromptRow);
  }
  return true;
}

// The running figures of one comparison: 32-bit, since empty fields alone
// match by the million on a large BBS.
struct Counts {
  std::array<uint32_t, kFields> field{};
  uint32_t Total() const { return field[0] + field[1] + field[2] + field[3]; }
};

class Report {
 public:
  explicit Report(ReportFile* file) : file_(file) {}

  void Put(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  // Puts what `add` appends to the text it is given.
  template <typename Add>
  void PutBy(Add&& add) {
    add(&buffer_);
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) WriteReport(file_, buffer_);
    buffer_.clear();
  }
  // Puts the report in place; false, shown on row 24 until a key, when
  // any of it could not be written.
  bool Close() {
    Flush();
    if (FinishReport(file_)) return true;
    ShowFailure(*file_);
    return false;
  }
  // Gives the report up: the old file stays as it was.
  void Drop() { DropReport(file_); }

  static void ShowFailure(const ReportFile& file) {
    BlankRow(kMessageRow);
    print(1, kMessageRow, "\x03lNot written: %s", file.failure);
    WaitForKey();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 16;
  ReportFile* file_;
  std::string buffer_;
};

// Reads the range once.  The user file is opened shared: other nodes go on
// using it, and a record they change meanwhile is read in either state.
// False when the walk failed (its message is on row 24).
bool ReadRange(int start, int finish, std::vector<Compared>* out) {
  std::vector<Compared>& accounts = *out;
  accounts.reserve(static_cast<std::size_t>(finish - start + 1));
  return ReadEachAccount(start, finish, [&](int, const UserRec& u) { accounts.emplace_back(u); }) == 1;
}

// For each field and each account i of the range, the next later account
// whose value of that field equals i's (kNone for the last of its value):
// following `next[f]` from i gives i's matches of field f in account order.
// Built with one open-addressing table of the values seen, from the last
// account down to the first.
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Chains {
  std::array<std::vector<uint32_t>, kFields> next;

  explicit Chains(const std::vector<Compared>& accounts) {
    const std::size_t n = accounts.size();
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    std::vector<uint32_t> table(size);
    for (int f = 0; f < kFields; ++f) {
      auto& chain = next[static_cast<std::size_t>(f)];
      chain.assign(n, kNone);
      std::fill(table.begin(), table.end(), kNone);
      for (std::size_t i = n; i-- > 0;) {
        const std::string_view value = accounts[i].Value(f);
        std::size_t slot = std::hash<std::string_view>{}(value) & (size - 1);
        while (table[slot] != kNone && accounts[table[slot]].Value(f) != value) slot = (slot + 1) & (size - 1);
        chain[i] = table[slot];
        table[slot] = static_cast<uint32_t>(i);
      }
    }
  }
};

// The viewer: the report a screen at a time, 23 rows a page.
void ViewReport(const std::string& path) {
  BlankRow(kPromptRow);
  BlankRow(kMessageRow);
  print(1, kPromptRow, CatalogueText(kMsgViewPrompt));
  if (WaitForKey() != 'Y') return;
  platform::Display& d = platform::display();
  d.Clear();
  platform::Files& files = platform::files();
  const int stream = files.OpenText(path, platform::TextMode::kRead);
  if (stream < 0) return;
  const std::string go_on = CatalogueText(kMsgGoOn);
  int row = 1;
  std::string piece;
  while (files.ReadLine(stream, &piece, kViewerPiece)) {
    if (row > kViewerRows) {
      print(1, kCommandRow, go_on);
      WaitForKey();
      d.Clear();
      row = 1;
    }
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    print(1, row++, "\x03" "n%s", piece);
    if (platform::keyboard().KeyWaiting()) {
      WaitForKey();
      break;
    }
  }
  files.CloseText(stream);
  print(1, kCommandRow, go_on);
  WaitForKey();
  d.Clear();
}

}  // namespace

void Compare() {
  int start = 1;
  int finish = TotalNumberUsers;
  if (!AskRange(&start, &finish)) return;
  std::string path;
  bool append = false;
  if (!AskReport(&path, &append)) return;
  ReportFile file;
  const int opened = OpenReport(&file, path, append);
  if (opened <= 0) {
    if (opened == 0) Log(CatalogueText(kMsgReportOpen), path);
    Report::ShowFailure(file);
    return;
  }
  Report report(&file);
  report.Put("\n");
  report.Put(CenterText(TimeText(CatalogueText(kMsgDateFormat))) + "\n");
  report.Put(CenterText(CatalogueText(kMsgTitle)) + "\n\n");

  const int probe = platform::files().Open(USERLST_path, platform::kOpenRead);
  if (probe < 0) {
    report.Drop();
    bye(exit_number::kCompareUnreadable, CatalogueText(kMsgUserFileOpen), USERLST_path);
  }
  platform::files().Close(probe);

  crlt(5, 18, kMessageRow, CatalogueText(kMsgBars));
  std::vector<Compared> accounts;
  if (!ReadRange(start, finish, &accounts)) {
    // No counts from part of the range: no report takes the old one's
    // place, and the SysOp reads the walk's message before the screen is
    // redrawn.
    report.Drop();
    WaitForKey();
    return;
  }
  const Chains chains(accounts);
  std::array<std::string, kFields> labels;
  for (int f = 0; f < kFields; ++f) labels[static_cast<std::size_t>(f)] = CatalogueText(kLabels[static_cast<std::size_t>(f)]);
  // label, value, first account, its mark, value, second account, its mark
  using Text = std::string_view;
  const kst::PreparedFormat<Text, Text, int, Text, Text, int, Text> line_format(CatalogueText(kMsgLine));
  // The arguments a line's head is made of: all but the second account's
  // number and mark.
  constexpr std::size_t kLineHead = 5;
  std::array<std::string, kFields> line_heads;
  const std::string counts_format = CatalogueText(kMsgCounts);
  const std::string stopped = CatalogueText(kMsgStopped);

  Counts counts;
  int64_t drawn_at = -1;
  // The clock is read after every kClockEvery accounts and lines: on a BBS
  // of few matches a read for every account costs as much as comparing it.
  constexpr uint32_t kClockEvery = 256;
  uint32_t since_clock = kClockEvery;
  const uint32_t n = static_cast<uint32_t>(accounts.size());
  for (uint32_t i = 0; i < n; ++i) {
    const int first = start + static_cast<int>(i);
    if (++since_clock >= kClockEvery || i + 1 == n) {
      since_clock = 0;
      const int64_t now = platform::clock().MonotonicMs();
      if (now != drawn_at || i + 1 == n) {
        drawn_at = now;
        Progress(13, 21, kMessageRow, first, TotalNumberUsers);
        crlt(11, 13, kMessageRow, "%4d", first);
        Progress(13, 47, kMessageRow, finish, TotalNumberUsers);
        crlt(11, 63, kMessageRow, "%-4d", finish);
        print(1, kPromptRow, "%s",
              CenterText(kst::CheckedFormat(counts_format, counts.Total(), counts.field[0], counts.field[1],
                                            counts.field[2], counts.field[3])));
      }
    }
    // Account i's four chains of later equal accounts, merged by account
    // and then by field: the order a pairwise loop finds them in.
    std::array<uint32_t, kFields> head{};
    for (int f = 0; f < kFields; ++f) head[static_cast<std::size_t>(f)] = chains.next[static_cast<std::size_t>(f)][i];
    // Account i's lines of one field differ only after their head: it is
    // made at the field's first line and copied into the others.
    std::array<int, kFields> made{};  // 0: not yet; 1: in line_heads; -1: each line made whole
    for (;;) {
      const uint32_t j = *std::min_element(head.begin(), head.end());
      if (j == kNone) break;
      for (int f = 0; f < kFields; ++f) {
        const std::size_t fi = static_cast<std::size_t>(f);
        uint32_t& h = head[fi];
        if (h != j) continue;
        h = chains.next[fi][j];
        ++counts.field[fi];
        ++since_clock;
        const Text value = accounts[i].Value(f);
        const Text label = labels[fi];
        const Text mark = MarkOf(accounts[i]);
        const int second = start + static_cast<int>(j);
        const Text second_mark = MarkOf(accounts[j]);
        if (made[fi] == 0) {
          const bool plain =
              line_format.MakeHead(&line_heads[fi], kLineHead, label, value, first, mark, value, second, second_mark);
          made[fi] = plain ? 1 : -1;
        }
        report.PutBy([&](std::string* out) {
          if (made[fi] > 0) {
            line_format.AppendWithHead(out, line_heads[fi], kLineHead, label, value, first, mark, value, second,
                                       second_mark);
          } else {
            line_format.AppendTo(out, label, value, first, mark, value, second, second_mark);
          }
        });
      }
    }
    // A key ends the comparison after this first account's row.
    if (platform::keyboard().KeyWaiting()) {
      WaitForKey();
      ELog(stopped, first, finish);
      break;
    }
  }
  for (int f = 0; f < kFields; ++f) {
    report.Put(kst::CheckedFormat(CatalogueText(kMsgFirstTotal + f), counts.field[static_cast<std::size_t>(f)]));
  }
  report.Put(CatalogueText(kMsgSeparatorLine));
  report.Put(kst::CheckedFormat(CatalogueText(kMsgSeparatorLine + 1), counts.Total()));
  // A report that could not be written whole is not offered.
  if (report.Close()) ViewReport(path);
}
