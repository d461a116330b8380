// SPDX-License-Identifier: Apache-2.0
// The field tables of the records a merged write stores, and the merge.
#include "kstr_rw_fields.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds one table; each call adds the units of one field.
class Table {
 public:
  Table& Text(const char* name, std::size_t offset, std::size_t size) {
    return Add(name, offset, size, FieldKind::kText);
  }
  Table& Number(const char* name, std::size_t offset, std::size_t size) {
    return Add(name, offset, size, FieldKind::kNumber);
  }
  Table& Float(const char* name, std::size_t offset) {
    return Add(name, offset, sizeof(float), FieldKind::kFloat);
  }
  Table& Bytes(const char* name, std::size_t offset, std::size_t size) {
    return Add(name, offset, size, FieldKind::kBytes);
  }
  // One unit per element: "votes[0]" to "votes[19]".
  Table& Array(FieldKind kind, const char* name, std::size_t offset, std::size_t size,
               std::size_t count) {
    // The units stand side by side: with size 2 and offset 100, element 3 gets offset 106. Since
    // each element is a unit of its own, two writers that change different elements both keep
    // their change.
    for (std::size_t k = 0; k < count; ++k) {
      Add(std::string(name) + "[" + std::to_string(k) + "]", offset + k * size, size, kind);
    }
    return *this;
  }
  // One unit per bit of the word: "sysstatus bit 0" to "sysstatus bit 31".
  Table& Flags(const char* name, std::size_t offset, std::size_t size) {
    // A word of 2 bytes yields 16 units, bit 0 to bit 15. The word may be at most 4 bytes long,
    // because Flag shifts a 32-bit one and a shift by 32 or more is undefined.
    for (std::size_t bit = 0; bit < size * 8; ++bit) Flag(name, offset, size, bit);
    return *this;
  }
  Table& Flag(const char* name, std::size_t offset, std::size_t size, std::size_t bit) {
    // The units of one word share offset and size, and the mask alone tells them apart. Bits count
    // from the lowest of the little-endian word, so bit 9 lies in its second byte.
    fields_.push_back(RecordField{std::string(name) + " bit " + std::to_string(bit), offset, size,
                                  FieldKind::kFlag, uint32_t{1} << bit});
    return *this;
  }
  // A flag of several bits that hold one value.
  Table& FlagGroup(std::string name, std::size_t offset, std::size_t size, uint32_t mask) {
    // The bits under the mask are compared and copied together, so a merge can't build a number
    // half from one writer and half from another.
    fields_.push_back(RecordField{std::move(name), offset, size, FieldKind::kFlag, mask});
    return *this;
  }
  // Moves the list out, so this has to be the last call on a table.
  RecordFields Done() { return std::move(fields_); }

 private:
  Table& Add(std::string name, std::size_t offset, std::size_t size, FieldKind kind) {
    // The mask stays 0 here because comparing and copying look at it for kFlag units alone; the
    // other kinds go by offset and size.
    fields_.push_back(RecordField{std::move(name), offset, size, kind, 0});
    return *this;
  }
  RecordFields fields_;
};

// Expands to three arguments, the name as text, the offset and the size, so one use fills the
// whole parameter list of Text, Number, Bytes or Flags.
#define KST_AT(rec, f) #f, offsetof(rec, f), sizeof(rec::f)
// Adds the element count, found as whole size over element size, so it fits array members only.
// Nothing is read from a record here: sizeof doesn't evaluate its operand.
#define KST_EACH(rec, f) #f, offsetof(rec, f), sizeof(rec::f[0]), sizeof(rec::f) / sizeof(rec::f[0])

