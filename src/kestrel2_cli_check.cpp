// SPDX-License-Identifier: Apache-2.0
// The consistency check of the whole BBS: every rule its files keep with
// each other, read through shared opens, nothing written.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "exit_numbers.h"
#include "kestrel2_cli.h"
#include "kstr_jnl.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_wwv.h"
#include "kstr_rw.h"
#include "platform/platform.h"

namespace {

// The cast to unsigned char matters: DOS names may hold bytes above 127, and std::tolower is
// undefined for the negative values a signed char would give.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The records of a whole file read as bytes: only whole records count.
template <typename T>
std::vector<T> Records(const std::string& bytes) {
  // The integer division drops a partial record at the end, so a caller that cares about a ragged
  // file must test the byte count itself, as CheckNames does. T must be a plain record, since its
  // bytes are copied straight over it.
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The names in a folder, lower case, for the case-blind look-up DOS names
// need; empty when the folder is missing.
std::unordered_set<std::string> FolderNames(const std::string& dos_folder, std::vector<std::string>* exact = nullptr) {
  // The listing is taken once and serves two uses: the lower-case set for look-ups and, when exact
  // is given, the names as the folder spells them, for reports. When the listing fails, exact is
  // left as it was.
  std::vector<std::string> names;
  std::unordered_set<std::string> lower;
  if (platform::files().List(dos_folder, &names) != 0) return lower;
  for (const std::string& n : names) lower.insert(Lower(n));
  if (exact) *exact = std::move(names);
  return lower;
}

// The mail texts in a folder: the names that read as a hexadecimal number
// (case-blind, as the path mapping finds them), by that number.
std::unordered_set<uint32_t> TextNumbers(const std::string& dos_folder) {
  std::vector<std::string> names;
  std::unordered_set<uint32_t> numbers;
  if (platform::files().List(dos_folder, &names) != 0) return numbers;
  numbers.reserve(names.size());
  for (const std::string& n : names) {
    // Eight hexadecimal digits fill 32 bits, so a longer name could not fit value. Names with a
    // dot or another non-hexadecimal character drop out in the digit loop below.
    if (n.empty() || n.size() > 8) continue;
    uint32_t value = 0;
    bool hex = true;
    for (char c : n) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) {
        hex = false;
        break;
      }
      // Each digit shifts the earlier ones up by four bits: "1A" gives 1 * 16 + 10 = 26. "1a" and
      // "01a" give the same number, so the set tells texts apart by value and not by spelling.
      value = value * 16 + static_cast<uint32_t>(d);
    }
    if (hex) numbers.insert(value);
  }
  return numbers;
}

std::string Hex(uint32_t value) {
  char out[16];
  std::snprintf(out, sizeof out, "%x", value);
  return out;
}

// Load gathers what the rules need into members, then each Check method compares them with one
// another or with the folders and appends to result.problems. The checks change none of the loaded
// members, so their order only sets the order of the report.
class Checker {
 public:
  explicit Checker(bool keep_records) : keep_(keep_records) {}
  BbsCheck result;

  void Run() {
    // A failed load leaves the record sets incomplete, and comparing those would report
    // differences that do not exist. The failure fields in result then tell the caller why there
    // are no findings from the later checks.
    if (!Load()) return;
    CheckNames();
    CheckMail();
    CheckVotes();
    CheckShortMessages();
    CheckAttachments();
    CheckQuickScan();
    CheckJournal();
  }

  // Hands the records as read to the result.
  void Keep() {
    result.users = std::move(raw_);
    result.voting = std::move(voting_);
  }

 private:
  void Problem(BbsProblem p) { result.problems.push_back(std::move(p)); }

  // Returns false so that a reader can write "return Fail(path)". A later failure overwrites an
  // earlier one. CheckStore ignores the return value: it ends its own check and the remaining
  // checks still run.
  bool Fail(const std::string& path) {
    result.failure_status = exit_number::kBbsFileUnreadable;
    result.failure = "cannot read " + path;
    return false;
  }

