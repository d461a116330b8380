// SPDX-License-Identifier: Apache-2.0
// Settings: reading and writing KST.INI, the computer-type list, and the
// configuration editor.
#include "kstr_cfg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "records.h"

IniRec INI;
std::vector<IniExtraRec> IniExtras;
char ctypes[kCtypesCount][kCtypeSize];
int16_t MaxCtypes = 0;

namespace {

constexpr const char* kIniName = "KST.INI";
constexpr const char* kCtName = "KST.CT";

// Lines of KST.INI and KST.CT are read as at most this many characters.
constexpr std::size_t kLineMax = 79;
// Lines after KST.INI's first are read this far, so that an extra setting
// can hold a long path; a known value keeps kValueMax characters all the
// same.
constexpr std::size_t kExtraLineMax = 1024;
// A value line keeps at most this many characters (its line feed included).
constexpr std::size_t kValueMax = 29;
constexpr int kValueLines = 15;

// Reads one line of at most `max` characters, line feed included when it
// fits.  The rest of a longer line is skipped, so a long line never turns
// into extra lines.  False at the end of the file, and also on a read error,
// which sets *failed.
bool ReadTextLine(int stream, std::string* line, bool* failed, std::size_t max = kLineMax) {
  platform::Files& files = platform::files();
  errno = 0;
  if (!files.ReadLine(stream, line, max + 1)) {
    *failed = errno != 0;
    line->clear();
    return false;
  }
  if (line->size() == max && line->back() != '\n') {
    // The skip ends at the line end, the end of the file, or a bound no
    // settings line comes near (beyond it the file is taken as unreadable).
    constexpr int kSkipPiecesMax = 4096;
    std::string rest;
    int pieces = 0;
    while (files.ReadLine(stream, &rest, 256) && rest.back() != '\n') {
      if (++pieces >= kSkipPiecesMax) {
        *failed = true;
        break;
      }
    }
    if (errno != 0) *failed = true;
  }
  return !*failed;
}

// Decimal conversion as atoi does it: leading blanks, a sign, then digits up
// to the first non-digit.  Kept modulo 2^32, so the low bits are those of
// the number written, however long.
uint32_t DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

std::string WithoutTrailingCr(std::string text) {
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(UpperAscii(static_cast<unsigned char>(c)));
  return out;
}

const char* OnOff(uint8_t flag) { return flag != 0 ? "ON" : "OFF"; }
const char* YesNoText(uint8_t flag) { return flag != 0 ? "YES" : "NO"; }

void SetFlag(uint8_t* flag, std::string_view value) {
  if (UpperText(value).find("YE") != std::string::npos) *flag = 1;
}

void SetTextEditor(std::string_view text) {
  INI.TextEditor = std::string(text.substr(0, kTextEditorMax));
}

// The names of the settings by the position of their value lines, as their
// comment lines name them.
constexpr const char* kSettingNames[kValueLines] = {
    "EXACT_PHONE", "QVR_029",      "QVR_055",      "LISTPLUS",    "REGISTRATION",
    "SCREEN_LINES", "SCREEN_CHARS", "EXTEND_LINES", "ANSI_EDITOR", "PURGE_DAYS",
    "EXPANDED_COMPUTERS", "FIND_SOUND", "TEXT_EDITOR", "CLEAR_SCREEN", "QVR_065",
};

// Gives the settings from position `first` on their defaults (a file that
// ends early lacks them) and logs which they were.
void DefaultMissingValues(int first) {
  if (first >= kValueLines) return;
  const IniRec kept = INI;
  SetDefaults();
  const IniRec defaults = INI;
  INI = kept;
  std::string names;
  for (int n = first; n < kValueLines; ++n) {
    switch (n) {
      case 0: INI.ExactPhone = defaults.ExactPhone; break;
      case 1: INI.QVR029 = defaults.QVR029; break;
      case 2: INI.QVR055 = defaults.QVR055; break;
      case 3: INI.ListPlus = defaults.ListPlus; break;
      case 4: INI.Registration = defaults.Registration; break;
      case 5: INI.MaxScreenLines = defaults.MaxScreenLines; break;
      case 6: INI.MaxScreenChars = defaults.MaxScreenChars; break;
      case 7: INI.MaxExtendLines = defaults.MaxExtendLines; break;
      case 8: INI.AnsiEditor = defaults.AnsiEditor; break;
      case 9: INI.PurgeDate = defaults.PurgeDate; break;
      case 10: INI.ExpandedComputers = defaults.ExpandedComputers; break;
      case 11: INI.FindSound = defaults.FindSound; break;
      case 12: INI.TextEditor = defaults.TextEditor; break;
      case 13: INI.ClearScreen = defaults.ClearScreen; break;
      case 14: INI.QVR065 = defaults.QVR065; break;
    }
    if (!names.empty()) names += ", ";
    names += kSettingNames[n];
  }
  Log("KST.INI has no value for %s; the default is used", names);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A value that would not read back as the one value line of its setting:
// one starting with ";" reads as a comment, one of the form NAME=value as
// an extra setting, and a control character can end the line or hide the
// value.
bool BreaksIniLine(std::string_view text) {
  if (!text.empty() && text[0] == ';') return true;
  return IsExtraSettingLine(text) || HasControlCharacter(text);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters, digits and "_", starting with a letter; either case, as a SysOp
// may type it.
bool IsSettingName(std::string_view name) {
  if (name.empty() || !IsAsciiLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool SameSettingName(std::string_view a, std::string_view b) {
  return UpperText(a) == UpperText(b);
}

// Keeps an extra line as read: without its line end, CRs included.
void KeepExtraLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (!SetExtraSetting(line.substr(0, equals), line.substr(equals + 1))) {
    Log("KST.INI: the line of %s holds a control character and is ignored",
        std::string(line.substr(0, equals)));
  }
}

// Assigns the value lines of KST.INI by their position.
void AssignValues(const std::vector<std::string>& values) {
  DefaultMissingValues(static_cast<int>(values.size()));
  for (int n = 0; n < kValueLines && n < static_cast<int>(values.size()); ++n) {
    const std::string& v = values[static_cast<std::size_t>(n)];
    const uint32_t number = DecimalValue(v);
    switch (n) {
      case 0: SetFlag(&INI.ExactPhone, v); break;
      case 1: SetFlag(&INI.QVR029, v); break;
      case 2: SetFlag(&INI.QVR055, v); break;
      case 3: SetFlag(&INI.ListPlus, v); break;
      case 4: SetFlag(&INI.Registration, v); break;
      case 5: INI.MaxScreenLines = static_cast<uint8_t>(number); break;
      case 6: INI.MaxScreenChars = static_cast<uint8_t>(number); break;
      case 7: INI.MaxExtendLines = static_cast<uint8_t>(number); break;
      case 8: INI.AnsiEditor = static_cast<uint8_t>(number); break;
      case 9: INI.PurgeDate = static_cast<int16_t>(static_cast<uint16_t>(number)); break;
      case 10: SetFlag(&INI.ExpandedComputers, v); break;
      case 11: SetFlag(&INI.FindSound, v); break;
      case 12: SetTextEditor(WithoutTrailingCr(StripNewline(v))); break;
      case 13: SetFlag(&INI.ClearScreen, v); break;
      case 14: SetFlag(&INI.QVR065, v); break;
    }
  }
}

// The whole text of KST.INI for the settings in INI.
std::string IniText() {
  std::string text = kst::CheckedFormat("%d\n", kIniRevision);
  text += kst::CheckedFormat(";EXACT_PHONE\n%s\n", YesNoText(INI.ExactPhone));
  text += kst::CheckedFormat(";QVR_029\n%s\n", YesNoText(INI.QVR029));
  text += kst::CheckedFormat(";QVR_055\n%s\n", YesNoText(INI.QVR055));
  text += kst::CheckedFormat(";LISTPLUS\n%s\n", YesNoText(INI.ListPlus));
  text += kst::CheckedFormat(";REGISTRATION\n%s\n", YesNoText(INI.Registration));
  text += kst::CheckedFormat(get_stringx(1, 533), static_cast<int>(INI.MaxScreenLines));
  text += kst::CheckedFormat(get_stringx(1, 534), static_cast<int>(INI.MaxScreenChars));
  text += kst::CheckedFormat(get_stringx(1, 535), static_cast<int>(INI.MaxExtendLines));
  text += kst::CheckedFormat(get_stringx(1, 536), static_cast<int>(INI.AnsiEditor));
  text += kst::CheckedFormat(get_stringx(1, 537), static_cast<int>(INI.PurgeDate));
  text += kst::CheckedFormat(get_stringx(1, 538), YesNoText(INI.ExpandedComputers));
  text += kst::CheckedFormat(";FIND_SOUND\n%s\n", YesNoText(INI.FindSound));
  text += kst::CheckedFormat(get_stringx(1, 539), INI.TextEditor);
  text += kst::CheckedFormat(";CLEAR_SCREEN\n%s\n", YesNoText(INI.ClearScreen));
  text += kst::CheckedFormat(";QVR_065\n%s\n", YesNoText(INI.QVR065));
  for (const IniExtraRec& extra : IniExtras) text += extra.name + "=" + extra.value + "\n";
  return text;
}

[[noreturn]] void UnreadableIni(int stream) {
  if (stream >= 0) platform::files().CloseText(stream);
  bye(exit_number::kIniUnreadable, "Unknown error reading KST.INI.");
}

// ---- The configuration editor --------------------------------------------

struct FlagQuestion {
  int key;
  uint8_t IniRec::*field;
  int message;  // catalogue text of the question, 0 for the literal below
};

constexpr const char* kRegistrationQuestion =
    "\x03" "cDo you have USER_REGISTRATION set to YES in WWIV.INI?";
constexpr const char* kRefusedTextEditor =
    "\x03" "lA text editor may not begin with ; or NAME=, nor hold a control character.";
constexpr const char* kRememberCt =
    "\x03" "lREMEMBER!!! \x03" "nCreate KST.CT to reflect your expanded computer list!";

constexpr FlagQuestion kFlagQuestions[] = {
    {'B', &IniRec::ExactPhone, 517},   {'C', &IniRec::QVR029, 518},
    {'D', &IniRec::QVR055, 519},       {'E', &IniRec::ListPlus, 520},
    {'1', &IniRec::ClearScreen, 529},  {'2', &IniRec::QVR065, 530},
    {'M', &IniRec::FindSound, 527},    {'F', &IniRec::Registration, 0},
    {'L', &IniRec::ExpandedComputers, 526},
};

struct NumberQuestion {
  int key;
  int message;
  int column;  // where the entry field starts on row 24
};

constexpr NumberQuestion kNumberQuestions[] = {
    {'G', 521, 45}, {'H', 522, 50}, {'I', 523, 59}, {'J', 524, 43}, {'K', 525, 36},
};


void BlankScreen() { platform::display().Clear(); }
// Puts the cursor at 1-based column x of row y, where Input starts its field.
void MoveCursor(int x, int y) { platform::display().GotoXY(x - 1, y - 1); }
constexpr uint8_t kValueColour = 0x0A;
constexpr uint8_t kTitleColour = 0x0E;

void DrawValues() {
  const bool ct_exists = FileExist(ProgramFile(kCtName)) != 0;
  crlt(kValueColour, 6, 8, "%-3s", OnOff(INI.ExactPhone));
  crlt(kValueColour, 6, 10, "%-3s", OnOff(INI.QVR029));
  crlt(kValueColour, 6, 12, "%-3s", OnOff(INI.QVR055));
  crlt(kValueColour, 6, 14, "%-3s", OnOff(INI.ListPlus));
  crlt(kValueColour, 6, 16, "%-3s", OnOff(INI.Registration));
  crlt(kValueColour, 6, 18, "%-3d", static_cast<int>(INI.MaxScreenLines));
  crlt(kValueColour, 6, 20, "%-3s", OnOff(INI.ClearScreen));
  crlt(kValueColour, 44, 6, "%-2d", static_cast<int>(INI.MaxScreenChars));
  crlt(kValueColour, 44, 8, "%-3d", static_cast<int>(INI.MaxExtendLines));
  crlt(kValueColour, 44, 10, get_stringx(1, 513), static_cast<int>(INI.AnsiEditor));
  crlt(kValueColour, 44, 12, get_stringx(1, 514), static_cast<int>(INI.PurgeDate));
  crlt(kValueColour, 44, 14, "%-3s (KST.CT %s exist)", OnOff(INI.ExpandedComputers),
       ct_exists ? "does" : "does NOT");
  crlt(kValueColour, 44, 16, "%-3s", OnOff(INI.FindSound));
  crlt(kValueColour, 44, 18, "%-27s", INI.TextEditor);
  crlt(kValueColour, 44, 20, "%-3s", OnOff(INI.QVR065));
}

void DrawTitle() {
  const std::string title = kst::CheckedFormat(get_stringx(1, 512), kVersionText);
  crlt(kTitleColour, center(title, 80), 2, "%s", title);
  const std::string revision = kst::CheckedFormat("KST.INI revision number %04d", kIniRevision);
  crlt(kTitleColour, center(revision, 80), 3, "%s", revision);
}

// Asks the question of a flag: the flag is off unless the answer is Y.
void AskFlag(const FlagQuestion& q) {
  INI.*q.field = 0;
  if (q.message == 0) {
    print(3, kMessageRow, "%s", kRegistrationQuestion);
  } else {
    print(3, kMessageRow, get_stringx(1, q.message));
  }
  if (WaitForKey() != 'Y') return;
  INI.*q.field = 1;
  if (q.field == &IniRec::ExpandedComputers && FileExist(ProgramFile(kCtName)) == 0) {
    Cover_Up(3, kMessageRow, 76, 0);
    print(3, kMessageRow, "%s", kRememberCt);
    WaitForKey();
  }
}

void StoreNumber(int key, uint32_t number) {
  switch (key) {
    case 'G': INI.MaxScreenLines = static_cast<uint8_t>(number); break;
    case 'H': INI.MaxScreenChars = static_cast<uint8_t>(number); break;
    case 'I': INI.MaxExtendLines = static_cast<uint8_t>(number); break;
    case 'J': INI.AnsiEditor = static_cast<uint8_t>(number); break;
    case 'K': INI.PurgeDate = static_cast<int16_t>(static_cast<uint16_t>(number)); break;
  }
}

unsigned CurrentNumber(int key) {
  switch (key) {
    case 'G': return INI.MaxScreenLines;
    case 'H': return INI.MaxScreenChars;
    case 'I': return INI.MaxExtendLines;
    case 'J': return INI.AnsiEditor;
    default: return static_cast<uint16_t>(INI.PurgeDate);
  }
}

void AskNumber(const NumberQuestion& q) {
  print(3, kMessageRow, get_stringx(1, q.message));
  MoveCursor(q.column, kMessageRow);
  std::string answer;
  InputOf(EntryKind::kUnsigned, answer, kst::CheckedFormat("%u", CurrentNumber(q.key)), 3, 0, kInputColor, "");
  // An entry without a digit keeps the value.
  if (answer.find_first_of("0123456789") == std::string::npos) return;
  StoreNumber(q.key, DecimalValue(answer));
}

void AskTextEditor() {
  print(3, kMessageRow, get_stringx(1, 528));
  MoveCursor(52, kMessageRow);
  std::string answer;
  // The SysOp's own command: its case is kept, as Linux names need.
  if (Input(answer, INI.TextEditor, 27, 1, kInputColor, "") == 0) return;
  // Written to KST.INI as it is, such a value would read back as a comment
  // or as two lines and move every later setting.
  if (BreaksIniLine(answer)) {
    Cover_Up(3, kMessageRow, 76, 0);
    print(3, kMessageRow, "%s", kRefusedTextEditor);
    WaitForKey();
    return;
  }
  SetTextEditor(answer);
}

// Runs the editor until the SysOp leaves it.  `must_save` writes KST.INI
// on leaving without asking.
void ConfigEditor(int Mode, bool must_save) {
  BlankScreen();
  DisplayScreen(3);
  bool done = false;
  while (!done) {
    print(72, kCommandRow, get_stringx(1, 511));
    Cover_Up(3, kMessageRow, 76, 0);
    DrawTitle();
    DrawValues();
    const int key = WaitForKey();
    if (key == 27 || key == 'Q') {
      done = true;
      if (must_save) {
        SaveINI();
        if (Mode == 0) BlankScreen();
      } else {
        print(3, kMessageRow, get_stringx(1, 515));
        if (WaitForKey() == 'Y') SaveINI();
      }
      continue;
    }
    if (key == '*') {
      SetDefaults();
      continue;
    }
    bool handled = false;
    for (const FlagQuestion& q : kFlagQuestions) {
      if (q.key == key) {
        AskFlag(q);
        handled = true;
      }
    }
    for (const NumberQuestion& q : kNumberQuestions) {
      if (!handled && q.key == key) {
        AskNumber(q);
        handled = true;
      }
    }
    if (!handled && key == 'N') AskTextEditor();
  }
}

}  // namespace

std::string OfferedTextEditor() {
  platform::Processes& p = platform::processes();
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const std::string value = p.GetEnv(variable).value_or("");
    if (value.empty() || value.size() > kTextEditorMax || BreaksIniLine(value)) continue;
    if (CommandCanRun(value)) return value;
  }
  if (!FindProgram("nano").empty()) return "nano";
  return "Q.EXE";
}

void SetDefaults() {
  INI = IniRec{};  // every flag off, the ANSI editor 0
  INI.PurgeDate = 45;
  INI.TextEditor = "Q.EXE";
  INI.MaxScreenLines = 24;
  INI.MaxScreenChars = 80;
  INI.MaxExtendLines = 10;
}

void ReadDefaults(int Mode) {
  bool must_save = false;
  if (FileExist(kIniName) != 0) {
    platform::Files& files = platform::files();
    const int stream = files.OpenText(kIniName, platform::TextMode::kRead);
    if (stream < 0) UnreadableIni(-1);
    // A file that cannot be read is not taken for an out-of-date one: it is
    // left as it is and the program ends.
    bool failed = false;
    std::string line;
    ReadTextLine(stream, &line, &failed);
    if (failed) UnreadableIni(stream);
    if (DecimalValue(line) != static_cast<uint32_t>(kIniRevision)) {
      files.CloseText(stream);
      must_save = true;
      if (Mode != kReadSettingsOnly) {
        Log("KST.INI is out-of-date, auto-executing configuration editor!");
        // Within a journaled command the save replaces the old file instead,
        // so the journal keeps it for a take-back.
        if (!JournalRunning()) files.Remove(kIniName);
      }
      SetDefaults();
    } else {
      std::vector<std::string> values;
      IniExtras.clear();
      while (ReadTextLine(stream, &line, &failed, kExtraLineMax)) {
        if (!line.empty() && line[0] == ';') continue;
        // Every CR before the line feed goes, so a value never keeps one.
        if (!line.empty() && line.back() == '\n') {
          line.pop_back();
          line = WithoutTrailingCr(std::move(line)) + '\n';
        }
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
        if (IsExtraSettingLine(bare)) {
          KeepExtraLine(bare);
          continue;
        }
        values.push_back(line.substr(0, kValueMax));
      }
      if (failed) UnreadableIni(stream);
      files.CloseText(stream);
      AssignValues(values);
    }
  } else {
    must_save = true;
    IniExtras.clear();
    SetDefaults();
    // A first start: the configuration editor offers a text editor that is
    // there, rather than the DOS program Q.EXE.
    INI.TextEditor = OfferedTextEditor();
  }
  if (Mode == kReadSettingsOnly || (Mode == 0 && !must_save)) return;
  ConfigEditor(Mode, must_save);
}

void SaveINI() {
  ELog(get_stringx(1, 531));
  const std::string text = IniText();
  if (ReplaceWholeFile(kIniName, text.data(), text.size()) == 0) {
    const ReplaceFailure& failure = LastReplaceFailure();
    if (!failure.opened) bye(exit_number::kIniUnwritable, "Could not open KST.INI for writing!");
    // The file opened: the message says what did fail.
    bye(exit_number::kIniUnwritable, "KST.INI not saved: %s.", failure.what);
  }
}

bool IsSettingsFile(const std::string& path) {
  std::string settings;
  return platform::files().LinkTarget(kIniName, &settings) == 0 && settings == path;
}

void SetCompTypes() {
  std::memset(ctypes, 0, sizeof ctypes);
  int count = 0;
  const std::string computer_types = INI.ExpandedComputers != 0 ? ProgramFile(kCtName) : kCtName;
  if (INI.ExpandedComputers != 0 && FileExist(computer_types) != 0) {
    platform::Files& files = platform::files();
    const int stream = files.OpenText(computer_types, platform::TextMode::kRead);
    if (stream < 0) {
      Log("Error opening KST.CT for reading, using default computer types.");
    } else {
      std::string line;
      bool failed = false;
      while (count < kCtypesCount && ReadTextLine(stream, &line, &failed)) {
        SetText(ctypes[count], StripNewline(line));
        ++count;
      }
      if (count < kCtypesCount) ctypes[count][0] = '\0';
      files.CloseText(stream);
    }
  }
  MaxCtypes = static_cast<int16_t>(count - 1);
  if (count == 0) {
    for (int i = 0; i < 10; ++i) SetText(ctypes[i], std::string_view(get_stringx(1, 292 + i)));
    ctypes[10][0] = '\0';
    MaxCtypes = 9;
  }
}

bool IsExtraSettingLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  return equals != std::string_view::npos && IsSettingName(line.substr(0, equals));
}

std::optional<std::string> FindExtraSetting(std::string_view name, std::string_view env_name) {
  if (!env_name.empty()) {
    std::optional<std::string> from_env = platform::processes().GetEnv(std::string(env_name));
    if (from_env.has_value()) return from_env;
  }
  for (const IniExtraRec& extra : IniExtras) {
    if (SameSettingName(extra.name, name)) return extra.value;
  }
  return std::nullopt;
}

std::string ExtraSetting(std::string_view name, std::string_view env_name,
                         std::string_view default_value) {
  return FindExtraSetting(name, env_name).value_or(std::string(default_value));
}

bool SetExtraSetting(std::string_view name, std::string_view value) {
  if (!IsSettingName(name) || HasControlCharacter(value)) return false;
  for (IniExtraRec& extra : IniExtras) {
    if (SameSettingName(extra.name, name)) {
      extra.value = std::string(value);
      return true;
    }
  }
  IniExtras.push_back({std::string(name), std::string(value)});
  return true;
}

void ResetCfgGlobals() {
  IniExtras.clear();
  INI = IniRec{};
  std::memset(ctypes, 0, sizeof ctypes);
  MaxCtypes = 0;
}