RecordFields BuildUser() {
  using U = UserRec;
  Table t;
  // The order of these calls is the order in which a merge visits the units and lists them in its
  // result; where a unit lies comes from offsetof alone. A Bytes field is one unit: a change to
  // one byte of it carries the whole field.
  t.Text(KST_AT(U, name)).Text(KST_AT(U, realname)).Text(KST_AT(U, callsign))
      .Text(KST_AT(U, phone)).Text(KST_AT(U, dataphone)).Text(KST_AT(U, street))
      .Text(KST_AT(U, city)).Text(KST_AT(U, state)).Text(KST_AT(U, countrie))
      .Text(KST_AT(U, zipcode)).Text(KST_AT(U, pw)).Text(KST_AT(U, laston))
      .Text(KST_AT(U, firston)).Text(KST_AT(U, note))
      .Array(FieldKind::kText, KST_EACH(U, macros))
      .Number(KST_AT(U, sex)).Bytes(KST_AT(U, res_char)).Number(KST_AT(U, age))
      .Flags(KST_AT(U, inact))
      .Number(KST_AT(U, comp_type)).Number(KST_AT(U, defprot)).Number(KST_AT(U, defed))
      .Number(KST_AT(U, screenchars)).Number(KST_AT(U, screenlines))
      .Number(KST_AT(U, num_extended)).Number(KST_AT(U, optional_val)).Number(KST_AT(U, sl))
      .Number(KST_AT(U, dsl)).Flags(KST_AT(U, exempt))
      .Array(FieldKind::kNumber, KST_EACH(U, colors))
      .Array(FieldKind::kNumber, KST_EACH(U, bwcolors))
      .Array(FieldKind::kNumber, KST_EACH(U, votes))
      .Number(KST_AT(U, illegal)).Number(KST_AT(U, waiting)).Number(KST_AT(U, ontoday))
      .Number(KST_AT(U, month)).Number(KST_AT(U, day)).Number(KST_AT(U, year))
      .Number(KST_AT(U, language)).Number(KST_AT(U, cbv)).Bytes(KST_AT(U, res_byte))
      .Number(KST_AT(U, homeuser)).Number(KST_AT(U, homesys)).Number(KST_AT(U, forwardusr))
      .Number(KST_AT(U, forwardsys)).Number(KST_AT(U, net_num)).Number(KST_AT(U, msgpost))
      .Number(KST_AT(U, emailsent)).Number(KST_AT(U, feedbacksent))
      .Number(KST_AT(U, fsenttoday1)).Number(KST_AT(U, posttoday)).Number(KST_AT(U, etoday))
      .Flags(KST_AT(U, ar)).Flags(KST_AT(U, dar)).Flags(KST_AT(U, restrict))
      .Number(KST_AT(U, ass_pts)).Number(KST_AT(U, uploaded)).Number(KST_AT(U, downloaded))
      .Number(KST_AT(U, lastrate)).Number(KST_AT(U, logons)).Number(KST_AT(U, emailnet))
      .Number(KST_AT(U, postnet)).Number(KST_AT(U, deletedposts)).Number(KST_AT(U, chainsrun))
      .Number(KST_AT(U, gfilesread)).Number(KST_AT(U, banktime)).Number(KST_AT(U, homenet))
      .Bytes(KST_AT(U, res_short))
      .Number(KST_AT(U, msgread)).Number(KST_AT(U, uk)).Number(KST_AT(U, dk))
      .Number(KST_AT(U, daten)).Flags(KST_AT(U, sysstatus)).Number(KST_AT(U, wwiv_regnum))
      .Number(KST_AT(U, filepoints)).Number(KST_AT(U, registered)).Number(KST_AT(U, expires))
      .Bytes(KST_AT(U, res_long))
      .Float("timeontoday", offsetof(U, timeontoday)).Float("extratime", offsetof(U, extratime))
      .Float("timeon", offsetof(U, timeon)).Float("pos_account", offsetof(U, pos_account))
      .Float("neg_account", offsetof(U, neg_account)).Float("gold", offsetof(U, gold))
      .Bytes(KST_AT(U, res_float)).Bytes(KST_AT(U, res_gp))
      .Number(KST_AT(U, qwk_max_msgs)).Number(KST_AT(U, qwk_max_msgs_per_sub));
  // The QWK word: single flags, and the archive and protocol numbers as one
  // unit each.
  constexpr std::size_t qwk = offsetof(U, qwk_bits);
  constexpr std::size_t qwk_size = sizeof(U::qwk_bits);
  for (std::size_t bit = 0; bit < static_cast<std::size_t>(kQwkArchiveShift); ++bit) {
    t.Flag("qwk_bits", qwk, qwk_size, bit);
  }
  t.FlagGroup("qwk_bits archive", qwk, qwk_size, kQwkArchiveMask);
  // The literal 8 has to stay the first bit past kQwkArchiveMask: a higher start would leave bits
  // out of every merge, a lower one would put bits into two units.
  for (std::size_t bit = 8; bit < static_cast<std::size_t>(kQwkProtocolShift); ++bit) {
    t.Flag("qwk_bits", qwk, qwk_size, bit);
  }
  t.FlagGroup("qwk_bits protocol", qwk, qwk_size, kQwkProtocolMask);
  return t.Done();
}

