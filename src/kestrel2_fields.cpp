// SPDX-License-Identifier: Apache-2.0
// The field commands of the main loop: each changes one field, or one small
// group of fields, of the current account.  Prompts go on row 23 (messages on
// row 24), entries sit in the field's place or on the prompt row, and a change
// is stored by setting the loop's Write flag, so it reaches USER.LST through
// the merged write.  The access-bitmap commands alone write at once, a toggle
// at a time.  Passwords are typed unseen and never logged.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kestrel2_entry.h"
#include "kstr_cfg.h"
#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

using namespace kestrel2_entry;

namespace {

// Catalogue texts of the field commands.
enum : int {
  kMsgNewValue = 50,
  // This number and kMsgNewNumber are also compared in LogNumber, where they decide the type of
  // the logged argument.
  kMsgNewLargeValue = 46,
  kMsgNewNumber = 125,
  kMsgHandleTaken = 84,
  kMsgNewNote = 118,
  kMsgNewScreenSize = 105,
  kMsgNewBirthdate = 112,
  kMsgComputerRow24 = 115,
  kMsgProtocolPrompt = 49,
  kMsgOneLanguage = 274,
  kMsgLanguagePrompt = 275,
  kMsgLanguageNumber = 276,
  kMsgNewSex = 142,
  kMsgNewRatio = 236,
  kMsgWriteFailed = 290,
  kMsgReadFailed = 42,
};

// ---- Text fields --------------------------------------------------------

// Reads and stores one text field of UserRec.
template <auto Field>
std::string GetField(const UserRec& u) {
  return GetText(u.*Field);
}
// Each member gives a function of its own with the same signature, so one table can hold plain
// pointers for all the text fields.
template <auto Field>
void SetField(UserRec& u, std::string_view text) {
  SetText(u.*Field, text);
}

enum class TextCheck { kNone, kPhone, kDate };

// One row describes a whole command. start_log is both the text logged at the start and the key by
// which EditTextField finds the row; column and row count from 1.
struct TextField {
  int start_log;
  int prompt;
  int column;
  int row;
  uint8_t length;
  int low;  // 1 keeps the case typed
  TextCheck check;
  int refusal;  // the date refusal message
  std::string (*get)(const UserRec&);
  void (*set)(UserRec&, std::string_view);
};

// The start_log numbers must differ, as the lookup stops at the first match. The two date rows
// take their entry on row 23, beside the prompt, and not in the field's place.
constexpr TextField kTextFields[] = {
    {85, 86, 14, 4, 20, 1, TextCheck::kNone, 0, GetField<&UserRec::realname>, SetField<&UserRec::realname>},
    {91, 92, 38, 5, 6, 0, TextCheck::kNone, 0, GetField<&UserRec::callsign>, SetField<&UserRec::callsign>},
    {93, 94, 14, 6, 30, 1, TextCheck::kNone, 0, GetField<&UserRec::street>, SetField<&UserRec::street>},
    {95, 96, 14, 7, 30, 1, TextCheck::kNone, 0, GetField<&UserRec::city>, SetField<&UserRec::city>},
    {97, 98, 14, 8, 2, 0, TextCheck::kNone, 0, GetField<&UserRec::state>, SetField<&UserRec::state>},
    {99, 100, 38, 8, 3, 0, TextCheck::kNone, 0, GetField<&UserRec::countrie>, SetField<&UserRec::countrie>},
    {101, 102, 14, 9, 10, 0, TextCheck::kNone, 0, GetField<&UserRec::zipcode>, SetField<&UserRec::zipcode>},
    {106, 107, 14, 10, 12, 0, TextCheck::kPhone, 0, GetField<&UserRec::phone>, SetField<&UserRec::phone>},
    {108, 109, 14, 11, 12, 0, TextCheck::kPhone, 0, GetField<&UserRec::dataphone>,
     SetField<&UserRec::dataphone>},
    {177, 178, 44, 23, 8, 0, TextCheck::kDate, 179, GetField<&UserRec::firston>, SetField<&UserRec::firston>},
    {180, 181, 43, 23, 8, 0, TextCheck::kDate, 182, GetField<&UserRec::laston>, SetField<&UserRec::laston>},
};

// A text date as the records hold it: eight characters, "/" third and sixth.
bool IsRecordDate(std::string_view text) {
  return text.size() == 8 && text[2] == '/' && text[5] == '/';
}

// A false result means the entry is dropped and the stored text stays. A refused date is explained
// here and waits for a key; for a phone number the verdict is CheckPhone's alone.
bool PassesCheck(const TextField& field, const std::string& entry) {
  switch (field.check) {
    case TextCheck::kNone:
      return true;
    case TextCheck::kPhone:
      return CheckPhone(entry) != 0;
    case TextCheck::kDate:
      if (IsRecordDate(entry)) return true;
      Prompt(field.refusal);
      WaitForKey();
      return false;
  }
  return false;
}

// Nothing in the record changes until the entry has passed its check, so a refusal needs no
// undoing.
void EditText(const TextField& field, LoopFlags& flags) {
  ELog(CatalogueText(field.start_log));
  Prompt(field.prompt);
  const std::string entry =
      field.check == TextCheck::kDate
          ? TypedEntry(EntryKind::kDate, field.column, field.row, field.get(User), field.length)
          : Entry(field.column, field.row, field.get(User), field.length, field.low);
  // An empty entry keeps the stored text, so these fields cannot be cleared this way. An entry
  // left as it was offered is still stored and logged.
  if (entry.empty() || !PassesCheck(field, entry)) return;
  field.set(User, entry);
  flags.Write = 1;
  // Reads the field back, so the log shows what the record now holds and not what was typed.
  ELog(CatalogueText(kMsgNewValue), field.get(User));
}

// The entry of a password: typed unseen, an empty entry keeps the stored
// one, the other password is checked against it while the birthdate-checking
// add-on pairs them, and the change line carries a mask.
template <std::size_t N>
void EditSecret(char (&field)[N], std::string_view other, int column, int row, LoopFlags& flags) {
  // The array is taken by reference so that N, its real size, sets the length of the entry: an
  // array of 9 characters allows 8.
  platform::display().GotoXY(column - 1, row - 1);
  std::string entry;
  InputSecret(entry, static_cast<uint8_t>(N - 1), 0, kInputColor);
  if (entry.empty()) return;
  if (INI.QVR029 && CheckPasswords(other, entry) == 0) return;
  SetText(field, entry);
  flags.Write = 1;
  // The clear text must not get here. The other text fields log the stored value, this one only
  // its mask.
  ELog(CatalogueText(kMsgNewValue), PasswordMask(entry));
}

// ---- Number fields ------------------------------------------------------

enum class Width { k16, k32 };

// start_log is the lookup key as well as the opening text. prefill_format does two jobs: it shapes
// the offered text and decides whether a minus may be typed.
struct NumberField {
  int start_log;
  int prompt;
  int column;
  int row;
  uint8_t length;
  const char* prefill_format;
  // Also selects, in LogNumber, the type in which the value is passed to the log.
  int change_log;
  Width width;
  // The field read as a number, and stored from the low-order bits of one.
  uint32_t (*get)(const UserRec&);
  void (*set)(UserRec&, uint32_t);
};

template <auto Field>
uint32_t GetNumber(const UserRec& u) {
  return u.*Field;
}
// The cast keeps the low-order bits that fit the member: in a 16-bit one, 70000 is stored as 4464
// and -1 as 65535.
template <auto Field>
void SetNumber(UserRec& u, uint32_t value) {
  u.*Field = static_cast<std::remove_reference_t<decltype(u.*Field)>>(value);
}

// The registration number has no opening text in the catalogue, so its row carries 0 as the key
// and its command logs a text of its own.
constexpr int kRegnumStartLogNone = 0;

// A new row needs a start_log not used by another, and a change_log whose text suits the branch
// LogNumber takes for it.
constexpr NumberField kNumberFields[] = {
    {132, 133, 59, 9, 5, "%d", 125, Width::k16, GetNumber<&UserRec::ass_pts>, SetNumber<&UserRec::ass_pts>},
    {134, 135, 59, 10, 5, "%d", 136, Width::k16, GetNumber<&UserRec::banktime>, SetNumber<&UserRec::banktime>},
    {143, 144, 70, 1, 10, "%ld", 145, Width::k32, GetNumber<&UserRec::filepoints>,
     SetNumber<&UserRec::filepoints>},
    {170, 171, 23, 16, 5, "%d", 125, Width::k16, GetNumber<&UserRec::logons>, SetNumber<&UserRec::logons>},
    {189, 190, 70, 17, 10, "%lu", 46, Width::k32, GetNumber<&UserRec::uk>, SetNumber<&UserRec::uk>},
    {187, 188, 70, 19, 10, "%lu", 46, Width::k32, GetNumber<&UserRec::dk>, SetNumber<&UserRec::dk>},
    {44, 45, 70, 16, 10, "%u", 46, Width::k16, GetNumber<&UserRec::uploaded>, SetNumber<&UserRec::uploaded>},
    {47, 45, 70, 18, 10, "%u", 46, Width::k16, GetNumber<&UserRec::downloaded>,
     SetNumber<&UserRec::downloaded>},
    {kRegnumStartLogNone, 240, 70, 22, 5, "%lu", 46, Width::k32, GetNumber<&UserRec::wwiv_regnum>,
     SetNumber<&UserRec::wwiv_regnum>},
};

// The pre-fill of a number field: "%d" and "%ld" show the field as a signed
// number of its width, as the system always has.
std::string NumberPrefill(const NumberField& field, uint32_t value) {
  const std::string_view format = field.prefill_format;
  // The narrowing brings back the sign: a stored 65535 is offered as -1. The "%ld" case does the
  // same at 32 bits, and the other formats show the value unsigned.
  if (format == "%d") return kst::CheckedFormat(format, static_cast<int>(static_cast<int16_t>(value)));
  if (format == "%ld") return kst::CheckedFormat(format, static_cast<long>(static_cast<int32_t>(value)));
  return kst::CheckedFormat(format, static_cast<unsigned long>(value));
}

// The argument's type follows from the number of the text, not from the field's width. A
// change_log that neither test names is logged as plain unsigned.
void LogNumber(const NumberField& field, uint32_t value) {
  const char* text = CatalogueText(field.change_log);
  if (field.change_log == kMsgNewNumber) {
    ELog(text, static_cast<int>(value));
  } else if (field.change_log == kMsgNewLargeValue || field.change_log == 145) {
    ELog(text, static_cast<unsigned long>(value));
  } else {
    ELog(text, static_cast<unsigned>(value));
  }
}

void EditNumber(const NumberField& field, LoopFlags& flags) {
  Prompt(field.prompt);
  const uint32_t old = field.get(User);
  const std::string prefill = NumberPrefill(field, old);
  const std::string_view format = field.prefill_format;
  // Signed formats can pre-fill a minus, so the entry must accept one for the same fields.
  const bool is_signed = format == "%d" || format == "%ld";
  const std::string entry = NumberEntry(field.column, field.row, prefill, field.length, is_signed);
  // An entry without a digit, or left as it was offered, keeps the stored
  // value.
  if (!HasDigit(entry)) return;
  // A typed -1 becomes 4294967295 here, and a 16-bit field then keeps 65535, which a "%d" field
  // offers as -1 the next time.
  const uint32_t value = entry == prefill ? old : static_cast<uint32_t>(LeadingNumber(entry));
  field.set(User, value);
  // Set for an unchanged entry too; only an entry without a digit leaves no trace.
  flags.Write = 1;
  LogNumber(field, field.get(User));
}

// Gives null for a number with no row. EditNumberField tests for that; ChangeRegistrationNumber
// does not, and relies on the row whose key is 0.
const NumberField* FindNumberField(int start_log) {
  for (const NumberField& field : kNumberFields) {
    if (field.start_log == start_log) return &field;
  }
  return nullptr;
}

// ---- Security levels ----------------------------------------------------

struct LevelField {
  int start_log;
  int prompt;
  int column;
  int row;
  const char* pick_list;
  // A pointer to the member, so one loop serves all three levels.
  uint8_t UserRec::*field;
};

const LevelField kLevelFields[] = {
    {123, 124, 59, 5, "SL.LST", &UserRec::sl},
    {126, 127, 59, 6, "DSL.LST", &UserRec::dsl},
    {128, 129, 59, 7, "EXEMPT.LST", &UserRec::exempt},
};

// Three cells hold 255 but also 256 to 999, which is why EditSecurityLevel still checks the range.
constexpr uint8_t kLevelEntryLength = 3;
constexpr int64_t kLevelMax = 255;

// ---- Access bitmaps -----------------------------------------------------

struct BitmapField {
  int start_log;
  int prompt;
  int mode;  // ArDarRestrict's mode
  int row;
  const char* pick_list;
  const char* end_log;
  uint16_t UserRec::*field;
};

const BitmapField kBitmapFields[] = {
    {119, 120, 1, 3, "AR.LST", "       [New ARs: %s]", &UserRec::ar},
    {121, 122, 2, 4, "DAR.LST", "       [New DARs: %s]", &UserRec::dar},
    {130, 131, 3, 8, "RESTRICT.LST", "       [New Restrictions: %s]", &UserRec::restrict},
};

// The position of a letter is its bit: L is bit 0, C is bit 1, and U is bit 10. Reordering the
// letters would change the meaning of stored restrictions. BitOfKey reads 16 places, so the blanks
// at the end must stay.
constexpr char kRestrictTable[] = "LCMA*PEVKNU     ";
constexpr int kBitmapColumn = 59;
constexpr uint8_t kBitmapAttr = 12;

// The bit a key toggles in a bitmap, or -1 for a key that toggles none.
int BitOfKey(const BitmapField& field, int key) {
  // In the two access bitmaps the letters run straight through the word, A as bit 0 to P as bit
  // 15.
  if (field.mode != 3) return key >= 'A' && key <= 'P' ? key - 'A' : -1;
  int bit = -1;
  for (int i = 0; i < 16; ++i) {
    if (kRestrictTable[i] == key) bit = i;
  }
  return bit;
}

// ---- Choosers -----------------------------------------------------------

constexpr int kLanguageRecSize = static_cast<int>(sizeof(LanguageRec));
// Every language of LANGUAGE.DAT; false when the file cannot be read.
bool ReadAllLanguages(const std::string& path, std::vector<LanguageRec>* languages) {
  // Past this open, control runs through the one Close below, whatever fails in between.
  const int fd = Open(path, kModeRead);
  if (fd == -1) return false;
  const int64_t length = platform::files().Length(fd);
  // The division drops an incomplete record at the end, and a failed length counts as no records.
  const int64_t count = length < 0 ? 0 : length / kLanguageRecSize;
  languages->assign(static_cast<std::size_t>(count), LanguageRec{});
  // An empty file is a success with no languages; seek and read are skipped for it. A short read
  // counts as a failure.
  const bool ok = length >= 0 &&
                  (count == 0 || (Lseek(path, fd, 0, 0) == 1 &&
                                  platform::files().Read(fd, languages->data(), static_cast<std::size_t>(
                                                                                     count * kLanguageRecSize)) ==
                                      count * kLanguageRecSize));
  // Reported before the close, which could overwrite errno.
  if (length < 0) ReportFileError(errno, path);
  platform::files().Close(fd);
  return ok;
}

// ---- Ratios -------------------------------------------------------------

// Shows why a ratio was not stored, and logs it.
void RefuseRatio(const std::string& entry) {
  // Only informs. EditRatio returns straight after it, with the record and the Write flag
  // untouched.
  ELog("       [Ratio refused: %s]", entry);
  print(1, kMessageRow, "\x03" "lThat ratio cannot be stored (negative, or too large).\x03" "n  Press any key.");
  WaitForKey();
}

// The count a typed ratio gives, or -1 when it is negative or does not fit
// a field whose largest value is `max`.
int64_t RatioCount(double ratio, uint32_t base, uint32_t max) {
  // Written as a negation so that a value that is not a number is refused too, since every
  // comparison with one is false. The test of the product below does the same.
  if (!(ratio >= 0.0)) return -1;
  // Rounds down to a whole count: a ratio of 2.5 over a base of 3 gives 7.5 and so 7. A ratio of
  // 700 over 100 gives 70000, too much for a 16-bit field, and ends as -1.
  const double product = std::floor(ratio * static_cast<double>(base));
  if (!(product <= static_cast<double>(max))) return -1;
  return static_cast<int64_t>(product);
}

// Changes the count above the line of the ratio; the base stays as it is. Exactly one of count16
// and count32 must be given, the other null, and max must be the largest value of that member.
void EditRatio(LoopFlags& flags, int column, int row, uint16_t UserRec::*count16, uint32_t UserRec::*count32,
               uint32_t base, uint32_t max) {
  // A whole-number division, so 7 over 2 is offered as 3.000. The test of base avoids a division
  // by zero and leaves the entry blank.
  const uint32_t quotient = base > 0 ? (count16 ? User.*count16 : User.*count32) / base : 0;
  const std::string prefill = base > 0 ? kst::CheckedFormat("%2.3f", static_cast<double>(quotient)) : "";
  const std::string entry = TypedEntry(EntryKind::kReal, column, row, prefill, 6);
  if (!HasDigit(entry)) return;
  const double ratio = LeadingReal(entry);
  // Left as it was offered, the entry keeps the stored count.
  if (entry != prefill) {
    // Reached only for a changed entry. With 7 over 2, working out the offered 3.000 again would
    // turn the stored 7 into 6.
    const int64_t count = RatioCount(ratio, base, max);
    if (count < 0) {
      RefuseRatio(entry);
      return;
    }
    if (count16) {
      User.*count16 = static_cast<uint16_t>(count);
    } else {
      User.*count32 = static_cast<uint32_t>(count);
    }
  }
  flags.Write = 1;
  // Logs the ratio as typed; the stored count may stand for a slightly lower one after rounding
  // down.
  ELog(CatalogueText(kMsgNewRatio), ratio);
}

}  // namespace

