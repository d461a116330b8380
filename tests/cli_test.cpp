// SPDX-License-Identifier: Apache-2.0
// The command line for scripts, run as the real program on folders the
// generator writes: exit statuses, output forms read back by other readers,
// the search expression, and the consistency check with one fault planted
// per rule.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "build_paths.h"
#include "exit_numbers.h"
#include "folder_snapshot.h"
#include "harness.h"
#include "kestrel2_cli.h"
#include "kstgen.h"
#include "kstr_jnl.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "platform/platform.h"

namespace {

using kst_test::ReadFile;
using kst_test::TempDir;
using kst_test::WriteFile;

// The status stays -1 until RunKestrel fills it in from the ended child. A child ended by a signal
// is given as 128 plus the signal number, so it cannot pass for an ordinary low exit status.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs build/kestrel2 with `args` in `dir`: no terminal anywhere (standard
// input /dev/null, output to files), standard output closed when asked.
RunResult RunKestrel(const std::string& dir, const std::vector<std::string>& args, bool close_stdout = false,
                     const char* tz = nullptr) {
  // The folder for the captured output is separate from the BBS folder, so the two files never
  // turn up in a snapshot of the BBS. It is removed when the function returns, after both files
  // have been read.
  TempDir io;
  const std::string out_path = io.path() + "/out", err_path = io.path() + "/err";
  const pid_t pid = fork();
  // The child leaves this block only through execv or _exit. A plain return would let a second
  // copy of the test program carry on with the remaining tests. Status 126 means the folder could
  // not be entered and 127 that the program could not be started; no test here expects either.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setsid();  // no controlling terminal
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // This comes after the dup2 calls, so descriptor 1 is really free when the program starts. The
    // system hands out the lowest free number, so the first file the program opens could become
    // number 1, which is the case ClosedOutputFailsAndWritesNothing is after.
    if (close_stdout) close(1);
    // Drops the originals of the three descriptors just duplicated and whatever else the test
    // process had open, so the program starts with the standard ones alone.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    // The list of words must be complete before argv is built, because argv holds pointers into
    // these strings and a later insertion could move them.
    std::vector<std::string> words = {KST_BUILD_DIR "/kestrel2"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    unsetenv("TERM");
    // Environment changes made here are in the child alone, so the test process keeps its own
    // zone.
    if (tz != nullptr) setenv("TZ", tz, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // Waiting for the end of the child comes before the files are read, so the output is whole.
  waitpid(pid, &status, 0);
  RunResult r;
  // For example, a child ended by signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

// Gives each test a generated BBS of its own, so a test may damage it freely. The helpers are
// public because the fault-planting lambdas and PlantMendable are not members and reach them
// through a reference.
class CliTest : public ::testing::Test {
 public:
  void SetUp() override {
    kstgen::Options options;
    // The expected texts further down depend on this number, such as "in 40 accounts" and "an
    // account from 1 to 40". Changing it means changing them too.
    options.users = 40;
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test works on a
    // half-written folder.
    ASSERT_TRUE(kstgen::GenerateBbs(bbs(), options, &error)) << error;
  }
  // The BBS is one level below the temporary folder. That leaves dir_.path() as a folder without a
  // CONFIG.DAT, which some tests need, and lets "bbs" be given as a relative folder.
  std::string bbs() const { return dir_.path() + "/bbs"; }
  std::string Data(const std::string& name) const { return bbs() + "/DATA/" + name; }
  // The index in the vector is the account number. Record 0 is not an account, so loops over
  // accounts start at 1 and 40 accounts give 41 records.
  std::vector<UserRec> Users() const { return kstgen::ReadRecords<UserRec>(Data("USER.LST")); }
  // Writes USER.LST alone, as raw records. NAMES.LST, STATUS.DAT and the other files keep what
  // they had, so a change to a handle or to a deletion mark leaves them out of step, and tests
  // either use that or must not mind it.
  void PutUsers(const std::vector<UserRec>& users) {
    WriteFile(Data("USER.LST"), std::string_view(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRec)));
  }

  TempDir dir_;
};

// Splits at the newline only, so lines of CSV output keep their carriage return. A newline at the
// very end adds no empty line: "a\r\nb\r\n" gives the two lines "a\r" and "b\r".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Statuses and usage -------------------------------------------------------

TEST_F(CliTest, StatusesOfUsageAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // An empty piece is found in any text, so the row for the plain list checks the status alone.
    const char* err;  // a piece of standard error
  };
  const Case cases[] = {
      {{"list"}, 0, ""},
      {{"list", "--fields", "pw"}, 64, "password"},
      {{"list", "--fields", "handle,PASSWORD"}, 64, "password"},
      {{"list", "--fields", "handle,shoesize"}, 64, "no field is named shoesize"},
      {{"list", "--format", "xml"}, 64, "csv or json"},
      {{"list", "--format"}, 64, "--format"},
      {{"list", "extra"}, 64, "unexpected argument extra"},
      {{"list", "--frob"}, 64, "unknown option --frob"},
      {{"show"}, 64, "one account"},
      {{"show", "99999"}, 30, "no account 99999"},
      {{"show", "0"}, 30, "no account 0"},
      {{"show", "NOBODY AT ALL"}, 30, "no account has the handle"},
      {{"show", "1", "--format", "csv"}, 64, "text or json"},
      {{"search"}, 64, "an expression"},
      {{"search", "sl>>5"}, 64, "column 4"},
      {{"search", "pw=secret"}, 64, "password"},
      // The generated KST.INI turns the birthdate check on: the call sign is
      // the second password then.
      {{"list", "--fields", "number,callsign"}, 64, "password"},
      {{"search", "sl>1", "--fields", "callsign"}, 64, "password"},
      {{"search", "callsign~a"}, 64, "password"},
      {{"check", "extra"}, 64, "unexpected argument"},
      {{"--bbs", "/nonexistent/folder", "list"}, 8, "/nonexistent/folder"},
      {{"--bbs"}, 64, "--bbs needs a folder"},
      {{"--bbs", "."}, 64, "needs a command"},
      {{"--bbs", ".", "frob"}, 64, "unknown command frob"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // The program runs inside the BBS folder, so rows without --bbs use the current folder and the
    // "." in the last rows is the same folder.
    const RunResult r = RunKestrel(bbs(), c.args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
  }
}

TEST_F(CliTest, BbsFolderGivenOrCurrentAndHelp) {
  const RunResult here = RunKestrel(bbs(), {"list"});
  // Started from the parent folder, so the relative name must be resolved against the folder the
  // program was started in.
  const RunResult there = RunKestrel(dir_.path(), {"--bbs", "bbs", "list"});
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(here.out, there.out);
  EXPECT_EQ(RunKestrel(dir_.path(), {"--bbs=bbs", "list"}).out, here.out);
  // A folder without CONFIG.DAT fails as the editor's start-up does.
  EXPECT_EQ(RunKestrel(dir_.path(), {"list"}).status, 8);

  // Help is asked for in a folder that has no CONFIG.DAT, where list has just failed with 8. It
  // must therefore be answered without a BBS being loaded.
  const RunResult help = RunKestrel(dir_.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"check", "repair", "list", "show", "search", "journal", "undo"}) {
    // The two spaces before the word match its entry in the indented command list rather than a
    // mention of it inside a sentence.
    EXPECT_NE(help.out.find(std::string("  ") + word), std::string::npos) << word;
    const RunResult own = RunKestrel(dir_.path(), {word, "--help"});
    EXPECT_EQ(own.status, 0) << word;
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix: the help must begin with the usage line of that very command.
    EXPECT_EQ(own.out.rfind(std::string("Usage: kestrel2 [--bbs DIR] ") + word, 0), 0u) << own.out;
  }
}

// Every command without a terminal and with standard output closed: an
// error said, a status that is not success, and no byte of the BBS written
// (a closed standard output must not lend its number to a BBS file).
TEST_F(CliTest, ClosedOutputFailsAndWritesNothing) {
  const kst_test::Snapshot before = kst_test::TakeSnapshot(bbs());
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"list", "--format", "json", "--all"}, {"show", "1"}, {"show", "1", "--format", "json"},
      {"search", "sl>10"}, {"check"}, {"check", "--format", "json"}, {"repair", "--dry-run"}, {"list", "--help"}};
  for (const auto& args : commands) {
    // The same command is run first with its output open. It must succeed and print something, so
    // that the failure after it can only come from the closed output; a command with nothing to
    // print would have nothing to fail at.
    const RunResult open_out = RunKestrel(bbs(), args);
    EXPECT_EQ(open_out.status, 0) << args[0] << "\n" << open_out.err;
    EXPECT_FALSE(open_out.out.empty()) << args[0];
    const RunResult closed = RunKestrel(bbs(), args, true);
    EXPECT_EQ(closed.status, exit_number::kOutputUnwritable) << args[0] << "\n" << closed.err;
    EXPECT_NE(closed.err.find("standard output"), std::string::npos) << closed.err;
  }
  // No file is excused here, so after these 18 runs even the log must be as it was.
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(bbs()), {}), std::set<std::string>{});
  // The writing commands too: on a clean folder only their log and journal
  // are written, and the closed output is still an error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"repair"}, {"undo", "--yes"}, {"journal"}}) {
    const RunResult closed = RunKestrel(bbs(), args, true);
    EXPECT_EQ(closed.status, exit_number::kOutputUnwritable) << args[0] << "\n" << closed.err;
  }
  // The comparison still goes back to the snapshot taken at the start, so it covers both loops.
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(bbs()), {"KESTREL2.LOG", "KESTREL2.JNL"}),
            std::set<std::string>{});
}

