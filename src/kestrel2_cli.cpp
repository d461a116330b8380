// SPDX-License-Identifier: Apache-2.0
// The command line for scripts: the dispatch of the command words, their
// help, and the reading commands list, show, search and check.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "kestrel2.h"
#include "exit_numbers.h"
#include "kestrel2_cli.h"
#include "kstr_cfg.h"
#include "kstr_jnl.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_prt.h"
#include "kstr_txt.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// Turns the program's arguments into one command run without the editor's screen and gives back an
// exit status. RunCommandLineOnInstalledPlatform takes off --bbs, looks the word up in kCommands,
// changes folder and calls the command's function. A command parses its options, then has OpenBbs
// load the settings, and only then turns to accounts or journal. What it prints gathers in an
// Output, whose failure Finished turns into the exit status; messages go to standard error. The
// writing commands also call StartWriting and Recover before they change anything.
constexpr char kProgram[] = "kestrel2";

// ---- Output -----------------------------------------------------------------

// Standard output, buffered in large pieces; a failed write is remembered
// and the command ends with exit_number::kOutputUnwritable.
class Output {
 public:
  // Writes what an early return leaves in the buffer. A failure here can no longer reach the exit
  // status, which is why commands end through Finished.
  ~Output() { Flush(); }
  // Text gathers until the buffer holds at least 65,536 bytes and then goes out whole, so one
  // write may be larger than kChunk.
  void Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kChunk) Flush();
  }
  void Line(std::string_view text) {
    Put(text);
    Put("\n");
  }
  // fwrite may only have filled stdio's own buffer, so the fflush is needed to learn of a full
  // disk or a closed pipe. To be called once the last text has been put.
  bool Finish() {
    Flush();
    if (!failed_ && std::fflush(stdout) != 0) failed_ = true;
    return !failed_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void Flush() {
    if (buffer_.empty()) return;
    // After the first failure nothing more is written, but the buffer is still emptied, so a long
    // list does not pile up in memory.
    if (!failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
      failed_ = true;
    }
    buffer_.clear();
  }
  std::string buffer_;
  bool failed_ = false;
};

// Standard error keeps messages apart from the rows or JSON that a script reads from standard
// output.
void Error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); }

// Returns the status so that a caller can report and return in one statement. An empty command is
// for errors outside a command: the hint is then 'kestrel2 --help' instead of, say, 'kestrel2 list
// --help'.
int Usage(const std::string& command, const std::string& text) {
  Error((command.empty() ? "" : command + ": ") + text);
  std::fprintf(stderr, "Try '%s %s--help'.\n", kProgram, command.empty() ? "" : (command + " ").c_str());
  return exit_number::kUsageError;
}

// An output failure overrides the command's own status, even one that already names another error.
int Finished(Output& out, int status) {
  if (!out.Finish()) {
    Error(std::string("standard output: ") + std::strerror(errno != 0 ? errno : EIO));
    return exit_number::kOutputUnwritable;
  }
  return status;
}

// ---- Help ---------------------------------------------------------------------

struct CommandHelp {
  const char* name;
  const char* synopsis;
  const char* text;
};

// The order here is the order in the general help. A name added here also needs its branch in
// RunCommandLineOnInstalledPlatform, where a word found in this table but tested by no branch runs
// Undo.
constexpr CommandHelp kCommands[] = {
    {"check", "check [--format text|json]",
     "Checks every rule the BBS's files keep with each other and prints one line per\n"
     "problem (file, record, field, what is wrong, what it should be), then a summary.\n"
     "Reads with shared opens and writes nothing.  Exit status 1 when it finds a\n"
     "problem.\n"
     "  --format json   the same as one JSON document\n"},
    {"repair", "repair [--dry-run] [--wait SECONDS]",
     "Mends what check finds that has one right answer (NAMES.LST and STATUS.DAT's\n"
     "users, waiting counts, vote counts, the short-message bit, unterminated texts)\n"
     "as one command of the journal, which undo takes back.  What has no single\n"
     "right answer is listed and left.  An unfinished command in the journal is\n"
     "taken back first, as the editor's start-up does.\n"
     "  --dry-run       print what it would change, change nothing\n"
     "  --wait SECONDS  wait so long for another Kestrel2's command (default 30)\n"},
    {"list", "list [--format csv|json] [--fields a,b,...] [--all]",
     "Lists the accounts not deleted, in account order.\n"
     "  --format csv    RFC 4180 with a header row (the default)\n"
     "  --format json   an array of objects\n"
     "  --fields LIST   the fields to give (default number,handle,realname,sl,dsl,\n"
     "                  laston,logons,flags); --fields help names them all\n"
     "  --all           deleted accounts too\n"
     "Texts come in UTF-8; dates as yyyy-mm-dd.  Passwords are never given.\n"},
    {"show", "show N|HANDLE [--format text|json]",
     "Shows every field of the account screen for account N, or for the account\n"
     "whose handle is HANDLE (case-blind), dates as the screen shows them and as\n"
     "ISO 8601.  Exit status 30 when there is no such account.\n"},
    {"search", "search EXPR [--format csv|json] [--fields a,b,...]",
     "Lists the accounts (deleted ones included) that meet EXPR, as list does.\n"
     "EXPR: comparisons FIELD OP VALUE with OP one of = != < <= > >= and ~\n"
     "(contains), joined by and, or, not and parentheses; a truth field (deleted,\n"
     "ansi, smw, conferencing) stands alone.  Texts compare case-blind; a text with\n"
     "blanks goes in double quotes; dates are yyyy-mm-dd.  laston is the day of the\n"
     "last logon's time; firston's two-digit year reads 70-99 as 19yy, 00-69 as 20yy.\n"
     "  example: search 'sl>=50 and laston<2026-01-01 and not deleted'\n"},
    {"journal", "journal [--format text|json]",
     "Lists the commands the journal holds, newest first, with their log texts,\n"
     "times and whether each ended or was taken back.  Writes nothing.\n"},
    {"undo", "undo [--yes] [--wait SECONDS]",
     "Takes back the newest command of the journal not yet taken back, as the\n"
     "editor's undo does.  Asks on a terminal; without one, acts only with --yes.\n"
     "  --wait SECONDS  wait so long for another Kestrel2's command (default 30)\n"},
};

