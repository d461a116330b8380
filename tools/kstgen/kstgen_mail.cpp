// SPDX-License-Identifier: Apache-2.0
// E-mail: the entries of EMAIL.DAT in the data folder and their texts, kept
// as files (storage types 0 and 1) or as block chains in MSGS\EMAIL.DAT
// (type 2).  Each account's `waiting` is set from the live entries to it.
#include <algorithm>
#include <cstdio>

#include "kstgen_internal.h"

namespace kstgen::internal {
namespace {

constexpr int kMaxWaiting = 250;
constexpr uint16_t kLastRemoteSystem = 9999;
constexpr uint16_t kLastRemoteUser = 500;

struct Address {
  uint16_t sys;
  uint16_t user;
};

Address RemoteAddress(Random& rng) {
  return {static_cast<uint16_t>(Between(rng, 1, kLastRemoteSystem)),
          static_cast<uint16_t>(Between(rng, 1, kLastRemoteUser))};
}

std::string MessageText(Bbs& bbs, Address from, uint32_t daten) {
  Random& rng = bbs.rng;
  std::string text = SenderLine(bbs, from.sys, from.user) + "\r\n" + LongDate(daten) + "\r\n\r\n";
  return text + TextLines(rng, Chance(rng, 5) ? Between(rng, 20, 60) : Between(rng, 2, 10));
}

// Places a text in the block store: a chain inside one section over blocks
// 1 to 2047 (block 0 is never used), now and then passing a block that the
// deletion of older mail left free.  The text ends with CTRL-Z.
uint32_t StoreBlocks(Bbs& bbs, const std::string& text) {
  const std::string bytes = text + static_cast<char>(kCtrlZ);
  const std::size_t need = (bytes.size() + kBlockSize - 1) / kBlockSize;
  for (;;) {
    if (bbs.store.empty()) bbs.store.emplace_back();
    std::vector<int> chain;
    int block = bbs.store_next_block;
    while (chain.size() < need && block < kBlocksPerSection) {
      if (!Chance(bbs.rng, 6)) chain.push_back(block);
      ++block;
    }
    if (chain.size() < need) {  // the section is full: start the next one
      bbs.store.emplace_back();
      bbs.store_next_block = 1;
      continue;
    }
    bbs.store_next_block = block;
    StoreSection& section = bbs.store.back();
    const std::size_t end = (static_cast<std::size_t>(chain.back()) + 1) * kBlockSize;
    if (section.blocks.size() < end) section.blocks.resize(end, '\0');
    for (std::size_t i = 0; i < chain.size(); ++i) {
      section.gat[chain[i]] = static_cast<int16_t>(i + 1 < chain.size() ? chain[i + 1] : -1);
      const std::size_t from = i * kBlockSize;
      bytes.copy(&section.blocks[chain[i] * kBlockSize], std::min(kBlockSize, bytes.size() - from),
                 from);
    }
    return static_cast<uint32_t>((bbs.store.size() - 1) * kBlocksPerSection) +
           static_cast<uint32_t>(chain.front());
  }
}

uint8_t ChooseStorage(Random& rng) {
  const uint32_t r = Below(rng, 100);
  return r < 60 ? kStorageBlocks : r < 80 ? kStorageSubdirFile : kStorageFile;
}

MessageRec StoreText(Bbs& bbs, const std::string& text, uint8_t storage_type) {
  MessageRec msg{};
  msg.storage_type = storage_type;
  if (storage_type == kStorageBlocks) {
    msg.stored_as = StoreBlocks(bbs, text);
  } else {
    msg.stored_as = bbs.next_file_text;
    bbs.next_file_text += 1 + Below(bbs.rng, 7);
    bbs.text_files.push_back({storage_type, msg.stored_as, text});
  }
  return msg;
}

uint32_t SentTime(Bbs& bbs, uint32_t earliest) {
  const uint32_t latest = static_cast<uint32_t>(kToday + kLatestSecondOfToday);
  return earliest + Below(bbs.rng, latest - earliest + 1);
}

MailRec Entry(std::string_view title, Address from, Address to, uint32_t daten, MessageRec msg) {
  MailRec mail{};
  SetText(mail.title, title);
  mail.fromsys = from.sys;
  mail.fromuser = from.user;
  mail.tosys = to.sys;
  mail.touser = to.user;
  mail.daten = daten;
  mail.msg = msg;
  return mail;
}

struct MailMaker {
  Bbs& bbs;
  std::vector<int> mailboxes;  // live accounts whose mail is not forwarded or refused
  std::vector<int> received;   // [n]: entries to account n made until now
};

// One letter to a local account, from another local account, the SysOp or
// another system.
void AddLetter(MailMaker& m, int to, int storage_type = -1) {
  Bbs& bbs = m.bbs;
  Random& rng = bbs.rng;
  if (m.received[to] >= kMaxWaiting) return;
  Address from{0, static_cast<uint16_t>(kSysopAccount)};
  uint32_t earliest = bbs.first_logon[to];
  const uint32_t who = Below(rng, 100);
  if (who < 15) {
    from = RemoteAddress(rng);
  } else if (who < 85 && bbs.live.size() >= 2) {
    int sender = Pick(rng, bbs.live);
    while (sender == to) sender = Pick(rng, bbs.live);
    from.user = static_cast<uint16_t>(sender);
    earliest = std::max(earliest, bbs.first_logon[sender]);
  }
  const uint32_t daten = SentTime(bbs, earliest);
  const uint8_t type = storage_type >= 0 ? static_cast<uint8_t>(storage_type) : ChooseStorage(rng);
  const MessageRec msg = StoreText(bbs, MessageText(bbs, from, daten), type);
  MailRec mail = Entry(Pick(rng, kMailSubjects), from, {0, static_cast<uint16_t>(to)}, daten, msg);
  if (Chance(rng, 2)) mail.anony = 1;
  bbs.mail.push_back(mail);
  ++m.received[to];
}

// A letter from the SysOp to several accounts (and now and then a user on
// another system) with one text: every entry carries the shared-text bit.
void AddMassMail(MailMaker& m, uint8_t storage_type) {
  Bbs& bbs = m.bbs;
  Random& rng = bbs.rng;
  std::vector<Address> to;
  const int wanted = Between(rng, 2, 6);
  for (int tries = 0; static_cast<int>(to.size()) < wanted && tries < 4 * wanted; ++tries) {
    const int n = Pick(rng, m.mailboxes);
    if (n == kSysopAccount && m.mailboxes.size() > 1) continue;
    const bool seen = std::any_of(to.begin(), to.end(), [n](Address a) { return a.user == n; });
    if (!seen && m.received[n] < kMaxWaiting) to.push_back({0, static_cast<uint16_t>(n)});
  }
  if (to.size() < 2 || Chance(rng, 30)) to.push_back(RemoteAddress(rng));
  if (to.size() < 2) to.push_back(RemoteAddress(rng));
  const Address from{0, static_cast<uint16_t>(kSysopAccount)};
  uint32_t earliest = static_cast<uint32_t>((kTodayDays - 400) * kSecondsPerDay);
  for (Address a : to) {
    if (a.sys == 0) earliest = std::max(earliest, bbs.first_logon[a.user]);
  }
  const uint32_t daten = SentTime(bbs, earliest);
  const MessageRec msg = StoreText(bbs, MessageText(bbs, from, daten), storage_type);
  const std::string_view title = Pick(rng, kMassSubjects);
  for (Address a : to) {
    MailRec mail = Entry(title, from, a, daten, msg);
    mail.status = kMailStatusShared;
    bbs.mail.push_back(mail);
    if (a.sys == 0) ++m.received[a.user];
  }
}

// Mail a local account sent to another system, waiting for the network.
void AddNetMail(MailMaker& m) {
  Bbs& bbs = m.bbs;
  const int from = Pick(bbs.rng, bbs.live);
  const Address sender{0, static_cast<uint16_t>(from)};
  const uint32_t daten = SentTime(bbs, bbs.first_logon[from]);
  const MessageRec msg = StoreText(bbs, MessageText(bbs, sender, daten), ChooseStorage(bbs.rng));
  bbs.mail.push_back(Entry(Pick(bbs.rng, kMailSubjects), sender, RemoteAddress(bbs.rng), daten, msg));
}

// A deleted entry as the BBS leaves it: no recipient, no time, no text, the
// title and sender kept (the sender may be an account deleted since).
MailRec Tombstone(Bbs& bbs) {
  Random& rng = bbs.rng;
  Address from = RemoteAddress(rng);
  if (Chance(rng, 80)) {
    from = {0, static_cast<uint16_t>(Between(rng, 1, static_cast<int>(bbs.users.size()) - 1))};
  }
  MailRec mail = Entry(Pick(rng, kMailSubjects), from, {0, 0}, kMailDeleted, MessageRec{});
  mail.msg.storage_type = kStorageFile;
  mail.msg.stored_as = kMailDeleted;
  if (Chance(rng, 10)) mail.status = kMailStatusShared;
  return mail;
}

// EMAIL.DAT grows in the order mail arrives; deleted entries stay where
// they were, scattered among the live ones.
void OrderEntries(Bbs& bbs, std::size_t tombstones) {
  std::stable_sort(bbs.mail.begin(), bbs.mail.end(),
                   [](const MailRec& a, const MailRec& b) { return a.daten < b.daten; });
  std::vector<std::pair<uint32_t, MailRec>> dead;
  for (std::size_t i = 0; i < tombstones; ++i) {
    const auto at = Below(bbs.rng, static_cast<uint32_t>(bbs.mail.size() + 1));
    dead.emplace_back(at, Tombstone(bbs));
  }
  std::stable_sort(dead.begin(), dead.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MailRec> merged;
  merged.reserve(bbs.mail.size() + dead.size());
  std::size_t d = 0;
  for (std::size_t i = 0; i <= bbs.mail.size(); ++i) {
    while (d < dead.size() && dead[d].first == i) merged.push_back(dead[d++].second);
    if (i < bbs.mail.size()) merged.push_back(bbs.mail[i]);
  }
  bbs.mail.swap(merged);
}

}  // namespace

std::string TextLines(Random& rng, int lines) {
  // Lines in a shuffled order, so that a letter repeats itself only when it
  // is longer than the list.
  std::vector<std::size_t> order(kBodyLines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % order.size();
    std::swap(order[k], order[k + Below(rng, static_cast<uint32_t>(order.size() - k))]);
    text += std::string(kBodyLines[order[k]]) + "\r\n";
  }
  return text;
}

std::string SenderLine(const Bbs& bbs, uint16_t fromsys, uint16_t fromuser) {
  char text[64];
  if (fromsys != 0) {
    std::snprintf(text, sizeof text, "#%u @%u", fromuser, fromsys);
    return text;
  }
  std::snprintf(text, sizeof text, " #%u", fromuser);
  return Handle(bbs, fromuser) + text;
}

std::string LongDate(uint32_t daten) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t days = daten / kSecondsPerDay;
  const int64_t second = daten % kSecondsPerDay;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[40];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", kDays[(days + 4) % 7],
                kMonths[m - 1], d, static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60), y);
  return text;
}

