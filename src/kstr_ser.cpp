// SPDX-License-Identifier: Apache-2.0
// The account search.  Owns one search's criterion and the dialogue at each
// hit; reads USER.LST through the walk and never writes it.  The criterion
// is asked for before the walk and every hit is shown with the file let go,
// so no node waits on the user file while the SysOp reads or decides.  Draws
// on rows 23 and 24 and, at a hit, the account on the main screen.
#include "kstr_ser.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "checked_format.h"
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

constexpr int kPromptBlank = 62;

enum : int {
  kMsgMenu = 433,
  kMsgHandlePrompt = 434,
  kMsgHandleLog = 435,
  kMsgNamePrompt = 436,
  kMsgNameLog = 437,
  kMsgCompareMenu = 438,
  kMsgWordRange = 439,
  kMsgWordLess = 440,
  kMsgWordGreater = 441,
  kMsgWordExact = 442,
  kMsgCityPrompt = 443,
  kMsgCityLog = 444,
  kMsgNotePrompt = 445,
  kMsgNoteLog = 446,
  kMsgAgeRangeLog = 447,
  kMsgAgeLessGreaterLog = 448,
  kMsgAgeWordExact = 449,
  kMsgAgeExactLog = 450,
  kMsgAgePrompt = 451,
  kMsgAgeOutOfRange = 452,
  kMsgAgeValueLog = 453,
  kMsgAgeUpperPrompt = 454,
  kMsgAgeRangeValueLog = 455,
  kMsgStatePrompt = 456,
  kMsgStateChoice = 457,
  kMsgNotAChoice = 458,
  kMsgDeletedLog = 459,
  kMsgDaysPrompt = 460,
  kMsgDaysChoice = 461,
  kMsgDaysWithinLog = 462,
  kMsgDaysOrMoreLog = 463,
  kMsgDaysExactlyLog = 464,
  kMsgExactPhonePrompt = 465,
  kMsgBadPhone = 466,
  kMsgPhonePrompt = 467,
  kMsgPhoneLog = 468,
  kMsgHit = 469,
  kMsgWorking = 245,
};

// The comparison kinds of the number searches.
enum Comparison { kNone = 0, kRange = 1, kLess = 2, kGreater = 3, kExact = 4 };

// One search's criterion, as the prompts left it.
struct Criterion {
  int choice = 0;       // the search-type key
  std::string text;     // the text typed (upper-cased by Input)
  int bit = 0;          // the AR or DAR flag's bit
  Comparison kind = kNone;
  int low = 0;
  int high = 0;
  int mode = 0;         // I or O for the state, N, O or M for the days
};

void BlankPrompt() { Cover_Up(1, kMessageRow, kPromptBlank, 0); }

// Reads a text (or a number: digits only) of up to `length` characters at
// `column` of row 24.
std::string AskText(int column, uint8_t length, EntryKind kind = EntryKind::kText) {
  platform::display().GotoXY(column - 1, kMessageRow - 1);
  std::string typed;
  InputOf(kind, typed, "", length, 0, kInputColor, "");
  return typed;
}

// Shows a refusal on row 24 and waits for a key.
template <typename... Args>
bool Refuse(std::string_view format, const Args&... args) {
  BlankPrompt();
  print(1, kMessageRow, format, args...);
  WaitForKey();
  return false;
}

// A text criterion: its prompt, cursor column, length and log line.
bool AskContains(Criterion* c, int prompt, int column, uint8_t length, int log) {
  print(1, kMessageRow, CatalogueText(prompt));
  c->text = AskText(column, length);
  if (c->text.empty()) return false;
  ELog(CatalogueText(log), c->text);
  return true;
}

