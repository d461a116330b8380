// SPDX-License-Identifier: Apache-2.0
// The toggles and QWK settings submenu (CTRL-T): the current account's user
// toggles (bits of sysstatus) and its QWK settings on MISCSCREEN.  Works on
// `User` only; the loop stores the record when the submenu is left.  The one
// change that reaches the disk at once is the removal of the account's
// waiting short messages (item 8), with the bit that announced them.
#include <cstdint>
#include <string>

#include "kestrel2_commands.h"
#include "kestrel2_entry.h"
#include "kstr_cfg.h"
#include "kstr_del.h"
#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_txt.h"
#include "kstr_wwv.h"
#include "platform/platform.h"
#include "records.h"

namespace {

using kestrel2_entry::Entry;
using kestrel2_entry::LeadingNumber;

// The submenu's prompt rows start at column 3, inside the frame.
constexpr int kPromptColumn = 3;
constexpr int kPromptWidth = 76;
constexpr int kTitleRow = 2;
constexpr uint8_t kTitleColor = 14;
constexpr int kFrameMarkColumn = 72;
constexpr int kFrameMarkRow = kCommandRow;
// Item 4's label, and the key characters blanked when the BBS lacks an item.
constexpr int kItem4LabelColumn = 7;
constexpr int kItem4LabelRow = 9;
constexpr uint8_t kLabelColor = 3;
constexpr int kListPlusKeyColumn = 42, kListPlusKeyRow = 7;
constexpr int kClearScreenKeyColumn = 42, kClearScreenKeyRow = 8;
constexpr int kQwkAutoKeyColumn = 43, kQwkAutoKeyRow = 16;
// The entries of the two message limits.
constexpr int kMaxMsgsColumn = 44;
constexpr uint8_t kMaxMsgsLength = 5;
constexpr int kMaxPerSubColumn = 42;
constexpr uint8_t kMaxPerSubLength = 3;

// Catalogue texts.
enum : int {
  kMsgProtocolPrompt = 49,
  kMsgTitle = 52,
  kMsgTaggingLabel = 53,
  kMsgStandardTaggingLabel = 54,
  kMsgFrameMark = 55,
  kMsgNoShortMessages = 56,
  kMsgDeleteShortMessages = 57,
  kMsgArchiverPrompt = 58,
  kMsgNoArchiver = 59,
  kMsgMaxMsgsPrompt = 60,
  kMsgMaxMsgsHelp = 61,
  kMsgMaxPerSubPrompt = 62,
  kMsgMaxPerSubHelp = 63,
};

void BlankPromptRows() {
  Cover_Up(kPromptColumn, kPromptRow, kPromptWidth, 0);
  Cover_Up(kPromptColumn, kMessageRow, kPromptWidth, 0);
}

void BlankKey(int column, int row) { crlt(0, column, row, " "); }

void ToggleBit(uint32_t mask) { User.sysstatus ^= mask; }
bool Bit(uint32_t mask) { return (User.sysstatus & mask) != 0; }
void ClearBit(uint32_t mask) { User.sysstatus &= ~mask; }

void DrawOpening() {
  DisplayScreen(kMiscScreen);
  const std::string title =
      kst::CheckedFormat(CatalogueText(kMsgTitle), kVersionText, GetText(User.name));
  crlt(kTitleColor, center(title, 80), kTitleRow, "%s", title);
  if (!INI.ClearScreen) BlankKey(kClearScreenKeyColumn, kClearScreenKeyRow);
  if (!INI.QVR065) BlankKey(kQwkAutoKeyColumn, kQwkAutoKeyRow);
  if (!INI.ListPlus) {
    BlankKey(kListPlusKeyColumn, kListPlusKeyRow);
    crlt(kLabelColor, kItem4LabelColumn, kItem4LabelRow, CatalogueText(kMsgTaggingLabel));
  } else {
    crlt(kLabelColor, kItem4LabelColumn, kItem4LabelRow, CatalogueText(kMsgStandardTaggingLabel));
  }
}

// Item 8: the short messages waiting for the account go at once.
void ShortMessagesWaiting() {
  if (!Bit(kSysstatusSmw)) {
    print(kPromptColumn, kPromptRow, CatalogueText(kMsgNoShortMessages));
    WaitForKey();
    return;
  }
  print(kPromptColumn, kPromptRow, CatalogueText(kMsgDeleteShortMessages));
  if (WaitForKey() != 'Y') return;
  if (RemoveSSMOfUser(UserNumber) == 0) {
    // The messages are still there: the flag that says so stays.
    Cover_Up(kPromptColumn, kMessageRow, kPromptWidth, 0);
    print(kPromptColumn, kMessageRow,
          "\x03lThe short messages could not be removed (see the log).\x03n  Press any key.");
    WaitForKey();
  }
}

// F: the default archiver, -1 standing for none (ASK).
void ChooseArchiver() {
  print(kPromptColumn, kPromptRow, CatalogueText(kMsgArchiverPrompt));
  int index = QwkArchive(User) - 1;
  // A number beyond the four archivers names none: it is shown, and would
  // be stored, as ASK.
  if (index >= kArcCount) index = -1;
  const auto show = [](int archiver) {
    if (archiver >= 0 && archiver < kArcCount) {
      print(kPromptColumn, kMessageRow, "\x03" "m%-4s", GetText(syscfg.arcs[archiver].extension));
    } else {
      print(kPromptColumn, kMessageRow, CatalogueText(kMsgNoArchiver));
    }
  };
  if (const auto n = ChooseValue(index, {.first = -1, .last = kArcCount - 1}, show)) SetQwkArchive(User, *n + 1);
}

// L: the default protocol; only its low four bits fit the QWK word.
void ChooseQwkProtocol() {
  print(kPromptColumn, kPromptRow, CatalogueText(kMsgProtocolPrompt));
  const auto n = ChooseValue(QwkProtocol(User), {.first = 0, .last = HighestProtocol()}, [](int protocol) {
    print(kPromptColumn, kMessageRow, "\x03" "m%-50s", ProtocolName(protocol));
  });
  if (n) SetQwkProtocol(User, *n);
}

// G and M: a message limit; an empty entry keeps it.
void EditLimit(uint16_t& limit, int prompt, int help, int column, uint8_t length) {
  print(kPromptColumn, kPromptRow, CatalogueText(prompt));
  print(kPromptColumn, kMessageRow, CatalogueText(help));
  const std::string typed = kestrel2_entry::NumberEntry(column, kPromptRow, std::to_string(limit), length);
  if (kestrel2_entry::HasDigit(typed)) limit = static_cast<uint16_t>(LeadingNumber(typed));
}

// Acts on one key of the submenu.
void ToggleItem(int key) {
  switch (key) {
    case '1': ToggleBit(kSysstatusPause); break;
    case '2': ToggleBit(kSysstatusExpert); break;
    case '3': ToggleBit(kSysstatusNscanFiles); break;
    case '4':
      if (INI.ListPlus && !Bit(kSysstatusListStyleB)) User.sysstatus |= kSysstatusListStyleB;
      ToggleBit(kSysstatusListStyleA);
      break;
    case '5': ToggleBit(kSysstatusInterInstance); break;
    case '6':
      if (!INI.ListPlus) break;
      ClearBit(kSysstatusListStyleA);
      ToggleBit(kSysstatusListStyleB);
      break;
    case '7': ToggleBit(kSysstatusClearScreen); break;
    case '8': ShortMessagesWaiting(); break;
    case 'A':
      ToggleQwkFlag(User, kQwkDontScanMail);
      if (QwkFlag(User, kQwkDontScanMail)) SetQwkFlag(User, kQwkDeleteMail, false);
      break;
    case 'B':
      if (!QwkFlag(User, kQwkDontScanMail)) ToggleQwkFlag(User, kQwkDeleteMail);
      break;
    case 'C': ToggleQwkFlag(User, kQwkDontSetNscan); break;
    case 'D':
      SetQwkFlag(User, kQwkConvertColor, false);
      ToggleQwkFlag(User, kQwkRemoveColor);
      break;
    case 'E':
      SetQwkFlag(User, kQwkRemoveColor, false);
      ToggleQwkFlag(User, kQwkConvertColor);
      break;
    case 'F': ChooseArchiver(); break;
    case 'G':
      EditLimit(User.qwk_max_msgs, kMsgMaxMsgsPrompt, kMsgMaxMsgsHelp, kMaxMsgsColumn, kMaxMsgsLength);
      break;
    case 'H': ToggleQwkFlag(User, kQwkLeaveBulletin); break;
    case 'I': ToggleQwkFlag(User, kQwkDontScanFiles); break;
    case 'J': ToggleQwkFlag(User, kQwkKeepRouting); break;
    case 'K':
      if (INI.QVR065) ToggleQwkFlag(User, kQwkAuto);
      break;
    case 'L': ChooseQwkProtocol(); break;
    case 'M':
      EditLimit(User.qwk_max_msgs_per_sub, kMsgMaxPerSubPrompt, kMsgMaxPerSubHelp, kMaxPerSubColumn,
                kMaxPerSubLength);
      break;
    default: break;
  }
}

}  // namespace

void TogglesMenu(LoopFlags& flags, int log_message) {
  ELog(CatalogueText(log_message));
  DrawOpening();
  for (;;) {
    print(kFrameMarkColumn, kFrameMarkRow, CatalogueText(kMsgFrameMark));
    BlankPromptRows();
    WriteToggleInfo();
    const int key = WaitForKey();
    if (key == kKeyEscape || key == 'Q') break;
    ToggleItem(key);
  }
  // Stored on leaving, changed or not.
  flags.Write = 1;
}
