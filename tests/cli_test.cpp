// SPDX-License-Identifier: Apache-2.0
// The command line for scripts, run as the real program on folders the
// generator writes: exit statuses, output forms read back by other readers,
// the search expression, and the consistency check with one fault planted
// per rule.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "build_paths.h"
#include "exit_numbers.h"
#include "folder_snapshot.h"
#include "harness.h"
#include "kestrel2_cli.h"
#include "kstgen.h"
#include "platform/platform.h"

namespace {

using kst_test::ReadFile;
using kst_test::TempDir;
using kst_test::WriteFile;

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs build/kestrel2 with `args` in `dir`: no terminal anywhere (standard
// input /dev/null, output to files), standard output closed when asked.
RunResult RunKestrel(const std::string& dir, const std::vector<std::string>& args, bool close_stdout = false) {
  TempDir io;
  const std::string out_path = io.path() + "/out", err_path = io.path() + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setsid();  // no controlling terminal
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (close_stdout) close(1);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    std::vector<std::string> words = {KST_BUILD_DIR "/kestrel2"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    unsetenv("TERM");
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kstgen::Options options;
    options.users = 40;
    std::string error;
    ASSERT_TRUE(kstgen::GenerateBbs(bbs(), options, &error)) << error;
  }
  std::string bbs() const { return dir_.path() + "/bbs"; }
  std::string Data(const std::string& name) const { return bbs() + "/DATA/" + name; }
  std::vector<UserRec> Users() const { return kstgen::ReadRecords<UserRec>(Data("USER.LST")); }
  void PutUsers(const std::vector<UserRec>& users) {
    WriteFile(Data("USER.LST"), std::string_view(reinterpret_cast<const char*>(users.data()), users.size() * sizeof(UserRec)));
  }

  TempDir dir_;
};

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
      {{"check", "extra"}, 64, "unexpected argument"},
      {{"--bbs", "/nonexistent/folder", "list"}, 8, "/nonexistent/folder"},
      {{"--bbs"}, 64, "--bbs needs a folder"},
      {{"--bbs", "."}, 64, "needs a command"},
      {{"--bbs", ".", "frob"}, 64, "unknown command frob"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const RunResult r = RunKestrel(bbs(), c.args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
  }
}

TEST_F(CliTest, BbsFolderGivenOrCurrentAndHelp) {
  const RunResult here = RunKestrel(bbs(), {"list"});
  const RunResult there = RunKestrel(dir_.path(), {"--bbs", "bbs", "list"});
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(here.out, there.out);
  EXPECT_EQ(RunKestrel(dir_.path(), {"--bbs=bbs", "list"}).out, here.out);
  // A folder without CONFIG.DAT fails as the editor's start-up does.
  EXPECT_EQ(RunKestrel(dir_.path(), {"list"}).status, 8);

  const RunResult help = RunKestrel(dir_.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"check", "repair", "list", "show", "search", "journal", "undo"}) {
    EXPECT_NE(help.out.find(std::string("  ") + word), std::string::npos) << word;
    const RunResult own = RunKestrel(dir_.path(), {word, "--help"});
    EXPECT_EQ(own.status, 0) << word;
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
      {"search", "sl>10"}, {"check"}, {"check", "--format", "json"}, {"list", "--help"}};
  for (const auto& args : commands) {
    const RunResult open_out = RunKestrel(bbs(), args);
    EXPECT_EQ(open_out.status, 0) << args[0] << "\n" << open_out.err;
    EXPECT_FALSE(open_out.out.empty()) << args[0];
    const RunResult closed = RunKestrel(bbs(), args, true);
    EXPECT_EQ(closed.status, exit_number::kOutputUnwritable) << args[0] << "\n" << closed.err;
    EXPECT_NE(closed.err.find("standard output"), std::string::npos) << closed.err;
  }
  EXPECT_EQ(kst_test::ChangedFiles(before, kst_test::TakeSnapshot(bbs()), {}), std::set<std::string>{});
}

// ---- Output forms read back ----------------------------------------------------

// CSV by Python's csv module and JSON by its json module, each compared
// with the records read field by field.
TEST_F(CliTest, CsvAndJsonReadBackEqualTheRecords) {
  auto users = Users();
  // Texts that need quoting and bytes beyond ASCII.
  SetText(users[2].name, "SMITH, \"THE\" GREAT");
  SetText(users[3].realname, "J\x81rgen M\x94ller");   // ü, ö in CP437
  SetText(users[4].city, "\xE1" "eta \x9B");           // ß, ¢
  SetText(users[5].note, "a;b,c\"d\\e");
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
    const auto put = [&](const char* field, const std::string& value) {
      expected += std::to_string(n) + "\x1f" + field + "\x1f" + value + "\n";
    };
    put("number", std::to_string(n));
    put("handle", Cp437ToUtf8(GetText(u.name)));
    put("realname", Cp437ToUtf8(GetText(u.realname)));
    put("city", Cp437ToUtf8(GetText(u.city)));
    put("note", Cp437ToUtf8(GetText(u.note)));
    put("sl", std::to_string(u.sl));
    put("dsl", std::to_string(u.dsl));
    put("logons", std::to_string(u.logons));
    put("deleted", IsDeleted(u) ? "true" : "false");
  }
  EXPECT_NE(expected.find("J\xC3\xBCrgen M\xC3\xB6ller"), std::string::npos);
  TempDir io;
  WriteFile(io.path() + "/list.csv", csv.out);
  WriteFile(io.path() + "/list.json", json.out);
  WriteFile(io.path() + "/expected", expected);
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
  ASSERT_GT(deleted, 0);
  const auto rows = Lines(RunKestrel(bbs(), {"list"}).out);
  const auto all = Lines(RunKestrel(bbs(), {"list", "--all"}).out);
  EXPECT_EQ(all.size(), users.size());  // the header and every account
  EXPECT_EQ(rows.size(), users.size() - static_cast<std::size_t>(deleted));
  EXPECT_EQ(rows[0], "number,handle,realname,sl,dsl,laston,logons,flags\r");
}