// The comparison menu and the values of the SL, DSL and age searches.
bool AskNumber(Criterion* c) {
  const bool age = c->choice == 'G';
  const char* level = c->choice == 'S' ? "SL" : "DSL";
  const int limit = age ? 100 : 255;
  print(1, kMessageRow, CatalogueText(kMsgCompareMenu));
  // Only R, L, G, E and Q answer; any other key, Enter included, is read
  // past, so no value is asked for without a comparison.
  int key = 0;
  do {
    key = WaitForKey();
  } while (key != 'R' && key != 'L' && key != 'G' && key != 'E' && key != 'Q');
  if (key == 'Q') return false;
  BlankPrompt();
  std::string word;
  switch (key) {
    case 'R': c->kind = kRange; word = CatalogueText(kMsgWordRange); break;
    case 'L': c->kind = kLess; word = CatalogueText(kMsgWordLess); break;
    case 'G': c->kind = kGreater; word = CatalogueText(kMsgWordGreater); break;
    default: c->kind = kExact; word = CatalogueText(age ? kMsgAgeWordExact : kMsgWordExact); break;
  }
  if (age) {
    ELog(CatalogueText(c->kind == kRange ? kMsgAgeRangeLog
                       : c->kind == kExact ? kMsgAgeExactLog
                                           : kMsgAgeLessGreaterLog));
    print(1, kMessageRow, CatalogueText(kMsgAgePrompt), word);
  } else {
    static constexpr const char* kLogs[] = {
        "", "       [Preforming a range %s search.]", "       [Preforming a less than %s search.]",
        "       [Preforming a greater than %s search.]", "       [Preforming an exact %s search.]"};
    ELog(kLogs[c->kind], level);
    print(1, kMessageRow, "\x03" "ePlease enter an \x03" "m%s\x03" "e for \x03" "n%s\x03" "e search\x03" "o:", level, word);
  }
  const std::string low = AskText(34 + static_cast<int>(word.size()), 3, EntryKind::kUnsigned);
  if (low.empty()) return false;
  c->low = AtoiValue(low);
  if (c->low < 0 || c->low > limit) {
    return age ? Refuse(CatalogueText(kMsgAgeOutOfRange))
               : Refuse("\x03" "l%s\x03" "d input out of range!\x03" "n  Press any key!", level);
  }
  if (c->kind != kRange) {
    if (age) {
      ELog(CatalogueText(kMsgAgeValueLog), c->low);
    } else {
      ELog("         [Using %d in %s search.]", c->low, level);
    }
    return true;
  }
  BlankPrompt();
  if (age) {
    print(1, kMessageRow, CatalogueText(kMsgAgeUpperPrompt), word);
  } else {
    print(1, kMessageRow, "\x03" "ePlease enter an \x03" "m%s\x03" "e for \x03" "nan upper range\x03" "e search\x03" "o:", level);
  }
  const std::string high = AskText(48, 3, EntryKind::kUnsigned);
  if (high.empty()) return false;
  c->high = AtoiValue(high);
  if (c->high < 0 || c->high > limit || c->high < c->low) {
    return age ? Refuse(CatalogueText(kMsgAgeOutOfRange))
               : Refuse("\x03" "l%s \x03" "dinput out of range!\x03" "n  Press any key!", level);
  }
  if (age) {
    ELog(CatalogueText(kMsgAgeRangeValueLog), c->low, c->high);
  } else {
    ELog("         [Using %d to %d in %s search.]", c->low, c->high, level);
  }
  return true;
}

bool AskFlag(Criterion* c) {
  const char* which = c->choice == 'A' ? "AR" : "DAR";
  print(1, kMessageRow, "\x03" "ePlease enter the \x03" "m%s\x03" "e that you wish to search on.", which);
  const int key = WaitForKey();
  if (key < 'A' || key > 'P') {
    return Refuse(
        "\x03" "dThe only valid %s's are \x03" "lA \x03" "dthrough \x03" "lP\x03" "d!\x03" "n                             Press any key!",
        which);
  }
  c->bit = key - 'A';
  ELog("       [Preforming an %s search for: %c]", which, static_cast<char>(key));
  return true;
}