  // Reads a data-folder file whole; a missing one reads as empty.
  bool ReadData(const char* name, std::string* bytes, bool* present = nullptr) {
    const std::string path = DataPath(name);
    const int r = ReadWholeShared(path, bytes);
    if (r < 0) return Fail(path);
    if (present) *present = r == 1;
    return true;
  }

  bool Load() {
    // The accounts come first because records_ and accounts_, set there, size the tables and bound
    // the account numbers used by the checks.
    if (!LoadAccounts()) return false;
    std::string bytes;
    if (!ReadData("NAMES.LST", &names_bytes_, &names_present_)) return false;
    if (!ReadData("EMAIL.DAT", &bytes)) return false;
    mail_ = Records<MailRec>(bytes);
    if (!ReadData("VOTING.DAT", &bytes)) return false;
    voting_ = Records<VotingRec>(bytes);
    if (!ReadData("SMW.DAT", &bytes)) return false;
    smw_ = Records<ShortMsgRec>(bytes);
    if (!ReadData("ATTACH.DAT", &bytes)) return false;
    attach_ = Records<FileStatusRec>(bytes);
    return true;
  }

  // USER.LST in blocks: what the rules need of each account, its texts
  // checked on the way, and the records themselves only for a repair.
  bool LoadAccounts() {
    constexpr std::size_t kBlock = 256;
    const int fd = OpenShared(USERLST_path);
    if (fd < 0) return Fail(USERLST_path);
    platform::Files& files = platform::files();
    const int64_t length = files.Length(fd);
    // A partial record at the end is not counted. Record 0 is not an account, so a file of 5
    // records holds accounts 1 to 4.
    records_ = length > 0 ? static_cast<std::size_t>(length) / sizeof(UserRec) : 0;
    // Fewer than two records means there is no account at all. That is treated as an unreadable
    // file, as every later rule would be measured against nothing.
    if (records_ < 2) {
      files.Close(fd);
      return Fail(USERLST_path);
    }
    accounts_ = static_cast<int>(records_) - 1;
    result.accounts = accounts_;
    facts_.resize(records_);
    if (keep_) raw_.resize(records_);
    std::vector<UserRec> block(kBlock);
    for (std::size_t at = 0; at < records_; at += kBlock) {
      // The last block may be shorter: 600 records are read as 256, 256 and 88.
      const std::size_t count = std::min(kBlock, records_ - at);
      // When the records are kept, each block is read straight into its place in raw_, which was
      // sized beforehand. Otherwise the same scratch block is overwritten each round, so memory
      // does not grow by a full record per account.
      UserRec* into = keep_ ? &raw_[at] : block.data();
      if (Read(USERLST_path, fd, into, count * sizeof(UserRec)) != 1) {
        files.Close(fd);
        return Fail(USERLST_path);
      }
      for (std::size_t k = 0; k < count; ++k) Note(static_cast<int>(at + k), into[k]);
    }
    files.Close(fd);
    return true;
  }

  // Extracts the few fields the checks use, because u may lie in the scratch block that the next
  // read overwrites. facts_ is indexed by record number, so slot 0 exists but belongs to no
  // account.
  void Note(int n, const UserRec& u) {
    Facts& f = facts_[static_cast<std::size_t>(n)];
    // The handle as the record access repairs it: cut at the field's end.
    std::memcpy(f.name, u.name, sizeof f.name);
    // Name relies on this zero: it calls strlen on the copy. CheckTexts looks at the untouched
    // record instead, so a missing terminator is still reported although the copy now has one.
    f.name[sizeof f.name - 1] = 0;
    f.deleted = IsDeleted(u);
    f.waiting = u.waiting;
    f.smw = SysstatusFlag(u, kSysstatusSmw);
    std::memcpy(f.votes, u.votes, sizeof f.votes);
    if (n >= 1) CheckTexts(n, u);
  }

  std::string_view Name(int n) const {
    const char* name = facts_[static_cast<std::size_t>(n)].name;
    return std::string_view(name, std::strlen(name));
  }