// ---- The commands -------------------------------------------------------

void EditTextField(LoopFlags& flags, int log_message) {
  // A number that has no row in the table does nothing and logs nothing.
  for (const TextField& field : kTextFields) {
    if (field.start_log == log_message) return EditText(field, flags);
  }
}

void ChangeHandle(LoopFlags& flags, int log_message) {
  constexpr int kColumn = 14;
  constexpr int kRow = 3;
  constexpr uint8_t kLength = 30;
  ELog(CatalogueText(log_message));
  Prompt(83);
  const std::string old = GetText(User.name);
  const std::string entry = Entry(kColumn, kRow, old, kLength, 0);
  // An unchanged handle must leave here, or the lookup below could find this very account and call
  // the handle taken.
  if (entry.empty() || entry == old) return;
  const int32_t found = FindUser(entry, 1);
  // FindUser has three outcomes here: below 0 the accounts could not be read and the program ends,
  // above 0 the handle is in use, and 0 means it is free.
  if (found < 0) bye(exit_number::kHandleLookupFailed, "Error reading USER.LST [FindUser()]");
  if (found > 0) {
    // Blanks the refused entry, as the record still holds the old handle.
    Cover_Up(kColumn, kRow, kLength, 0);
    Prompt(kMsgHandleTaken);
    WaitForKey();
    return;
  }
  SetText(User.name, entry);
  ELog(CatalogueText(kMsgNewValue), GetText(User.name));
  flags.Write = 1;
  if (!IsDeleted(User)) flags.Reset = 1;
}