const CommandHelp* FindCommand(std::string_view word) {
  for (const CommandHelp& c : kCommands) {
    if (word == c.name) return &c;
  }
  return nullptr;
}

int PrintText(const std::string& text) {
  Output out;
  out.Put(text);
  return Finished(out, 0);
}

std::string GeneralHelp() {
  std::string text =
      "Usage: kestrel2 [--bbs DIR] COMMAND [OPTION...]\n"
      "       kestrel2 [--bbs DIR] COMMAND --help\n"
      "\n"
      "Answers scripts without the terminal, in the BBS folder DIR (default: the\n"
      "current folder), which holds CONFIG.DAT.  Commands:\n";
  for (const CommandHelp& c : kCommands) text += std::string("  ") + c.synopsis + "\n";
  text +=
      "\n"
      "Exit status: 0 success, 1 check found problems, 30 no such account, 64 usage\n"
      "error, 74 output not written, else the editor's error number.\n";
  return text;
}

// ---- Setting up ---------------------------------------------------------------

// What every command needs: the folder, the platform without a terminal, and
// what start-up reads.  0 on success, else the exit status (the reason said).
int OpenBbs() {
  // No screen at all: an end through bye() then shows nothing and waits for
  // no key.
  platform::Current().display = nullptr;
  // The load reports failure by throwing ProgramEnd. A status of 0 in it is replaced in the
  // answer, since callers take 0 for success.
  try {
    LoadBbsForCommandLine();
  } catch (const ProgramEnd& end) {
    Error(end.reason.empty() ? "error " + std::to_string(end.status) : end.reason);
    return end.status != 0 ? end.status : exit_number::kConfigDatUnreadable;
  }
  return 0;
}

// ---- Accounts as rows ------------------------------------------------------------

enum class Format { kText, kCsv, kJson };

// Leaves *format alone when it returns false, so the caller's default survives. json is accepted
// in each case; the two flags open text and csv.
bool ParseFormat(const std::string& word, bool text_allowed, bool csv_allowed, Format* format) {
  if (word == "json") {
    *format = Format::kJson;
  } else if (word == "csv" && csv_allowed) {
    *format = Format::kCsv;
  } else if (word == "text" && text_allowed) {
    *format = Format::kText;
  } else {
    return false;
  }
  return true;
}

// Reads `--format text|json` (the only option of check, journal and show
// besides show's account); the other words go to `words` when given, else
// they are a usage error.  -1 to go on, else the exit status.
int ParseTextOrJson(const std::string& command, const std::vector<std::string>& args, Format* format,
                    std::vector<std::string>* words = nullptr) {
  // Both spellings are read, "--format json" and "--format=json"; 9 is the length of "--format=".
  // With nothing after --format the value is empty, which ParseFormat refuses.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format" || a.rfind("--format=", 0) == 0) {
      const std::string value = a == "--format" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(9);
      if (!ParseFormat(value, true, false, format)) return Usage(command, "--format takes text or json");
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Usage(command, "unknown option " + a);
    } else if (words != nullptr) {
      words->push_back(a);
    } else {
      return Usage(command, "unexpected argument " + a);
    }
  }
  return -1;
}

// Appends one value in the form's notation.
void AppendField(std::string& row, const FieldValue& v, Format format) {
  switch (v.kind) {
    case FieldValue::kNumber: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, v.number).ptr;
      row.append(digits, end);
      return;
    }
    case FieldValue::kBool:
      row += v.number != 0 ? "true" : "false";
      return;
    case FieldValue::kReal:
      row += kst::CheckedFormat("%.2f", v.real);
      return;
    case FieldValue::kDate: {
      // 0 or less stands for no date: null in JSON and an empty column in CSV.
      if (v.number <= 0) {
        if (format == Format::kJson) row += "null";
        return;
      }
      if (format == Format::kJson) row += '"';
      AppendIsoDate(row, v.number);
      if (format == Format::kJson) row += '"';
      return;
    }
    case FieldValue::kText:
      if (format == Format::kJson) {
        row += JsonString(Cp437ToUtf8(v.Text()));
      } else {
        AppendCsvCp437(row, v.Text());
      }
      return;
  }
}

