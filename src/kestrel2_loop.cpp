// SPDX-License-Identifier: Apache-2.0
// The command loop: one account a pass, one key a command.  The loop owns the
// current account, the navigation between accounts, when the record is
// written back, and the table that binds every key to its command.
#include <array>
#include <string>

#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_chk.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rst.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/screen.h"

namespace {


// Where the loop draws.
constexpr int kEchoColumn = 52;
// Row 25 is blanked from the echo column up to, not including, the last cell.
constexpr int kEchoBlankWidth = 28;
constexpr uint8_t kEchoAttribute = 0x8C;
constexpr int kJumpEntryColumn = 51;
constexpr int kJumpEntryWidth = 30;
constexpr uint8_t kEntryAttribute = kInputColor;
constexpr int kPageStep = 10;

// Catalogue texts of the loop.
enum : int {
  kMsgReadFailed = 42,
  kMsgBackupPasswordLabel = 43,
  kMsgKeyCodesStart = 70,
  kMsgKeyCodesPrompt = 71,
  kMsgKeyCode = 72,
  kMsgKeyCodeExtended = 73,
  kMsgJumpPrompt = 164,
  kMsgJumpResult = 165,
  kMsgWriteFailed = 290,
  kMsgQuit = 291,
};

struct KeyBinding {
  int key;
  Command run;
  int log_message;  // the extended log line of this key; 0 when the command writes a fixed text
};

// Blanks `count` cells (black blocks on black) from a column of a row.
void Blank(int column, int row, int count) { Cover_Up(column, row, count, 0); }

void NextAccount(LoopFlags&, int log_message) {
  UserNumber = UserNumber + 1 > TotalNumberUsers ? 1 : UserNumber + 1;
  ELog(CatalogueText(log_message), UserNumber);
}

void PreviousAccount(LoopFlags&, int log_message) {
  UserNumber = UserNumber - 1 < 1 ? TotalNumberUsers : UserNumber - 1;
  ELog(CatalogueText(log_message), UserNumber);
}

// Forward ten: past the end it lands on account 10, not 1.
void ForwardTen(LoopFlags&, int log_message) {
  if (TotalNumberUsers <= kPageStep) return;
  if (UserNumber > TotalNumberUsers) UserNumber = kPageStep;
  UserNumber += kPageStep;
  if (UserNumber > TotalNumberUsers) UserNumber = kPageStep;
  ELog(CatalogueText(log_message), UserNumber);
}

// Back ten: below account 10 it lands on the last account.
void BackTen(LoopFlags&, int log_message) {
  if (TotalNumberUsers <= kPageStep) return;
  if (UserNumber < kPageStep) UserNumber = TotalNumberUsers;
  UserNumber -= kPageStep;
  if (UserNumber < kPageStep) UserNumber = TotalNumberUsers;
  ELog(CatalogueText(log_message), UserNumber);
}

void FirstAccount(LoopFlags&, int log_message) {
  UserNumber = 1;
  ELog(CatalogueText(log_message));
}

// The middle account; with a single account that is account 1.
void MiddleAccount(LoopFlags&, int log_message) {
  UserNumber = TotalNumberUsers / 2 < 1 ? 1 : TotalNumberUsers / 2;
  ELog(CatalogueText(log_message), UserNumber);
}

void JumpToAccount(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  flags.StoreUN = UserNumber;
  print(1, kPromptRow, CatalogueText(kMsgJumpPrompt));
  platform::display().GotoXY(kJumpEntryColumn - 1, kPromptRow - 1);
  std::string typed;
  if (Input(typed, "", kJumpEntryWidth, 0, kEntryAttribute, "") == 0) return;
  const int32_t found = FindUser(typed, 0);
  // Only a real account may become current: a later write would land beyond
  // the last record.
  UserNumber = (found < 1 || found > TotalNumberUsers) ? flags.StoreUN : static_cast<int>(found);
  ELog(CatalogueText(kMsgJumpResult), UserNumber);
}

void Quit(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message), kVersionText);
  flags.Finished = 1;
}

void Help(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  DisplayScreen(kHelpScreen);
  WaitForKey();
}

// Shows the code of every key pressed until ESC comes twice in a row.
void KeyCodes(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  print(1, kPromptRow, CatalogueText(kMsgKeyCodesPrompt));
  int escapes = 0;
  while (escapes < 2) {
    const int read = platform::ReadKey();
    const int key = FoldKey(read);
    escapes = key == kKeyEscape ? escapes + 1 : 0;
    Blank(1, kMessageRow, 80);
    print(1, kMessageRow, CatalogueText(kMsgKeyCode), key, key);
    if (key > 128) print(36, kMessageRow, CatalogueText(kMsgKeyCodeExtended), key - 128);
    // A key without a code of its own is still shown as the extended key it is.
    if (key == kKeyNone) print(36, kMessageRow, CatalogueText(kMsgKeyCodeExtended), read - platform::kExtendedKey);
  }
}