void ChangePassword(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(88);
  // The call sign is handed over as the other password; ChangeCallsign passes the two the other
  // way round.
  EditSecret(User.pw, GetText(User.callsign), 14, 5, flags);
}

// With the birthdate-checking add-on the call sign is its back-up password.
void ChangeCallsign(LoopFlags& flags, int) {
  // Without the add-on the call sign is ordinary text, shown while typed and logged in clear,
  // through the row with key 91.
  if (!INI.QVR029) return EditTextField(flags, 91);
  ELog(CatalogueText(89));
  Prompt(90);
  EditSecret(User.callsign, GetText(User.pw), 38, 5, flags);
}

void ChangeNote(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(117);
  const std::string entry = Entry(14, 13, GetText(User.note), 55, 1);
  // Stored without a test for empty, unlike the other text fields, so a note can be cleared. A
  // cleared note is written but gets no change line.
  SetText(User.note, entry);
  flags.Write = 1;
  if (!entry.empty()) ELog(CatalogueText(kMsgNewNote), GetText(User.note));
}

void EditNumberField(LoopFlags& flags, int log_message) {
  const NumberField* field = FindNumberField(log_message);
  // Tested before the start line, so an unknown number leaves no entry in the log.
  if (field == nullptr) return;
  ELog(CatalogueText(log_message));
  EditNumber(*field, flags);
}