// Prints accounts as rows of the chosen fields.
class Rows {
 public:
  // Starts the output at once, with the CSV header or the JSON bracket, so it is there even when
  // no account follows. The Output is held by reference and must outlive this object.
  Rows(Output& out, Format format, std::vector<const AccountField*> fields)
      : out_(out), format_(format), fields_(std::move(fields)) {
    if (format_ == Format::kCsv) {
      std::string header;
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) header += ',';
        header += fields_[i]->name;
      }
      out_.Put(header + "\r\n");
    } else {
      out_.Put("[");
    }
  }
  // The separator goes in front of a JSON row, chosen by count_, so no row has to know whether it
  // is the last. Two rows come out as "[", "\n  {...}", ",\n  {...}" and End's "\n]\n".
  void Add(int number, const UserRec& user) {
    std::string& row = row_;
    row.clear();
    if (format_ == Format::kCsv) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) row += ',';
        AppendField(row, fields_[i]->get(number, user), format_);
      }
      row += "\r\n";
    } else {
      row = count_ == 0 ? "\n  {" : ",\n  {";
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) row += ", ";
        row += JsonString(fields_[i]->name);
        row += ": ";
        AppendField(row, fields_[i]->get(number, user), format_);
      }
      row += "}";
    }
    ++count_;
    out_.Put(row);
  }
  // Has to follow the last Add, or the JSON array stays open. Without rows the result is "[]"; CSV
  // needs no ending.
  void End() {
    if (format_ == Format::kJson) out_.Put(count_ == 0 ? "]\n" : "\n]\n");
  }

 private:
  Output& out_;
  Format format_;
  std::vector<const AccountField*> fields_;
  std::size_t count_ = 0;
  std::string row_;  // reused, so a row costs no allocation
};

constexpr char kDefaultFields[] = "number,handle,realname,sl,dsl,laston,logons,flags";

// The fields of a --fields list; false (said) for an unknown or secret one.
bool ParseFields(const std::string& command, const std::string& list,
                 std::vector<const AccountField*>* fields) {
  // Empty names are skipped, so "sl,,dsl" and "sl,dsl," both give two fields. The order of the
  // list is the order of the columns, and a name given twice makes two columns.
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;
    // Asked before the lookup, so a password field is refused with its own message and never
    // reaches the chosen fields.
    if (IsSecretField(name)) {
      Usage(command, "the field " + name + " is a password; passwords are never given");
      return false;
    }
    const AccountField* f = FindAccountField(name);
    if (f == nullptr) {
      Usage(command, "no field is named " + name + " (--fields help names them)");
      return false;
    }
    fields->push_back(f);
  }
  if (fields->empty()) {
    Usage(command, "--fields names no field");
    return false;
  }
  return true;
}

std::string FieldNames() {
  std::string text = "Fields:";
  // Counts the characters of the current line: 7 for "Fields:". A name that would pass column 78
  // starts a new line, whose one blank and the blank before the name make an indent of two.
  std::size_t column = 7;
  for (const AccountField& f : AccountFields()) {
    if (IsSecretField(f.name)) continue;
    const std::size_t len = std::strlen(f.name) + 1;
    if (column + len > 78) {
      text += "\n ";
      column = 1;
    }
    text += std::string(" ") + f.name;
    column += len;
  }
  return text + "\n";
}

// A pass over the accounts with shared reads: nothing is locked or written.
int EachAccount(const std::function<void(int number, const UserRec& user)>& visit, int first = 1,
                int last = 0) {
  // 1 means success. visit may have run for some accounts before a failure, so callers must pass
  // the status on rather than treat their rows as complete.
  if (ReadEachAccount(first, last, visit) != 1) {
    Error("cannot read " + USERLST_path);
    return exit_number::kUserLstUnreadable;
  }
  return 0;
}

// Options shared by list and search.
struct RowOptions {
  Format format = Format::kCsv;
  std::string fields = kDefaultFields;
  bool all = false;
  std::vector<std::string> words;  // the arguments that are no option
};

// Reads the options of list or search; -1 to go on, else the exit status.
int ParseRowOptions(const std::string& command, const std::vector<std::string>& args,
                    bool all_allowed, RowOptions* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    // Matches one option in either spelling, puts its argument in value and, when that is a word
    // of its own, moves i on to it. A missing argument becomes "\x01", so that it differs from the
    // empty one of "--fields=".
    auto take = [&](const char* option) {
      const std::string prefix = std::string(option) + "=";
      if (a.rfind(prefix, 0) == 0) {
        value = a.substr(prefix.size());
        return true;
      }
      if (a != option) return false;
      if (i + 1 >= args.size()) {
        value = "\x01";
        return true;
      }
      value = args[++i];
      return true;
    };
    if (take("--format")) {
      if (value == "\x01") return Usage(command, "--format needs csv or json");
      if (!ParseFormat(value, false, true, &o->format)) return Usage(command, "--format takes csv or json, not " + value);
    } else if (take("--fields")) {
      if (value == "\x01") return Usage(command, "--fields needs a list of fields");
      // Status 0 is a finished answer here, which is why callers stop at s >= 0 and go on only at
      // -1.
      if (value == "help") return PrintText(FieldNames());
      o->fields = value;
    } else if (a == "--all" && all_allowed) {
      o->all = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Usage(command, "unknown option " + a);
    } else {
      // Kept for the caller to judge: list refuses such words, search joins them into its
      // expression.
      o->words.push_back(a);
    }
  }
  return -1;
}

