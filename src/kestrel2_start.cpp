// SPDX-License-Identifier: Apache-2.0
// Start-up and the command line: everything between the program being
// started and the first pass of the command loop.  Runs once; every way out
// but the missing catalogue goes through bye().
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "kestrel2.h"
#include "kestrel2_cli.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "platform/screen.h"

std::string WorkDrive;

namespace {

constexpr char kCatalogueName[] = "KESTREL2.DAT";
constexpr char kDebugMarker[] = "DEBUG.XXX";
constexpr char kConfigName[] = "CONFIG.DAT";
constexpr int kStartBannerMs = 3000;

// The catalogue texts start-up uses.
enum : int {
  kMsgNoInterpreter = 1,
  kMsgStartTimeFormat = 2,
  kMsgMemoryDebug = 3,
  kMsgWrongVersion1 = 4,
  kMsgWrongVersion2 = 5,
  kMsgWrongVersionReason = 6,
  kMsgGfilesDebug = 9,
  kMsgDataDebug = 10,
  kMsgUserLstDebug = 11,
  kMsgDebugSwitch = 12,
  kMsgConfigSwitch = 13,
  kMsgConfigDone = 14,
  kMsgHelpTitle = 15,
  kMsgHelpC = 16,
  kMsgHelpU = 17,
  kMsgHelpKey = 18,
  kMsgHelpDone = 19,
  kMsgLogOff = 20,
  kMsgStartNumber = 21,
  kMsgStartAccount = 22,
  kMsgStartDefault = 23,
  kMsgExtendedOff = 24,
  kMsgSetStartAccount = 26,
  kMsgSetTotal = 27,
  kMsgSetScreenLines = 28,
  kMsgSetScreenChars = 29,
  kMsgSetExtendLines = 30,
  kMsgSetAnsiEditor = 31,
  kMsgSetPurgeDate = 32,
  kMsgSetTextEditor = 33,
  kMsgSetMaxCtypes = 34,
  kMsgBanner1 = 35,
  kMsgBanner2 = 36,
  kMsgBanner3 = 41,
  kMsgNoAccount = 540,
};

const char* OnOff(uint8_t flag) { return flag != 0 ? "ON" : "OFF"; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A CONFIG.DAT shorter than its record reads without a failure but leaves
// the rest of syscfg empty: it is refused like an unreadable one.
bool WholeConfigDat() {
  platform::FileInfo info;
  if (platform::files().Stat(kConfigName, &info) != 0) return false;
  if (info.size >= sizeof(ConfigRec)) return true;
  Log("CONFIG.DAT holds %u bytes; a WWIV 4.24 CONFIG.DAT holds %u.", info.size, sizeof(ConfigRec));
  return false;
}

// Fails start-up when a folder of CONFIG.DAT is on a DOS drive that has no
// folder here.
void RefuseUnmappedDrive(const std::string& d) {
  if (d.size() < 2 || d[1] != ':' || !std::isalpha(static_cast<unsigned char>(d[0]))) return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
  const auto folder = platform::processes().GetEnv(std::string("KST_DRIVE_") + letter);
  if (folder.has_value() && !folder->empty()) return;
  bye(exit_number::kDriveUnmapped, "CONFIG.DAT names drive %c: -- set KST_DRIVE_%c to the folder that is drive %c: here.",
      letter, letter, letter);
}

[[noreturn]] void CommandLineHelp() {
  platform::display().Clear();
  const std::string title = kst::CheckedFormat(CatalogueText(kMsgHelpTitle), kVersionText);
  print(center(title, 80), 1, "\x03n%s", title);
  print(1, 3, CatalogueText(kMsgHelpC));
  print(1, 4, "\x03k/L       \x03" "cDisable writing to KESTREL2.LOG.");
  print(1, 5, CatalogueText(kMsgHelpU));
  print(1, 6, "\x03k/X       \x03" "cDisable writing extended log information to KESTREL2.LOG.");
  const std::string key = CatalogueText(kMsgHelpKey);
  print(center(key, 80), 8, "\x03o%s", key);
  WaitForKey();
  bye(exit_number::kNormalEnd, CatalogueText(kMsgHelpDone));
}

// /U<n>: the start account, at full width so /U70000 is seen as out of range.
// The number is read as a decimal reader takes it: blanks, then a sign.
void StartAccountSwitch(const std::string& arg) {
  std::size_t at = 2;
  while (at < arg.size() && (arg[at] == ' ' || arg[at] == '\t')) ++at;
  const bool negative = at < arg.size() && arg[at] == '-';
  if (at < arg.size() && (arg[at] == '+' || arg[at] == '-')) ++at;
  const std::string digits = arg.substr(at);
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
    UserNumber = 1;
    Log(CatalogueText(kMsgStartDefault), UserNumber);
    return;
  }
  // Digits beyond the int range stop at its limit, so the number logged is
  // the number typed whenever it fits.
  constexpr long kLimit = std::numeric_limits<int>::max();
  long n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = std::min(n * 10 + (c - '0'), kLimit);
  }
  if (negative) n = -n;
  Log(CatalogueText(kMsgStartNumber), static_cast<int>(n));
  UserNumber = (n < 1 || n > TotalNumberUsers) ? 1 : static_cast<int>(n);
  Log(CatalogueText(kMsgStartAccount), UserNumber);
}