bool AskState(Criterion* c) {
  print(1, kMessageRow, CatalogueText(kMsgStatePrompt));
  c->text = AskText(46, 2);
  if (c->text.size() < 2) return false;
  BlankPrompt();
  print(1, kMessageRow, CatalogueText(kMsgStateChoice), c->text);
  const int key = WaitForKey();
  if (key == 'Q' || key == ' ' || key == kKeyEscape) return false;
  if (key != 'I' && key != 'O') return Refuse(CatalogueText(kMsgNotAChoice));
  c->mode = key;
  ELog("       [Searching for %s-state accounts (%s).]", key == 'I' ? "in" : "out-of", c->text);
  return true;
}

bool AskDays(Criterion* c) {
  print(1, kMessageRow, CatalogueText(kMsgDaysPrompt));
  const std::string days = AskText(32, 3, EntryKind::kUnsigned);
  if (days.empty()) return false;
  BlankPrompt();
  print(1, kMessageRow, CatalogueText(kMsgDaysChoice), days);
  const int key = WaitForKey();
  if (key == 'Q' || key == ' ' || key == kKeyEscape) return false;
  if (key != 'N' && key != 'O' && key != 'M') return Refuse(CatalogueText(kMsgNotAChoice));
  c->mode = key;
  c->low = AtoiValue(days);
  ELog(CatalogueText(key == 'N' ? kMsgDaysWithinLog : key == 'O' ? kMsgDaysOrMoreLog : kMsgDaysExactlyLog),
       c->low);
  return true;
}

bool AskPhone(Criterion* c) {
  if (INI.ExactPhone == 1) {
    print(1, kMessageRow, CatalogueText(kMsgExactPhonePrompt));
    c->text = AskText(45, 12);
    if (c->text.empty()) return false;
    if (c->text.size() != 12 || c->text[3] != '-' || c->text[7] != '-') {
      return Refuse(CatalogueText(kMsgBadPhone));
    }
  } else {
    print(1, kMessageRow, CatalogueText(kMsgPhonePrompt));
    c->text = AskText(29, 12);
    if (c->text.empty()) return false;
  }
  ELog(CatalogueText(kMsgPhoneLog), c->text);
  return true;
}

// Asks for the criterion of the search-type key; false for every way out
// other than a valid answer.
bool AskCriterion(Criterion* c) {
  bool ok = true;
  switch (c->choice) {
    case 'H': ok = AskContains(c, kMsgHandlePrompt, 33, 29, kMsgHandleLog); break;
    case 'N': ok = AskContains(c, kMsgNamePrompt, 36, 26, kMsgNameLog); break;
    case 'C': ok = AskContains(c, kMsgCityPrompt, 31, 30, kMsgCityLog); break;
    case 'T': ok = AskContains(c, kMsgNotePrompt, 31, 30, kMsgNoteLog); break;
    case 'S': case 'D': case 'G': ok = AskNumber(c); break;
    case 'A': case 'R': ok = AskFlag(c); break;
    case 'E': ok = AskState(c); break;
    case 'I': ELog(CatalogueText(kMsgDeletedLog)); break;
    case 'L': ok = AskDays(c); break;
    case 'P': ok = AskPhone(c); break;
    default: break;  // no criterion: every account is visited, none found
  }
  if (ok) BlankPrompt();
  return ok;
}

// Upper-cases a text field in place (the hit shows it so); ASCII letters
// only, as the DOS run time did.
void UpperField(char* field, std::size_t size) {
  for (std::size_t i = 0; i < size && field[i] != '\0'; ++i) {
    if (field[i] >= 'a' && field[i] <= 'z') field[i] = static_cast<char>(field[i] - 'a' + 'A');
  }
}

// Looks only inside the field: a text that fills its field without a
// terminator must not reach into the next one.
template <std::size_t N>
bool Contains(const char (&field)[N], const std::string& text) {
  std::size_t len = 0;
  while (len < N - 1 && field[len] != '\0') ++len;
  return std::string_view(field, len).find(text) != std::string_view::npos;
}