int List(const std::vector<std::string>& args) {
  RowOptions o;
  if (const int s = ParseRowOptions("list", args, true, &o); s >= 0) return s;
  if (!o.words.empty()) return Usage("list", "unexpected argument " + o.words[0]);
  // KST.INI decides whether the call sign is a password, so the settings
  // come before the fields are read.
  if (const int s = OpenBbs(); s != 0) return s;
  std::vector<const AccountField*> fields;
  if (!ParseFields("list", o.fields, &fields)) return exit_number::kUsageError;
  Output out;
  Rows rows(out, o.format, fields);
  const int s = EachAccount([&](int n, const UserRec& u) {
    if (o.all || !IsDeleted(u)) rows.Add(n, u);
  });
  if (s != 0) return s;
  rows.End();
  return Finished(out, 0);
}

// The expression goes on a line of its own with a caret below it. Columns count from 1, so column
// 5 puts four blanks in front of the caret, after the indent of two that both lines share.
void ShowExpressionError(const std::string& expr, const SearchParse& parse) {
  Error("search: column " + std::to_string(parse.column) + ": " + parse.error);
  std::fprintf(stderr, "  %s\n  %s^\n", expr.c_str(), std::string(parse.column > 0 ? parse.column - 1 : 0, ' ').c_str());
}

// Works like List with MatchSearch as the filter. Deleted accounts are in the result unless the
// expression shuts them out with "not deleted".
int Search(const std::vector<std::string>& args) {
  RowOptions o;
  if (const int s = ParseRowOptions("search", args, false, &o); s >= 0) return s;
  if (o.words.empty()) return Usage("search", "an expression is needed");
  // The expression may come in one argument or in several.
  std::string expr;
  // Single blanks join the words: the three arguments ansi, and, smw become "ansi and smw".
  for (const std::string& w : o.words) expr += (expr.empty() ? "" : " ") + w;
  // KST.INI decides whether the call sign is a password, so the settings
  // come before the fields and the expression are read.
  if (const int s = OpenBbs(); s != 0) return s;
  std::vector<const AccountField*> fields;
  if (!ParseFields("search", o.fields, &fields)) return exit_number::kUsageError;
  const SearchParse parse = ParseSearch(expr);
  if (!parse.expr) {
    ShowExpressionError(expr, parse);
    return exit_number::kUsageError;
  }
  Output out;
  Rows rows(out, o.format, fields);
  const int s = EachAccount([&](int n, const UserRec& u) {
    if (MatchSearch(*parse.expr, n, u)) rows.Add(n, u);
  });
  if (s != 0) return s;
  rows.End();
  return Finished(out, 0);
}

// ---- show ------------------------------------------------------------------------

struct ShownField {
  std::string key;    // the JSON name
  std::string label;  // the screen's label
  std::string value;  // UTF-8, as the screen shows it
  std::string iso;    // the date as ISO 8601, for dates
  // True for values that JSON shows without quotes.
  bool number = false;
};

