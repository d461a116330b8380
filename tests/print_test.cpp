// SPDX-License-Identifier: Apache-2.0
// Account listings: one account, appended or overwritten, all accounts into
// one file, one file per account, the stop by key, and no password in any
// listing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "checked_format.h"
#include "harness.h"
#include "kestrel2.h"
#include "kestrel2_commands.h"
#include "kstr_cfg.h"
#include "kstr_prt.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "screen_helpers.h"

namespace {

// Checks the account listings end to end: Print queues the keys and runs PrintInfo, and the file
// it leaves is compared with Listing. Listing builds the expected text from the account record as
// Account reads it from disk, so a test that changes an account must store it with WriteUserRecord
// before printing.
class PrintTest : public kst_test::BbsTest {
 protected:
  kstgen::Options BbsOptions() const override {
    kstgen::Options o = BbsTest::BbsOptions();
    // A two-digit number of accounts: the progress caption test reads four columns for the count
    // and two blanks, which fits "12  " but not a one-digit count.
    o.users = 12;
    return o;
  }

  void SetUp() override {
    BbsTest::SetUp();
    StartProgram();
  }

  UserRec Account(int n) {
    UserRec u{};
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_EQ(ReadUserRecord(n, &u), 1);
    return u;
  }

  // Runs the listing with the keys given; Enter takes each default path.
  void Print(int number, std::string_view keys) {
    // The keys are queued before the run, in the order the questions come. None may be left over:
    // a leftover key means that a question the test counted on was not asked.
    keys_.Type(keys);
    ASSERT_FALSE(Run([&] { PrintInfo(number); }).has_value());
    EXPECT_EQ(keys_.pending(), 0u);
  }

  // Stands between an old listing and one appended to it, and after every account, the last
  // included, when all go into one file.
  static std::string Separator() { return get_stringx(1, 307); }