void LogSettings() {
  Log(CatalogueText(kMsgSetStartAccount), UserNumber);
  Log(CatalogueText(kMsgSetTotal), TotalNumberUsers);
  Log("EXACT_PHONE setting is    : %s", OnOff(INI.ExactPhone));
  Log("QVR_029 setting is        : %s", OnOff(INI.QVR029));
  Log("QVR_055 setting is        : %s", OnOff(INI.QVR055));
  Log("LISTPLUS setting is       : %s", OnOff(INI.ListPlus));
  Log("REGISTRATION setting is   : %s", OnOff(INI.Registration));
  Log(CatalogueText(kMsgSetScreenLines), INI.MaxScreenLines);
  Log(CatalogueText(kMsgSetScreenChars), INI.MaxScreenChars);
  Log(CatalogueText(kMsgSetExtendLines), INI.MaxExtendLines);
  Log(CatalogueText(kMsgSetAnsiEditor), INI.AnsiEditor);
  Log(CatalogueText(kMsgSetPurgeDate), INI.PurgeDate);
  Log("FIND_SOUND is             : %s", OnOff(INI.FindSound));
  Log(CatalogueText(kMsgSetTextEditor), INI.TextEditor);
  Log("CLEAR_SCREEN setting is   : %s", OnOff(INI.ClearScreen));
  Log("QVR_065 setting is        : %s", OnOff(INI.QVR065));
  Log("EXPANDED_COMPUTERS is     : %s", OnOff(INI.ExpandedComputers));
  Log(CatalogueText(kMsgSetMaxCtypes), MaxCtypes);
}

// CONFIG.DAT, its refusals, and STATUS.DAT.
void LoadConfigAndStatus() {
  // From here on every exclusive hold is also a DOS open to nodes under
  // dosemu2, when the setting names their drive.
  std::string refused;
  if (!StartDosemu2Sharing(ExtraSetting(kDosemu2Setting, kDosemu2Variable, ""), &refused)) {
    bye(exit_number::kDosemu2LocksRefused, "%s", refused);
  }
  if (!ReadConfigDat() || !WholeConfigDat()) bye(exit_number::kConfigDatUnreadable, "Error reading CONFIG.DAT!");
  if (syscfg.userreclen != static_cast<int16_t>(kUserRecSize)) {
    bye(exit_number::kRecordLengthUnsupported, "CONFIG.DAT gives USER.LST records of %d bytes; only 1024 is supported.",
        static_cast<int>(syscfg.userreclen));
  }
  RefuseUnmappedDrive(GetText(syscfg.datadir));
  RefuseUnmappedDrive(GetText(syscfg.gfilesdir));
  RefuseUnmappedDrive(GetText(syscfg.msgsdir));
  if (!ReadStatusDat()) bye(exit_number::kStatusDatUnreadable, "Error reading STATUS.DAT");
}