std::string TimeIso(uint32_t daten) {
  // 0 means that no time is stored; Show turns the empty text into null in JSON. A time is given
  // as local time and carries no zone.
  if (daten == 0) return "";
  const std::tm tm = platform::clock().LocalTime(static_cast<std::time_t>(daten));
  return kst::CheckedFormat("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The order of the calls is the order of the fields in both output forms. The keys are the names a
// script reads in the JSON, so changing one breaks its readers, while a label matters to the text
// form only.
std::vector<ShownField> ShowFields(int n, const UserRec& u) {
  std::vector<ShownField> f;
  // Converts from CP437 here, as date does, so the values in the result are UTF-8 and Show must
  // not convert them again.
  auto text = [&](const char* key, const char* label, const std::string& cp437) {
    f.push_back({key, label, Cp437ToUtf8(cp437), "", false});
  };
  auto num = [&](const char* key, const char* label, uint64_t value) {
    f.push_back({key, label, std::to_string(value), "", true});
  };
  auto date = [&](const char* key, const char* label, const std::string& shown, const std::string& iso) {
    f.push_back({key, label, Cp437ToUtf8(shown), iso, false});
  };
  num("number", "Account", static_cast<uint64_t>(n));
  text("handle", "Handle", GetText(u.name));
  text("realname", "Name", GetText(u.realname));
  // Only the mask enters the result, so neither output form gets the password from here.
  text("password", "Password", PasswordMask(GetText(u.pw), 8));
  // With QVR029 on, this field holds a password too and gets the mask; otherwise it is a plain
  // call sign.
  text("callsign", INI.QVR029 ? "BU pass." : "Callsign",
       INI.QVR029 ? PasswordMask(GetText(u.callsign), 6) : GetText(u.callsign));
  text("street", "Street", GetText(u.street));
  text("city", "City", GetText(u.city));
  text("state", "State", GetText(u.state));
  text("country", "Country", GetText(u.countrie));
  text("zipcode", "Zip code", GetText(u.zipcode));
  text("computer", "Computer", ComputerTypeName(u.comp_type));
  text("phone", "Voice Ph.", GetText(u.phone));
  text("dataphone", "Data Ph.", GetText(u.dataphone));
  // Packs the date into one number: month 7, day 4 and year 85 give 19850704. A month or day out
  // of range gives 0 instead, while the screen form below still shows the stored numbers.
  const int64_t birth = (u.month >= 1 && u.month <= 12 && u.day >= 1 && u.day <= 31)
                            ? (1900 + u.year) * 10000LL + u.month * 100 + u.day
                            : 0;
  date("birthdate", "Birth date", kst::CheckedFormat("%02u/%02u/%02u", u.month, u.day, u.year % 100u), IsoDate(birth));
  // A stored 0 would otherwise become a text holding a NUL character.
  text("sex", "Sex", u.sex ? std::string(1, static_cast<char>(u.sex)) : "");
  num("age", "Age", u.age);
  text("note", "User Note", GetText(u.note));
  text("deleted", "Deleted", IsDeleted(u) ? "yes" : "no");
  text("ar", "AR", ArDarRestrict(1, u));
  text("dar", "DAR", ArDarRestrict(2, u));
  num("sl", "SL", u.sl);
  num("dsl", "DSL", u.dsl);
  num("exempt", "Exempt", u.exempt);
  text("restrict", "Restrict", ArDarRestrict(3, u));
  num("ass_pts", "Ass Point", u.ass_pts);
  num("banktime", "Time Bank", u.banktime);
  text("gold", "Gold", u.gold == 0 ? "0.00" : kst::CheckedFormat("%-3.2f", static_cast<double>(u.gold)));
  num("filepoints", "FP", u.filepoints);
  text("conferencing", "Conferencing", SysstatusFlag(u, 0x2000) ? "CO" : "NC");
  // With registration off both fields are left out, so their keys are missing from the JSON as
  // well.
  if (INI.Registration) {
    date("registered", "Registered", u.registered ? daten_to_date(u.registered) : "",
         IsoDate(LocalDateNumber(u.registered)));
    date("expires", "Expires", u.expires ? daten_to_date(u.expires) : "",
         IsoDate(LocalDateNumber(u.expires)));
  }
  const std::string firston = GetText(u.firston);
  const std::string laston = GetText(u.laston);
  date("firston", "FirstOn", firston, IsoDate(TextDateNumber(firston)));
  date("laston", "LastOn", laston, IsoDate(TextDateNumber(laston)));
  date("laston_time", "Last logon", u.daten ? daten_to_date(u.daten) : "", TimeIso(u.daten));
  num("lastrate", "Last rate", u.lastrate);
  num("logons", "Logons", u.logons);
  num("ontoday", "Logon ToD", u.ontoday);
  num("uploaded", "Uploads", u.uploaded);
  num("feedbacksent", "Feedback", u.feedbacksent);
  num("msgpost", "Msgs Post", u.msgpost);
  num("uk", "Upload K", u.uk);
  num("emailsent", "E-mail sent", u.emailsent);
  num("emailnet", "Net e-mail", u.emailnet);
  num("downloaded", "Downloads", u.downloaded);
  num("chainsrun", "Games Played", u.chainsrun);
  num("posttoday", "Posts today", u.posttoday);
  num("dk", "Download K", u.dk);
  num("gfilesread", "G-files read", u.gfilesread);
  num("etoday", "E-mail today", u.etoday);
  text("mailbox", "Mailbox", MailboxState(u));
  text("language", "Language", ReadLanguages(u.language));
  text("ansi", "ANSI?", SysstatusFlag(u, 0x0001) ? "Y" : "N");
  text("screen", "Screen", kst::CheckedFormat("%ux%u", u.screenchars, u.screenlines));
  text("post_call_ratio", "Post/call", kst::CheckedFormat("%.3f", Ratio(u.msgpost, u.logons)));
  text("up_down_ratio", "Up/down", kst::CheckedFormat("%.3f", Ratio(u.uk, u.dk)));
  text("wwiv_regnum", "WWIV reg.", RegistrationNumber(u.wwiv_regnum));
  return f;
}

int Show(const std::vector<std::string>& args) {
  Format format = Format::kText;
  std::vector<std::string> words;
  if (const int s = ParseTextOrJson("show", args, &format, &words); s >= 0) return s;
  if (words.size() != 1) return Usage("show", "give one account number or handle");
  const std::string& which = words[0];
  if (const int s = OpenBbs(); s != 0) return s;
  // A word made only of digits is taken as an account number, never as a handle.
  bool by_number = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
  long number = 0;
  if (by_number) {
    // More than six digits become -1 without conversion, which keeps std::stol from throwing on a
    // number too large; the range test then refuses it. Leading zeros count as digits.
    number = which.size() > 6 ? -1 : std::stol(which);
    if (number < 1 || number > TotalNumberUsers) {
      Error("show: there is no account " + which + " (accounts are 1 to " + std::to_string(TotalNumberUsers) + ")");
      return exit_number::kNoSuchAccount;
    }
  }
  // A handle typed in UTF-8 is looked for as the BBS stores it.
  std::string wanted;
  if (!by_number) {
    std::size_t bad = 0;
    std::string cp437;
    // A word that does not convert is compared by its bytes as typed.
    if (!platform::Utf8ToCp437(which, &cp437, &bad)) cp437 = which;
    // toupper needs the cast: a CP437 character above 0x7F is negative where char is signed, and
    // toupper is defined only for unsigned char values and EOF.
    for (char c : cp437) wanted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  std::vector<std::pair<int, UserRec>> found;
  // By number the range is that one account, and the record is taken without looking at its name.
  // By handle the range is 1 and 0, EachAccount's defaults for a full pass, and each match is
  // collected.
  const int s = EachAccount(
      [&](int n, const UserRec& u) {
        if (by_number) {
          found.emplace_back(n, u);
          return;
        }
        std::string handle = GetText(u.name);
        for (char& c : handle) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (handle == wanted) found.emplace_back(n, u);
      },
      by_number ? static_cast<int>(number) : 1, by_number ? static_cast<int>(number) : 0);
  if (s != 0) return s;
  if (found.empty()) {
    Error("show: no account has the handle " + which);
    return exit_number::kNoSuchAccount;
  }
  // Among accounts sharing the handle, the one not deleted is the BBS's.
  std::size_t pick = 0;
  // If accounts 3 and 9 share the handle and 3 is deleted, 9 is shown. When each match is deleted,
  // pick stays 0 and the first of them is shown.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!IsDeleted(found[i].second)) {
      pick = i;
      break;
    }
  }
  const auto fields = ShowFields(found[pick].first, found[pick].second);
  Output out;
  if (format == Format::kJson) {
    std::string json = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const ShownField& f = fields[i];
      json += i == 0 ? "\n  " : ",\n  ";
      json += JsonString(f.key) + ": " + (f.number ? f.value : JsonString(f.value));
      // Date fields get their "_iso" key even without a date, as null, so a script need not test
      // whether the key is there. A new date field in ShowFields has to be named here as well.
      if (!f.iso.empty() || f.key == "birthdate" || f.key == "firston" || f.key == "laston" ||
          f.key == "laston_time" || f.key == "registered" || f.key == "expires") {
        json += ",\n  " + JsonString(f.key + "_iso") + ": " + (f.iso.empty() ? "null" : JsonString(f.iso));
      }
    }
    out.Put(json + "\n}\n");
  } else {
    for (const ShownField& f : fields) {
      // Pads the label with its colon to 13 characters; for an empty value that leaves blanks at
      // the end, which the loop below strips.
      std::string line = kst::CheckedFormat("%-13s %s", f.label + ":", f.value);
      if (!f.iso.empty()) line += " (" + f.iso + ")";
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.Line(line);
    }
  }
  return Finished(out, 0);
}

