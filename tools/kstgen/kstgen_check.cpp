// SPDX-License-Identifier: Apache-2.0
// Reading a BBS folder back and checking the facts that tie its files
// together (see CheckBbs in kstgen.h).  Works on any folder whose CONFIG.DAT
// names relative folders; it only reads.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "kstgen.h"
#include "kstgen_internal.h"

namespace fs = std::filesystem;

namespace kstgen {
namespace {

// Reads a BBS folder back into one Folder value and runs a series of checks on it, each adding
// text lines to a shared Problems list. CheckBbs drives it: it resolves the folders through
// CONFIG.DAT, indexes their file names, loads USER.LST and EMAIL.DAT, and only then runs the
// checks, because they use account numbers as indexes into the loaded users. Trouble while loading
// the configuration or the users ends the run at once. Otherwise the checks run to the end and the
// collected lines are returned, so an empty list means that none of them objected.
constexpr std::size_t kMaxProblems = 100;
constexpr int kIniValueLines = 15;

// Keeps the report bounded on a badly damaged folder. With 130 problems, the first 100 are kept in
// full and dropped reaches 30, which CheckBbs reports in one closing line.
struct Problems {
  std::vector<std::string> lines;
  std::size_t dropped = 0;
};

void Add(Problems& p, const std::string& line) {
  if (p.lines.size() < kMaxProblems) {
    p.lines.push_back(line);
  } else {
    ++p.dropped;
  }
}

// Changes only the ASCII letters, whatever the locale. Index keys and the names looked up both
// pass through here, so they fold alike.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A file that cannot be opened gives an empty string, so callers see a missing file and an empty
// one alike.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in one folder, read once: exact spellings, and the lower-case
// spelling of each for the case-blind look-up DOS names need.
struct FolderIndex {
  std::string folder;  // ends in '/'; "" when the folder is missing
  std::unordered_set<std::string> exact;
  std::unordered_map<std::string, std::string> blind;
};

FolderIndex IndexFolder(const std::string& folder) {
  FolderIndex index;
  std::error_code ec;
  // A missing folder gives an index whose folder is "", and Lookup then finds nothing in it. An
  // absent optional folder such as ATTACH therefore needs no special case in the checks.
  if (folder.empty() || !fs::is_directory(folder, ec)) return index;
  index.folder = folder;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    index.exact.insert(name);
    // When two names differ only in case, emplace keeps the first one met. The other is still
    // found by its exact spelling, which Lookup tries first.
    index.blind.emplace(Lower(name), name);
  }
  return index;
}

std::string Lookup(const FolderIndex& index, const std::string& name) {
  if (index.folder.empty()) return "";
  if (index.exact.count(name)) return index.folder + name;
  const auto it = index.blind.find(Lower(name));
  return it == index.blind.end() ? "" : index.folder + it->second;
}

// The folder `name` inside an indexed folder, ending in '/'; "" when missing.
std::string SubFolder(const FolderIndex& index, const std::string& name) {
  const std::string path = Lookup(index, name);
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec) ? path + "/" : "";
}

// A relative DOS folder ("DATA\", "MSGS\EMAIL\") under `dir`, component by
// component, case-blind.
bool ResolveFolder(const std::string& dir, const std::string& dos, std::string* out) {
  // Refuses rooted paths and drive letters: "C:\BBS\DATA" fails on the colon at index 1.
  if (dos.empty() || dos[0] == '\\' || dos[0] == '/' || (dos.size() > 1 && dos[1] == ':')) {
    return false;
  }
  std::string folder = dir;
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::string part;
  // The loop runs one step past the last character so that the end of the text closes a component
  // just as a separator does. For "MSGS\EMAIL\", MSGS is resolved at index 4 and EMAIL at index
  // 10; at index 11 the part is empty and is skipped. Without the final backslash, EMAIL is
  // resolved at index 10 by the end itself.
  for (std::size_t i = 0; i <= dos.size(); ++i) {
    if (i < dos.size() && dos[i] != '\\' && dos[i] != '/') {
      part += dos[i];
      continue;
    }
    if (part.empty()) continue;
    const std::string found = FindFile(folder, part);
    std::error_code ec;
    if (found.empty() || !fs::is_directory(found, ec)) return false;
    folder = found + "/";
    part.clear();
  }
  *out = folder;
  return true;
}