  bool Deleted(int n) const { return facts_[static_cast<std::size_t>(n)].deleted; }
  // The guard to use before a number taken from a file serves as an index into facts_ or another
  // table of records_ entries. Deleted accounts pass it too; where that matters, Deleted is asked
  // separately.
  bool IsAccount(int n) const { return n >= 1 && n <= accounts_; }
  static std::string Account(int n) { return "account " + std::to_string(n); }

  // Texts without their terminator: what the BBS reads runs into the next field.
  void CheckTexts(int n, const UserRec& user) {
    // offset counts from the start of the record and size includes the terminator. The same two
    // numbers give the test below and the byte a repair has to write.
    struct Field {
      const char* name;
      std::size_t offset, size;
    };
    static const Field kFields[] = {
        {"name", offsetof(UserRec, name), sizeof(UserRec::name)},
        {"realname", offsetof(UserRec, realname), sizeof(UserRec::realname)},
        {"callsign", offsetof(UserRec, callsign), sizeof(UserRec::callsign)},
        {"phone", offsetof(UserRec, phone), sizeof(UserRec::phone)},
        {"dataphone", offsetof(UserRec, dataphone), sizeof(UserRec::dataphone)},
        {"street", offsetof(UserRec, street), sizeof(UserRec::street)},
        {"city", offsetof(UserRec, city), sizeof(UserRec::city)},
        {"state", offsetof(UserRec, state), sizeof(UserRec::state)},
        {"countrie", offsetof(UserRec, countrie), sizeof(UserRec::countrie)},
        {"zipcode", offsetof(UserRec, zipcode), sizeof(UserRec::zipcode)},
        {"pw", offsetof(UserRec, pw), sizeof(UserRec::pw)},
        {"laston", offsetof(UserRec, laston), sizeof(UserRec::laston)},
        {"firston", offsetof(UserRec, firston), sizeof(UserRec::firston)},
        {"note", offsetof(UserRec, note), sizeof(UserRec::note)},
        {"macros[0]", offsetof(UserRec, macros), 81},
        {"macros[1]", offsetof(UserRec, macros) + 81, 81},
        {"macros[2]", offsetof(UserRec, macros) + 162, 81},
    };
    {
      // The record is viewed as raw bytes so that one loop can handle fields of different lengths.
      // The three macros lie back to back, 81 bytes each, hence the offsets 0, 81 and 162.
      const auto* bytes = reinterpret_cast<const unsigned char*>(&user);
      for (const Field& f : kFields) {
        // Most fields end in a zero byte; only the others need a look.
        if (bytes[f.offset + f.size - 1] == 0 || std::memchr(bytes + f.offset, 0, f.size) != nullptr) continue;
        BbsProblem p;
        p.file = USERLST_path;
        p.record = Account(n);
        p.field = f.name;
        p.wrong = "the text has no terminator within its " + std::to_string(f.size) + " bytes";
        p.should = "ended by a zero byte at byte " + std::to_string(f.size - 1);
        p.fix = BbsProblem::kTerminate;
        p.account = n;
        // The repair byte is the field's last one, so ending the text costs at most its final
        // character. For a field of 31 bytes at offset 0 that is offset 30.
        p.offset = f.offset + f.size - 1;
        Problem(std::move(p));
      }
    }
  }

  // NAMES.LST: the accounts not deleted, by handle in byte order, equal
  // handles later account first; STATUS.DAT's users its length.
  static int CompareBytes(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

  // The index is right when it names each account not deleted once, by its
  // handle, in byte order, equal handles later account first: there is
  // only one such list, so no sort is needed to know it.
  bool IndexIsRight(const std::vector<SmallRec>& names, int live) const {
    // With the sizes equal, a loop that accepts only live accounts and none of them twice has
    // necessarily seen each live account. No second pass for absent ones is needed.
    if (static_cast<int>(names.size()) != live) return false;
    std::vector<bool> seen(records_, false);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int n = names[i].number;
      // IsAccount has to be asked first, since the number comes from the file and the two tests
      // after it use it as an index.
      if (!IsAccount(n) || Deleted(n) || seen[static_cast<std::size_t>(n)]) return false;
      seen[static_cast<std::size_t>(n)] = true;
      const std::string_view name(names[i].name, strnlen(names[i].name, sizeof names[i].name - 1));
      if (name != Name(n)) return false;
      if (i > 0) {
        const int c = CompareBytes(Name(names[i - 1].number), name);
        // Checks each neighbouring pair, which is enough to prove the whole order. If accounts 3
        // and 9 are both "BOB", the entry for 9 must stand before the one for 3, so a smaller
        // number in front of a larger one is wrong.
        if (c > 0 || (c == 0 && names[i - 1].number < n)) return false;
      }
    }
    return true;
  }

