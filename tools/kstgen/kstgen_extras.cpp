// SPDX-License-Identifier: Apache-2.0
// What accounts own besides their record and their mail: votes (VOTING.DAT
// and `votes`), short messages (SMW.DAT and the "SSM's waiting" bit),
// attachments (ATTACH.DAT and GFILES\ATTACH\), address-book entries
// (ADDRESS.DAT), the add-on files n.CHT, n.CFL and ADDRESS\n.ADR, and the
// quick-scan blocks of USER.QSC.  Deleted accounts own none of these.
#include <algorithm>
#include <cstdio>

#include "kstgen_internal.h"

namespace kstgen::internal {
namespace {

constexpr int kMaxAttachments = 9999;  // the four digits of their file names

std::string Replace(std::string_view format, const std::string& value) {
  std::string text(format);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

template <typename T>
void Shuffle(Random& rng, std::vector<T>& items) {
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[Below(rng, static_cast<uint32_t>(i))]);
  }
}

// Someone an account deals with: another live account, or the SysOp.
int Somebody(Bbs& bbs, int except) {
  if (bbs.live.size() < 2) return kSysopAccount;
  int n = Pick(bbs.rng, bbs.live);
  while (n == except) n = Pick(bbs.rng, bbs.live);
  return n;
}

// Picks accounts with a chance of `percent` each, and at least three (or
// every account of a smaller board), in account order.
std::vector<int> Owners(Bbs& bbs, int percent) {
  constexpr std::size_t kFewest = 3;
  std::vector<int> owners;
  std::vector<bool> taken(bbs.users.size(), false);
  for (int n : bbs.live) {
    if (Chance(bbs.rng, percent)) {
      owners.push_back(n);
      taken[n] = true;
    }
  }
  if (!taken[kSysopAccount] && owners.size() < kFewest) owners.push_back(kSysopAccount);
  while (owners.size() < kFewest) {
    const int n = TakeLive(bbs, taken);
    if (n == 0) break;
    owners.push_back(n);
  }
  std::sort(owners.begin(), owners.end());
  return owners;
}

std::string AttachmentBytes(Random& rng, std::string_view extension, const std::string& owner) {
  if (extension == "TXT" || extension == "DOC") {
    return "Attached by " + owner + "\r\n\r\n" + TextLines(rng, Between(rng, 2, 40));
  }
  std::string bytes(static_cast<std::size_t>(Between(rng, 100, 6000)), '\0');
  for (char& c : bytes) c = static_cast<char>(Below(rng, 256));
  return bytes;
}

// A file attached to a mail of `owner`, and the file's bytes.
void AddAttachment(Bbs& bbs, int owner, int* next_id, std::vector<std::string>& files) {
  Random& rng = bbs.rng;
  const int number = static_cast<int>(bbs.attach.size()) + 1;
  if (number > kMaxAttachments) return;
  const std::string_view extension = Pick(rng, kAttachExtensions);
  char name[16];
  std::snprintf(name, sizeof name, "%s%04d.%s", std::string(Pick(rng, kAttachBases)).c_str(),
                number, std::string(extension).c_str());
  FileStatusRec rec{};
  rec.user = static_cast<int16_t>(owner);  // a DOS int: accounts above 32767 wrap
  SetText(rec.filename, name);
  rec.id = *next_id;
  *next_id += Between(rng, 1, 50);
  files.push_back(AttachmentBytes(rng, extension, Handle(bbs, owner)));
  rec.numbytes = static_cast<uint32_t>(files.back().size());
  bbs.attach.push_back(rec);
}

void AddAddress(Bbs& bbs, int owner) {
  // As a 16-bit int, account 65535 would read as the mark of a removed entry.
  if (owner == kMaxUsers) return;
  Random& rng = bbs.rng;
  AddressRec rec{};
  rec.usernumber = static_cast<int16_t>(Chance(rng, 10) ? kAddressRemoved : owner);
  if (Chance(rng, 50)) {
    SetText(rec.addressee, Handle(bbs, Somebody(bbs, owner)));
  } else {
    SetText(rec.addressee, std::string(Pick(rng, kHandleAdjectives)) + " " +
                               std::string(Pick(rng, kHandleNouns)));
  }
  char address[32];
  std::snprintf(address, sizeof address, "#%d @%d", Between(rng, 1, 500), Between(rng, 1, 9999));
  SetText(rec.netaddress, address);
  SetText(rec.boardname, Pick(rng, kBoardNames));
  bbs.address.push_back(rec);
}

std::string ChatFile(Bbs& bbs, int n) {
  return "Chat between the SysOp and " + Handle(bbs, n) + "\r\n" +
         LongDate(bbs.users[n].daten) + "\r\n\r\n" + TextLines(bbs.rng, Between(bbs.rng, 3, 12));
}

std::string ListPlusFile(Bbs& bbs, int n) {
  Random& rng = bbs.rng;
  char text[160];
  std::snprintf(text, sizeof text,
                "; ListPlus settings of %s\r\nLIST_STYLE=%d\r\nTAG_COLOR=%d\r\nSHOW_DESC_LINES=%d\r\n",
                Handle(bbs, n).c_str(), Between(rng, 1, 3), Between(rng, 1, 15), Between(rng, 1, 10));
  return text;
}

std::string AddressFile(Bbs& bbs, int n) {
  Random& rng = bbs.rng;
  std::string text;
  const int entries = Between(rng, 1, 6);
  for (int i = 0; i < entries; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%s|#%d @%d|%s\r\n", Handle(bbs, Somebody(bbs, n)).c_str(),
                  Between(rng, 1, 500), Between(rng, 1, 9999),
                  std::string(Pick(rng, kBoardNames)).c_str());
    text += line;
  }
  return text;
}