// Everything a check needs, read once.
struct Folder {
  BbsPaths paths;
  ConfigRec config{};
  FolderIndex data, gfiles, attach, address, msgs, email;
  std::vector<UserRec> users;  // [0] is record 0
  std::vector<MailRec> mail;
};

// Record 0 is not an account, so five records mean accounts 1 to 4. CheckBbs returns before the
// checks when there are no records, which keeps this from going below zero.
int Accounts(const Folder& f) { return static_cast<int>(f.users.size()) - 1; }

// Does no range check: n must have passed IsAccount or come from a loop over 1 to Accounts.
bool Deleted(const Folder& f, int n) { return IsDeleted(f.users[n]); }

bool IsAccount(const Folder& f, int n) { return n >= 1 && n <= Accounts(f); }

std::string Account(int n) { return "account " + std::to_string(n); }

// The sizes come from the record types, so these must match the layout on disk byte for byte. An
// empty file passes, as it holds zero whole records.
void CheckRecordSizes(const Folder& f, Problems& p) {
  const std::pair<const char*, std::size_t> files[] = {
      {"USER.LST", sizeof(UserRec)},     {"NAMES.LST", sizeof(SmallRec)},
      {"EMAIL.DAT", sizeof(MailRec)},    {"SMW.DAT", sizeof(ShortMsgRec)},
      {"VOTING.DAT", sizeof(VotingRec)}, {"ATTACH.DAT", sizeof(FileStatusRec)},
      {"ADDRESS.DAT", sizeof(AddressRec)}, {"LANGUAGE.DAT", sizeof(LanguageRec)},
      {"NEXTERN.DAT", sizeof(NewExternalRec)}, {"STATUS.DAT", sizeof(StatusRec)},
  };
  for (const auto& [name, size] : files) {
    const std::string path = Lookup(f.data, name);
    std::error_code ec;
    if (path.empty()) {
      Add(p, std::string(name) + " is missing");
    } else if (fs::file_size(path, ec) % size != 0) {
      Add(p, std::string(name) + " is not a whole number of " + std::to_string(size) +
                 "-byte records");
    }
  }
}

// Rebuilds the name list from USER.LST with NamesList and compares it with the stored one, so the
// order of NAMES.LST is checked as well as its contents.
void CheckNames(const Folder& f, Problems& p) {
  const auto status = ReadRecords<StatusRec>(Lookup(f.data, "STATUS.DAT"));
  const auto names = ReadRecords<SmallRec>(Lookup(f.data, "NAMES.LST"));
  const auto expected = internal::NamesList(f.users);
  if (status.size() != 1) {
    Add(p, "STATUS.DAT does not hold one record");
  } else {
    if (status[0].wwiv_version != kWwivVersion) Add(p, "STATUS.DAT is not of version 424");
    if (status[0].users != names.size()) {
      Add(p, "STATUS.DAT users is " + std::to_string(status[0].users) + ", NAMES.LST has " +
                 std::to_string(names.size()) + " entries");
    }
  }
  if (names.size() != expected.size()) {
    Add(p, "NAMES.LST has " + std::to_string(names.size()) + " entries for " +
               std::to_string(expected.size()) + " accounts not deleted");
  }
  for (std::size_t i = 0; i < std::min(names.size(), expected.size()); ++i) {
    // Compares whole records, so any differing byte counts, including bytes behind the end of a
    // name.
    if (std::memcmp(&names[i], &expected[i], sizeof(SmallRec)) != 0) {
      Add(p, "NAMES.LST entry " + std::to_string(i) + " is " + GetText(names[i].name) + " #" +
                 std::to_string(names[i].number) + ", expected " + GetText(expected[i].name) +
                 " #" + std::to_string(expected[i].number));
      // One missing or extra name shifts every entry after it, so only the first difference is
      // reported.
      break;
    }
  }
}