RecordFields BuildStatus() {
  using S = StatusRec;
  Table t;
  t.Text(KST_AT(S, date1)).Text(KST_AT(S, date2)).Text(KST_AT(S, date3))
      .Text(KST_AT(S, log1)).Text(KST_AT(S, log2)).Text(KST_AT(S, gfiledate))
      // One change counter per byte, moved on by the nodes one by one.
      .Array(FieldKind::kNumber, KST_EACH(S, filechange))
      .Number(KST_AT(S, localposts)).Number(KST_AT(S, users)).Number(KST_AT(S, callernum))
      .Number(KST_AT(S, callstoday)).Number(KST_AT(S, msgposttoday))
      .Number(KST_AT(S, emailtoday)).Number(KST_AT(S, fbacktoday)).Number(KST_AT(S, uptoday))
      .Number(KST_AT(S, activetoday)).Number(KST_AT(S, qscanptr)).Number(KST_AT(S, amsganon))
      .Number(KST_AT(S, amsguser)).Number(KST_AT(S, callernum1))
      .Number(KST_AT(S, net_edit_stuff)).Number(KST_AT(S, wwiv_version))
      .Number(KST_AT(S, net_version)).Float("net_bias", offsetof(S, net_bias))
      .Number(KST_AT(S, last_connect)).Number(KST_AT(S, last_bbslist))
      .Float("net_req_free", offsetof(S, net_req_free)).Number(KST_AT(S, days))
      .Bytes(KST_AT(S, res));
  return t.Done();
}

RecordFields BuildMail() {
  using M = MailRec;
  Table t;
  // The members of the nested msg are units of their own, so each needs the offset of msg plus its
  // offset within MessageRec.
  t.Text(KST_AT(M, title)).Number(KST_AT(M, anony)).Flags(KST_AT(M, status))
      .Number(KST_AT(M, fromsys)).Number(KST_AT(M, fromuser)).Number(KST_AT(M, tosys))
      .Number(KST_AT(M, touser)).Number(KST_AT(M, daten))
      .Number("msg.storage_type", offsetof(M, msg) + offsetof(MessageRec, storage_type),
              sizeof(MessageRec::storage_type))
      .Number("msg.stored_as", offsetof(M, msg) + offsetof(MessageRec, stored_as),
              sizeof(MessageRec::stored_as));
  return t.Done();
}

RecordFields BuildShortMsg() {
  using S = ShortMsgRec;
  Table t;
  t.Text(KST_AT(S, message)).Number(KST_AT(S, tosys)).Number(KST_AT(S, touser));
  return t.Done();
}

RecordFields BuildVoting() {
  using V = VotingRec;
  Table t;
  t.Text(KST_AT(V, question)).Number(KST_AT(V, numanswers));
  // An answer's text and its count are separate units, so a count raised on disk survives a change
  // to the wording. The name built for each call is a temporary, which is fine because the table
  // stores its own copy.
  for (int a = 0; a < kVotingAnswers; ++a) {
    const std::string at = "responses[" + std::to_string(a) + "].";
    const std::size_t base = offsetof(V, responses) + static_cast<std::size_t>(a) * sizeof(VotingResponse);
    t.Text((at + "response").c_str(), base + offsetof(VotingResponse, response),
           sizeof(VotingResponse::response));
    t.Number((at + "numresponses").c_str(), base + offsetof(VotingResponse, numresponses),
             sizeof(VotingResponse::numresponses));
  }
  return t.Done();
}

RecordFields BuildFileStatus() {
  using F = FileStatusRec;
  Table t;
  t.Number(KST_AT(F, user)).Text(KST_AT(F, filename)).Number(KST_AT(F, id))
      .Number(KST_AT(F, numbytes));
  return t.Done();
}

RecordFields BuildAddress() {
  using A = AddressRec;
  Table t;
  t.Number(KST_AT(A, usernumber)).Text(KST_AT(A, addressee)).Text(KST_AT(A, netaddress))
      .Text(KST_AT(A, boardname));
  return t.Done();
}

RecordFields BuildSmall() {
  using S = SmallRec;
  Table t;
  t.Text(KST_AT(S, name)).Number(KST_AT(S, number));
  return t.Done();
}

#undef KST_EACH
#undef KST_AT

// The bytes of `field` that lie within the first `length` bytes.
std::size_t Within(const RecordField& field, std::size_t length) {
  // This test must come before the subtraction, which is unsigned and would wrap to a huge size. A
  // field of 4 bytes at offset 10 has 2 bytes within a length of 12, and none within 10.
  if (field.offset >= length) return 0;
  return std::min(field.size, length - field.offset);
}

// The little-endian word of a flag; bytes beyond `length` count as zero.
uint32_t LoadWord(const RecordField& field, const void* record, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(record) + field.offset;
  uint32_t word = 0;
  // Goes from the highest byte down, so the bytes 34 12 (hex) give 0x1234. With no bytes in range
  // the loop doesn't run and the word is 0.
  for (std::size_t i = Within(field, length); i-- > 0;) word = (word << 8) | p[i];
  return word;
}