// Whether the field, upper-cased, contains the text (at most its first
// N - 1 bytes, up to its terminator): what UpperField and then Contains
// answer, without writing the record.  The text has no zero byte, so a
// window that reaches the terminator never matches, and once a window
// begins at the terminator, or the byte at its end is zero, no later window
// fits (bytes after the terminator are never looked at as text): a field
// shorter than the text costs one byte's test.
template <std::size_t N>
bool ContainsUpper(const char (&field)[N], const std::string& text) {
  const std::size_t m = text.size();
  if (m == 0) return true;
  if (m > N - 1) return false;
  const auto* f = reinterpret_cast<const unsigned char*>(field);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i + m <= N - 1 && f[i + m - 1] != 0 && f[i] != 0; ++i) {
    if (UpperAscii(f[i]) != t[0]) continue;
    std::size_t j = 1;
    while (j < m && UpperAscii(f[i + j]) == t[j]) ++j;
    if (j == m) return true;
  }
  return false;
}

// Sixteen bytes at a time, upper-cased as UpperAscii does.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
inline Bytes16 Load16(const unsigned char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
inline Bytes16 Upper16(Bytes16 v) {
  const auto lower = reinterpret_cast<Bytes16>(static_cast<Bytes16>(v - 'a') < 26);
  return v - (lower & 0x20);
}

// Whether some window of the field (positions 0 to N - 1 - m) begins with
// the text's first character and ends with its last, upper-cased: sixteen
// windows tested at once, with no branch per byte.  Nearly every account of
// a search fails it, and ContainsUpper decides for the rest.  The text is
// not empty and fits the field; the test reads up to 14 bytes past the
// field's end, which must lie within the record.
template <std::size_t N>
bool MayContainUpper(const char (&field)[N], const std::string& text) {
  const std::size_t m = text.size();
  const auto* f = reinterpret_cast<const unsigned char*>(field);
  const auto first = static_cast<unsigned char>(text[0]);
  const auto last = static_cast<unsigned char>(text[m - 1]);
  Bytes16 found = {};
  for (std::size_t at = 0; at + m <= N - 1; at += 16) {
    found |= reinterpret_cast<Bytes16>(Upper16(Load16(f + at)) == first) &
             reinterpret_cast<Bytes16>(Upper16(Load16(f + at + m - 1)) == last);
  }
  uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// A text search: the field is upper-cased in the search's buffer when the
// account matches, so the hit shows it in capitals (an account that does
// not match is never shown, and the buffer is never stored).  The quick
// test runs where the bytes it reads lie within the record.
template <std::size_t N>
bool MatchesText(const UserRec& u, char (&field)[N], const std::string& text) {
  const std::size_t m = text.size();
  if (m > N - 1) return false;
  const std::size_t offset = static_cast<std::size_t>(field - reinterpret_cast<const char*>(&u));
  if (m > 0 && offset + N + 14 <= sizeof(UserRec) && !MayContainUpper(field, text)) return false;
  if (!ContainsUpper(field, text)) return false;
  UpperField(field, N);
  return true;
}

bool Compares(const Criterion& c, int v) {
  switch (c.kind) {
    case kRange: return c.low <= v && v <= c.high;
    case kLess: return v < c.low;
    case kGreater: return v > c.low;
    case kExact: return v == c.low;
    default: return false;
  }
}

// The test of one account; a text search upper-cases the field it matched.
bool Matches(const Criterion& c, UserRec& u) {
  switch (c.choice) {
    case 'H': return MatchesText(u, u.name, c.text);
    case 'N': return MatchesText(u, u.realname, c.text);
    case 'C': return MatchesText(u, u.city, c.text);
    case 'T': return MatchesText(u, u.note, c.text);
    case 'S': return Compares(c, u.sl);
    case 'D': return Compares(c, u.dsl);
    case 'G': return Compares(c, u.age);
    case 'A': return ((u.ar >> c.bit) & 1) != 0;
    case 'R': return ((u.dar >> c.bit) & 1) != 0;
    case 'E': return (GetText(u.state) == c.text) == (c.mode == 'I');
    case 'I': return (u.inact & kInactDeleted) != 0;
    case 'L': {
      if ((u.inact & kInactDeleted) != 0) return false;
      // The unsigned difference, as the BBS's own day count: a call in the
      // future is some 49,710 days ago.  The search only finds, so it keeps
      // that.
      const uint32_t seconds = static_cast<uint32_t>(platform::clock().Now()) - u.daten;
      const auto days = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<double>(seconds) / kSecondsPerDay));
      if (c.mode == 'N') return days <= c.low;
      if (c.mode == 'O') return days >= c.low;
      return days == c.low;
    }
    case 'P':
      if (INI.ExactPhone == 1) return GetText(u.phone) == c.text || GetText(u.dataphone) == c.text;
      return Contains(u.phone, c.text) || Contains(u.dataphone, c.text);
    default: return false;
  }
}