// ---- Output forms read back ----------------------------------------------------

// CSV by Python's csv module and JSON by its json module, each compared
// with the records read field by field.
TEST_F(CliTest, CsvAndJsonReadBackEqualTheRecords) {
  // The values are chosen so that each output form has to escape something, and are then read back
  // by parsers that share no code with the program. A mistake made alike in writing and reading
  // would otherwise go unseen.
  auto users = Users();
  // Texts that need quoting and bytes beyond ASCII.
  SetText(users[2].name, "SMITH, \"THE\" GREAT");
  SetText(users[3].realname, "J\x81rgen M\x94ller");   // ü, ö in CP437
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows. Written in one piece, the "e" of "eta" would become part of the escape.
  SetText(users[4].city, "\xE1" "eta \x9B");           // ß, ¢
  // The quote must be doubled in CSV, while JSON needs a backslash before both the quote and the
  // backslash.
  SetText(users[5].note, "a;b,c\"d\\e");
  // A deleted account shows that --all lists it and that the deleted field can come out as true.
  users[6].inact |= kInactDeleted;
  PutUsers(users);
  const char* kFields = "number,handle,realname,city,note,sl,dsl,logons,deleted";
  const RunResult csv = RunKestrel(bbs(), {"list", "--all", "--fields", kFields});
  const RunResult json = RunKestrel(bbs(), {"list", "--all", "--format", "json", "--fields", kFields});
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  // What the records hold, one field a line: number, field, value.
  std::string expected;
  for (std::size_t n = 1; n < users.size(); ++n) {
    const UserRec& u = users[n];
    // The parts are joined by the control character 0x1F because the values themselves contain
    // commas, semicolons and quotes.
    const auto put = [&](const char* field, const std::string& value) {
      expected += std::to_string(n) + "\x1f" + field + "\x1f" + value + "\n";
    };
    put("number", std::to_string(n));
    // Records hold CP437 bytes while both output forms are UTF-8, so text values are converted
    // before they are compared.
    put("handle", Cp437ToUtf8(GetText(u.name)));
    put("realname", Cp437ToUtf8(GetText(u.realname)));
    put("city", Cp437ToUtf8(GetText(u.city)));
    put("note", Cp437ToUtf8(GetText(u.note)));
    put("sl", std::to_string(u.sl));
    put("dsl", std::to_string(u.dsl));
    put("logons", std::to_string(u.logons));
    put("deleted", IsDeleted(u) ? "true" : "false");
  }
  // The expected text was itself made with Cp437ToUtf8, so this pins that function to literal
  // bytes: 0x81 must become C3 BC and 0x94 must become C3 B6.
  EXPECT_NE(expected.find("J\xC3\xBCrgen M\xC3\xB6ller"), std::string::npos);
  TempDir io;
  WriteFile(io.path() + "/list.csv", csv.out);
  WriteFile(io.path() + "/list.json", json.out);
  WriteFile(io.path() + "/expected", expected);
  // Standard error goes into the report too, so a Python traceback shows up in the failure
  // message.
  const std::string command = "python3 " KST_SOURCE_DIR "/tests/cli_readback.py " + io.path() + "/list.csv " +
                              io.path() + "/list.json " + io.path() + "/expected > " + io.path() + "/report 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadFile(io.path() + "/report");
  EXPECT_EQ(ReadFile(io.path() + "/report"), "ok\n");
  // RFC 4180: CRLF line ends and a header row.
  EXPECT_EQ(csv.out.rfind(std::string(kFields) + "\r\n", 0), 0u);
}