void ChangeRegistrationNumber(LoopFlags& flags, int) {
  // The text is given here because the row's key of 0 stands for no opening text.
  ELog("-- \" (Change user's WWIV registration number.)");
  EditNumber(*FindNumberField(kRegnumStartLogNone), flags);
}

void ChangeGold(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(138);
  const std::string prefill = kst::CheckedFormat("%f", static_cast<double>(User.gold));
  const std::string entry = TypedEntry(EntryKind::kReal, 59, 11, prefill, 8);
  if (!HasDigit(entry)) return;
  // The offered text has six decimals, so reading it back could alter the stored value slightly.
  // An unchanged entry therefore skips the conversion.
  if (entry != prefill) {
    const double gold = LeadingReal(entry);
    // A value no 32-bit real can hold is not stored.
    if (!(std::fabs(gold) <= std::numeric_limits<float>::max())) {
      ELog("       [Gold refused: %s]", entry);
      return;
    }
    // The range test above must come first: converting a double beyond the range of a float is
    // undefined.
    User.gold = static_cast<float>(gold);
  }
  flags.Write = 1;
  ELog(CatalogueText(139), static_cast<double>(User.gold));
}

void EditSecurityLevel(LoopFlags& flags, int log_message) {
  for (const LevelField& level : kLevelFields) {
    if (level.start_log != log_message) continue;
    ELog(CatalogueText(log_message));
    Prompt(level.prompt);
    // Repeats until the number fits or no digit is left. A typed 300 is dropped and the stored
    // level is offered again, since the record is changed only after the range test.
    for (;;) {
      const std::string prefill = kst::CheckedFormat("%d", static_cast<int>(User.*level.field));
      const std::string entry =
          NumberEntry(level.column, level.row, prefill, kLevelEntryLength, false, level.pick_list);
      if (!HasDigit(entry)) return;
      const int64_t value = LeadingNumber(entry);
      if (value < 0 || value > kLevelMax) continue;
      // Fits the byte, as the value lies between 0 and 255 at this point.
      User.*level.field = static_cast<uint8_t>(value);
      flags.Write = 1;
      ELog(CatalogueText(kMsgNewNumber), static_cast<int>(value));
      return;
    }
  }
}