TEST_F(CliTest, ShowGivesTheScreenFieldsWithIsoDatesAndNoPassword) {
  auto users = Users();
  SetText(users[7].name, "ONLY SEVEN");
  SetText(users[7].pw, "SECRET7");
  SetText(users[7].laston, "03/04/05");
  SetText(users[7].firston, "12/31/99");
  PutUsers(users);
  const RunResult text = RunKestrel(bbs(), {"show", "7"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find("SECRET7"), std::string::npos);
  EXPECT_NE(text.out.find("Password:     ********"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("LastOn:       03/04/05 (2005-03-04)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("FirstOn:      12/31/99 (1999-12-31)"), std::string::npos) << text.out;
  // By handle, case-blind.
  std::string handle = GetText(users[7].name);
  for (char& c : handle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(RunKestrel(bbs(), {"show", handle}).out, text.out);
  const RunResult json = RunKestrel(bbs(), {"show", "7", "--format", "json"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.out.find("SECRET7"), std::string::npos);
  EXPECT_NE(json.out.find("\"laston_iso\": \"2005-03-04\""), std::string::npos) << json.out;
  TempDir io;
  WriteFile(io.path() + "/show.json", json.out);
  EXPECT_EQ(std::system(("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                         "sys.exit(0 if d[\"number\"]==7 and d[\"firston_iso\"]==\"1999-12-31\" else 1)' " +
                         io.path() + "/show.json")
                            .c_str()),
            0);
}

// ---- The search expression ----------------------------------------------------

class SearchExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::Current();
    platform::InstallReal();
  }
  void TearDown() override { platform::Current() = saved_; }
  platform::Platform saved_;
};

TEST_F(SearchExprTest, GrammarMatchesAsWritten) {
  UserRec u{};
  SetText(u.name, "DARK KNIGHT");
  SetText(u.realname, "Bruce Wayne");
  SetText(u.firston, "05/06/98");
  u.sl = 60;
  u.dsl = 20;
  u.logons = 7;
  u.daten = 1767225600 + 12 * 3600;  // 1 January 2026 at noon UTC
  struct Case {
    const char* expr;
    bool match;
  };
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
    ASSERT_TRUE(p.expr) << c.expr << ": column " << p.column << ": " << p.error;
    EXPECT_EQ(MatchSearch(*p.expr, 3, u), c.match) << c.expr;
  }
  // A two-digit year from 00 to 69 is this century's.
  SetText(u.firston, "05/06/04");
  EXPECT_TRUE(MatchSearch(*ParseSearch("firston=2004-05-06").expr, 3, u));
}

TEST_F(SearchExprTest, ErrorsPointAtTheirColumn) {
  struct Case {
    const char* expr;
    std::size_t column;
    const char* error;
  };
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
    EXPECT_FALSE(p.expr) << c.expr;
    EXPECT_EQ(p.column, c.column) << c.expr << ": " << p.error;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << c.expr << ": " << p.error;
  }
}

TEST_F(CliTest, SearchPrintsTheMatchesAsListDoes) {
  const auto users = Users();
  std::string expected = "number,handle\r\n";
  for (std::size_t n = 1; n < users.size(); ++n) {
    if (users[n].sl >= 50 && !IsDeleted(users[n])) {
      expected += std::to_string(n) + "," + CsvField(Cp437ToUtf8(GetText(users[n].name))) + "\r\n";
    }
  }
  const RunResult r = RunKestrel(bbs(), {"search", "sl>=50 and not deleted", "--fields", "number,handle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_GT(Lines(expected).size(), 2u);
  // A bad expression names its column and shows where it is.
  const RunResult bad = RunKestrel(bbs(), {"search", "sl>=50 and (laston<2026-01-01"});
  EXPECT_EQ(bad.status, exit_number::kUsageError);
  EXPECT_NE(bad.err.find("column 30"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("\n  " + std::string(29, ' ') + "^"), std::string::npos) << bad.err;
}

}  // namespace