  static std::string Listing(int number, const UserRec& u) {
    using kst::CheckedFormat;
    const auto t = [](int n) { return std::string(get_stringx(1, n)); };
    // Bit 0 of inact marks a deleted account; the other bits do not change the status shown.
    std::string out = CheckedFormat("Account number: %-13u Status: %s\n", unsigned(number),
                                    (u.inact & 1) ? "DELETED!" : "ACTIVE!");
    out += "\n";
    out += CheckedFormat(t(309), std::string(u.name), "********");
    // The call sign field is masked with six asterisks while INI.QVR029 is set; the password above
    // is masked with eight whatever the settings.
    out += CheckedFormat(t(310), std::string(u.realname),
                         INI.QVR029 ? std::string("******") : std::string(u.callsign));
    out += CheckedFormat(t(311), std::string(u.street), std::string(u.phone));
    out += CheckedFormat(t(312), std::string(u.city), std::string(u.dataphone));
    out += CheckedFormat(t(313), std::string(u.state), std::string(u.zipcode));
    out += CheckedFormat(t(314), std::string(u.countrie), unsigned(u.sex));
    // The year is listed by its last two digits: a stored 103 gives 3 and a stored 93 gives 93.
    out += CheckedFormat(t(315), unsigned(u.month), unsigned(u.day), unsigned(u.year % 100),
                         unsigned(u.age));
    // The first argument of ArDarRestrict picks the flags to spell out: 1 for AR, 2 for DAR, 3 for
    // the restrictions. The left column is padded to 31 so that the right one lines up.
    out += CheckedFormat("SL       : %-31u AR       : %s\n", unsigned(u.sl), ArDarRestrict(1, u));
    out += CheckedFormat("DSL      : %-31u DAR      : %s\n", unsigned(u.dsl), ArDarRestrict(2, u));
    out += CheckedFormat("Restricts: %-31s Exempts  : %u\n", ArDarRestrict(3, u), unsigned(u.exempt));
    out += CheckedFormat(t(316), unsigned(u.ass_pts), double(u.gold));
    // A negative type is no index into ctypes, so message 584 stands in for the name.
    out += CheckedFormat(t(317), unsigned(u.banktime),
                         u.comp_type < 0 ? t(584) : std::string(ctypes[u.comp_type]));
    out += CheckedFormat(t(318), std::string(u.note));
    out += CheckedFormat(t(319), std::string(u.firston), unsigned(u.logons));
    out += CheckedFormat(t(320), std::string(u.laston), unsigned(u.lastrate));
    out += CheckedFormat(t(321), unsigned(u.uploaded), unsigned(u.downloaded));
    out += CheckedFormat(t(322), (unsigned long)u.uk, (unsigned long)u.dk);
    out += CheckedFormat(t(323), unsigned(u.feedbacksent), unsigned(u.postnet));
    out += CheckedFormat(t(324), unsigned(u.emailsent), unsigned(u.emailnet));
    return out;
  }
};

TEST_F(PrintTest, OneAccountThenAppendedThenOverwritten) {
  const std::string file = Path("GFILES/USR-3.KST");
  // No file exists yet, so Enter on the path is the only key needed. Each later run builds on the
  // file the run before it left.
  Print(3, "\r");
  const std::string one = Listing(3, Account(3));
  EXPECT_EQ(kst_test::ReadFile(file), one);
  // A key other than O, A, Q or ESC at the existing-file question is ignored.
  Print(3, "\rxA");
  EXPECT_EQ(kst_test::ReadFile(file), one + Separator() + one);
  Print(3, "\rO");
  EXPECT_EQ(kst_test::ReadFile(file), one);
  Print(3, "\rQ");
  EXPECT_EQ(kst_test::ReadFile(file), one);
}

// A listing never replaces a file of the BBS (one account's listing used
// to cut USER.LST to nothing before the account was read).
TEST_F(PrintTest, AListingOverAFileOfTheBbsIsRefused) {
  const struct {
    int number;
    const char* typed;
    const char* file;
  } cases[] = {
      {3, "DATA\\USER.LST", "DATA/USER.LST"},
      {0, "DATA\\SMW.DAT", "DATA/SMW.DAT"},
      {3, "KESTREL2.LOG", "KESTREL2.LOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string before = kst_test::ReadFile(Path(c.file));
    // The keys in order: O for one file, asked only when all accounts are listed; ESC to empty the
    // default path; the typed path and Enter; O to overwrite the existing file; a blank for the
    // refusal.
    Print(c.number, std::string(c.number == 0 ? "O" : "") + "\x1B" + c.typed + "\rO ");
    // The log only grows.
    EXPECT_TRUE(kst_test::ReadFile(Path(c.file)).starts_with(before));
    // The same size together with the same beginning means that not a byte has changed.
    if (std::string(c.file) != "KESTREL2.LOG") {
      EXPECT_EQ(kst_test::ReadFile(Path(c.file)).size(), before.size());
    }
    const std::string row = kst_test::TextAt(display_, 1, 24, 80);
    EXPECT_NE(row.find(c.typed), std::string::npos) << row;
  }
}

// A file per account: one that is a BBS file (here a hard link to USER.LST)
// stops the listing there, refused, and USER.LST stays whole.
TEST_F(PrintTest, AListingFilePerAccountOverAFileOfTheBbsIsRefused) {
  std::filesystem::create_directory(Path("LISTS"));
  // A hard link is a second name for the same file, so comparing paths would not show that this
  // one is USER.LST.
  std::filesystem::create_hard_link(Path("DATA/USER.LST"), Path("LISTS/USR-2.KST"));
  const std::string before = kst_test::ReadFile(Path("DATA/USER.LST"));
  keys_.Type("M\x1BLISTS\r");
  // Holds the blank back for the refusal. Waiting from the start, it would stop the listing after
  // account 1, before USR-2.KST was reached.
  keys_.Later();
  Print(0, " ");
  EXPECT_TRUE(kst_test::ReadFile(Path("DATA/USER.LST")) == before);
  EXPECT_EQ(kst_test::ReadFile(Path("LISTS/USR-1.KST")), Listing(1, Account(1)));
  EXPECT_FALSE(std::filesystem::exists(Path("LISTS/USR-3.KST")));
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("USR-2.KST"), std::string::npos);
}

// A listing that cannot be written whole leaves the old file and says why.
TEST_F(PrintTest, AFailedListingWriteLeavesTheOldFileAndSaysWhy) {
  using Op = platform::FaultFiles::Op;
  const std::string file = Path("GFILES/USERLST.KST");
  // Buffered text may meet a full disk only when the file is closed, so both calls are made to
  // fail in turn.
  for (const Op op : {Op::kWriteText, Op::kCloseText}) {
    SCOPED_TRACE(static_cast<int>(op));
    kst_test::WriteFile(file, "the old listing\n");
    files_.Clear();
    files_.FailFile(op, "USERLST.KST", ENOSPC);
    // The fault is set on the temporary name as well as the final one, so it strikes under either.
    files_.FailFile(op, "USERLST.KST.$$$", ENOSPC);
    keys_.Type("O\rO");
    keys_.Later();  // the key the failure waits for, not one that stops the pass
    Print(0, " ");
    files_.Clear();
    EXPECT_EQ(kst_test::ReadFile(file), "the old listing\n");
    const std::string row = kst_test::TextAt(display_, 1, 24, 80);
    EXPECT_NE(row.find("USERLST.KST: " + std::string(std::strerror(ENOSPC))), std::string::npos) << row;
  }
  struct stat st {};
  Print(3, "\r");
  ASSERT_EQ(::stat(Path("GFILES/USR-3.KST").c_str(), &st), 0);
  // A new listing can be read and written by its owner alone, as it holds personal details.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrintTest, AllAccountsIntoOneFileEachFollowedByTheSeparator) {
  // The x is no answer to the question of one file or many and is passed over; O then chooses one
  // file.
  Print(0, "xO\r");
  std::string expected;
  for (int n = 1; n <= TotalNumberUsers; ++n) expected += Listing(n, Account(n)) + Separator();
  EXPECT_EQ(kst_test::ReadFile(Path("GFILES/USERLST.KST")), expected);
}

TEST_F(PrintTest, OneFilePerAccountInAFolderTypedWithoutABackslash) {
  std::filesystem::create_directory(Path("LISTS"));
  // An old file of one account is replaced without a question: no key below would answer one.
  kst_test::WriteFile(Path("LISTS/USR-2.KST"), "old");
  // The folder entry starts with the G-files folder; ESC empties it.
  Print(0, "M\x1BLISTS\r");
  for (int n = 1; n <= TotalNumberUsers; ++n) {
    EXPECT_EQ(kst_test::ReadFile(Path("LISTS/USR-" + std::to_string(n) + ".KST")), Listing(n, Account(n)))
        << n;
  }
}

TEST_F(PrintTest, AKeyStopsTheListingAfterTheAccountBeingWritten) {
  keys_.Type("O\r");
  // The stop key is waiting from the first account on.
  keys_.Type("s");
  ASSERT_FALSE(Run([&] { PrintInfo(0); }).has_value());
  // The account being written is finished, with its separator, before the key takes effect.
  EXPECT_EQ(kst_test::ReadFile(Path("GFILES/USERLST.KST")), Listing(1, Account(1)) + Separator());
  const std::string log = kst_test::ReadFile(Path("KESTREL2.LOG"));
  EXPECT_NE(log.find(kst::CheckedFormat(get_stringx(1, 325), 1)), std::string::npos);
}

TEST_F(PrintTest, NoListingHoldsAPasswordOrTheBackupPassword) {
  UserRec u = Account(4);
  SetText(u.pw, "SWORDFSH");
  SetText(u.callsign, "ZEBRA1");
  ASSERT_EQ(WriteUserRecord(4, &u), 1);
  INI.QVR029 = 1;
  Print(4, "\r");
  const std::string text = kst_test::ReadFile(Path("GFILES/USR-4.KST"));
  EXPECT_EQ(text.find("SWORDFSH"), std::string::npos);
  EXPECT_EQ(text.find("ZEBRA1"), std::string::npos);
  // The masked line must be there, or an empty listing would pass the two searches above.
  EXPECT_NE(text.find("Password : ********"), std::string::npos);
}

TEST_F(PrintTest, ANegativeComputerTypeListsMessage584) {
  UserRec u = Account(5);
  u.comp_type = -1;
  ASSERT_EQ(WriteUserRecord(5, &u), 1);
  Print(5, "\r");
  EXPECT_NE(kst_test::ReadFile(Path("GFILES/USR-5.KST")).find(std::string("Computer : ") + get_stringx(1, 584)),
            std::string::npos);
}

TEST_F(PrintTest, AZipCodeWithoutATerminatorDoesNotRunIntoThePassword) {
  // The zip code lies just before the password: filled to its last byte it
  // must end there.
  UserRec u = Account(6);
  // No zero byte is left in the field, so a plain string copy would run on into the password.
  std::memset(u.zipcode, 'X', sizeof u.zipcode);
  SetText(u.pw, "SWORDFSH");
  ASSERT_EQ(WriteUserRecord(6, &u), 1);
  Print(6, "\r");
  const std::string text = kst_test::ReadFile(Path("GFILES/USR-6.KST"));
  EXPECT_EQ(text.find("SWORDFSH"), std::string::npos) << text;
  EXPECT_NE(text.find("Zip code : XXXXXXXXXX\n"), std::string::npos) << text;
}

TEST_F(PrintTest, TheProgressCaptionPutsItsBracketAtColumn39) {
  Print(0, "O\r");
  EXPECT_EQ(kst_test::TextAt(display_, 1, 23, 22), "Processing user number");
  // The columns count from 1: the caption fills 1 to 22 and the number starts at 24. Below, "0%["
  // from column 37 puts the bracket at 39, and "]" at 50 leaves ten columns for the bar.
  EXPECT_EQ(kst_test::TextAt(display_, 24, 23, 4), std::to_string(TotalNumberUsers) + "  ");
  EXPECT_EQ(kst_test::TextAt(display_, 37, 23, 3), "0%[");
  EXPECT_EQ(kst_test::TextAt(display_, 50, 23, 5), "]100%");
}

TEST_F(PrintTest, AFailedReadOfTheUserFileShowsItsMessageUntilAKey) {
  files_.FailFile(platform::FaultFiles::Op::kRead, "USER.LST", EIO);
  keys_.Type("O\r");
  // The blank comes only once the program waits at the message; earlier it could be taken for the
  // stop key.
  keys_.Later();
  keys_.Type(" ");
  ASSERT_FALSE(Run([&] { PrintInfo(0); }).has_value());
  EXPECT_EQ(keys_.pending(), 0u);
  EXPECT_NE(kst_test::TextAt(display_, 1, 24, 80).find("Error reading"), std::string::npos);
}

TEST_F(PrintTest, FullFieldsAndExtremeValuesAreListedAsPrintfWouldFormatThem) {
  UserRec u = Account(7);
  SetText(u.name, std::string(30, 'N'));
  SetText(u.realname, std::string(20, 'r'));
  SetText(u.street, std::string(30, 's'));
  SetText(u.city, "");
  SetText(u.note, std::string(60, 'n'));
  u.sex = 'F';
  u.month = 0;
  u.day = 255;
  u.year = 104;
  u.sl = 255;
  u.exempt = 255;
  u.ass_pts = 65535;
  u.gold = -1234.565f;
  // The largest 32-bit value: formatted as signed it would be listed as -1, as would the 65535s in
  // 16 bits.
  u.uk = 4294967295u;
  u.dk = 0;
  u.logons = 65535;
  u.ar = 0xFFFF;
  u.comp_type = 0;
  ASSERT_EQ(WriteUserRecord(7, &u), 1);
  Print(7, "\r");
  // The record is read back for the expected text, so both sides start from what the disk holds.
  EXPECT_EQ(kst_test::ReadFile(Path("GFILES/USR-7.KST")), Listing(7, Account(7)));
}

// A birth year of this century lists its last two digits, as the account
// screen shows them.
TEST_F(PrintTest, ABirthYearOfThisCenturyListsTwoDigits) {
  UserRec u = Account(5);
  u.month = 8;
  u.day = 26;
  u.year = 103;
  ASSERT_EQ(WriteUserRecord(5, &u), 1);
  Print(5, "\r");
  const std::string listing = kst_test::ReadFile(Path("GFILES/USR-5.KST"));
  const std::size_t at = listing.find("Birthdate: ");
  ASSERT_NE(at, std::string::npos);
  // 46 characters: 11 of label, 8 of date, 24 blanks and "Age". A year listed as 103 would change
  // the date and the place of what follows.
  EXPECT_EQ(listing.substr(at, 46), "Birthdate: 08/26/03                        Age") << listing;
}

}  // namespace
