// SPDX-License-Identifier: Apache-2.0
// kstr_rw_fields.h -- the fields of every record a merged write stores, one
// table per record kind, and the field-by-field merge itself.
//
// A table lists the units a merge works on: a text (with its terminator), a
// number, a float, one element of an array (`votes[3]`, `macros[1]`,
// `responses[4].numresponses`), a reserved area as a whole, or one flag of a
// bit word (`sysstatus bit 5`; a flag of more than one bit, such as the QWK
// archive number, is one unit).  Every bit of a record belongs to exactly one
// unit.  The offsets are those records.h checks.
//
// The merge: a unit in which the command's record differs from the
// before-image goes in whole from the command's record; every other unit is
// taken from the disk as it is now.  So a node's change to another field, or
// to another flag of the same word, survives, and no field is ever stored as
// a mix of two values' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

enum class FieldKind : uint8_t {
  kText,    // a text field; its last byte is the terminator's place
  kNumber,  // an integer of 1, 2 or 4 bytes
  kFloat,   // a 4-byte float
  kBytes,   // raw bytes taken as one value (a reserved area)
  kFlag,    // the bits `mask` of the little-endian word of `size` bytes at `offset`
};

struct RecordField {
  std::string name;  // as the log names it: "logons", "votes[3]", "ar bit 2"
  std::size_t offset;
  std::size_t size;  // bytes; for a flag, the size of its word
  FieldKind kind;
  uint32_t mask = 0;  // kFlag only
};

using RecordFields = std::vector<RecordField>;

// The tables, by record kind.
const RecordFields& UserRecFields();
const RecordFields& StatusRecFields();
const RecordFields& MailRecFields();
const RecordFields& ShortMsgRecFields();
const RecordFields& VotingRecFields();
const RecordFields& FileStatusRecFields();
const RecordFields& AddressRecFields();
const RecordFields& SmallRecFields();

// The table of a record type: FieldsFor<MailRec>().
template <class Rec>
const RecordFields& FieldsFor();
template <> inline const RecordFields& FieldsFor<UserRec>() { return UserRecFields(); }
template <> inline const RecordFields& FieldsFor<StatusRec>() { return StatusRecFields(); }
template <> inline const RecordFields& FieldsFor<MailRec>() { return MailRecFields(); }
template <> inline const RecordFields& FieldsFor<ShortMsgRec>() { return ShortMsgRecFields(); }
template <> inline const RecordFields& FieldsFor<VotingRec>() { return VotingRecFields(); }
template <> inline const RecordFields& FieldsFor<FileStatusRec>() { return FileStatusRecFields(); }
template <> inline const RecordFields& FieldsFor<AddressRec>() { return AddressRecFields(); }
template <> inline const RecordFields& FieldsFor<SmallRec>() { return SmallRecFields(); }

// Whether the unit `field` differs between the records `a` and `b`, of which
// only the first `length` bytes are looked at.  A text's last byte is
// compared too: a command that terminated a text changed it.
bool FieldDiffers(const RecordField& field, const void* a, const void* b, std::size_t length);

// Copies the unit `field` from `from` into `to` (the first `length` bytes);
// a text goes with its terminator forced into its last byte.
void PutField(const RecordField& field, const void* from, void* to, std::size_t length);

// What a merge did, unit by unit (pointers into the table).
struct FieldMerge {
  // Units the command changed: put in from its record.
  std::vector<const RecordField*> put;
  // Units a node changed and the command did not: kept from disk.
  std::vector<const RecordField*> kept;
  // Units both changed, to different values: the command's value replaced
  // the node's.  Each is also in `put`.
  std::vector<const RecordField*> replaced;
};

// Merges in place: `disk` (the record as it is on disk now) gets every unit
// of `fields` in which `after` differs from `before`.  All three hold at
// least `length` bytes; units beyond `length` are left alone.  The
// comparison of the disk with the before-image ignores a text's last byte,
// which the read that made the before-image may have forced to a terminator.
FieldMerge MergeFields(const RecordFields& fields, const void* before, const void* after,
                       void* disk, std::size_t length);

// The names of `units`, comma-separated: "laston, logons".
std::string FieldNames(const std::vector<const RecordField*>& units);