void RebuildNames(LoopFlags& flags, int) {
  flags.Reset = 1;
}

void RebuildNamesByLetter(LoopFlags& flags, int log_message) {
  ELog("-- = (Rebuild NAMES.LST.)");
  RebuildNames(flags, log_message);
}

void RebuildNamesByF10(LoopFlags& flags, int log_message) {
  ELog("-- F10 (Rebuild NAMES.LST.)");
  RebuildNames(flags, log_message);
}

void Configure(LoopFlags&, int log_message) {
  ELog(CatalogueText(log_message));
  ReadDefaults(1);
  SetCompTypes();
}

// Every key the loop knows.  Keys not listed do nothing; the screen is
// drawn again.
constexpr std::array kBindings = {
    KeyBinding{']', NextAccount, 78},      KeyBinding{kKeyRight, NextAccount, 79},
    KeyBinding{'[', PreviousAccount, 80},  KeyBinding{kKeyLeft, PreviousAccount, 81},
    KeyBinding{'}', ForwardTen, 183},      KeyBinding{kKeyPgUp, ForwardTen, 184},
    KeyBinding{'{', BackTen, 185},         KeyBinding{kKeyPgDn, BackTen, 186},
    KeyBinding{'-', FirstAccount, 223},    KeyBinding{kKeyHome, FirstAccount, 224},
    KeyBinding{'+', MiddleAccount, 225},
    KeyBinding{'U', JumpToAccount, 162},   KeyBinding{kKeyEnd, JumpToAccount, 163},
    KeyBinding{'Q', Quit, 74},             KeyBinding{kKeyEscape, Quit, 75},
    KeyBinding{'?', Help, 76},             KeyBinding{kKeyF1, Help, 77},
    KeyBinding{kKeyTab, KeyCodes, 70},
    KeyBinding{'=', RebuildNamesByLetter, 0}, KeyBinding{kKeyF10, RebuildNamesByF10, 0},
    KeyBinding{'&', Configure, 281},       KeyBinding{kKeyF2, Configure, 282},

    // Field editing.
    KeyBinding{'1', ChangeHandle, 82},       KeyBinding{'2', EditTextField, 85},
    KeyBinding{'3', ChangePassword, 87},     KeyBinding{'4', ChangeCallsign, 89},
    KeyBinding{'5', EditTextField, 93},      KeyBinding{'6', EditTextField, 95},
    KeyBinding{'7', EditTextField, 97},      KeyBinding{'8', EditTextField, 99},
    KeyBinding{'9', EditTextField, 101},     KeyBinding{'A', EditTextField, 106},
    KeyBinding{'B', EditTextField, 108},     KeyBinding{'Y', EditTextField, 177},
    KeyBinding{'Z', EditTextField, 180},     KeyBinding{'E', ChangeNote, 116},
    KeyBinding{'L', EditNumberField, 132},   KeyBinding{'M', EditNumberField, 134},
    KeyBinding{'N', ChangeGold, 137},        KeyBinding{'P', EditNumberField, 143},
    KeyBinding{'W', EditNumberField, 170},   KeyBinding{'(', EditNumberField, 189},
    KeyBinding{')', EditNumberField, 187},   KeyBinding{kKeyCtrlY, EditNumberField, 44},
    KeyBinding{kKeyCtrlZ, EditNumberField, 47}, KeyBinding{'"', ChangeRegistrationNumber, 0},
    KeyBinding{'H', EditSecurityLevel, 123}, KeyBinding{'I', EditSecurityLevel, 126},
    KeyBinding{'J', EditSecurityLevel, 128}, KeyBinding{'0', ChangeScreenSize, 103},
    KeyBinding{'C', ChangeBirthdate, 110},   KeyBinding{'.', ChangePostRatio, 234},
    KeyBinding{',', ChangeTransferRatio, 237}, KeyBinding{'D', ChooseComputerType, 113},
    KeyBinding{kKeyCtrlP, ChooseProtocol, 48}, KeyBinding{'\\', ChooseLanguage, 0},
    KeyBinding{'O', ChooseSex, 140},         KeyBinding{'F', EditAccessBitmap, 119},
    KeyBinding{'G', EditAccessBitmap, 121},  KeyBinding{'K', EditAccessBitmap, 130},

    // Account resets, macros, registration and flags.
    KeyBinding{'T', AutoValidate, 154},      KeyBinding{kKeyCtrlN, MakeAccountNew, 65},
    KeyBinding{'%', ZeroOutFields, 192},     KeyBinding{'_', EditMacros, 261},
    KeyBinding{kKeyF7, EditMacros, 262},     KeyBinding{'R', EditRegistrationDates, 146},
    KeyBinding{'*', ChangeMailbox, 226},     KeyBinding{'#', ToggleAnsi, 239},
    KeyBinding{'^', ToggleBirthdateCheck, 221}, KeyBinding{kKeyF11, ToggleBirthdateCheck, 222},
    KeyBinding{'>', ToggleSysopChat, 251},   KeyBinding{kKeyF9, ToggleSysopChat, 252},

    // Deleting, undeleting and swapping accounts.
    KeyBinding{'!', DeleteAccount, 207},   KeyBinding{kKeyDel, DeleteAccount, 0},
    KeyBinding{'@', UndeleteAccount, 210}, KeyBinding{kKeyIns, UndeleteAccount, 211},
    KeyBinding{'S', SwapAccounts, 152},

    // Passes over all accounts, the toggles and QWK submenu.
    KeyBinding{'V', ResetToDefinedValues, 166}, KeyBinding{'X', WeedAccounts, 172},
    KeyBinding{'~', ClearCallsigns, 241},      KeyBinding{'`', ChangeConferencing, 247},
    KeyBinding{'<', ClearComputerTypes, 257},  KeyBinding{kKeyF8, ClearComputerTypes, 258},
    KeyBinding{kKeyCtrlT, TogglesMenu, 51},

    // Search, top users, comparison and listings.
    KeyBinding{'/', SearchCommand, 191},
    KeyBinding{'|', PrintToFile, 285},     KeyBinding{kKeyF4, PrintToFile, 286},
    KeyBinding{'$', TopUsersCommand, 288}, KeyBinding{kKeyF5, TopUsersCommand, 289},
    KeyBinding{':', CompareCommand, 283},  KeyBinding{kKeyF3, CompareCommand, 284},

    // Shell, manual, short messages and e-mail.
    KeyBinding{'D' - '@', ShellCommand, 64},  // CTRL-D
    KeyBinding{kKeyBackspace, DocumentationCommand, 67},
    KeyBinding{';', MessageCommand, 277},  KeyBinding{kKeyF1 + 5, MessageCommand, 278},  // F6

    // Taking back the last commands.
    KeyBinding{kKeyCtrlU, UndoCommand, 0},  KeyBinding{kKeyF12, UndoCommand, 0},

};