void ChangeScreenSize(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(104);
  const std::string width = NumberEntry(70, 21, kst::CheckedFormat("%d", static_cast<int>(User.screenchars)), 2);
  if (!HasDigit(width)) return;
  const std::string lines = NumberEntry(73, 21, kst::CheckedFormat("%d", static_cast<int>(User.screenlines)), 2);
  if (!HasDigit(lines)) return;
  // Both numbers are stored together after both entries, so giving up at the second keeps the old
  // width as well. Two cells allow at most 99, which fits a byte.
  User.screenchars = static_cast<uint8_t>(LeadingNumber(width));
  User.screenlines = static_cast<uint8_t>(LeadingNumber(lines));
  ELog(CatalogueText(kMsgNewScreenSize), static_cast<unsigned>(User.screenchars),
       static_cast<unsigned>(User.screenlines));
  flags.Write = 1;
}

void ChangeBirthdate(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(111);
  const std::string month = NumberEntry(14, 12, kst::CheckedFormat("%d", static_cast<int>(User.month)), 2);
  const int64_t m = LeadingNumber(month);
  // A blank entry reads as 0 and fails the range test, so leaving the month blank ends the command
  // with nothing changed.
  if (month.empty() || m < 1 || m > 12) return;
  const std::string day = NumberEntry(17, 12, kst::CheckedFormat("%d", static_cast<int>(User.day)), 2);
  const int64_t d = LeadingNumber(day);
  if (day.empty() || d < 1 || d > 31) return;
  // The year is offered, and typed, as its last two digits.
  const std::string year_prefill = kst::CheckedFormat("%d", static_cast<int>(User.year % 100));
  const std::string year = NumberEntry(20, 12, year_prefill, 2);
  if (!HasDigit(year)) return;
  // An unchanged year keeps its century. A stored 20, meaning 1920, is offered as 20; worked out
  // afresh in 2021 or later it would become 120, meaning 2020.
  const int stored_year = year == year_prefill ? User.year : BirthYearFromTwoDigits(LeadingNumber(year));
  // Catches the -1 for a number that is not two digits, and a year that would not fit the byte in
  // the record.
  if (stored_year < 0 || stored_year > 255) return;
  const uint8_t age =
      years_old(static_cast<uint8_t>(m), static_cast<uint8_t>(d), static_cast<uint8_t>(stored_year));
  // The last test before the record is touched: a birthdate that gives an age of 1 or less is
  // dropped without a message.
  if (age <= 1) return;
  User.month = static_cast<uint8_t>(m);
  User.day = static_cast<uint8_t>(d);
  User.year = static_cast<uint8_t>(stored_year);
  // The age is stored beside the date it was worked out from, so the two agree in the same write.
  User.age = age;
  flags.Write = 1;
  ELog(CatalogueText(kMsgNewBirthdate), static_cast<unsigned>(m), static_cast<unsigned>(d),
       static_cast<unsigned>(stored_year % 100));
}