// ---- check -------------------------------------------------------------------------

int Check(const std::vector<std::string>& args) {
  Format format = Format::kText;
  if (const int s = ParseTextOrJson("check", args, &format); s >= 0) return s;
  if (const int s = OpenBbs(); s != 0) return s;
  const BbsCheck result = CheckBbsFiles();
  // The check itself could not be done: its own status is returned, and neither problems nor a
  // summary are printed.
  if (result.failure_status != 0) {
    Error("check: " + result.failure);
    return result.failure_status;
  }
  const std::size_t count = result.problems.size();
  // Used by both output forms. With one problem in twelve accounts it reads "check: 1 problem in
  // 12 accounts".
  const std::string summary =
      kst::CheckedFormat("check: %s in %d account%s",
                         count == 0 ? std::string("no problems")
                                    : std::to_string(count) + (count == 1 ? " problem" : " problems"),
                         result.accounts, result.accounts == 1 ? "" : "s");
  Output out;
  if (format == Format::kJson) {
    std::string json = "{\n  \"problems\": [";
    for (std::size_t i = 0; i < count; ++i) {
      const BbsProblem& p = result.problems[i];
      json += i == 0 ? "\n    {" : ",\n    {";
      json += "\"file\": " + JsonString(Cp437ToUtf8(p.file)) + ", \"record\": " + JsonString(p.record) +
              ", \"field\": " + JsonString(p.field) + ", \"wrong\": " + JsonString(Cp437ToUtf8(p.wrong)) +
              ", \"should\": " + JsonString(Cp437ToUtf8(p.should)) +
              ", \"repairable\": " + (p.fix != BbsProblem::kNoFix ? "true" : "false") + "}";
    }
    json += count == 0 ? "]" : "\n  ]";
    json += ",\n  \"accounts\": " + std::to_string(result.accounts) + ",\n  \"count\": " +
            std::to_string(count) + ",\n  \"summary\": " + JsonString(summary) + "\n}\n";
    out.Put(json);
  } else {
    for (const BbsProblem& p : result.problems) out.Line(Cp437ToUtf8(ProblemLine(p)));
    out.Line(summary);
  }
  return Finished(out, count == 0 ? 0 : exit_number::kProblemsFound);
}

// The options of the writing commands: --wait SECONDS for the journal's
// lock, and each command's own flag.  -1 to go on, else the exit status.
int WritingOptions(const std::string& command, const std::vector<std::string>& args, const char* flag,
                   bool* flag_set) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == flag) {
      *flag_set = true;
    } else if (a == "--wait" || a.rfind("--wait=", 0) == 0) {
      const std::string value = a == "--wait" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      // Six digits make 999999 at most, which fits an int, so std::stoi cannot throw. A missing
      // value arrives empty and is refused here too.
      if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
        return Usage(command, "--wait takes a number of seconds");
      }
      // Takes effect while the options are read, before the command turns to the journal.
      JournalSetWaitSeconds(std::stoi(value));
    } else {
      // For an empty argument a[0] is the terminating NUL, which std::string allows, and the
      // argument is reported as unexpected.
      return Usage(command, a[0] == '-' ? "unknown option " + a : "unexpected argument " + a);
    }
  }
  return -1;
}

// A writing command logs as the editor does, and the names rebuild draws
// its count on a screen that nobody sees.
void StartWriting() {
  // Static because Current().display keeps its address after this function returns. OpenBbs sets
  // that pointer to null, so StartWriting has to come after it.
  static platform::Display screen;
  platform::Current().display = &screen;
  OpenLogFile();
}