void StoreWord(const RecordField& field, void* record, std::size_t length, uint32_t word) {
  auto* p = static_cast<unsigned char*>(record) + field.offset;
  const std::size_t n = Within(field, length);
  // The lowest byte goes first, the reverse of LoadWord, and bytes beyond `length` are left
  // untouched.
  for (std::size_t i = 0; i < n; ++i, word >>= 8) p[i] = static_cast<unsigned char>(word);
}

// FieldDiffers, optionally leaving out a text's last byte.
bool Differs(const RecordField& field, const void* a, const void* b, std::size_t length,
             bool but_terminator) {
  if (field.kind == FieldKind::kFlag) {
    // The exclusive or leaves the bits that differ, and the mask drops those that belong to other
    // units of the same word.
    return ((LoadWord(field, a, length) ^ LoadWord(field, b, length)) & field.mask) != 0;
  }
  std::size_t n = Within(field, length);
  // The last byte is left out only if the whole text lies in range; in a text cut short by
  // `length`, the last byte compared is an ordinary character. Bytes behind an earlier terminator
  // still count as a difference.
  if (but_terminator && field.kind == FieldKind::kText && n == field.size) --n;
  return std::memcmp(static_cast<const char*>(a) + field.offset,
                     static_cast<const char*>(b) + field.offset, n) != 0;
}

}  // namespace

// Each table is built once, on first use.
#define KST_TABLE(getter, build)              \
  const RecordFields& getter() {              \
    static const RecordFields fields = build(); \
    return fields;                            \
  }
// The tables live until the program ends, which keeps the pointers to fields that MergeFields
// hands out valid. The language makes the first call's build safe against a second thread calling
// at the same time.
KST_TABLE(UserRecFields, BuildUser)
KST_TABLE(StatusRecFields, BuildStatus)
KST_TABLE(MailRecFields, BuildMail)
KST_TABLE(ShortMsgRecFields, BuildShortMsg)
KST_TABLE(VotingRecFields, BuildVoting)
KST_TABLE(FileStatusRecFields, BuildFileStatus)
KST_TABLE(AddressRecFields, BuildAddress)
KST_TABLE(SmallRecFields, BuildSmall)
#undef KST_TABLE

bool FieldDiffers(const RecordField& field, const void* a, const void* b, std::size_t length) {
  return Differs(field, a, b, length, false);
}

void PutField(const RecordField& field, const void* from, void* to, std::size_t length) {
  if (field.kind == FieldKind::kFlag) {
    // Takes the masked bits from `from` and leaves the word's other bits as `to` has them: with
    // mask 0x04, 0x0B in `to` and 0x0C in `from`, the result is 0x0F.
    const uint32_t word = (LoadWord(field, to, length) & ~field.mask) |
                          (LoadWord(field, from, length) & field.mask);
    StoreWord(field, to, length, word);
    return;
  }
  const std::size_t n = Within(field, length);
  auto* dest = static_cast<char*>(to) + field.offset;
  std::memcpy(dest, static_cast<const char*>(from) + field.offset, n);
  // A whole text ends in a zero whatever `from` held in its last byte. A text cut short by
  // `length` gets none, as that would overwrite a character.
  if (field.kind == FieldKind::kText && n == field.size) dest[n - 1] = '\0';
}

FieldMerge MergeFields(const RecordFields& fields, const void* before, const void* after,
                       void* disk, std::size_t length) {
  FieldMerge merge;
  // A three-way merge per unit, with `disk` changed in place. Say `before` is 5 and `disk` is 7.
  // If `after` is 5, the 7 stays and the unit is in kept. If `after` is 6, 6 is stored and the
  // unit is in put and replaced. If `after` is 7 too, it is in put alone.
  for (const RecordField& field : fields) {
    if (Within(field, length) == 0) continue;
    // Has to be worked out before PutField overwrites `disk`. A text's last byte is ignored on
    // this side, so a terminator alone doesn't pass for another node's change.
    const bool node = Differs(field, disk, before, length, true);
    // Here the last byte counts, so a caller's change to that byte alone still makes the unit one
    // to put.
    if (Differs(field, after, before, length, false)) {
      if (node && Differs(field, disk, after, length, true)) merge.replaced.push_back(&field);
      PutField(field, after, disk, length);
      merge.put.push_back(&field);
    } else if (node) {
      merge.kept.push_back(&field);
    }
  }
  // The lists point into `fields`, which must therefore outlive the result.
  return merge;
}

std::string FieldNames(const std::vector<const RecordField*>& units) {
  std::string names;
  for (const RecordField* field : units) {
    // The separator goes before every name but the first, so an empty list gives an empty string
    // and two units give "votes[0], votes[3]".
    if (!names.empty()) names += ", ";
    names += field->name;
  }
  return names;
}