void ChangePostRatio(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(235);
  // Rewrites msgpost and leaves the logons alone: with 40 logons a ratio of 0.5 stores 20. The
  // limit is that of the 16-bit field.
  EditRatio(flags, 23, 22, &UserRec::msgpost, nullptr, User.logons, std::numeric_limits<uint16_t>::max());
}

void ChangeTransferRatio(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(238);
  // Works on uk with dk as the base: with dk at 500 a ratio of 2 stores 1000 in uk.
  EditRatio(flags, 44, 22, nullptr, &UserRec::uk, User.dk, std::numeric_limits<uint32_t>::max());
}

void ChooseComputerType(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(114);
  print(1, kMessageRow, CatalogueText(kMsgComputerRow24));
  const int top = MaxCtypes;
  // The stored type may lie outside the list, and the bounds test then gives an empty name instead
  // of reading past the names.
  const auto name = [&](int type) { return type >= 0 && type <= top ? GetText(ctypes[type]) : std::string(); };
  // Whatever type is shown when the choice ends is stored, by ESC and Q too.
  const ValueChoice choice{.first = 0, .last = top, .up_down_to_the_ends = true, .quit_stores = true};
  // The result is used without a test because quit_stores makes every way out give a value. With
  // that option off, the other choosers' test for no value would be needed here.
  const int n = *ChooseValue(User.comp_type, choice,
                             [&](int type) { print(20, kPromptRow, "\x03" "k%-15s", name(type)); });
  User.comp_type = static_cast<int8_t>(n);
  flags.Write = 1;
  ELog(CatalogueText(kMsgNewValue), name(n));
}