// A command the journal took back, as a line.
std::string TakenBack(const char* how, const JournalTakeBack& r) {
  std::string line = kst::CheckedFormat("%s: command %u (%s): %d put back, %d kept as changed since", how,
                                        r.command.number, StripColor(r.command.text), r.restored, r.kept);
  for (const std::string& note : r.notes) line += "\n  " + note;
  return line;
}

// Takes back what a command cut short left, as the editor's start-up does.
// 0, or the exit status when the journal cannot be recovered.
int Recover(Output& out) {
  // Called before the files are checked or the newest command is looked up, so that both see the
  // state after an unfinished command has been taken back.
  std::vector<JournalTakeBack> recovered;
  if (!JournalRecover(&recovered)) {
    Error(std::string("the journal ") + kJournalName + " could not be read or locked for a recovery; see KESTREL2.LOG");
    return exit_number::kBbsFileUnwritable;
  }
  for (const JournalTakeBack& r : recovered) out.Line(Cp437ToUtf8(TakenBack("recovered", r)));
  return 0;
}

int Repair(const std::vector<std::string>& args) {
  bool dry_run = false;
  if (const int s = WritingOptions("repair", args, "--dry-run", &dry_run); s >= 0) return s;
  if (const int s = OpenBbs(); s != 0) return s;
  Output out;
  // A dry run skips the log, the screen and the recovery, so it judges the files as they are and
  // changes none of them.
  if (!dry_run) {
    StartWriting();
    if (const int s = Recover(out); s != 0) return Finished(out, s);
  }
  const BbsCheck found = CheckBbsFiles(true);
  if (found.failure_status != 0) {
    Error("repair: " + found.failure);
    return Finished(out, found.failure_status);
  }
  std::vector<const BbsProblem*> mended, left;
  int status = 0;
  if (dry_run) {
    status = RepairBbsFiles(found, true, &mended, &left);
  } else {
    const std::string text = kst::CheckedFormat("Command line: repair (%u problem%s found)",
                                                static_cast<unsigned>(found.problems.size()),
                                                found.problems.size() == 1 ? "" : "s");
    Log("%s", text);
    // One command of the journal: a failure takes back every write of it.
    const int stands = RunJournaled("repair", text, 0, [&] {
      // The status is kept outside the lambda, whose own answer, 1 or 0, only tells RunJournaled
      // whether the repair succeeded.
      status = RepairBbsFiles(found, false, &mended, &left);
      return status == 0 ? 1 : 0;
    });
    if (stands != 1) {
      Error("repair: not done, nothing changed; see KESTREL2.LOG");
      Log("Command line: repair not done (%d)", status);
      // status is still 0 when the journal failed rather than the repair; kBbsFileUnwritable is
      // then returned in its place.
      return Finished(out, status != 0 ? status : exit_number::kBbsFileUnwritable);
    }
  }
  const char* verb = dry_run ? "would mend" : "mended";
  for (const BbsProblem* p : mended) out.Line(std::string(verb) + ": " + Cp437ToUtf8(ProblemLine(*p)));
  for (const BbsProblem* p : left) out.Line("left: " + Cp437ToUtf8(ProblemLine(*p)));
  out.Line(kst::CheckedFormat("repair: %s %u, left %u (no single right answer)", verb,
                              static_cast<unsigned>(mended.size()), static_cast<unsigned>(left.size())));
  if (!dry_run) Log("Command line: repair mended %u of them", static_cast<unsigned>(mended.size()));
  // Problems left over do not change the status; check is the command that reports them by its
  // exit status.
  return Finished(out, 0);
}