// The accounts of USER.LST: only whole records after record 0 are accounts;
// with none, any account the editor showed would be record 0 or bytes past
// the end.
void CountAccounts() {
  TotalNumberUsers = CheckUser();
  if (TotalNumberUsers < 1) bye(exit_number::kNoAccount, CatalogueText(kMsgNoAccount), USERLST_path);
}

// Ends the run when the catalogue at `path` does not carry the stamp of the
// texts this program fetches: said on row 13 and in the log, like a missing
// catalogue without the exit routine, whose texts come from the catalogue.
// (A fitting installed copy is used instead before it comes to this:
// StaleCatalogueNote.)
void RefuseUnfitCatalogue(const std::string& path) {
  const std::optional<CatalogueStamp> stamp = ReadCatalogueStamp(path);
  const CatalogueStamp needed{kCatalogueTexts, kCatalogueVersion};
  if (stamp == needed) return;
  const std::string reason =
      stamp ? kst::CheckedFormat("KESTREL2.DAT holds %d texts of version %d; this Kestrel2 needs %d texts of "
                                 "version %d.",
                                 stamp->texts, stamp->version, needed.texts, needed.version)
            : kst::CheckedFormat("KESTREL2.DAT is cut short or stale (it does not end with its count of texts "
                                 "and version); this Kestrel2 needs %d texts of version %d.",
                                 needed.texts, needed.version);
  Log("%s", reason);
  platform::Display& screen = platform::display();
  screen.SetCursorVisible(true);
  print(1, 13, "\x03l%s", reason);
  screen.GotoXY(0, 19);
  throw ProgramEnd{exit_number::kCatalogueUnfit, reason};
}

// When the current folder's KESTREL2.DAT does not fit this program (another
// version, or cut short) and the installed one does: the line that names it,
// for row 24 and the log.  Empty otherwise.
std::string StaleCatalogueNote() {
  const CatalogueStamp needed{kCatalogueTexts, kCatalogueVersion};
  const std::optional<CatalogueStamp> own = ReadCatalogueStamp(kCatalogueName);
  if (own == needed) return "";
  const std::string installed = InstalledProgramFile(kCatalogueName);
  if (installed.empty() || ReadCatalogueStamp(installed) != needed) return "";
  if (!own) return "KESTREL2.DAT here is cut short or stale: the installed one is used.";
  return kst::CheckedFormat("KESTREL2.DAT here is version %d, the installed one %d: the installed one is used.",
                            own->version, needed.version);
}

}  // namespace

void ResetStartGlobals() { WorkDrive.clear(); }

namespace {

constexpr char kUsage[] =
    "Usage: kestrel2 [/C] [/DEBUG] [/L] [/U<n>] [/X] [/?]\n"
    "       kestrel2 [--bbs DIR] COMMAND ...\n"
    "       kestrel2 -h | --help | --version\n";

}  // namespace

bool EditorOption(std::string_view arg) { return arg == "-h" || arg == "--help" || arg == "--version"; }