void ChooseProtocol(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(kMsgProtocolPrompt);
  const auto n = ChooseValue(User.defprot, {.first = 0, .last = HighestProtocol()},
                             [](int protocol) { print(1, kMessageRow, "\x03" "m%-50s", ProtocolName(protocol)); });
  // No value means the choice was given up, and the stored protocol stays.
  if (!n) return;
  User.defprot = static_cast<uint8_t>(*n);
  flags.Write = 1;
  ELog(CatalogueText(kMsgNewValue), ProtocolName(*n));
}

void ChooseLanguage(LoopFlags& flags, int) {
  ELog("-- \\ (Change user's language.)");
  const std::string path = DataPath("LANGUAGE.DAT");
  // Without the file there is no choice to offer, so the command ends with only its start line
  // logged.
  if (!FileExist(path)) return;
  std::vector<LanguageRec> languages;
  if (!ReadAllLanguages(path, &languages)) {
    print(1, kPromptRow,
          "\x03" "lERROR reading LANGUAGE.DAT!\x03" "n                                      Press any key!");
    WaitForKey();
    return;
  }
  // Covers an empty file as well as a single language. Past this point last is at least 1.
  if (languages.size() <= 1) {
    Prompt(kMsgOneLanguage);
    WaitForKey();
    return;
  }
  const int last = static_cast<int>(languages.size()) - 1;
  const auto show = [&](int language) {
    // The prompt is drawn again for each language shown, because it blanks the row and so clears
    // the name before it.
    Prompt(kMsgLanguagePrompt);
    crlt(12, 45, kPromptRow, "%-20s", GetText(languages[static_cast<std::size_t>(language)].name));
  };
  // A stored number beyond the list would index past its end, so the choice starts at 0 then. The
  // record itself changes only when a choice is made.
  if (const auto n = ChooseValue(User.language <= last ? User.language : 0, {.first = 0, .last = last}, show)) {
    User.language = static_cast<uint8_t>(*n);
    flags.Write = 1;
  }
  // Logged after giving up too, and then names the language that was kept.
  ELog(CatalogueText(kMsgLanguageNumber), static_cast<unsigned>(User.language));
}