  // Uses the same repair as a faulty NAMES.LST, because the count and the index both follow from
  // the accounts not deleted.
  void StatusUsersWrong(int live) {
    BbsProblem p;
    p.file = DataPath("STATUS.DAT");
    p.field = "users";
    p.wrong = std::to_string(status.users);
    p.should = std::to_string(live) + " (the accounts not deleted)";
    p.fix = BbsProblem::kRebuildNames;
    Problem(std::move(p));
  }

  void CheckNames() {
    const auto names = Records<SmallRec>(names_bytes_);
    const std::string names_path = DataPath("NAMES.LST");
    int live = 0;
    for (int n = 1; n <= accounts_; ++n) live += Deleted(n) ? 0 : 1;
    // The quick path for a healthy index. The expected list below is built and sorted only when
    // something is wrong and the report has to say what should stand there.
    if (names_present_ && names_bytes_.size() % sizeof(SmallRec) == 0 && IndexIsRight(names, live)) {
      if (status.users != live) StatusUsersWrong(live);
      return;
    }
    struct Entry {
      std::string name;
      int number;
    };
    std::vector<Entry> expected;
    // Walking from the highest account down puts later accounts first, and the stable sort keeps
    // that order among equal handles. With an ascending loop or an unstable sort the ties would
    // come out differently from what IndexIsRight accepts.
    for (int n = accounts_; n >= 1; --n) {
      if (!Deleted(n)) expected.push_back({std::string(Name(n)), n});
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
      return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                          [](char x, char y) {
                                            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                          });
    });
    // Each finding about the index carries the same repair, since rebuilding the list cures them
    // together. The findings differ only in what they tell the reader.
    auto rebuild = [&](std::string record, std::string field, std::string wrong, std::string should) {
      BbsProblem p;
      p.file = names_path;
      p.record = std::move(record);
      p.field = std::move(field);
      p.wrong = std::move(wrong);
      p.should = std::move(should);
      p.fix = BbsProblem::kRebuildNames;
      Problem(std::move(p));
    };
    if (!names_present_) {
      rebuild("", "", "the file is missing", std::to_string(expected.size()) + " entries");
    } else if (names_bytes_.size() % sizeof(SmallRec) != 0) {
      rebuild("", "", kst::CheckedFormat("%u bytes, not a whole number of entries", static_cast<unsigned>(names_bytes_.size())),
              std::to_string(expected.size() * sizeof(SmallRec)) + " bytes");
    }
    // A missing file is left out here as it was reported just above. A ragged file can give two
    // findings, its byte count and then the number of its whole entries.
    if (names_present_ && names.size() != expected.size()) {
      rebuild("", "entries", std::to_string(names.size()) + " entries",
              std::to_string(expected.size()) + " (the accounts not deleted)");
    }
    std::size_t differ = 0, first = 0;
    // Only the stretch both lists have is compared; a surplus or shortage was already reported by
    // the entry counts.
    for (std::size_t i = 0; i < std::min(names.size(), expected.size()); ++i) {
      if (GetText(names[i].name) == expected[i].name && names[i].number == expected[i].number) continue;
      // Keeps the first difference and merely counts the others. One entry lost near the front
      // shifts those behind it, and a line for each would bury the cause. Five differing entries
      // give one line ending in "(and 4 entries after it)".
      if (differ++ == 0) first = i;
    }
    if (differ > 0) {
      const std::string more = differ > 1 ? kst::CheckedFormat(" (and %u entries after it)", static_cast<unsigned>(differ - 1)) : "";
      rebuild("entry " + std::to_string(first), "name, number",
              Quoted(GetText(names[first].name)) + " #" + std::to_string(names[first].number) + more,
              Quoted(expected[first].name) + " #" + std::to_string(expected[first].number));
    }
    if (status.users != expected.size()) StatusUsersWrong(live);
  }

  void CheckMail() {
    const std::string email_path = DataPath("EMAIL.DAT");
    // Counts live local mail by account number. It has records_ slots so that the number itself is
    // the index, and slot 0 stays unused.
    std::vector<int> waiting(records_, 0);
    const std::string msgs = GetText(syscfg.msgsdir);
    // Both folders are listed once up front, so looking for a text is a set look-up for each entry
    // and not a file access.
    const auto in_msgs = TextNumbers(msgs);
    const auto in_email = TextNumbers(msgs + "EMAIL");
    // Each type-2 text with the first entry that names it, for its lines.
    std::vector<std::pair<uint32_t, std::size_t>> chains;
    for (std::size_t i = 0; i < mail_.size(); ++i) {
      const MailRec& m = mail_[i];
      // Deleted entries are skipped but still hold their place, so the number in a report is the
      // entry's position in the file.
      if (m.daten == kMailDeleted) continue;
      const std::string entry = "entry " + std::to_string(i);
      auto bad = [&](const char* field, std::string wrong, std::string should) {
        Problem({email_path, entry, field, std::move(wrong), std::move(should)});
      };
      // A system number of 0 is treated as this BBS. Mail for another system carries an account
      // number of that system, which cannot be held against the local accounts.
      if (m.tosys == 0) {
        if (!IsAccount(m.touser)) {
          bad("touser", "addressed to account " + std::to_string(m.touser),
              "an account from 1 to " + std::to_string(accounts_));
        } else {
          ++waiting[m.touser];
        }
      }
      if (m.fromsys == 0 && m.fromuser > accounts_) {
        bad("fromuser", "sent by account " + std::to_string(m.fromuser),
            "an account from 1 to " + std::to_string(accounts_));
      }
      switch (m.msg.storage_type) {
        case kStorageFile:
          if (!in_msgs.count(m.msg.stored_as)) {
            bad("msg", "its text " + msgs + Hex(m.msg.stored_as) + " is missing", "an existing text");
          }
          break;
        case kStorageSubdirFile:
          if (!in_email.count(m.msg.stored_as)) {
            bad("msg", "its text " + msgs + "EMAIL\\" + Hex(m.msg.stored_as) + " is missing", "an existing text");
          }
          break;
        case kStorageBlocks:
          // Texts in the block store cannot be judged one at a time, since two chains may collide.
          // They are gathered here and walked together by CheckStore.
          chains.emplace_back(m.msg.stored_as, i);
          break;
        default:
          bad("msg.storage_type", "storage type " + std::to_string(m.msg.storage_type), "0, 1 or 2");
      }
    }
    for (int n = 1; n <= accounts_; ++n) {
      // The count in the account record is a single byte, so it is expected to stop at 255: with
      // 300 live e-mails the right value is 255, not 300 - 256 = 44.
      const int should = std::min(waiting[static_cast<std::size_t>(n)], 255);
      const int have = facts_[static_cast<std::size_t>(n)].waiting;
      if (have == should) continue;
      BbsProblem p{USERLST_path, Account(n), "waiting", std::to_string(have),
                   std::to_string(should) + " (the live e-mail addressed to it)"};
      p.fix = BbsProblem::kWaiting;
      p.account = n;
      p.value = should;
      Problem(std::move(p));
    }
    // In text order, each text once (the entries stay in file order).
    std::stable_sort(chains.begin(), chains.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    chains.erase(std::unique(chains.begin(), chains.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 chains.end());
    CheckStore(chains);
  }

  // The block store: each chain within its section, no loop, no block of
  // two texts, no block in use that no text owns.
  void CheckStore(const std::vector<std::pair<uint32_t, std::size_t>>& chains) {
    const auto entry_of = [&](uint32_t stored_as) {
      // Needs chains sorted by text number with no number twice. The pair with entry 0 sorts at or
      // before the real one, so the search lands on it. It is asked only for numbers found in
      // owner, which come from chains, so there is a match to find.
      return std::lower_bound(chains.begin(), chains.end(), std::make_pair(stored_as, std::size_t{0}))->second;
    };
    const std::string store = GetText(syscfg.msgsdir) + "EMAIL.DAT";
    const std::string email_path = DataPath("EMAIL.DAT");
    std::vector<std::vector<int16_t>> gats;
    const int fd = OpenShared(store);
    if (fd < 0) {
      // A store that does not exist counts as one with no sections: any chain is then reported as
      // lying beyond it. Other open errors are a failure to read, not a finding.
      if (DosErrorCode(errno) != kDosNotFound) {
        Fail(store);
        return;
      }
    } else {
      const int64_t length = platform::files().Length(fd);
      // Each section begins with its allocation table, so the loop steps by whole sections and
      // reads just the table. A section cut off inside its table is not counted; one cut off later
      // is.
      for (int64_t at = 0; length > 0 && at + kGatBytes <= length; at += kGatSectionSize) {
        std::vector<int16_t> gat(kGatEntries);
        if (Lseek(store, fd, at, 0) != 1 || Read(store, fd, gat.data(), kGatBytes) != 1) {
          platform::files().Close(fd);
          Fail(store);
          return;
        }
        gats.push_back(std::move(gat));
      }
      platform::files().Close(fd);
    }
    // One mark for each block, holding the number of the text that claimed it, or -1 for none. The
    // 64-bit type leaves room for -1 beside the full range of 32-bit text numbers.
    std::vector<std::vector<int64_t>> owner(gats.size(), std::vector<int64_t>(kGatEntries, -1));
    for (const auto& [stored_as, first_entry] : chains) {
      // A text number packs the section and the first block. With 2048 entries to a table, number
      // 4100 is section 2, block 4, because 2 * 2048 + 4 = 4100.
      const std::size_t s = stored_as / kGatEntries;
      int block = static_cast<int>(stored_as % kGatEntries);
      const std::string entry = "entry " + std::to_string(first_entry);
      auto bad = [&](std::string wrong, std::string should) {
        Problem({email_path, entry, "msg", std::move(wrong), std::move(should)});
      };
      if (s >= gats.size()) {
        bad("its text lies in section " + std::to_string(s) + ", beyond the store's " + std::to_string(gats.size()),
            "a text in the store");
        continue;
      }
      if (block < 1) {
        bad("its text starts at block 0", "a first block from 1 to 2047");
        continue;
      }
      if (gats[s][static_cast<std::size_t>(block)] == 0) {
        bad("its first block " + std::to_string(block) + " of section " + std::to_string(s) + " is free",
            "a block in use");
        continue;
      }
      // Each round claims a block nobody owned or leaves the loop, so the walk ends after at most
      // kGatEntries rounds even when the table is damaged.
      for (;;) {
        int64_t& own = owner[s][static_cast<std::size_t>(block)];
        const std::string where = "section " + std::to_string(s) + " block " + std::to_string(block);
        // This test has to precede the next one: a block already marked with this text's own
        // number is a loop, while any other number is a clash between two texts.
        if (own == stored_as) {
          Problem({store, where, "", "the chain of " + entry + "'s text loops back to this block",
                   "a chain that ends"});
          break;
        }
        if (own >= 0) {
          Problem({store, where, "", "claimed by the texts of " + entry + " and entry " +
                                         std::to_string(entry_of(static_cast<uint32_t>(own))),
                   "a block of one text"});
          // The walk stops at a shared block, since what follows was already walked for the other
          // text. Going on would report the same clash again for each further block.
          break;
        }
        own = stored_as;
        const int next = gats[s][static_cast<std::size_t>(block)];
        // A table entry outside 1 to kGatEntries - 1 names no block to go on to and is taken as
        // the end of the chain.
        if (next < 1 || next >= kGatEntries) break;
        // Looks ahead before stepping, so the walk never claims a free block. Together with the
        // test of the first block, this keeps the marks in owner to blocks in use.
        if (gats[s][static_cast<std::size_t>(next)] == 0) {
          Problem({store, "section " + std::to_string(s) + " block " + std::to_string(next), "",
                   "free, yet the chain of " + entry + "'s text runs into it", "a block in use"});
          break;
        }
        block = next;
      }
    }
    // Runs after the last chain is walked, since only then does a block without an owner mean that
    // no text reaches it. A chain that was cut short above can leave its remaining blocks to be
    // listed here.
    for (std::size_t s = 0; s < gats.size(); ++s) {
      for (int b = 0; b < kGatEntries; ++b) {
        if (gats[s][static_cast<std::size_t>(b)] == 0 || owner[s][static_cast<std::size_t>(b)] >= 0) continue;
        Problem({store, "section " + std::to_string(s) + " block " + std::to_string(b), "",
                 "marked in use, but no e-mail entry's text owns it", "free"});
      }
    }
  }

  void CheckVotes() {
    // Recounts the votes from the accounts, one row for each question in the file and one column
    // for each answer. The stored totals are then held against it.
    std::vector<std::vector<int>> chosen(voting_.size(), std::vector<int>(kVotingAnswers, 0));
    for (int n = 1; n <= accounts_; ++n) {
      for (int q = 0; q < kVotingQuestions; ++q) {
        const int a = facts_[static_cast<std::size_t>(n)].votes[q];
        // A vote for an answer its question lacks counts nowhere.
        if (a == 0 || q >= static_cast<int>(voting_.size()) || a > voting_[static_cast<std::size_t>(q)].numanswers ||
            a > kVotingAnswers) {
          continue;
        }
        // Answers are stored from 1, with 0 for no vote, while the columns start at 0: a vote for
        // answer 3 adds to column 2. The tests above keep both indexes in range.
        ++chosen[static_cast<std::size_t>(q)][static_cast<std::size_t>(a - 1)];
      }
    }
    for (std::size_t q = 0; q < voting_.size(); ++q) {
      for (int a = 0; a < kVotingAnswers; ++a) {
        const int have = voting_[q].responses[a].numresponses;
        const int should = chosen[q][static_cast<std::size_t>(a)];
        if (have == should) continue;
        BbsProblem p{DataPath("VOTING.DAT"), "question " + std::to_string(q),
                     "responses[" + std::to_string(a) + "].numresponses", std::to_string(have),
                     std::to_string(should) + " (the accounts that chose answer " + std::to_string(a + 1) + ")"};
        p.fix = BbsProblem::kVoteCount;
        p.question = static_cast<int>(q);
        // The repair gets the answer counted from 1, as the accounts store it, although the
        // report's field name uses the index from 0. A finding for responses[2] carries answer 3.
        p.answer = a + 1;
        p.value = should;
        Problem(std::move(p));
      }
    }
  }

  void CheckShortMessages() {
    std::vector<bool> has(records_, false);
    for (const ShortMsgRec& m : smw_) {
      // A message to a number that is no account is passed over without a finding; the test is
      // there because the number is used as an index.
      if (IsAccount(m.touser)) has[m.touser] = true;
    }
    for (int n = 1; n <= accounts_; ++n) {
      if (Deleted(n)) continue;
      const bool bit = facts_[static_cast<std::size_t>(n)].smw != 0;
      // The flag says only whether there is a message, not how many, so both directions are
      // faults: set with nothing waiting, or clear with something waiting.
      if (bit == has[static_cast<std::size_t>(n)]) continue;
      BbsProblem p{USERLST_path, Account(n), "sysstatus 0x20 (short messages waiting)", bit ? "set" : "clear",
                   bit ? "clear (SMW.DAT holds no short message to it)" : "set (SMW.DAT holds short messages to it)"};
      p.fix = BbsProblem::kSmwBit;
      p.account = n;
      p.value = bit ? 0 : 1;
      Problem(std::move(p));
    }
  }

  void CheckAttachments() {
    const std::string folder = GetText(syscfg.gfilesdir) + "ATTACH";
    std::vector<std::string> files;
    const auto present = FolderNames(folder, &files);
    std::unordered_set<std::string> owned;
    for (std::size_t i = 0; i < attach_.size(); ++i) {
      const FileStatusRec& a = attach_[i];
      if (a.id == 0) continue;
      const std::string name = GetText(a.filename);
      // The name is noted as owned before its file is looked for, and in lower case, so the second
      // loop finds it however the folder spells it.
      owned.insert(Lower(name));
      // A name with a path separator, a drive colon or ".." could point outside the folder. It is
      // reported as missing without a look-up, as the listing holds bare names only.
      const bool plain = !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
                         name.find("..") == std::string::npos;
      if (!plain || !present.count(Lower(name))) {
        Problem({DataPath("ATTACH.DAT"), "entry " + std::to_string(i), "filename",
                 "its file " + folder + "\\" + name + " is missing", "an existing file"});
      }
    }
    // A folder listing has no promised order, so sorting gives the same report for the same files
    // on each run.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      // A file the journal keeps aside belongs to a command that can be undone.
      if (owned.count(Lower(f)) || IsJournalKeptName(f)) continue;
      Problem({folder + "\\" + f, "", "", "no ATTACH.DAT entry names this file", "an entry, or no file"});
    }
  }

  void CheckQuickScan() {
    const std::string path = DataPath("USER.QSC");
    platform::FileInfo info;
    // Counts records_ and not accounts_, because record 0 has its block too: 100 accounts need 101
    // blocks. The cast comes before the multiplication so that the product is worked out in 64
    // bits.
    const uint64_t should = static_cast<uint64_t>(records_) * syscfg.qscn_len;
    if (platform::files().Stat(path, &info) != 0) {
      Problem({path, "", "", "the file is missing", std::to_string(should) + " bytes"});
    } else if (info.size != should) {
      Problem({path, "", "", std::to_string(info.size) + " bytes",
               std::to_string(should) + " bytes (a block of " + std::to_string(syscfg.qscn_len) +
                   " for each USER.LST record)"});
    }
  }

  // A command without its end mark: cut short (the next writing command
  // takes it back first), or running in another Kestrel2 right now.
  void CheckJournal() {
    for (const JournalCommand& c : JournalList()) {
      // Both marks settle a command: one that ended is complete, and one that was undone has
      // nothing left to take back.
      if (c.ended || c.undone) continue;
      Problem({kJournalName, "command " + std::to_string(c.number), "",
               "\"" + (c.text.empty() ? c.key : StripColor(c.text)) + "\" has no end mark (cut short, or running now)",
               "ended, or taken back by the next repair or undo"});
    }
  }

  // The part of an account that outlives its record. Note fills one for each record, and it stays
  // small so that a large USER.LST can be checked without holding it whole.
  struct Facts {
    char name[sizeof(UserRec::name)];
    uint8_t deleted, waiting, smw;
    uint8_t votes[kVotingQuestions];
  };
  bool keep_ = false;
  std::size_t records_ = 0;
  std::vector<Facts> facts_;
  std::vector<UserRec> raw_;  // only for a repair
  int accounts_ = 0;
  std::string names_bytes_;
  bool names_present_ = false;
  std::vector<MailRec> mail_;
  std::vector<VotingRec> voting_;
  std::vector<ShortMsgRec> smw_;
  std::vector<FileStatusRec> attach_;
};

}  // namespace

// Run must finish before Keep, which empties members the checks read. The explicit move is needed
// because result is a member of a local object, and a plain return would copy the lists.
BbsCheck CheckBbsFiles(bool keep_records) {
  Checker checker(keep_records);
  checker.Run();
  checker.Keep();
  return std::move(checker.result);
}

// Empty parts are left out together with their blank. A finding with record "account 5", field
// "waiting", wrong "3" and should "2" reads: file, then " account 5 waiting: 3; should be 2".
std::string ProblemLine(const BbsProblem& p) {
  std::string line = p.file;
  if (!p.record.empty()) line += " " + p.record;
  if (!p.field.empty()) line += " " + p.field;
  return line + ": " + p.wrong + "; should be " + p.should;
}