// The caller passes only the two file storage types, so anything but kStorageFile means the EMAIL
// subfolder here.
void CheckTextFile(const Folder& f, const MailRec& m, std::size_t i, Problems& p) {
  const FolderIndex& index = m.msg.storage_type == kStorageFile ? f.msgs : f.email;
  const std::string name = MessageFileName(m.msg.stored_as);
  if (!index.exact.count(name)) {
    Add(p, "EMAIL.DAT entry " + std::to_string(i) + ": text file " + name + " is missing in " +
               (m.msg.storage_type == kStorageFile ? "MSGS" : "MSGS\\EMAIL"));
  }
}

// Follows every type-2 text through the allocation tables.  Each text must
// be a chain of used blocks 1 to 2047 of its section, inside the file;
// different texts never share a block; no used block is outside a chain.
void CheckStore(const Folder& f, const std::vector<uint32_t>& texts, Problems& p) {
  const std::string store = ReadWhole(Lookup(f.msgs, "EMAIL.DAT"));
  // Rounds up, so a store that stops partway through its last section still has that section
  // checked: two and a half sections count as three.
  const std::size_t sections = (store.size() + kSectionSize - 1) / kSectionSize;
  if (!texts.empty() && store.empty()) {
    Add(p, "MSGS\\EMAIL.DAT is missing or empty");
    return;
  }
  // Every section counted above must have its complete table, since gat reads from the buffer
  // without a bounds check.
  if (store.size() % kSectionSize != 0 && store.size() % kSectionSize < kGatBytes) {
    Add(p, "MSGS\\EMAIL.DAT ends inside an allocation table");
    return;
  }
  // Copies the entry out because the buffer holds plain bytes with no alignment for int16_t.
  auto gat = [&](std::size_t s, int block) {
    int16_t entry = 0;
    std::memcpy(&entry, &store[s * kSectionSize + block * sizeof(int16_t)], sizeof entry);
    return entry;
  };
  // The text that claimed each block, or -1. The wider signed type holds every 32-bit text number
  // beside that mark.
  std::vector<std::vector<int64_t>> owner(sections, std::vector<int64_t>(kBlocksPerSection, -1));
  for (uint32_t stored_as : texts) {
    // A text's number encodes its first block: with 2048 blocks to a section, number 2053 is block
    // 5 of section 1.
    const std::size_t s = stored_as / kBlocksPerSection;
    int block = static_cast<int>(stored_as % kBlocksPerSection);
    const std::string text = "type-2 text " + std::to_string(stored_as);
    if (s >= sections) {
      Add(p, text + " lies in section " + std::to_string(s) + " beyond the store");
      continue;
    }
    if (block < 1) {
      Add(p, text + " starts at block 0");
      continue;
    }
    // Each turn either claims a block nobody owned or stops, so a damaged table cannot keep this
    // running. A chain 5, 6, 5 ends when block 5 turns up again, already owned by the same text.
    for (;;) {
      if (gat(s, block) == 0) {
        Add(p, text + " runs through free block " + std::to_string(block));
        break;
      }
      if (owner[s][block] >= 0) {
        Add(p, text + " meets block " + std::to_string(block) + " of text " +
                   std::to_string(owner[s][block]));
        break;
      }
      // Claimed before the size test, so a block beyond the end is not reported a second time as
      // in use outside any text.
      owner[s][block] = stored_as;
      // Blocks are counted from 0 behind the table, so block 5 needs room for six blocks there,
      // and all of its bytes must be present.
      if (s * kSectionSize + kGatBytes + (block + 1) * kBlockSize > store.size()) {
        Add(p, text + " has block " + std::to_string(block) + " beyond the end of the store");
        break;
      }
      const int next = gat(s, block);
      // Any value that is not a block number from 1 up ends the chain. It cannot be 0 here, as the
      // free-block test above has already ruled that out.
      if (next < 1 || next >= kBlocksPerSection) break;
      block = next;
    }
  }
  for (std::size_t s = 0; s < sections; ++s) {
    // Starts at 0 although no text may use that block, so a non-zero entry for block 0 is reported
    // too.
    for (int block = 0; block < kBlocksPerSection; ++block) {
      if (gat(s, block) != 0 && owner[s][block] < 0) {
        Add(p, "block " + std::to_string(block) + " of section " + std::to_string(s) +
                   " is in use outside any text");
      }
    }
  }
}

