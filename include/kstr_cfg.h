// SPDX-License-Identifier: Apache-2.0
// kstr_cfg.h -- the editor's own settings (KST.INI), the computer-type list
// (KST.CT) and the configuration editor.
//
// KST.INI is a text file in the current directory: the format revision on the
// first line, then for each setting a comment line beginning with ";" and a
// value line.  The reader goes by the order of the value lines only, so the
// comments may be reworded or removed.  A missing file, or one of another
// revision, gives the defaults and puts the configuration editor in front of
// the SysOp at start-up; leaving it then writes a fresh file.
//
// Settings added since that layout are extra NAME=value lines after the
// known ones (the revision stays the same): a missing line gives its
// setting's default, SaveINI writes the lines back as they were read (the
// configuration editor does not show them), and an environment variable of
// the same meaning wins over the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The revision of the KST.INI layout this program reads and writes.
inline constexpr int kIniRevision = 615;
// The longest TextEditor kept.
inline constexpr std::size_t kTextEditorMax = 80;

struct IniRec {
  int16_t PurgeDate = 0;           // [K] purge cutoff in days
  std::string TextEditor;          // [N] program that writes e-mail, at most 80 characters
  uint8_t ExactPhone = 0;          // [B] phone search as ###-###-####
  uint8_t QVR029 = 0;              // [C] B/D checking add-on
  uint8_t QVR055 = 0;              // [D] SysOp chat add-on
  uint8_t ListPlus = 0;            // [E] ListPlus file lister
  uint8_t Registration = 0;        // [F] USER_REGISTRATION=YES in WWIV.INI
  uint8_t MaxScreenLines = 0;      // [G] values written by the reset command
  uint8_t MaxScreenChars = 0;      // [H]
  uint8_t MaxExtendLines = 0;      // [I]
  uint8_t AnsiEditor = 0;          // [J]
  uint8_t ExpandedComputers = 0;   // [L] computer types from KST.CT
  uint8_t FindSound = 0;           // [M] sound when a search finds an account
  uint8_t ClearScreen = 0;         // [1] clear screen between posts
  uint8_t QVR065 = 0;              // [2] QWK at logon add-on
};

// The settings in force.
extern IniRec INI;

// The computer-type table: an account's comp_type indexes it.
inline constexpr int kCtypesCount = 50;
inline constexpr int kCtypeSize = 16;  // a name of at most 15 characters and its zero
extern char ctypes[kCtypesCount][kCtypeSize];
// The index of the last valid entry of ctypes.
extern int16_t MaxCtypes;

// The text editor a first start offers: $VISUAL, else $EDITOR, else nano,
// the first that names a program that is there; Q.EXE when none does.
std::string OfferedTextEditor();

// Puts every setting to its default.
void SetDefaults();

// Loads KST.INI into INI.  Mode 0 (start-up) opens the configuration editor
// only when the file is missing or of another revision; Mode 1 always opens
// it.  Ends the program through bye(exit_number::kIniUnreadable, ...) when KST.INI exists but cannot
// be read.
// Mode kReadSettingsOnly (the command line) never opens the editor and
// leaves the file as it is: a missing or out-of-date file gives the defaults.
inline constexpr int kReadSettingsOnly = 2;
void ReadDefaults(int Mode);

// Writes KST.INI from INI.  The file is replaced as a whole: a failure
// leaves the old file as it was and ends the program through bye(exit_number::kIniUnwritable, ...).
void SaveINI();

// Whether `path` (a file a take-back gave its old content back) is KST.INI,
// or the file KST.INI links to.
bool IsSettingsFile(const std::string& path);

// Fills ctypes and MaxCtypes: from KST.CT when ExpandedComputers is on and
// the file gives at least one line, else the ten types of the catalogue.
void SetCompTypes();

// ---- Extra settings: NAME=value lines after the known ones ----------------

// One extra line of KST.INI.  NAME is letters, digits and "_", starting with
// a letter (names are compared case-blind); the value is the rest of the
// line as written.
struct IniExtraRec {
  std::string name;
  std::string value;
};

// The extra lines of the KST.INI last read, in their order, names of later
// programs included, so that SaveINI keeps every one.
extern std::vector<IniExtraRec> IniExtras;

// Whether `line` (without its line end) has the form of an extra line.
bool IsExtraSettingLine(std::string_view line);

// The extra setting `name` of KST.INI (case-blind): the environment variable
// `env_name` when it is set (even empty: it then means the setting's "off"
// or empty value), else the value of its line, else nothing, and the caller
// takes the setting's default.  An empty `env_name` consults no variable.
std::optional<std::string> FindExtraSetting(std::string_view name, std::string_view env_name);
// The same with the default filled in.
std::string ExtraSetting(std::string_view name, std::string_view env_name,
                         std::string_view default_value);

// Sets the line of extra setting `name` (replacing one of that name, else
// added at the end), for the next SaveINI.  False, and nothing changed,
// for a name not of the form above or a value with a control character.
bool SetExtraSetting(std::string_view name, std::string_view value);

// Puts INI, ctypes, MaxCtypes and IniExtras back to their start values.
void ResetCfgGlobals();
