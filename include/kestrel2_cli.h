// SPDX-License-Identifier: Apache-2.0
// kestrel2_cli.h -- the command line for scripts: `kestrel2 [--bbs DIR]
// COMMAND ...` (check, repair, list, show, search, journal, undo).
//
// The commands run on the same data layer as the editor and never open the
// terminal.  They skip the editor's start-up (no screens, no interpreter
// check, no configuration editor: a missing or old KST.INI gives the
// defaults).  Output goes to standard output, errors to standard error.
// Reading commands write nothing, not even the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

// Runs the command line when `argv` names one of its commands (after an
// optional `--bbs DIR`); returns its exit status, or -1 when the arguments
// are the editor's.
int RunCommandLine(int argc, char** argv);

// The same over the files, clock and processes already installed in
// platform::Current() (RunCommandLine installs the real ones first): so the
// writing commands run over test doubles too.  It sets the display itself.
int RunCommandLineOnInstalledPlatform(int argc, char** argv);

// The usage text of the commands (`kestrel2 --bbs DIR --help`; the
// editor's --help ends with it).
std::string CommandLineHelpText();

// True when `word` is one of the command words.
bool IsCliCommand(std::string_view word);

// ---- Account fields, as scripts name them ----------------------------------

// A value of one field of one account, ready for output: a number, a text
// (CP437 bytes as stored), a truth value, or a date as yyyymmdd (0 = none).
struct FieldValue {
  enum Kind { kNumber, kText, kBool, kDate, kReal } kind = kNumber;
  int64_t number = 0;  // kNumber, kBool, kDate (yyyymmdd)
  double real = 0;     // kReal
  std::string text;    // kText (CP437): a text made for the value
  // kText: or the record's own field, read in place (valid while the record is).
  std::string_view field;
  bool borrowed = false;
  std::string_view Text() const { return borrowed ? field : std::string_view(text); }
};

struct AccountField {
  const char* name;  // lower case, as scripts write it
  FieldValue::Kind kind;
  std::function<FieldValue(int number, const UserRec& user)> get;
};

// Every field a script may list, show or search, in the order `show`
// prints them.  The password is not among them.
const std::vector<AccountField>& AccountFields();

// The field named `name` (case-blind), or nullptr.
const AccountField* FindAccountField(std::string_view name);

// True for the names of the secret fields (the password, and the call sign
// while it is the birthdate-checking password): a request for one is refused.
bool IsSecretField(std::string_view name);

// The local date of a time value as yyyymmdd (0 for 0).
int64_t LocalDateNumber(uint32_t daten);

// A stored text date "mm/dd/yy" as yyyymmdd, the two-digit year read as
// time values are (70-99 as 19yy, 00-69 as 20yy); 0 when it is no date.
int64_t TextDateNumber(std::string_view text);

// ---- Output forms -----------------------------------------------------------

// CP437 bytes as UTF-8, made or appended.
std::string Cp437ToUtf8(std::string_view bytes);
void AppendCp437AsUtf8(std::string& out, std::string_view bytes);
// CP437 bytes appended as one CSV field in UTF-8.
void AppendCsvCp437(std::string& out, std::string_view bytes);
// One CSV field by RFC 4180 (quoted when it holds a comma, a quote, CR or LF).
std::string CsvField(std::string_view utf8);
// A JSON string literal of UTF-8 text.
std::string JsonString(std::string_view utf8);
// yyyymmdd as "yyyy-mm-dd" ("" for 0), made or appended.
std::string IsoDate(int64_t yyyymmdd);
void AppendIsoDate(std::string& out, int64_t yyyymmdd);

// ---- The search expression --------------------------------------------------

// A parsed expression over the account fields.
struct SearchExpr;
struct SearchExprDeleter {
  void operator()(SearchExpr* e) const;
};

struct SearchParse {
  std::unique_ptr<SearchExpr, SearchExprDeleter> expr;  // null on an error
  std::size_t column = 0;  // 1-based column of the error
  std::string error;       // what is wrong there
};

// Parses `text`:  expr = term { "or" term };  term = factor { "and" factor };
// factor = "not" factor | "(" expr ")" | field op value | field (a truth
// field);  op = "=" "!=" "<" "<=" ">" ">=" "~" (contains);  value = a
// number, a date yyyy-mm-dd, a word, or a text in double quotes.
SearchParse ParseSearch(std::string_view text);

// True when account `number` meets the expression.
bool MatchSearch(const SearchExpr& expr, int number, const UserRec& user);

// ---- The consistency check --------------------------------------------------

// One disagreement between the BBS's files: where (file, record, field),
// what is wrong and what it should be, and how a repair mends it when the
// files give one right answer.
struct BbsProblem {
  std::string file;    // as CONFIG.DAT's folders name it: "DATA\NAMES.LST"
  std::string record;  // "account 12", "entry 3", "" for the file as a whole
  std::string field;   // "waiting", "users", "" when no single field
  std::string wrong;
  std::string should;
  enum Fix { kNoFix, kRebuildNames, kWaiting, kVoteCount, kSmwBit, kTerminate } fix = kNoFix;
  int account = 0;          // kWaiting, kSmwBit, kTerminate
  int question = 0;         // kVoteCount
  int answer = 0;           // kVoteCount, from 1
  int64_t value = 0;        // the right value (kWaiting, kVoteCount, kSmwBit)
  std::size_t offset = 0;   // kTerminate: the text field's last byte in the record
};

struct BbsCheck {
  std::vector<BbsProblem> problems;
  int accounts = 0;
  // The records as read (texts as stored), the before-images of a repair
  // (CheckBbsFiles with keep_records only).
  std::vector<UserRec> users;
  std::vector<VotingRec> voting;
  // A file that could not be read: the check is not complete.
  int failure_status = 0;
  std::string failure;
};

// Checks every rule the BBS's files keep with each other (after
// LoadBbsForCommandLine).  Reads with shared opens and writes nothing.
// With `keep_records` the result holds the records as read, for a repair.
BbsCheck CheckBbsFiles(bool keep_records = false);

// Mends what `check` finds that has one right answer, through the merged
// writes (a node's changes to other fields survive): the waiting counts,
// the vote counts, the short-message bit and unterminated texts, then
// NAMES.LST and STATUS.DAT's `users` rebuilt.  `mended` and `left` get the
// problems mended and those left; with `dry_run` nothing is written.
// Returns 0, or the error number of the write that failed.
int RepairBbsFiles(const BbsCheck& check, bool dry_run, std::vector<const BbsProblem*>* mended,
                   std::vector<const BbsProblem*>* left);

// The problem as one line: "FILE RECORD FIELD: WRONG; should be SHOULD".
std::string ProblemLine(const BbsProblem& p);