// One pass over the mail counts live entries per recipient, groups entries by the text they use
// and collects the block-store texts. The counts, the sharing bits and the store are compared
// afterwards, when the totals are complete.
void CheckMail(const Folder& f, Problems& p) {
  std::vector<int> waiting(f.users.size(), 0);
  // The storage type is part of the key because the same number under another type names a
  // different text.
  std::map<std::pair<uint8_t, uint32_t>, std::vector<std::size_t>> by_text;
  std::vector<uint32_t> chains;
  for (std::size_t i = 0; i < f.mail.size(); ++i) {
    const MailRec& m = f.mail[i];
    const std::string entry = "EMAIL.DAT entry " + std::to_string(i);
    // A deleted entry must have its addresses zeroed and its text reference reset. It then counts
    // for nothing else, neither as waiting mail nor as a user of a text.
    if (m.daten == kMailDeleted) {
      if (m.tosys != 0 || m.touser != 0 || m.msg.storage_type != kStorageFile ||
          m.msg.stored_as != kMailDeleted) {
        Add(p, entry + " is deleted but not cleared");
      }
      continue;
    }
    // The recipient is treated as an account of this board only when tosys is 0; other mail adds
    // to no waiting count.
    if (m.tosys == 0) {
      if (!IsAccount(f, m.touser)) {
        Add(p, entry + " is addressed to no account (" + std::to_string(m.touser) + ")");
        // Going on would index waiting outside its range.
        continue;
      }
      // The entry is still counted, so a deleted account's waiting field is compared with the mail
      // really addressed to it.
      if (Deleted(f, m.touser)) Add(p, entry + " is addressed to deleted " + Account(m.touser));
      ++waiting[m.touser];
    }
    if (m.fromsys == 0 && IsAccount(f, m.fromuser) && Deleted(f, m.fromuser)) {
      Add(p, entry + " is from deleted " + Account(m.fromuser));
    }
    auto& users = by_text[{m.msg.storage_type, m.msg.stored_as}];
    // Must come before the push_back below: an empty group marks the first use of a text. Listing
    // a shared text twice would make CheckStore report it as colliding with itself.
    if (users.empty() && m.msg.storage_type == kStorageBlocks) chains.push_back(m.msg.stored_as);
    users.push_back(i);
    if (m.msg.storage_type == kStorageFile || m.msg.storage_type == kStorageSubdirFile) {
      if (users.size() == 1) CheckTextFile(f, m, i, p);
    } else if (m.msg.storage_type != kStorageBlocks) {
      Add(p, entry + " has storage type " + std::to_string(m.msg.storage_type));
    }
  }
  for (const auto& [text, entries] : by_text) {
    // Every entry of a shared text needs the bit. An entry that has the bit but is the text's only
    // user is not reported.
    if (entries.size() < 2) continue;
    for (std::size_t i : entries) {
      if ((f.mail[i].status & kMailStatusShared) == 0) {
        Add(p, "EMAIL.DAT entry " + std::to_string(i) + " shares its text without status bit 0");
      }
    }
  }
  for (int n = 1; n <= Accounts(f); ++n) {
    if (f.users[n].waiting != waiting[n]) {
      Add(p, Account(n) + " has waiting " + std::to_string(f.users[n].waiting) + " for " +
                 std::to_string(waiting[n]) + " live entries");
    }
  }
  CheckStore(f, chains, p);
}