const KeyBinding* FindBinding(int key) {
  for (const KeyBinding& binding : kBindings) {
    if (binding.key == key) return &binding;
  }
  return nullptr;
}

// Commands that never write a BBS file run outside the journal (the undo
// keeps its own).  Every other command is one journaled command, from its
// key to the loop's write of the account.
bool Journaled(const KeyBinding& b) {
  constexpr std::array kReaders = {
      NextAccount, PreviousAccount, ForwardTen,      BackTen,         FirstAccount,
      MiddleAccount, JumpToAccount, Quit,            Help,            KeyCodes,
      RebuildNamesByLetter, RebuildNamesByF10, SearchCommand, PrintToFile, TopUsersCommand,
      CompareCommand, DocumentationCommand, UndoCommand,
  };
  for (Command reader : kReaders) {
    if (b.run == reader) return false;
  }
  return true;
}

// The exit step of a run that ends with a rebuild of NAMES.LST pending.
void RebuildBeforeTheEnd(LoopFlags& flags) {
  if (!flags.Reset) return;
  flags.Reset = 0;
  Log("Rebuilding NAMES.LST before the end");
  if (!reset_files()) Log("NAMES.LST could not be rebuilt before the end");
}

// Under dosemu2 a node may hold a file for longer than an open waits.  Says
// so on row 24 with what ESC gives up (`dropped`); true when the SysOp asks
// to try again, false on ESC.
bool OfferAgainWhileANodeHolds(const std::string& path, const char* dropped) {
  const std::size_t name_start = path.find_last_of("\\/:");
  Blank(1, kMessageRow, 80);
  print(1, kMessageRow, "\x03" "lA DOS node holds %s: any key tries again, ESC %s.",
        name_start == std::string::npos ? path : path.substr(name_start + 1), dropped);
  const int key = WaitForKey();
  Blank(1, kMessageRow, 80);
  return key != kKeyEscape;
}