int AnswerHelpOrVersion(int argc, char** argv) {
  static const std::string kHelp = std::string(kUsage) +
      "\n"
      "The account editor of a WWIV 4.24 BBS.  Run it in the BBS's main folder,\n"
      "the one holding CONFIG.DAT, with the catalogue KESTREL2.DAT beside it.\n"
      "\n"
      "  /C         run the configuration editor (KST.INI) and end\n"
      "  /DEBUG     write debug lines to KESTREL2.LOG (as a file DEBUG.XXX does)\n"
      "  /L         write nothing to KESTREL2.LOG\n"
      "  /U<n>      start on account n\n"
      "  /X         leave the extended lines out of KESTREL2.LOG\n"
      "  /?         show the switches on the screen\n"
      "  -h, --help show this text and end\n"
      "  --version  show the version and end\n"
      "\n"
      "In the editor: Q or ESC ends, ? or F1 shows the help screen of every\n"
      "command, BS the manual (KSTDOC.CLR), CTRL-U or F12 undoes the newest\n"
      "command (every command that writes is journaled in KESTREL2.JNL).\n"
      "\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string text;
    if (EditorOption(arg)) {
      text = arg == "--version" ? std::string(kVersionText) + "\n" : kHelp + CommandLineHelpText();
    } else if (!arg.empty() && arg[0] == '-') {
      // A Linux habit (-x, --verbose) must not start the editor unasked;
      // the DOS switches begin with "/".
      std::fprintf(stderr, "kestrel2: unknown option %s\n%sTry kestrel2 --help for more.\n", arg.c_str(), kUsage);
      return exit_number::kUsageError;
    } else {
      continue;
    }
    // A text that did not reach its reader (a full disk, a closed pipe) is a
    // failure, as with any GNU program.
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? exit_number::kNormalEnd : exit_number::kHelpNotWritten;
  }
  return -1;
}

void ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string s = Upper(argv[i]);
    if (s.size() < 2 || s[0] != '/') continue;
    switch (s[1]) {
      case 'D':
        if (s == "/DEBUG") {
          OkDebug = 1;
          Log(CatalogueText(kMsgDebugSwitch));
        }
        break;
      case 'C':
        Log(CatalogueText(kMsgConfigSwitch));
        ReadDefaults(1);
        bye(exit_number::kNormalEnd, CatalogueText(kMsgConfigDone));
      case '?':
        CommandLineHelp();
      case 'L':
        Log(CatalogueText(kMsgLogOff));
        OkLogEntry = 0;
        break;
      case 'U':
        StartAccountSwitch(s);
        break;
      case 'X':
        Log(CatalogueText(kMsgExtendedOff));
        ExtendedLog = 0;
        break;
      default:
        break;
    }
  }
}

namespace {

// The folder the catalogue is opened from: the current one when it holds
// KESTREL2.DAT, else the installation's data folder when that does; empty
// when neither.
std::string CatalogueFolder() {
  if (FileExist(kCatalogueName) != 0) return WorkDrive;
  if (InstalledProgramFile(kCatalogueName).empty()) return "";
  return platform::processes().InstalledDataDir();
}

}  // namespace

void LoadBbsForCommandLine() {
  WorkDrive = platform::processes().CurrentDir();
  // The catalogue, the folder's or else the installed one, is not required:
  // without one, the few texts the data layer fetches come out empty.
  const std::string catalogue_dir = CatalogueFolder();
  if (!catalogue_dir.empty()) set_strings_fn(1, catalogue_dir, kCatalogueName, 0);
  ReadDefaults(kReadSettingsOnly);
  LoadConfigAndStatus();
  if (status.wwiv_version != kWwivVersion) {
    bye(exit_number::kWrongBbsVersion, "STATUS.DAT is of version %u; only WWIV 4.24 data is supported.",
        status.wwiv_version);
  }
  SetCompTypes();
  USERLST_path = kst::CheckedFormat("%sUSER.LST", GetText(syscfg.datadir));
  CountAccounts();
}