void MakeMail(Bbs& bbs) {
  Random& rng = bbs.rng;
  MailMaker m{bbs, {}, std::vector<int>(bbs.users.size(), 0)};
  for (int n : bbs.live) {
    if (bbs.users[n].forwardusr == 0) m.mailboxes.push_back(n);
  }
  bbs.next_file_text = 0x1000 + Below(rng, 0x3000);
  // The SysOp's box holds texts of every storage type, whatever the size.
  for (uint8_t type : {kStorageFile, kStorageSubdirFile, kStorageBlocks}) {
    AddLetter(m, kSysopAccount, type);
  }
  for (int n : m.mailboxes) {
    if (n == kSysopAccount || !Chance(rng, 35)) continue;
    const int letters = Between(rng, 1, 3);
    for (int i = 0; i < letters; ++i) AddLetter(m, n);
  }
  const int mass = std::min<int>(200, 1 + static_cast<int>(bbs.live.size()) / 400);
  for (int i = 0; i < mass; ++i) {
    AddMassMail(m, i == 0 || Chance(rng, 75) ? kStorageBlocks : ChooseStorage(rng));
  }
  const int net = 1 + static_cast<int>(bbs.live.size()) / 50;
  for (int i = 0; i < net; ++i) AddNetMail(m);
  OrderEntries(bbs, 1 + bbs.mail.size() / 12);
  for (const MailRec& mail : bbs.mail) {
    if (mail.daten != kMailDeleted && mail.tosys == 0) ++bbs.users[mail.touser].waiting;
  }
}

}  // namespace kstgen::internal