void PutWord(std::string& bytes, std::size_t offset, uint32_t word) {
  std::memcpy(&bytes[offset], &word, sizeof word);
}

}  // namespace

void MakeVoting(Bbs& bbs) {
  for (const VotingQuestion& question : kVotingQuestions) {
    VotingRec rec{};
    SetText(rec.question, question.question);
    rec.numanswers = static_cast<uint8_t>(question.answers.size());
    for (std::size_t a = 0; a < question.answers.size(); ++a) {
      SetText(rec.responses[a].response, question.answers[a]);
    }
    bbs.voting.push_back(rec);
  }
  bool voted = false;
  for (int n : bbs.live) {
    if (!Chance(bbs.rng, 40)) continue;
    for (std::size_t q = 0; q < bbs.voting.size(); ++q) {
      VotingRec& rec = bbs.voting[q];
      if (rec.numanswers == 0 || !Chance(bbs.rng, 65)) continue;
      const int answer = Between(bbs.rng, 1, rec.numanswers);
      bbs.users[n].votes[q] = static_cast<uint8_t>(answer);
      ++rec.responses[answer - 1].numresponses;
      voted = true;
    }
  }
  if (!voted) {
    bbs.users[kSysopAccount].votes[0] = 1;
    ++bbs.voting[0].responses[0].numresponses;
  }
}

void MakeShortMessages(Bbs& bbs) {
  Random& rng = bbs.rng;
  for (UserRec& u : bbs.users) SetSysstatusFlag(u, kSysstatusSmw, false);
  for (int n : Owners(bbs, 5)) {
    const int count = Between(rng, 1, 2);
    for (int i = 0; i < count; ++i) {
      ShortMsgRec rec{};
      SetText(rec.message, Replace(Pick(rng, kShortMessages), Handle(bbs, Somebody(bbs, n))));
      rec.touser = static_cast<uint16_t>(n);
      bbs.smw.push_back(rec);
    }
    SetSysstatusFlag(bbs.users[n], kSysstatusSmw, true);
  }
  Shuffle(rng, bbs.smw);
}

void MakeAttachments(Bbs& bbs) {
  int next_id = Between(bbs.rng, 1000, 9000);
  std::vector<std::string> files;
  for (int n : Owners(bbs, 4)) {
    const int count = Between(bbs.rng, 1, 2);
    for (int i = 0; i < count; ++i) AddAttachment(bbs, n, &next_id, files);
  }
  // Some entries removed (the entry stays with id 0, the file is gone): at
  // least one when there are two, never all of them.
  std::size_t removed = 0;
  for (std::size_t i = 1; i < bbs.attach.size(); ++i) {
    if (Chance(bbs.rng, 15) || (removed == 0 && i + 1 == bbs.attach.size())) {
      bbs.attach[i].id = 0;
      ++removed;
    }
  }
  for (std::size_t i = 0; i < bbs.attach.size(); ++i) {
    if (bbs.attach[i].id != 0) {
      bbs.loose_files.push_back({"GFILES/ATTACH", GetText(bbs.attach[i].filename), files[i]});
    }
  }
  Shuffle(bbs.rng, bbs.attach);
}

void MakeAddressBook(Bbs& bbs) {
  bbs.address.push_back(AddressRec{});  // entry 0, which the BBS never examines
  for (int n : Owners(bbs, 5)) {
    const int count = Between(bbs.rng, 1, 4);
    for (int i = 0; i < count; ++i) AddAddress(bbs, n);
  }
  const auto removed = [](const AddressRec& a) { return a.usernumber == kAddressRemoved; };
  if (bbs.address.size() >= 3 && std::none_of(bbs.address.begin() + 1, bbs.address.end(), removed)) {
    bbs.address.back().usernumber = kAddressRemoved;
  }
}

void MakeAddOnFiles(Bbs& bbs) {
  for (int n : Owners(bbs, 5)) {
    bbs.loose_files.push_back({"DATA", std::to_string(n) + ".CHT", ChatFile(bbs, n)});
  }
  for (int n : Owners(bbs, 8)) {
    bbs.loose_files.push_back({"GFILES", std::to_string(n) + ".CFL", ListPlusFile(bbs, n)});
  }
  for (int n : Owners(bbs, 5)) {
    bbs.loose_files.push_back({"GFILES/ADDRESS", std::to_string(n) + ".ADR", AddressFile(bbs, n)});
  }
}

// One block per record of USER.LST (record 0's stays zero): the scan
// state, the directories and subs scanned, the last message read per sub.
void MakeQuickScan(Bbs& bbs) {
  Random& rng = bbs.rng;
  bbs.qscan.assign(bbs.users.size() * kQscnLen, '\0');
  constexpr int kDirWords = kMaxDirs / 32, kSubWords = kMaxSubs / 32;
  for (std::size_t n = 1; n < bbs.users.size(); ++n) {
    const std::size_t block = n * kQscnLen;
    PutWord(bbs.qscan, block, Below(rng, kMaxDirs));
    for (int w = 0; w < kDirWords + kSubWords; ++w) {
      PutWord(bbs.qscan, block + 4 * (1 + w), static_cast<uint32_t>(NextRandom(rng)));
    }
    for (int sub = 0; sub < kMaxSubs; ++sub) {
      PutWord(bbs.qscan, block + 4 * (1 + kDirWords + kSubWords + sub), Below(rng, 5000));
    }
  }
}

}  // namespace kstgen::internal