// The search's visit: the test of its criterion, chosen once for the walk,
// so that the test of a text is inlined in the walk's loop over accounts.
std::function<int(int, UserRec*, int, int*)> VisitFor(const Criterion& c) {
  switch (c.choice) {
    case 'H':
      return VisitEach([&c](int, UserRec& u) { return MatchesText(u, u.name, c.text) ? kWalkUnlocked : kWalkKeep; });
    case 'N':
      return VisitEach([&c](int, UserRec& u) { return MatchesText(u, u.realname, c.text) ? kWalkUnlocked : kWalkKeep; });
    case 'C':
      return VisitEach([&c](int, UserRec& u) { return MatchesText(u, u.city, c.text) ? kWalkUnlocked : kWalkKeep; });
    case 'T':
      return VisitEach([&c](int, UserRec& u) { return MatchesText(u, u.note, c.text) ? kWalkUnlocked : kWalkKeep; });
    default:
      return VisitEach([&c](int, UserRec& u) { return Matches(c, u) ? kWalkUnlocked : kWalkKeep; });
  }
}

}  // namespace

void MakeSound() { platform::display().Bell(); }

int SearchAccounts(int UserNumber) {
  print(1, kPromptRow, CatalogueText(kMsgMenu));
  Criterion c;
  c.choice = WaitForKey();
  if (c.choice == 'Q' || c.choice == kKeyEnter || c.choice == kKeyEscape) return UserNumber;
  crlt(2, 62, kMessageRow, "%s", "0%[          ]100%");
  if (!AskCriterion(&c)) return UserNumber;

  int found = UserNumber;
  const std::string working = CatalogueText(kMsgWorking);
  const std::string hit = CatalogueText(kMsgHit);
  AccountWalk walk;
  walk.hold = AccountWalk::kHoldBrief;
  walk.reads_only = true;  // the fields it upper-cases are never stored
  // The tests look inside the fields only (never past them), and a hit gets
  // its texts terminated before it is shown.
  walk.plain_visit = true;
  walk.progress = [&](int number) {
    print(1, kMessageRow, working, static_cast<unsigned>(number));
    Progress(10, 65, kMessageRow, number, TotalNumberUsers);
  };
  walk.visit_run = VisitFor(c);
  // The hit is shown with USER.LST let go: the SysOp may take minutes.
  walk.unlocked = [&](int number, UserRec& u) {
    if (INI.FindSound == 1) MakeSound();
    WriteScreenInfo(number, u);
    BlankPrompt();
    print(1, kMessageRow, hit, GetText(u.name), static_cast<unsigned>(number));
    const int key = WaitForKey();
    if (key == kKeyEscape || key == 'Q') return kWalkStop;
    if (key == 'Y') {
      found = number;
      return kWalkStop;
    }
    BlankPrompt();
    return kWalkKeep;
  };
  // A pass that failed left its message on row 24: the SysOp reads it
  // before the main screen comes back over it.
  if (!WalkAccounts(walk)) WaitForKey();
  return found;
}