TEST_F(CliTest, ListLeavesOutDeletedAccountsUnlessAll) {
  auto users = Users();
  int deleted = 0;
  for (std::size_t n = 1; n < users.size(); ++n) deleted += IsDeleted(users[n]) ? 1 : 0;
  // Without a deleted account the two lists would be equal and the test would prove nothing.
  ASSERT_GT(deleted, 0);
  const auto rows = Lines(RunKestrel(bbs(), {"list"}).out);
  const auto all = Lines(RunKestrel(bbs(), {"list", "--all"}).out);
  // The header line stands in for record 0, which is not listed, so the number of lines equals the
  // number of records: 41 for 40 accounts.
  EXPECT_EQ(all.size(), users.size());  // the header and every account
  EXPECT_EQ(rows.size(), users.size() - static_cast<std::size_t>(deleted));
  EXPECT_EQ(rows[0], "number,handle,realname,sl,dsl,laston,logons,flags\r");
}

TEST_F(CliTest, ShowGivesTheScreenFieldsWithIsoDatesAndNoPassword) {
  auto users = Users();
  SetText(users[7].name, "ONLY SEVEN");
  SetText(users[7].pw, "SECRET7");
  // The day and month can be mistaken for each other here, so the expected 2005-03-04 shows that
  // the month comes first in the record. The year 05 becomes 2005, while the 99 below becomes
  // 1999.
  SetText(users[7].laston, "03/04/05");
  SetText(users[7].firston, "12/31/99");
  PutUsers(users);
  const RunResult text = RunKestrel(bbs(), {"show", "7"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find("SECRET7"), std::string::npos);
  // The mask has eight stars although the password has seven characters, so it does not give the
  // length away.
  EXPECT_NE(text.out.find("Password:     ********"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("LastOn:       03/04/05 (2005-03-04)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("FirstOn:      12/31/99 (1999-12-31)"), std::string::npos) << text.out;
  // By handle, case-blind.
  std::string handle = GetText(users[7].name);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a CP437 byte above 127 can be where char is signed.
  for (char& c : handle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The new handle stands in USER.LST only, since PutUsers leaves NAMES.LST alone, and it must be
  // found all the same. Equal output shows that both ways of naming the account lead to the same
  // record.
  EXPECT_EQ(RunKestrel(bbs(), {"show", handle}).out, text.out);
  const RunResult json = RunKestrel(bbs(), {"show", "7", "--format", "json"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.out.find("SECRET7"), std::string::npos);
  EXPECT_NE(json.out.find("\"laston_iso\": \"2005-03-04\""), std::string::npos) << json.out;
  TempDir io;
  WriteFile(io.path() + "/show.json", json.out);
  // The comparison with the number 7 fails if the account number is written as a JSON string,
  // which a search in the text would not notice.
  EXPECT_EQ(std::system(("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                         "sys.exit(0 if d[\"number\"]==7 and d[\"firston_iso\"]==\"1999-12-31\" else 1)' " +
                         io.path() + "/show.json")
                            .c_str()),
            0);
}

// ---- The search expression ----------------------------------------------------

class SearchExprTest : public ::testing::Test {
 protected:
  // The platform is one global object for the whole test program. It is saved before the real one
  // is installed and put back in TearDown, so tests that run later find the platform they would
  // have had.
  void SetUp() override {
    saved_ = platform::Current();
    platform::InstallReal();
  }
  void TearDown() override { platform::Current() = saved_; }
  platform::Platform saved_;
};

TEST_F(SearchExprTest, GrammarMatchesAsWritten) {
  // The record is zeroed and lives in memory only, so fields not set below are zero or empty and
  // the deletion mark is clear.
  UserRec u{};
  SetText(u.name, "DARK KNIGHT");
  SetText(u.realname, "Bruce Wayne");
  SetText(u.firston, "05/06/98");
  u.sl = 60;
  u.dsl = 20;
  u.logons = 7;
  // 1767225600 is midnight UTC and the 12 hours make it noon. The local day is then 1 January in
  // every zone from 12 hours behind UTC to just under 12 hours ahead of it.
  u.daten = 1767225600 + 12 * 3600;  // 1 January 2026 at noon UTC
  struct Case {
    const char* expr;
    bool match;
  };
  // Together these fix how values are compared. Text and field names ignore case, so handle~knight
  // matches DARK KNIGHT. Dates are compared by day: laston=2026-01-01 matches although the stored
  // time is noon. A yes-or-no field such as deleted may stand alone or be compared with yes or no.
  const Case cases[] = {
      {"sl>=50", true},
      {"sl>60", false},
      {"sl=60 and dsl=20", true},
      {"sl=60 and dsl=21", false},
      {"sl=1 or dsl=20", true},
      {"not sl=60", false},
      {"not not sl=60", true},
      {"sl=1 or dsl=1 and logons=7", false},  // and binds tighter than or
      {"(sl=1 or dsl=20) and logons=7", true},
      {"handle~knight", true},
      {"handle~\"k knight\"", true},
      {"realname=\"bruce wayne\"", true},
      {"realname!=\"bruce wayne\"", false},
      {"realname~batman", false},
      {"deleted", false},
      {"not deleted", true},
      {"deleted=no", true},
      {"laston<2026-01-02", true},
      {"laston>=2026-01-02", false},
      {"laston=2026-01-01", true},
      {"firston<2000-01-01", true},   // 98 is 1998
      {"firston>1998-05-05", true},
      {"SL >= 50 AND NOT Deleted", true},
      {"  ( sl = 60 )  ", true},
  };
  for (const Case& c : cases) {
    const SearchParse p = ParseSearch(c.expr);
    // This has to be the fatal form, because the next line dereferences expr, which is empty when
    // the text could not be parsed.
    ASSERT_TRUE(p.expr) << c.expr << ": column " << p.column << ": " << p.error;
    EXPECT_EQ(MatchSearch(*p.expr, 3, u), c.match) << c.expr;
  }
  // A two-digit year from 00 to 69 is this century's.
  SetText(u.firston, "05/06/04");
  // The parse result is a temporary that lives until the end of the full expression, so the
  // pointer into it is still good inside MatchSearch.
  EXPECT_TRUE(MatchSearch(*ParseSearch("firston=2004-05-06").expr, 3, u));
}

TEST_F(SearchExprTest, ErrorsPointAtTheirColumn) {
  struct Case {
    const char* expr;
    // Columns count from 1. An error at the end of the text is given the column just past the last
    // character: "sl=4 and" has 8 characters, so its column is 9.
    std::size_t column;
    const char* error;
  };
  // The column is that of the piece at fault, not of where reading stopped. The unclosed quote in
  // handle="open is reported at the quote, column 8. The unclosed parenthesis is reported at the
  // end, column 6, and names column 1 in its message. In the last row the euro sign, which CP437
  // lacks, stands right after the quote at column 9.
  const Case cases[] = {
      {"", 1, "expected a field name, found the end"},
      {"sl>", 4, "expected a value"},
      {"sl>>5", 4, "expected a value"},
      {"shoesize=4", 1, "no field is named \"shoesize\""},
      {"sl=4 and", 9, "expected a field name"},
      {"sl=4 or or sl=5", 9, "expected a field name"},
      {"(sl=4", 6, "expected \")\" for the \"(\" at column 1"},
      {"sl=4)", 5, "expected and, or or the end"},
      {"sl=4 sl=5", 6, "expected and, or or the end"},
      {"sl=four", 4, "expected a number"},
      {"laston<2026-13-01", 8, "expected a date as yyyy-mm-dd"},
      {"laston<26-01-01", 8, "expected a date"},
      {"sl~5", 3, "\"~\" takes a text field"},
      {"handle=\"open", 8, "not closed"},
      {"sl", 3, "expected a comparison"},
      {"deleted=maybe", 9, "expected yes or no"},
      {"sl!5", 3, "\"!\" stands only in \"!=\""},
      {"pw=x", 1, "password"},
      {"not", 4, "expected a field name"},
      {"handle=\"\xE2\x82\xACuro\"", 9, "code page"},
  };
  for (const Case& c : cases) {
    const SearchParse p = ParseSearch(c.expr);
    // On an error expr stays empty, and column and error say why.
    EXPECT_FALSE(p.expr) << c.expr;
    EXPECT_EQ(p.column, c.column) << c.expr << ": " << p.error;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << c.expr << ": " << p.error;
  }
}

TEST_F(CliTest, SearchPrintsTheMatchesAsListDoes) {
  const auto users = Users();
  std::string expected = "number,handle\r\n";
  for (std::size_t n = 1; n < users.size(); ++n) {
    // The same condition as the expression given to the program below, written directly on the
    // records. The two must be changed together.
    if (users[n].sl >= 50 && !IsDeleted(users[n])) {
      expected += std::to_string(n) + "," + CsvField(Cp437ToUtf8(GetText(users[n].name))) + "\r\n";
    }
  }
  const RunResult r = RunKestrel(bbs(), {"search", "sl>=50 and not deleted", "--fields", "number,handle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // More than two lines means the header and at least two matches, so the comparison above was not
  // between near-empty lists.
  EXPECT_GT(Lines(expected).size(), 2u);
  // A bad expression names its column and shows where it is.
  const RunResult bad = RunKestrel(bbs(), {"search", "sl>=50 and (laston<2026-01-01"});
  EXPECT_EQ(bad.status, exit_number::kUsageError);
  EXPECT_NE(bad.err.find("column 30"), std::string::npos) << bad.err;
  // The expression is 29 characters long and the missing parenthesis is noticed at its end, column
  // 30. The caret line therefore has the two spaces of the indent, then 29 more, then the caret.
  EXPECT_NE(bad.err.find("\n  " + std::string(29, ' ') + "^"), std::string::npos) << bad.err;
}

}  // namespace

// ---- The consistency check ------------------------------------------------------

namespace {

// Copies the bytes of the vector straight into the file, so T must be a plain record whose layout
// in memory is its layout on disk. An empty vector gives an empty file.
template <typename T>
void PutRecords(const std::string& path, const std::vector<T>& records) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T)));
}

// Adds typed access to the data files, so that a test can read a file as records, change one field
// and write it back. Note the two files named EMAIL.DAT: the one in DATA holds the mail entries
// and the one in MSGS holds the texts of the block storage type.
class CheckTest : public CliTest {
 public:
  template <typename T>
  std::vector<T> Get(const std::string& name) const {
    return kstgen::ReadRecords<T>(Data(name));
  }
  template <typename T>
  void Put(const std::string& name, const std::vector<T>& records) {
    PutRecords(Data(name), records);
  }
  // The first live e-mail entry of `type` to an account here.
  std::size_t LiveMail(uint8_t type) const {
    // Returns the index of the entry in DATA/EMAIL.DAT. It passes over deleted entries, entries
    // for another system, entries with the shared bit set, and entries whose addressee is not from
    // 1 to the number of accounts.
    const auto mail = Get<MailRec>("EMAIL.DAT");
    const std::size_t accounts = Users().size() - 1;
    for (std::size_t i = 0; i < mail.size(); ++i) {
      if (mail[i].daten != kMailDeleted && mail[i].msg.storage_type == type && mail[i].tosys == 0 &&
          mail[i].touser >= 1 && mail[i].touser <= accounts && (mail[i].status & kMailStatusShared) == 0) {
        return i;
      }
    }
    // The fatal assertions of GoogleTest return without a value and so cannot stand in a function
    // that returns one. The failure is recorded and index 0 lets the caller go on.
    ADD_FAILURE() << "no live e-mail of type " << int{type};
    return 0;
  }
  // The store's allocation table of section 0.
  std::vector<int16_t> Gat() const {
    // The table is the first kGatBytes of the store. It is copied out with memcpy because the
    // bytes of a string need not be aligned for 16-bit values.
    const std::string store = ReadFile(bbs() + "/MSGS/EMAIL.DAT");
    std::vector<int16_t> gat(kGatEntries);
    std::memcpy(gat.data(), store.data(), kGatBytes);
    return gat;
  }
  void PutGat(const std::vector<int16_t>& gat) {
    // The store is read anew and only its first kGatBytes are replaced, so the message texts
    // behind the table stay as they are.
    std::string store = ReadFile(bbs() + "/MSGS/EMAIL.DAT");
    std::memcpy(store.data(), gat.data(), kGatBytes);
    WriteFile(bbs() + "/MSGS/EMAIL.DAT", store);
  }
};

}  // namespace

// The planted-fault tests build on this: they compare the whole output, so a generated folder with
// a problem of its own would add lines to each of them.
TEST_F(CheckTest, CleanFolderHasNoLineAndExitsZero) {
  const RunResult r = RunKestrel(bbs(), {"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "check: no problems in 40 accounts\n");
  EXPECT_EQ(r.err, "");
}

// One fault planted per rule: the lines check prints for it, and nothing else.
TEST_F(CheckTest, EachPlantedFaultGivesItsLine) {
  // A plant function damages the folder and returns the lines check must then print, in their
  // order and without the summary. It reads the right values before overwriting them.
  struct Fault {
    const char* name;
    std::function<std::vector<std::string>(CheckTest&)> plant;
  };
  const Fault faults[] = {
      {"two NAMES.LST entries swapped",
       [](CheckTest& t) {
         auto names = t.Get<SmallRec>("NAMES.LST");
         // After the swap, names[3] is what the file wrongly holds at place 3 and names[4] is what
         // belongs there, which is how the expected line uses them. Both places differ, hence one
         // line with "1 entries after it".
         std::swap(names[3], names[4]);
         t.Put("NAMES.LST", names);
         return std::vector<std::string>{
             "DATA\\NAMES.LST entry 3 name, number: \"" + GetText(names[3].name) + "\" #" +
             std::to_string(names[3].number) + " (and 1 entries after it); should be \"" +
             GetText(names[4].name) + "\" #" + std::to_string(names[4].number)};
       }},
      {"an entry missing from NAMES.LST",
       [](CheckTest& t) {
         auto names = t.Get<SmallRec>("NAMES.LST");
         const std::size_t count = names.size();
         // Taking the last entry leaves all the earlier ones in their places, so only the count is
         // wrong. The count was taken before this.
         names.pop_back();
         t.Put("NAMES.LST", names);
         return std::vector<std::string>{"DATA\\NAMES.LST entries: " + std::to_string(count - 1) +
                                         " entries; should be " + std::to_string(count) +
                                         " (the accounts not deleted)"};
       }},
      {"STATUS.DAT users off",
       [](CheckTest& t) {
         auto status = t.Get<StatusRec>("STATUS.DAT");
         const int right = status[0].users;
         status[0].users = 999;
         t.Put("STATUS.DAT", status);
         return std::vector<std::string>{"DATA\\STATUS.DAT users: 999; should be " + std::to_string(right) +
                                         " (the accounts not deleted)"};
       }},
      {"a waiting count off",
       [](CheckTest& t) {
         auto users = t.Users();
         const int right = users[5].waiting;
         // The field is one byte, while the expected line uses the sum before it is cut down. The
         // two agree as long as the generated count is at most 252.
         users[5].waiting = static_cast<uint8_t>(right + 3);
         t.PutUsers(users);
         return std::vector<std::string>{"DATA\\USER.LST account 5 waiting: " + std::to_string(right + 3) +
                                         "; should be " + std::to_string(right) +
                                         " (the live e-mail addressed to it)"};
       }},
      {"a vote count off",
       [](CheckTest& t) {
         auto voting = t.Get<VotingRec>("VOTING.DAT");
         // The answers are numbered from 1 in the message and from 0 in the array, so responses[1]
         // belongs to "answer 2".
         const int right = voting[0].responses[1].numresponses;
         voting[0].responses[1].numresponses = static_cast<uint16_t>(right + 7);
         t.Put("VOTING.DAT", voting);
         return std::vector<std::string>{"DATA\\VOTING.DAT question 0 responses[1].numresponses: " +
                                         std::to_string(right + 7) + "; should be " + std::to_string(right) +
                                         " (the accounts that chose answer 2)"};
       }},
      {"the short-message bit flipped",
       [](CheckTest& t) {
         auto users = t.Users();
         // Finds the first account that is not deleted, starting past record 0.
         int n = 1;
         while (IsDeleted(users[static_cast<std::size_t>(n)])) ++n;
         UserRec& u = users[static_cast<std::size_t>(n)];
         // The generated folder is consistent, so the bit as it was tells whether SMW.DAT holds a
         // message to this account. The expected line is chosen by that old value, not by the
         // flipped one.
         const bool was = SysstatusFlag(u, kSysstatusSmw);
         SetSysstatusFlag(u, kSysstatusSmw, !was);
         t.PutUsers(users);
         return std::vector<std::string>{
             "DATA\\USER.LST account " + std::to_string(n) + " sysstatus 0x20 (short messages waiting): " +
             (was ? "clear; should be set (SMW.DAT holds short messages to it)"
                  : "set; should be clear (SMW.DAT holds no short message to it)")};
       }},
      {"an e-mail entry to an account out of range",
       [](CheckTest& t) {
         auto mail = t.Get<MailRec>("EMAIL.DAT");
         const std::size_t i = t.LiveMail(kStorageBlocks);
         // The old addressee is kept because one change causes two problems. The entry now points
         // to account 4000, and the count of account `to` is one too high, as this mail is no
         // longer addressed to it: a count of 3 should then be 2.
         const int to = mail[i].touser;
         mail[i].touser = 4000;
         t.Put("EMAIL.DAT", mail);
         const auto users = t.Users();
         const int waiting = users[static_cast<std::size_t>(to)].waiting;
         return std::vector<std::string>{
             "DATA\\EMAIL.DAT entry " + std::to_string(i) +
                 " touser: addressed to account 4000; should be an account from 1 to 40",
             "DATA\\USER.LST account " + std::to_string(to) + " waiting: " + std::to_string(waiting) +
                 "; should be " + std::to_string(waiting - 1) + " (the live e-mail addressed to it)"};
       }},
      {"a text file of storage type 0 missing",
       [](CheckTest& t) {
         const auto mail = t.Get<MailRec>("EMAIL.DAT");
         const std::size_t i = t.LiveMail(kStorageFile);
         // Texts of this storage type are single files directly in MSGS, named from stored_as.
         // Those of the next type are in MSGS/EMAIL, so the two cases check both folders.
         const std::string name = kstgen::MessageFileName(mail[i].msg.stored_as);
         std::filesystem::remove(t.bbs() + "/MSGS/" + name);
         return std::vector<std::string>{"DATA\\EMAIL.DAT entry " + std::to_string(i) + " msg: its text MSGS\\" +
                                         name + " is missing; should be an existing text"};
       }},
      {"a text file of storage type 1 missing",
       [](CheckTest& t) {
         const auto mail = t.Get<MailRec>("EMAIL.DAT");
         const std::size_t i = t.LiveMail(kStorageSubdirFile);
         const std::string name = kstgen::MessageFileName(mail[i].msg.stored_as);
         std::filesystem::remove(t.bbs() + "/MSGS/EMAIL/" + name);
         return std::vector<std::string>{"DATA\\EMAIL.DAT entry " + std::to_string(i) +
                                         " msg: its text MSGS\\EMAIL\\" + name +
                                         " is missing; should be an existing text"};
       }},
      {"a block in use that no text owns",
       [](CheckTest& t) {
         auto gat = t.Gat();
         // Looks for a free block from the end of the table downwards; 0 marks a free one.
         int b = kGatEntries - 1;
         while (gat[static_cast<std::size_t>(b)] != 0) --b;
         // A value outside 1 to kGatEntries - 1 ends a chain, so -1 makes this a chain of one
         // block, in use but started by no mail entry.
         gat[static_cast<std::size_t>(b)] = -1;
         t.PutGat(gat);
         return std::vector<std::string>{"MSGS\\EMAIL.DAT section 0 block " + std::to_string(b) +
                                         ": marked in use, but no e-mail entry's text owns it; should be free"};
       }},
      {"a chain that loops",
       [](CheckTest& t) {
         const auto mail = t.Get<MailRec>("EMAIL.DAT");
         const std::size_t i = t.LiveMail(kStorageBlocks);
         auto gat = t.Gat();
         // The remainder is the block within its section. Gat and PutGat handle section 0 only, so
         // the entry found must have its text in that section for the planted link to belong to
         // it.
         const int first = static_cast<int>(mail[i].msg.stored_as % kGatEntries);
         // Follows the links until one is not a block number, which leaves `last` at the final
         // block of the text.
         int last = first;
         while (gat[static_cast<std::size_t>(last)] >= 1 && gat[static_cast<std::size_t>(last)] < kGatEntries) {
           last = gat[static_cast<std::size_t>(last)];
         }
         // The end now leads back to the start. A text of a single block ends up pointing at
         // itself.
         gat[static_cast<std::size_t>(last)] = static_cast<int16_t>(first);
         t.PutGat(gat);
         return std::vector<std::string>{"MSGS\\EMAIL.DAT section 0 block " + std::to_string(first) +
                                         ": the chain of entry " + std::to_string(i) +
                                         "'s text loops back to this block; should be a chain that ends"};
       }},
      {"a block claimed by two texts",
       [](CheckTest& t) {
         const auto mail = t.Get<MailRec>("EMAIL.DAT");
         // Two texts of section 0: the first one's end is pointed into the second's start.
         std::vector<std::size_t> texts;
         // Collects one entry for each different text in section 0; a stored_as below kGatEntries
         // means that section. Entries with the same stored_as name the same text and would not
         // make two owners.
         for (std::size_t i = 0; i < mail.size(); ++i) {
           if (mail[i].daten != kMailDeleted && mail[i].msg.storage_type == kStorageBlocks &&
               mail[i].msg.stored_as < static_cast<uint32_t>(kGatEntries)) {
             bool seen = false;
             for (std::size_t j : texts) seen = seen || mail[j].msg.stored_as == mail[i].msg.stored_as;
             if (!seen) texts.push_back(i);
           }
         }
         EXPECT_GE(texts.size(), 2u);
         // The order decides the expected line. The text with the lower stored_as is followed
         // first and runs into the block, so the block is already taken when the second text comes
         // to it, and the message names the second entry before the first.
         std::sort(texts.begin(), texts.end(),
                   [&](std::size_t a, std::size_t b) { return mail[a].msg.stored_as < mail[b].msg.stored_as; });
         const std::size_t a = texts[0], b = texts[1];  // checked in stored_as order
         auto gat = t.Gat();
         // No remainder is needed here, since the texts were limited to section 0, where stored_as
         // is the block number itself.
         int last = static_cast<int>(mail[a].msg.stored_as);
         while (gat[static_cast<std::size_t>(last)] >= 1 && gat[static_cast<std::size_t>(last)] < kGatEntries) {
           last = gat[static_cast<std::size_t>(last)];
         }
         const int into = static_cast<int>(mail[b].msg.stored_as);
         // From this block on, the blocks of the second text belong to both chains, yet only the
         // first shared block is reported.
         gat[static_cast<std::size_t>(last)] = static_cast<int16_t>(into);
         t.PutGat(gat);
         return std::vector<std::string>{"MSGS\\EMAIL.DAT section 0 block " + std::to_string(into) +
                                         ": claimed by the texts of entry " + std::to_string(b) + " and entry " +
                                         std::to_string(a) + "; should be a block of one text"};
       }},
      {"an attachment without its file, and a file without its entry",
       [](CheckTest& t) {
         const auto attach = t.Get<FileStatusRec>("ATTACH.DAT");
         std::size_t i = 0;
         while (attach[i].id == 0) ++i;
         const std::string name = GetText(attach[i].filename);
         // One rename makes both faults: the file the entry names is gone, and STRAY.ZIP is a file
         // that no entry names.
         std::filesystem::rename(t.bbs() + "/GFILES/ATTACH/" + name, t.bbs() + "/GFILES/ATTACH/STRAY.ZIP");
         return std::vector<std::string>{
             "DATA\\ATTACH.DAT entry " + std::to_string(i) + " filename: its file GFILES\\ATTACH\\" + name +
                 " is missing; should be an existing file",
             "GFILES\\ATTACH\\STRAY.ZIP: no ATTACH.DAT entry names this file; should be an entry, or no file"};
       }},
      {"USER.QSC too long",
       [](CheckTest& t) {
         // The right size is one block for each record of USER.LST, record 0 included, so the size
         // before the extra byte is the one the message must ask for.
         const std::string path = t.Data("USER.QSC");
         const std::string qsc = ReadFile(path);
         WriteFile(path, qsc + "x");
         return std::vector<std::string>{"DATA\\USER.QSC: " + std::to_string(qsc.size() + 1) + " bytes; should be " +
                                         std::to_string(qsc.size()) + " bytes (a block of " +
                                         std::to_string(kstgen::kQscnLen) + " for each USER.LST record)"};
       }},
      {"a text without its terminator",
       [](CheckTest& t) {
         auto users = t.Users();
         // Fills the whole array, leaving no zero byte anywhere. The field has 31 bytes numbered
         // from 0, so the terminator belongs at byte 30.
         std::memset(users[9].city, 'X', sizeof users[9].city);
         t.PutUsers(users);
         return std::vector<std::string>{
             "DATA\\USER.LST account 9 city: the text has no terminator within its 31 bytes; should be ended "
             "by a zero byte at byte 30"};
       }},
  };
  const kst_test::Snapshot clean = kst_test::TakeSnapshot(bbs());
  for (const Fault& fault : faults) {
    // Each fault starts from the clean folder again; otherwise the lines of earlier faults would
    // appear with the later ones.
    kst_test::RestoreSnapshot(bbs(), clean, {});
    const std::vector<std::string> expected = fault.plant(*this);
    // Taken after the fault is planted, so the comparison at the end of the loop shows only what
    // check itself may have written.
    const kst_test::Snapshot planted = kst_test::TakeSnapshot(bbs());
    const RunResult r = RunKestrel(bbs(), {"check"});
    EXPECT_EQ(r.status, 1) << fault.name;
    std::vector<std::string> lines = Lines(r.out);
    // The fatal form is needed because back and pop_back are undefined on an empty vector.
    ASSERT_FALSE(lines.empty()) << fault.name;
    const std::string summary = lines.back();
    lines.pop_back();
    // The whole list is compared, so an extra line, a missing line or another order fails.
    EXPECT_EQ(lines, expected) << fault.name;
    EXPECT_EQ(summary, "check: " + std::to_string(expected.size()) +
                           (expected.size() == 1 ? " problem" : " problems") + " in 40 accounts")
        << fault.name;
    // The check wrote nothing.
    EXPECT_EQ(kst_test::ChangedFiles(planted, kst_test::TakeSnapshot(bbs()), {}), std::set<std::string>{})
        << fault.name;
  }
}

TEST_F(CheckTest, JsonGivesTheSameProblems) {
  auto users = Users();
  // This and the unterminated note are two separate problems, which is the count of 2 the script
  // below expects.
  users[5].waiting = static_cast<uint8_t>(users[5].waiting + 1);
  std::memset(users[9].note, 'Y', sizeof users[9].note);
  PutUsers(users);
  const RunResult text = RunKestrel(bbs(), {"check"});
  const RunResult json = RunKestrel(bbs(), {"check", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  TempDir io;
  WriteFile(io.path() + "/check.json", json.out);
  WriteFile(io.path() + "/check.txt", text.out);
  // The document rebuilt into lines is the text form.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "lines=[' '.join(x for x in (p['file'],p['record'],p['field']) if x)+': '+p['wrong']+'; should be '+p['should']"
      " for p in d['problems']]+[d['summary']]\n"
      "want=open(sys.argv[2],encoding='utf-8').read().splitlines()\n"
      "ok=lines==want and d['count']==2 and d['accounts']==40 and all(p['repairable'] for p in d['problems'])\n"
      "print('ok' if ok else repr(lines))\n";
  // The script joins file, record and field, leaving out empty ones, and adds the wrong and the
  // right value as the text form does. It also wants 40 accounts and every problem marked as
  // repairable, and on a mismatch it prints the lines it rebuilt.
  WriteFile(io.path() + "/compare.py", script);
  const std::string command = "python3 " + io.path() + "/compare.py " + io.path() + "/check.json " + io.path() +
                              "/check.txt > " + io.path() + "/report 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(io.path() + "/report"), "ok\n");
}

// ---- repair ---------------------------------------------------------------------

namespace {

// Plants one fault of every kind repair mends, and one it must leave.
void PlantMendable(CheckTest& t) {
  // The six changes made here give seven problems: a waiting count, an unterminated city, an
  // unterminated handle, the short-message bit, a vote count and the users count, and then
  // NAMES.LST, which still holds the old handle of account 3.
  auto users = t.Users();
  users[5].waiting = static_cast<uint8_t>(users[5].waiting + 2);
  std::memset(users[9].city, 'X', sizeof users[9].city);
  std::memset(users[3].name, 'Z', sizeof users[3].name);
  int n = 1;
  while (IsDeleted(users[static_cast<std::size_t>(n)])) ++n;
  // Flipping the bit makes it wrong whichever way it stood.
  users[static_cast<std::size_t>(n)].sysstatus ^= kSysstatusSmw;
  t.PutUsers(users);
  auto voting = t.Get<VotingRec>("VOTING.DAT");
  voting[0].responses[0].numresponses = static_cast<uint16_t>(voting[0].responses[0].numresponses + 5);
  t.Put("VOTING.DAT", voting);
  auto status = t.Get<StatusRec>("STATUS.DAT");
  // There are only 40 accounts, so 99 cannot happen to be right.
  status[0].users = 99;
  t.Put("STATUS.DAT", status);
}

}  // namespace

TEST_F(CheckTest, RepairMendsWhatHasOneAnswerThenCheckIsClean) {
  PlantMendable(*this);
  WriteFile(bbs() + "/GFILES/ATTACH/STRAY.ZIP", "stray");  // no single right answer
  const kst_test::Snapshot planted = kst_test::TakeSnapshot(bbs());
  const RunResult found = RunKestrel(bbs(), {"check"});
  ASSERT_EQ(found.status, 1);
  // The last line is the summary, so it is not counted.
  const std::size_t problems = Lines(found.out).size() - 1;
  EXPECT_EQ(problems, 8u) << found.out;  // and NAMES.LST, for the handle

  const RunResult dry = RunKestrel(bbs(), {"repair", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("repair: would mend 7, left 1"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("left: GFILES\\ATTACH\\STRAY.ZIP:"), std::string::npos) << dry.out;
  // A dry run may not even write to the log or the journal, so no file is excused.
  EXPECT_EQ(kst_test::ChangedFiles(planted, kst_test::TakeSnapshot(bbs()), {}), std::set<std::string>{});

  const RunResult repair = RunKestrel(bbs(), {"repair"});
  // Repair ends with 0 although one problem is left to the user; it is check that answers 1 for as
  // long as a problem remains.
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("repair: mended 7, left 1"), std::string::npos) << repair.out;
  const RunResult after = RunKestrel(bbs(), {"check"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out,
            "GFILES\\ATTACH\\STRAY.ZIP: no ATTACH.DAT entry names this file; should be an entry, or no file\n"
            "check: 1 problem in 40 accounts\n");
  std::filesystem::remove(bbs() + "/GFILES/ATTACH/STRAY.ZIP");
  EXPECT_EQ(RunKestrel(bbs(), {"check"}).status, 0);
  // The generator's own reading of the folder agrees.
  EXPECT_EQ(kst_test::Joined(kstgen::CheckBbs(bbs())), "");
}

TEST_F(CheckTest, RepairTakenBackByUndoGivesTheFolderBackByteForByte) {
  PlantMendable(*this);
  // Two states are kept, as planted and as repaired, because the folder expected after the undo is
  // put together from both.
  const kst_test::Snapshot planted = kst_test::TakeSnapshot(bbs());
  ASSERT_EQ(RunKestrel(bbs(), {"repair"}).status, 0);
  const kst_test::Snapshot repaired = kst_test::TakeSnapshot(bbs());
  ASSERT_EQ(RunKestrel(bbs(), {"check"}).status, 0);

  const RunResult listed = RunKestrel(bbs(), {"journal"});
  EXPECT_EQ(listed.status, 0);
  // The whole repair is one command in the journal, which is why a single undo can take all its
  // changes back.
  ASSERT_EQ(Lines(listed.out).size(), 1u) << listed.out;
  EXPECT_NE(listed.out.find("\trepair\taccount 0\tended\tCommand line: repair (7 problems found)"), std::string::npos)
      << listed.out;

  // Without a terminal, undo acts only with --yes.
  const RunResult refused = RunKestrel(bbs(), {"undo"});
  EXPECT_EQ(refused.status, exit_number::kUsageError);
  EXPECT_NE(refused.err.find("only with --yes"), std::string::npos) << refused.err;
  // A refused undo may add to the log only. The journal has to be unchanged, so the repair can
  // still be taken back afterwards.
  EXPECT_EQ(kst_test::ChangedFiles(repaired, kst_test::TakeSnapshot(bbs()), {"KESTREL2.LOG"}),
            std::set<std::string>{});

  const RunResult undone = RunKestrel(bbs(), {"undo", "--yes"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out.rfind("undone: command 1 (Command line: repair", 0), 0u) << undone.out;
  // Every file as planted, but the journal and the log, and NAMES.LST and
  // STATUS.DAT's users, which are derived: rebuilt from what was put back.
  kst_test::Snapshot expected = planted;
  // These two files are not expected to return to their planted faults. The undo rebuilds them
  // from the accounts, which gives the same contents as after the repair.
  expected["DATA/NAMES.LST"] = repaired.at("DATA/NAMES.LST");
  expected["DATA/STATUS.DAT"] = repaired.at("DATA/STATUS.DAT");
  EXPECT_EQ(kst_test::ChangedFiles(expected, kst_test::TakeSnapshot(bbs()), {"KESTREL2.LOG", "KESTREL2.JNL"}),
            std::set<std::string>{});
  // The command stays in the journal with another state instead of being removed from it.
  EXPECT_NE(RunKestrel(bbs(), {"journal"}).out.find("\ttaken back\t"), std::string::npos);
  // Nothing more to take back.
  EXPECT_EQ(RunKestrel(bbs(), {"undo", "--yes"}).out, "undo: the journal holds no command to take back\n");
}

// A command cut short: check names it; repair takes it back first.
class CliJournalTest : public kst_test::BbsTest {};

TEST_F(CliJournalTest, AnUnfinishedCommandIsAProblemUntilTheNextWritingCommand) {
  // This part runs inside the test process, on the files of its fixture, so the command can be
  // stopped between its write and its end mark. The program itself is then run on the same folder
  // as a separate process.
  StartProgram();
  UserRec before{};
  ASSERT_EQ(ReadUserRecord(5, &before), 1);
  UserRec after = before;
  // Picks a level that surely differs from the present one: 10 becomes 11 and anything else
  // becomes 10. An equal value would leave nothing to put back.
  after.sl = static_cast<uint8_t>(before.sl == 10 ? 11 : 10);
  ASSERT_EQ(JournalBegin("S", "Security level of account 5", 5), 1);
  ASSERT_EQ(WriteUserRecordMerged(5, &before, &after), 1);
  ResetJnlGlobals();  // cut short: no end mark, the lock let go
  // The test process must let go of its files before the program is run on the same folder.
  files_.CloseAll();
  const std::string bbs = Path("");
  const kst_test::Snapshot cut = kst_test::TakeSnapshot(bbs);

  const RunResult check = RunKestrel(bbs, {"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "KESTREL2.JNL command 1: \"Security level of account 5\" has no end mark (cut short, or running now); "
            "should be ended, or taken back by the next repair or undo\n"
            "check: 1 problem in 12 accounts\n");
  // Reading commands recover nothing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"check"}, {"journal"}, {"list"}}) {
    // Only check treats the unfinished command as a problem; journal and list work as usual and
    // end with 0.
    EXPECT_EQ(RunKestrel(bbs, args).status, args[0] == "check" ? 1 : 0);
  }
  EXPECT_NE(RunKestrel(bbs, {"journal"}).out.find("\tS\taccount 5\tunfinished\tSecurity level of account 5"),
            std::string::npos);
  // The half-done change is still in USER.LST at this point, so the repair below is what puts it
  // back.
  EXPECT_EQ(kst_test::ChangedFiles(cut, kst_test::TakeSnapshot(bbs), {}), std::set<std::string>{});

  const RunResult repair = RunKestrel(bbs, {"repair"});
  EXPECT_EQ(repair.status, 0) << repair.err;
  // One record was written before the cut, hence "1 put back". The line comes first in the output
  // because recovery precedes the repair itself.
  EXPECT_EQ(repair.out.rfind("recovered: command 1 (Security level of account 5): 1 put back", 0), 0u) << repair.out;
  EXPECT_EQ(kstgen::ReadRecords<UserRec>(Path("DATA/USER.LST"))[5].sl, before.sl);
  EXPECT_EQ(RunKestrel(bbs, {"check"}).status, 0);
}

// The day of a time value as the zone's clock gives it, daylight-saving
// switches and zones with half-hour offsets included.
TEST_F(CliTest, LastOnIsTheLocalDayOfTheTimeValue) {
  auto users = Users();
  // Most values stand in pairs one second apart on either side of a change, where an offset error
  // moves the day. The later ones reach past 2147483647, where a signed 32-bit time would turn
  // negative; 0xFFFFFFFF is in the year 2106.
  const uint32_t times[] = {
      1772953199u, 1772953200u,  // 2026-03-08 06:59:59 / 07:00:00 UTC: New York springs forward
      1772938799u, 1772938800u,  // 02:59:59 / 03:00 UTC that day
      1793512799u, 1793512800u, 1793516400u,  // around the switch back, 1 November 2026
      1775358000u, 1775359800u,  // Lord Howe leaves its half hour on 5 April 2026
      86399u, 86400u, 946684799u, 946684800u, 2147483648u, 4102444800u, 0xFFFFFFFFu, 1u};
  std::size_t k = 0;
  // There are 17 values for 40 accounts, so the index wraps round and each value is used at least
  // twice.
  for (std::size_t n = 1; n < users.size(); ++n) users[n].daten = times[k++ % std::size(times)];
  PutUsers(users);
  // These are POSIX rules written out in full, so no zone database is needed. The sign is the
  // reverse of the usual one: LHST-10:30 is ten and a half hours ahead of UTC, and its summer time
  // adds only half an hour.
  for (const char* tz : {"EST5EDT,M3.2.0,M11.1.0", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "UTC0"}) {
    const RunResult r = RunKestrel(bbs(), {"list", "--all", "--fields", "number,laston"}, false, tz);
    ASSERT_EQ(r.status, 0) << r.err;
    // What the C library says in the same zone.
    const char* old = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be good once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    setenv("TZ", tz, 1);
    // localtime_r is not required to look at TZ itself, so the new zone has to be put into force
    // here.
    tzset();
    std::string expected = "number,laston\r\n";
    for (std::size_t n = 1; n < users.size(); ++n) {
      const std::time_t t = users[n].daten;
      std::tm tm{};
      localtime_r(&t, &tm);
      char day[16];
      std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
      expected += std::to_string(n) + "," + day + "\r\n";
    }
    // A variable that was not set must be removed again, not set to an empty text, which the C
    // library treats differently. The tzset after it puts the old zone back into force for the
    // tests that follow.
    if (old) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(r.out, expected) << tz;
  }
}

// Without the birthdate check the call sign is an ordinary field.
TEST_F(CliTest, CallSignIsListedOnlyWhileItIsNoPassword) {
  std::string ini = ReadFile(bbs() + "/KST.INI");
  const std::size_t at = ini.find(";QVR_029\nYES");
  // A failed search gives npos, and replace would throw on that, so the test stops here and shows
  // the file instead.
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, std::string(";QVR_029\nYES").size(), ";QVR_029\nNO");
  WriteFile(bbs() + "/KST.INI", ini);
  const auto users = Users();
  const RunResult r = RunKestrel(bbs(), {"list", "--fields", "number,callsign"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The line ends on both sides make this match the whole row of account 1, so a call sign that
  // merely begins the same way does not pass.
  EXPECT_NE(r.out.find("\r\n1," + CsvField(Cp437ToUtf8(GetText(users[1].callsign))) + "\r\n"), std::string::npos)
      << r.out;
  EXPECT_NE(RunKestrel(bbs(), {"show", "1"}).out.find("Callsign:     " + Cp437ToUtf8(GetText(users[1].callsign))),
            std::string::npos);
}
