// SPDX-License-Identifier: Apache-2.0
// kstgen_internal.h -- the generator's working model, shared by its steps.
//
// GenerateBbs builds the whole BBS in memory (a Bbs), one step per file
// family in the order the steps depend on each other (accounts, then mail,
// votes, messages, attachments, address books, add-on files, quick-scan, and
// last the configuration and status that count them), then writes it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "civil_date.h"
#include "kstgen.h"
#include "records.h"

namespace kstgen::internal {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, the same sequence on every compiler and library
// (the standard distributions are not).

struct Random {
  uint64_t state = 0;
};

uint64_t NextRandom(Random& rng);
// A number from 0 to n - 1 (n above 0).
uint32_t Below(Random& rng, uint32_t n);
// A number from lo to hi, both included.
int Between(Random& rng, int lo, int hi);
// True with a chance of `percent` in 100.
bool Chance(Random& rng, int percent);

template <typename T>
const T& Pick(Random& rng, const std::vector<T>& items) {
  return items[Below(rng, static_cast<uint32_t>(items.size()))];
}

// ---------------------------------------------------------------------------
// Word lists (kstgen_tables.cpp).

struct CityRec {
  std::string_view city;
  std::string_view state;
  std::string_view zip_prefix;  // "" for a Canadian city (postal codes differ)
  std::string_view area_code;
};

struct VotingQuestion {
  std::string_view question;
  std::vector<std::string_view> answers;
};

extern const std::vector<std::string_view> kMaleFirstNames;
extern const std::vector<std::string_view> kFemaleFirstNames;
extern const std::vector<std::string_view> kLastNames;
extern const std::vector<std::string_view> kHandleAdjectives;
extern const std::vector<std::string_view> kHandleNouns;
extern const std::vector<std::string_view> kSingleHandles;
extern const std::vector<std::string_view> kOddHandles;
extern const std::vector<CityRec> kCities;
extern const std::vector<std::string_view> kStreetNames;
extern const std::vector<std::string_view> kStreetSuffixes;
extern const std::vector<std::string_view> kNotes;
extern const std::vector<std::string_view> kMacros;
extern const std::vector<std::string_view> kMailSubjects;
extern const std::vector<std::string_view> kMassSubjects;
extern const std::vector<std::string_view> kBodyLines;
extern const std::vector<std::string_view> kShortMessages;
extern const std::vector<VotingQuestion> kVotingQuestions;
extern const std::vector<std::string_view> kBoardNames;
extern const std::vector<std::string_view> kAttachBases;
extern const std::vector<std::string_view> kAttachExtensions;
extern const std::vector<std::string_view> kComputerTypes;

// ---------------------------------------------------------------------------
// The model.

inline constexpr int kSysopAccount = 1;
inline constexpr int kLanguageCount = 4;
inline constexpr int kExternalProtocols = 4;
inline constexpr int kBuiltInProtocols = 5;
inline constexpr int kDefaultComputerTypes = 10;  // the catalogue's list
inline constexpr uint8_t kInactInactive = 0x02;   // an inactive, not deleted, account
inline constexpr uint8_t kCtrlZ = 0x1A;           // ends a text in the block store

// A mail text kept as a file (storage types 0 and 1).
struct TextFile {
  uint8_t storage_type;
  uint32_t stored_as;
  std::string bytes;
};

// One section of the block store: its table and the image of its blocks up
// to the highest one in use.
struct StoreSection {
  std::vector<int16_t> gat = std::vector<int16_t>(kBlocksPerSection, 0);
  std::string blocks;
};

// A file the BBS keeps outside its record files (attachments, add-on files).
struct LooseFile {
  std::string folder;  // "DATA", "GFILES", "GFILES/ATTACH", "GFILES/ADDRESS"
  std::string name;
  std::string bytes;
};

struct Bbs {
  Options options;
  Random rng;
  std::vector<UserRec> users;          // [n] is record n; [0] is not an account
  std::vector<uint32_t> first_logon;   // [n]: account n's first logon
  std::vector<int> live;               // the accounts not deleted, in order
  std::vector<MailRec> mail;           // EMAIL.DAT in the data folder
  std::vector<TextFile> text_files;
  std::vector<StoreSection> store;     // MSGS\EMAIL.DAT
  int store_next_block = 1;            // where the store's allocation goes on
  uint32_t next_file_text = 0;         // the next stored-as number of a text file
  std::vector<ShortMsgRec> smw;
  std::vector<VotingRec> voting;
  std::vector<FileStatusRec> attach;
  std::vector<AddressRec> address;
  std::vector<LooseFile> loose_files;
  std::string qscan;                   // USER.QSC
  ConfigRec config;
  StatusRec status;
};

bool IsLive(const Bbs& bbs, int account);
// A live account other than the SysOp's, at random, that `taken` does not
// mark; 0 when there is none.  Marks it taken.
int TakeLive(Bbs& bbs, std::vector<bool>& taken);

std::string Handle(const Bbs& bbs, int account);
// The first line of a message text: the sender as the BBS writes it.
std::string SenderLine(const Bbs& bbs, uint16_t fromsys, uint16_t fromuser);
// `lines` lines of a letter's body, each ending in CR LF.
std::string TextLines(Random& rng, int lines);
// "Mon Jun 15 09:12:33 2026", the date line of a message text.
std::string LongDate(uint32_t daten);
// Days since 1 January 1970 of year y, month m (1-12), day d, and back.
constexpr int64_t DaysFromCivil(int y, int m, int d) { return civil::DaysFromCivil(y, m, d); }
inline void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  const civil::Date date = civil::CivilFromDays(days);
  *y = static_cast<int>(date.year);
  *m = date.month;
  *d = date.day;
}

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kTodayDays = kToday / kSecondsPerDay;
static_assert(DaysFromCivil(2026, 6, 15) == kTodayDays && kToday % kSecondsPerDay == 0,
              "kToday is 15 June 2026 at midnight");
// The board opened on 1 March 1991.
inline constexpr int64_t kOpenedDays = DaysFromCivil(1991, 3, 1);
// Nothing happens later than 10:00 on the generated "today".
inline constexpr int64_t kLatestSecondOfToday = 10 * 3600 - 1;

// The steps, in their order.
void MakeAccounts(Bbs& bbs);
void MakeMail(Bbs& bbs);
void MakeVoting(Bbs& bbs);
void MakeShortMessages(Bbs& bbs);
void MakeAttachments(Bbs& bbs);
void MakeAddressBook(Bbs& bbs);
void MakeAddOnFiles(Bbs& bbs);
void MakeQuickScan(Bbs& bbs);
void MakeConfig(Bbs& bbs);
void MakeStatus(Bbs& bbs);

// The records of LANGUAGE.DAT and NEXTERN.DAT, the lines of KST.INI and the
// default KST.CT.
std::vector<LanguageRec> Languages();
std::vector<NewExternalRec> ExternalProtocols();
std::string IniText();
std::string ComputerTypesText();

// NAMES.LST as the BBS orders it.
std::vector<SmallRec> NamesList(const std::vector<UserRec>& users);
// Byte order of two names, as unsigned bytes (plain C-string order).
int CompareNames(const std::string& a, const std::string& b);

}  // namespace kstgen::internal