// Recounts the votes held in the user records and compares them with the totals stored in
// VOTING.DAT.
void CheckVoting(const Folder& f, Problems& p) {
  const auto voting = ReadRecords<VotingRec>(Lookup(f.data, "VOTING.DAT"));
  std::vector<std::vector<int>> chosen(voting.size(), std::vector<int>(kVotingAnswers, 0));
  for (int n = 1; n <= Accounts(f); ++n) {
    for (int q = 0; q < kVotingQuestions; ++q) {
      const int a = f.users[n].votes[q];
      if (a == 0) continue;
      if (Deleted(f, n)) Add(p, "deleted " + Account(n) + " still votes on question " + std::to_string(q));
      // A vote for an answer the question does not have (one beyond the
      // record's 20 too, whatever numanswers says) is data a real BBS holds:
      // it counts nowhere, and deleting the account clears it.
      if (q >= static_cast<int>(voting.size()) || a > voting[q].numanswers || a > kVotingAnswers) {
        continue;
      }
      // Answers are numbered from 1 and 0 means no vote, so a vote of 3 is counted at index 2.
      ++chosen[q][a - 1];
    }
  }
  for (std::size_t q = 0; q < voting.size(); ++q) {
    // Covers all answer slots, not just the first numanswers, so a slot the question does not use
    // must have a count of zero.
    for (int a = 0; a < kVotingAnswers; ++a) {
      if (voting[q].responses[a].numresponses != chosen[q][a]) {
        Add(p, "VOTING.DAT question " + std::to_string(q) + " answer " + std::to_string(a + 1) +
                   " counts " + std::to_string(voting[q].responses[a].numresponses) + " for " +
                   std::to_string(chosen[q][a]) + " accounts");
      }
    }
  }
}

// Two dots in a row are refused anywhere in the name, so "A..TXT" fails while "A.TXT" passes.
// CheckAttachments reports a refused name as a missing file.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
         name.find("..") == std::string::npos;
}

void CheckAttachments(const Folder& f, Problems& p) {
  const auto attach = ReadRecords<FileStatusRec>(Lookup(f.data, "ATTACH.DAT"));
  for (std::size_t i = 0; i < attach.size(); ++i) {
    const FileStatusRec& a = attach[i];
    // Id 0 marks a removed entry, whose file is expected to be gone.
    if (a.id == 0) continue;
    const std::string name = GetText(a.filename);
    const std::string entry = "ATTACH.DAT entry " + std::to_string(i) + " (" + name + ")";
    // The field is a DOS int compared with an unsigned account number.
    const int owner = static_cast<uint16_t>(a.user);
    if (!IsAccount(f, owner) || Deleted(f, owner)) Add(p, entry + " belongs to no live account");
    const std::string path = PlainFileName(name) ? Lookup(f.attach, name) : "";
    std::error_code ec;
    if (path.empty()) {
      Add(p, entry + ": the file is missing in GFILES\\ATTACH");
    } else if (fs::file_size(path, ec) != a.numbytes) {
      Add(p, entry + ": the file is not " + std::to_string(a.numbytes) + " bytes long");
    }
  }
}