void StartUp(int argc, char** argv) {
  platform::Display& screen = platform::display();
  // 1-2. (main has installed the abort handler.)  Debug mode from the
  // marker file.
  OkDebug = FileExist(kDebugMarker) == 1 ? 1 : 0;
  // 3-4.
  screen.SetCursorVisible(false);
  screen.Clear();
  ExtendedLog = 1;
  OkLogEntry = 1;
  UserNumber = 1;
  // 5-6. The catalogue: the current folder's, else the installed one.  The
  // folder is kept whole: a Linux path is often longer than DOS's 80
  // characters.
  WorkDrive = platform::processes().CurrentDir();
  std::string catalogue_dir = CatalogueFolder();
  // The folder's own catalogue of another version (left from an older
  // install) gives way to an installed one that fits, and is named.
  std::string stale_catalogue;
  if (!catalogue_dir.empty() && catalogue_dir == WorkDrive) {
    stale_catalogue = StaleCatalogueNote();
    if (!stale_catalogue.empty()) catalogue_dir = platform::processes().InstalledDataDir();
  }
  if (catalogue_dir.empty() || set_strings_fn(1, catalogue_dir, kCatalogueName, 0) != 0) {
    screen.SetCursorVisible(true);
    print(1, 13, "\x03lCould not locate KESTREL2.DAT in current directory!");
    screen.GotoXY(0, 19);
    throw ProgramEnd{exit_number::kNoCatalogue, "Could not locate KESTREL2.DAT in current directory!"};
  }
  // 7-8. The log, then the command interpreter.  A catalogue that is cut
  // short or stale would give wrong or empty texts everywhere: refused.
  OpenLogFile();
  RefuseUnfitCatalogue(catalogue_dir == WorkDrive ? std::string(kCatalogueName)
                                                  : catalogue_dir + "/" + kCatalogueName);
  if (platform::processes().Interpreter().empty()) bye(exit_number::kNoInterpreter, CatalogueText(kMsgNoInterpreter));
  // 9-10. The run header and the memory report.
  Log("\n\n%s", TimeText(CatalogueText(kMsgStartTimeFormat)));
  if (OkDebug) {
    const platform::MemoryFigures memory = platform::FreeMemory();
    Debug(CatalogueText(kMsgMemoryDebug), memory.first_kb, memory.second_kb);
  }
  if (!stale_catalogue.empty()) Log("%s", stale_catalogue);
  if (catalogue_dir != WorkDrive) {
    NoteInstalledProgramFile(kCatalogueName, catalogue_dir + "/" + kCatalogueName);
  }
  // 11-14. Settings, CONFIG.DAT, STATUS.DAT and the BBS version.
  ReadDefaults(0);
  LoadConfigAndStatus();
  if (status.wwiv_version != kWwivVersion) {
    screen.Clear();
    print(1, 1, CatalogueText(kMsgWrongVersion1));
    print(1, 3, CatalogueText(kMsgWrongVersion2));
    // The error screen would cover them at once: they stay until a key.
    WaitForKey();
    bye(exit_number::kWrongBbsVersion, CatalogueText(kMsgWrongVersionReason));
  }
  // 15-18. Computer types, file sharing, the user file and its accounts.
  SetCompTypes();
  if (!share_installed()) {
    Log("SHARE.EXE not loaded -- please load in the future to keep data integrity!");
  }
  USERLST_path = kst::CheckedFormat("%sUSER.LST", GetText(syscfg.datadir));
  if (OkDebug) {
    Debug(CatalogueText(kMsgGfilesDebug), GetText(syscfg.gfilesdir));
    Debug(CatalogueText(kMsgDataDebug), GetText(syscfg.datadir));
    Debug(CatalogueText(kMsgUserLstDebug), USERLST_path);
  }
  CountAccounts();
  // A command a run left unfinished is taken back before anything is shown.
  StartJournal();
  // 19-21. The command line, then the settings in force.
  ReadCommandLine(argc, argv);
  if (OkLogEntry == 0) ExtendedLog = 0;
  LogSettings();
  // An index a run left behind (it ended before its rebuild) is rebuilt now;
  // one that cannot be is logged, and the editor goes on with it as it is.
  CheckNamesCount();
  // 22. The start-up banner.
  Banner(CatalogueText(kMsgBanner1), 12);
  Banner(CatalogueText(kMsgBanner2), 13);
  Banner(CatalogueText(kMsgBanner3), 17);
  if (!stale_catalogue.empty()) print(1, kMessageRow, "\x03l%s", stale_catalogue);
  platform::clock().Pause(kStartBannerMs);
}