std::string JournalTime(std::time_t when) {
  const std::tm t = platform::clock().LocalTime(when);
  return kst::CheckedFormat("%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec);
}

const char* JournalState(const JournalCommand& c) {
  // undone is asked first, so a command that was cut short and later taken back reads "taken
  // back", not "unfinished".
  return c.undone ? "taken back" : c.ended ? "ended" : "unfinished";
}

int Journal(const std::vector<std::string>& args) {
  Format format = Format::kText;
  if (const int s = ParseTextOrJson("journal", args, &format); s >= 0) return s;
  if (const int s = OpenBbs(); s != 0) return s;
  const std::vector<JournalCommand> commands = JournalList();
  Output out;
  if (format == Format::kJson) {
    std::string json = "[";
    // Walked from the back, since the newest command stands last in the list.
    for (auto c = commands.rbegin(); c != commands.rend(); ++c) {
      json += c == commands.rbegin() ? "\n  {" : ",\n  {";
      json += "\"number\": " + std::to_string(c->number) + ", \"time\": " + JsonString(JournalTime(c->time)) +
              ", \"key\": " + JsonString(Cp437ToUtf8(c->key)) + ", \"account\": " + std::to_string(c->account) +
              ", \"state\": " + JsonString(JournalState(*c)) +
              ", \"text\": " + JsonString(Cp437ToUtf8(StripColor(c->text))) + "}";
    }
    out.Put(json + (commands.empty() ? "]\n" : "\n]\n"));
  } else {
    for (auto c = commands.rbegin(); c != commands.rend(); ++c) {
      out.Line(kst::CheckedFormat("%u\t%s\t%s\taccount %d\t%s\t%s", c->number, JournalTime(c->time),
                                  Cp437ToUtf8(c->key), c->account, JournalState(*c),
                                  Cp437ToUtf8(StripColor(c->text))));
    }
    if (commands.empty()) out.Line("journal: no command");
  }
  return Finished(out, 0);
}

int Undo(const std::vector<std::string>& args) {
  bool yes = false;
  if (const int s = WritingOptions("undo", args, "--yes", &yes); s >= 0) return s;
  if (const int s = OpenBbs(); s != 0) return s;
  Output out;
  StartWriting();
  if (const int s = Recover(out); s != 0) return Finished(out, s);
  JournalCommand newest;
  if (!JournalNewestUndoable(&newest)) {
    // Having nothing to take back counts as success, so a script can call undo without looking
    // first.
    out.Line("undo: the journal holds no command to take back");
    return Finished(out, 0);
  }
  // Names the command by its log text, or by its key when that text is empty. The question and
  // both error messages below use it.
  const std::string named = Cp437ToUtf8(kst::CheckedFormat(
      "command %u (%s, %s)", newest.number, StripColor(newest.text.empty() ? newest.key : newest.text),
      JournalTime(newest.time)));
  if (!yes) {
    if (!platform::StandardInputIsTerminal()) {
      // Sends out the lines of a recovery done above before the error is printed. The result is
      // dropped, because the usage error is the status returned.
      Finished(out, 0);
      return Usage("undo", "without a terminal, undo takes back " + named + " only with --yes");
    }
    std::fprintf(stderr, "Take back %s? [y/N] ", named.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    // Only an answer beginning with y or Y goes on; the end of input or a bare Enter counts as no.
    // Of a longer answer only the first character matters.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
      out.Line("undo: nothing taken back");
      return Finished(out, 0);
    }
  }
  JournalTakeBack report;
  if (!JournalUndoNewest(&report)) {
    Error("undo: " + named + " could not be taken back; see KESTREL2.LOG");
    return Finished(out, exit_number::kBbsFileUnwritable);
  }
  out.Line(Cp437ToUtf8(TakenBack("undone", report)));
  return Finished(out, 0);
}

}  // namespace

bool IsCliCommand(std::string_view word) { return FindCommand(word) != nullptr; }

// Kept apart from the function below so that a caller with a platform already installed can run
// commands without replacing it.
int RunCommandLine(int argc, char** argv) {
  platform::InstallReal();
  return RunCommandLineOnInstalledPlatform(argc, argv);
}

// Returns -1 when the arguments are not for the command line, that is without --bbs and with no
// command word in front, so that the caller can go on with them. Otherwise the result is the exit
// status.
int RunCommandLineOnInstalledPlatform(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir;
  std::size_t at = 0;
  // Kept apart from dir, because "--bbs=" gives an empty folder and still asks for a command.
  // Without --bbs an unknown word answers -1; with it, the same word is a usage error.
  bool bbs_given = false;
  while (at < args.size()) {
    const std::string& a = args[at];
    if (a == "--bbs") {
      if (at + 1 >= args.size()) return Usage("", "--bbs needs a folder");
      dir = args[at + 1];
      at += 2;
      bbs_given = true;
    } else if (a.rfind("--bbs=", 0) == 0) {
      dir = a.substr(6);
      ++at;
      bbs_given = true;
    } else {
      break;
    }
  }
  if (at >= args.size()) {
    if (!bbs_given) return -1;
    return Usage("", "--bbs needs a command after it");
  }
  const CommandHelp* command = FindCommand(args[at]);
  if (command == nullptr) {
    if (!bbs_given) return -1;
    if (args[at] == "--help" || args[at] == "-h") return PrintText(GeneralHelp());
    return Usage("", "unknown command " + args[at]);
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
  for (const std::string& a : rest) {
    // Anywhere after the command word this wins over the other arguments, which are not even
    // parsed, and no BBS folder is opened.
    if (a == "--help" || a == "-h") {
      return PrintText(std::string("Usage: kestrel2 [--bbs DIR] ") + command->synopsis + "\n\n" +
                       command->text);
    }
  }
  platform::GuardStandardStreams();
  // Everything is read relative to the BBS folder; --bbs moves there before
  // anything is opened.
  if (!dir.empty()) {
    if (platform::processes().ChangeDir(dir) != 0) {
      Error("cannot use the folder " + dir + ": " + std::strerror(errno));
      return exit_number::kConfigDatUnreadable;
    }
  }
  const std::string name = command->name;
  try {
    if (name == "list") return List(rest);
    if (name == "search") return Search(rest);
    if (name == "show") return Show(rest);
    if (name == "check") return Check(rest);
    if (name == "repair") return Repair(rest);
    if (name == "journal") return Journal(rest);
    // Undo is the one name left once FindCommand has accepted the word.
    return Undo(rest);
  } catch (const ProgramEnd& end) {
    // An end thrown deep inside a command arrives here. Even with status 0 it is reported as a
    // failure, since the command did not come to its own return.
    Error(end.reason.empty() ? "error " + std::to_string(end.status) : end.reason);
    return end.status != 0 ? end.status : exit_number::kConfigDatUnreadable;
  } catch (const std::exception& failure) {
    Error(std::string("unexpected failure: ") + failure.what());
    return exit_number::kUnexpectedFailure;
  }
}

std::string CommandLineHelpText() { return GeneralHelp(); }