void CheckShortMessages(const Folder& f, Problems& p) {
  std::vector<bool> has(f.users.size(), false);
  const auto smw = ReadRecords<ShortMsgRec>(Lookup(f.data, "SMW.DAT"));
  for (std::size_t i = 0; i < smw.size(); ++i) {
    const int n = smw[i].touser;
    if (!IsAccount(f, n) || Deleted(f, n)) {
      Add(p, "SMW.DAT entry " + std::to_string(i) + " is for no live account");
    } else {
      has[n] = true;
    }
  }
  for (int n = 1; n <= Accounts(f); ++n) {
    // Works both ways: a set bit without a message and a message without the bit are both
    // reported. Deleted accounts are left out, as a message for one has been reported above.
    if (!Deleted(f, n) && SysstatusFlag(f.users[n], kSysstatusSmw) != has[n]) {
      Add(p, Account(n) + "'s short-message bit does not match SMW.DAT");
    }
  }
}

// Deleted accounts keep no address-book entries and no add-on files.
void CheckDeletedLeftovers(const Folder& f, Problems& p) {
  const auto address = ReadRecords<AddressRec>(Lookup(f.data, "ADDRESS.DAT"));
  // Entry 0 is a placeholder that belongs to nobody, so the scan starts at 1.
  for (std::size_t i = 1; i < address.size(); ++i) {
    const int n = static_cast<uint16_t>(address[i].usernumber);
    if (IsAccount(f, n) && Deleted(f, n)) {
      Add(p, "ADDRESS.DAT entry " + std::to_string(i) + " belongs to deleted " + Account(n));
    }
  }
  for (int n = 1; n <= Accounts(f); ++n) {
    if (!Deleted(f, n)) continue;
    const std::string number = std::to_string(n);
    // The three kinds of file live in DATA, GFILES and GFILES\ADDRESS. An account gets one line
    // however many of them remain.
    if (!Lookup(f.data, number + ".CHT").empty() || !Lookup(f.gfiles, number + ".CFL").empty() ||
        !Lookup(f.address, number + ".ADR").empty()) {
      Add(p, "deleted " + Account(n) + " still has add-on files");
    }
  }
}

// Only what breaks the host's own rules is checked: a real BBS holds
// accounts whose laston is not the date of daten, so the two are not compared.
void CheckAccounts(const Folder& f, Problems& p) {
  const std::string qsc = Lookup(f.data, "USER.QSC");
  std::error_code ec;
  // The user count includes record 0, which has a block as well: ten accounts need eleven blocks.
  // The block length is the one CONFIG.DAT gives.
  if (qsc.empty() || fs::file_size(qsc, ec) != f.users.size() * f.config.qscn_len) {
    Add(p, "USER.QSC does not hold one block per USER.LST record");
  }
}

// One line of a text file as DOS text mode reads it: CR LF ends a line too.
bool GetDosLine(std::istream& in, std::string& line) {
  // A line ended by LF alone, or by the end of the file, is accepted too.
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void CheckIni(const std::string& dir, Problems& p) {
  const std::string path = FindFile(dir + "/", "KST.INI");
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // The revision must be the very first line; even a comment line before it fails the test.
  if (path.empty() || !GetDosLine(in, line) || line != std::to_string(kIniRevision)) {
    Add(p, "KST.INI is missing or not of revision 615");
    return;
  }
  // The reader takes the value lines by position: flags, then the five
  // numbers, two flags, the editor's name, two flags.
  static constexpr char kKinds[kIniValueLines + 1] = "FFFFFNNNNNFFTFF";
  int values = 0;
  while (GetDosLine(in, line)) {
    // Comment lines do not advance the position. A blank line does, and it fails whichever kind of
    // value is due there.
    if (!line.empty() && line[0] == ';') continue;
    if (values < kIniValueLines) {
      const char kind = kKinds[values];
      const bool fits = kind == 'F'   ? line == "YES" || line == "NO"
                        : kind == 'N' ? !line.empty() && line.find_first_not_of("0123456789") == std::string::npos
                                      : !line.empty();
      if (!fits) {
        Add(p, "KST.INI value line " + std::to_string(values + 1) + " (" + line + ") is not " +
                   (kind == 'F' ? "YES or NO" : kind == 'N' ? "a number" : "a program name"));
      }
    }
    // Lines beyond the fifteenth are counted but not examined, so the total reported below is the
    // real one.
    ++values;
  }
  if (values != kIniValueLines) {
    Add(p, "KST.INI has " + std::to_string(values) + " value lines, not 15");
  }
}

}  // namespace