void ChooseSex(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  Prompt(141);
  const int key = GetKey(1, 14, 22, kPromptRow);
  if (key != 'M' && key != 'F') return;
  // The record holds the letter itself, M or F; another key leaves it unchanged.
  User.sex = static_cast<uint8_t>(key);
  flags.Write = 1;
  ELog(CatalogueText(kMsgNewSex), static_cast<char>(key));
}

// Each toggle goes to disk at once, over the account read afresh, so a
// node's changes to the account meanwhile survive.
void EditAccessBitmap(LoopFlags&, int log_message) {
  for (const BitmapField& bitmap : kBitmapFields) {
    if (bitmap.start_log != log_message) continue;
    ELog(CatalogueText(log_message));
    Prompt(bitmap.prompt);
    for (;;) {
      // Replaces the account in memory on every pass, so a change held only there must have been
      // written before this command runs.
      if (!ReadUserRecord(UserNumber, &User)) bye(exit_number::kAccountUnreadable, CatalogueText(kMsgReadFailed), USERLST_path);
      // Both copies start each pass equal, so after a toggle they differ in that one bitmap and
      // nowhere else.
      UserShown = User;
      const int key = WaitForKey();
      if (key == '?') {
        PopWindow(bitmap.pick_list, kPopWindowColor);
        continue;
      }
      if (key == kKeyEnter || key == kKeyEscape || key == 'Q') break;
      const int bit = BitOfKey(bitmap, key);
      if (bit < 0) continue;
      // The same key sets and clears: with bits 0 and 2 set the field is 5, A makes it 4, and a
      // second A makes it 5 again.
      User.*bitmap.field = static_cast<uint16_t>(User.*bitmap.field ^ (1u << bit));
      // After a failed store the next pass reads the account again, which also drops the toggle
      // from memory, and the row is not redrawn.
      if (!StoreCurrentUser()) continue;
      // Padded to 16 cells, one for each bit, so that a shorter text covers the one before it.
      crlt(kBitmapAttr, kBitmapColumn, bitmap.row, "%-16s", ArDarRestrict(bitmap.mode, User));
    }
    // The account was read again before the closing key, so the line shows the bitmap as last read
    // from disk. The Write flag is not needed, as every toggle is stored by then.
    ELog(bitmap.end_log, ArDarRestrict(bitmap.mode, User));
    return;
  }
}