// The file of the names rebuild that a node held, or "" when none did.
std::string RebuildFileANodeHolds() {
  for (const std::string& path : {USERLST_path, DataPath("NAMES.LST"), DataPath("STATUS.DAT")}) {
    if (HeldByDosNode(path)) return path;
  }
  return "";
}

// Rebuilds NAMES.LST; a failure ends the run, unless a node held one of its
// files and the SysOp leaves the rebuild for later.
void RebuildNames() {
  while (!reset_files()) {
    const std::string held = RebuildFileANodeHolds();
    if (held.empty()) bye(exit_number::kNamesRebuildFailed, "Error resetting NAMES.LST");
    if (!OfferAgainWhileANodeHolds(held, "leaves NAMES.LST as it is")) {
      Log("NAMES.LST was not rebuilt, as a DOS node held %s", held);
      return;
    }
  }
}

}  // namespace

bool StoreCurrentUser() {
  while (!WriteCurrentUser()) {
    // A failure of the journal itself: the command is taken back at its end.
    if (JournalFailed()) return false;
    if (!HeldByDosNode(USERLST_path)) {
      // Taken back at once: the command stops here, whole or not at all.
      if (JournalRunning()) {
        JournalFail();
        JournalEnd();
      }
      bye(exit_number::kAccountUnwritable, CatalogueText(kMsgWriteFailed), USERLST_path);
    }
    if (!OfferAgainWhileANodeHolds(USERLST_path, "drops the change")) {
      Log("Account %d: the change was dropped, as a DOS node held %s", UserNumber, USERLST_path);
      User = UserShown;
      return false;
    }
  }
  return true;
}

// One pass: blank the prompt rows, rebuild the names index if asked, read and
// show the current account, run one command, write the account if asked.
void RunOnePass(LoopFlags& flags) {
  Blank(1, kPromptRow, 80);
  Blank(1, kMessageRow, 80);
  // Short of the last cell: console output there would scroll the screen.
  Blank(kEchoColumn, kCommandRow, kEchoBlankWidth);
  // An end of the run before the next pass (a failure, a signal, a hang-up
  // during a deletion) still rebuilds the index the command asked for.
  SetExitStep([&flags] { RebuildBeforeTheEnd(flags); });
  if (flags.Reset) {
    // Asked once: a failed rebuild ends the run, and the end does not try it again.
    flags.Reset = 0;
    Blank(1, kPromptRow, 80);
    RebuildNames();
  }
  if (!ReadUserRecord(UserNumber, &User)) bye(exit_number::kAccountUnreadable, CatalogueText(kMsgReadFailed), USERLST_path);
  UserShown = User;
  // A computer type beyond the known list is shown, and stored, as type 0;
  // the log keeps the type it had, so a damaged KST.CT can be traced.
  if (User.comp_type > MaxCtypes) {
    const int old_type = User.comp_type;
    User.comp_type = 0;
    if (WriteCurrentUser()) {
      Log("Account %d had computer type %d, beyond the known types; stored as 0", UserNumber, old_type);
    }
  }
  DisplayScreen(kMainScreen);
  if (INI.QVR029) crlt(3, 29, 5, CatalogueText(kMsgBackupPasswordLabel));
  flags.Finished = 0;
  flags.Reset = 0;
  flags.Write = 0;
  WriteScreenInfo(UserNumber, User);
  ShowJournalNotice();
  const int choice = GetKey(1, kEchoAttribute, kEchoColumn, kCommandRow);
  const KeyBinding* binding = FindBinding(choice);
  if (binding == nullptr) return;
  const bool journaled = Journaled(*binding);
  if (journaled && !BeginJournaledCommand(choice, binding->log_message)) return;
  binding->run(flags, binding->log_message);
  // A command that failed part-way is taken back whole: its account is not
  // written either.  One whose change the SysOp dropped, as a DOS node held
  // USER.LST, is taken back whole too.
  if (flags.Write && !JournalFailed() && !StoreCurrentUser() && JournalRunning()) JournalFail();
  if (journaled) EndJournaledCommand(flags);
  // A signal that came while the command ran ends the run now that its
  // write is done.
  if (platform::PendingEnd() != platform::EndSignal::kNone) EndOnSignal(platform::PendingEnd());
  if (flags.Finished) bye(exit_number::kNormalEnd, CatalogueText(kMsgQuit));
}

void MainLoop() {
  // Static: the exit step refers to them while the end is under way.
  static LoopFlags flags;
  for (;;) RunOnePass(flags);
}