// The folder must already end in '/', since the name is simply appended. An exact match avoids
// reading the directory; otherwise the first name equal but for case is returned in its real
// spelling.
std::string FindFile(const std::string& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(folder + name, ec)) return folder + name;
  const std::string wanted = Lower(name);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string found = entry.path().filename().string();
    if (Lower(found) == wanted) return folder + found;
  }
  return "";
}

bool FindBbsPaths(const std::string& dir, BbsPaths* paths, std::string* error) {
  const std::string root = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  const std::string config_path = FindFile(root, "CONFIG.DAT");
  const auto config = ReadRecords<ConfigRec>(config_path);
  if (config.empty()) {
    if (error) *error = root + "CONFIG.DAT is missing or short";
    return false;
  }
  const std::pair<const char (*)[81], std::string*> folders[] = {
      {&config[0].datadir, &paths->data},
      {&config[0].gfilesdir, &paths->gfiles},
      {&config[0].msgsdir, &paths->msgs},
  };
  // Folders resolved before a failing one stay filled in, so the paths are complete only when true
  // is returned.
  for (const auto& [field, out] : folders) {
    const std::string dos = GetText(*field);
    if (!ResolveFolder(root, dos, out)) {
      if (error) *error = "CONFIG.DAT names " + dos + ", which is not a folder under " + root;
      return false;
    }
  }
  return true;
}

std::vector<std::string> CheckBbs(const std::string& dir) {
  Folder f;
  std::string error;
  if (!FindBbsPaths(dir, &f.paths, &error)) return {error};
  // Taking the first record relies on FindBbsPaths having succeeded, which it does only after
  // reading one from CONFIG.DAT.
  f.config = ReadRecords<ConfigRec>(FindFile(dir + "/", "CONFIG.DAT"))[0];
  f.data = IndexFolder(f.paths.data);
  f.gfiles = IndexFolder(f.paths.gfiles);
  f.msgs = IndexFolder(f.paths.msgs);
  // The subfolders are looked up by name in their parents' indexes, so gfiles and msgs must be
  // filled first.
  f.attach = IndexFolder(SubFolder(f.gfiles, "ATTACH"));
  f.address = IndexFolder(SubFolder(f.gfiles, "ADDRESS"));
  f.email = IndexFolder(SubFolder(f.msgs, "EMAIL"));
  Problems p;
  // USER.LST is read as an array of UserRec, so with any other record length the accounts would be
  // misread and every later check would be meaningless.
  if (f.config.userreclen != static_cast<int16_t>(kUserRecSize)) {
    Add(p, "CONFIG.DAT gives USER.LST records of " + std::to_string(f.config.userreclen) + " bytes");
    return p.lines;
  }
  f.users = ReadRecords<UserRec>(Lookup(f.data, "USER.LST"));
  if (f.users.empty()) {
    Add(p, "USER.LST is missing or empty");
    return p.lines;
  }
  f.mail = ReadRecords<MailRec>(Lookup(f.data, "EMAIL.DAT"));
  CheckRecordSizes(f, p);
  CheckNames(f, p);
  CheckMail(f, p);
  CheckVoting(f, p);
  CheckAttachments(f, p);
  CheckShortMessages(f, p);
  CheckDeletedLeftovers(f, p);
  CheckAccounts(f, p);
  CheckIni(dir, p);
  // Appended directly because the list is full by now, and Add would only count this line as
  // dropped.
  if (p.dropped > 0) p.lines.push_back("... and " + std::to_string(p.dropped) + " more");
  return p.lines;
}

}  // namespace kstgen
