// SPDX-License-Identifier: Apache-2.0
// records.h -- the on-disk layouts of the WWIV 4.24 files the editor touches.
//
// Every record is packed, little-endian and trivially copyable, so a record is
// read and written as its raw bytes.  The static_asserts below pin the size of
// each record and the offset of each field: a layout change fails the build.
// Bit words are read through the masks and accessors here, never through
// compiler bit-fields, so the layout does not depend on the compiler.
// Text fields are read and written only through GetText / SetText, which never
// run past the field whatever bytes it holds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "the BBS files are little-endian; this program reads them as raw bytes");

// ---------------------------------------------------------------------------
// Bounded text fields.

// The characters of a text field of N bytes before its first zero byte, at
// most N - 1 of them.
template <std::size_t N>
inline std::string GetText(const char (&field)[N]) {
  // The bound N - 1 is unsigned, so an N of 0 would wrap to a huge limit instead of stopping the
  // loop.
  static_assert(N >= 1);
  // The limit is tested before the byte is read, and the last byte is never examined. A 31-byte
  // field without a zero therefore gives 30 characters, and one that starts with a zero gives an
  // empty string.
  std::size_t len = 0;
  while (len < N - 1 && field[len] != '\0') ++len;
  // The length is passed explicitly, so the result does not depend on the field having a
  // terminator.
  return std::string(field, len);
}

// Stores at most N - 1 characters of `text` and zero-fills the rest.
template <std::size_t N>
inline void SetText(char (&field)[N], std::string_view text) {
  // As in GetText, N - 1 must not wrap below zero.
  static_assert(N >= 1);
  // Text that is too long is cut without notice: 40 characters put into a 31-byte field keep their
  // first 30.
  const std::size_t len = text.size() < N - 1 ? text.size() : N - 1;
  // The source must not overlap the field, since memcpy does not allow it. A zero byte inside
  // `text` is copied as it is, and GetText would later stop there.
  std::memcpy(field, text.data(), len);
  // N - len is at least 1, so the field always ends in a zero. Clearing the whole tail also keeps
  // the remains of a longer earlier text out of the file: storing 3 characters in a 31-byte field
  // writes 28 zeros.
  std::memset(field + len, 0, N - len);
}

// Forces the terminator into the last byte of a text field.
template <std::size_t N>
inline void TerminateText(char (&field)[N]) {
  // Any character in the last byte is lost and the bytes before it stay as they are. Afterwards a
  // function that expects a C string cannot run past the field.
  field[N - 1] = '\0';
}

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// USER.LST: one account per 1024-byte record; record n is account n, record 0
// is not an account.

inline constexpr std::size_t kUserRecSize = 1024;
inline constexpr int kMacroCount = 3;
// Room for 80 characters and the terminator; three macros take 243 bytes, from offset 253 up to
// `sex` at 496.
inline constexpr std::size_t kMacroSize = 81;

// Fields are grouped by kind: texts first, then bytes, 16-bit words, 32-bit words and floats, with
// the QWK settings at the very end. The `res_` arrays keep the fields after them at their offsets,
// so a new field carved out of one must shrink it by the same number of bytes.
struct UserRec {
  char name[31];
  char realname[21];
  char callsign[7];
  char phone[13];
  char dataphone[13];
  char street[31];
  char city[31];
  char state[3];
  char countrie[4];
  char zipcode[11];
  // Eight characters and the terminator, which agrees with the default width of PasswordMask.
  char pw[9];
  char laston[9];
  char firston[9];
  char note[61];
  char macros[kMacroCount][kMacroSize];
  uint8_t sex;
  uint8_t res_char[78];
  uint8_t age;
  uint8_t inact;
  // Signed, so a byte of 0x80 or more reads as a negative type; ComputerTypeName has a text of its
  // own for that case.
  int8_t comp_type;
  uint8_t defprot;
  uint8_t defed;
  uint8_t screenchars;
  uint8_t screenlines;
  uint8_t num_extended;
  uint8_t optional_val;
  uint8_t sl;
  uint8_t dsl;
  // A set of bits rather than a yes or no: kExemptWeed is bit 4, so test it with the mask and keep
  // the other bits when changing it.
  uint8_t exempt;
  uint8_t colors[10];
  uint8_t bwcolors[10];
  // One byte for each voting question. The size equals kVotingQuestions, which is declared further
  // down and so cannot be used here; the two must be kept equal by hand.
  uint8_t votes[20];
  uint8_t illegal;
  uint8_t waiting;
  uint8_t ontoday;
  uint8_t month;
  uint8_t day;
  // years_old takes a birth year in this one-byte form, counted from 1900, so 75 means 1975.
  uint8_t year;
  uint8_t language;
  uint8_t cbv;
  uint8_t res_byte[49];
  uint16_t homeuser;
  uint16_t homesys;
  // Read together with `forwardsys`, the system the mail goes to. The value kForwardClosed (65535)
  // is a marker, not an account number.
  uint16_t forwardusr;
  uint16_t forwardsys;
  uint16_t net_num;
  uint16_t msgpost;
  uint16_t emailsent;
  uint16_t feedbacksent;
  uint16_t fsenttoday1;
  uint16_t posttoday;
  uint16_t etoday;
  uint16_t ar;
  uint16_t dar;
  // One bit for each character of kRestrictLetters, bit 0 being the first: 0x0005 sets bits 0 and
  // 2, the letters L and M.
  uint16_t restrict;
  uint16_t ass_pts;
  uint16_t uploaded;
  uint16_t downloaded;
  uint16_t lastrate;
  uint16_t logons;
  uint16_t emailnet;
  uint16_t postnet;
  uint16_t deletedposts;
  uint16_t chainsrun;
  uint16_t gfilesread;
  uint16_t banktime;
  uint16_t homenet;
  uint8_t res_short[48];
  uint32_t msgread;
  uint32_t uk;
  uint32_t dk;
  uint32_t daten;
  // Change this through the Sysstatus functions below, with the kSysstatus masks. It needs all 32
  // bits, as two of the masks lie above bit 15.
  uint32_t sysstatus;
  uint32_t wwiv_regnum;
  uint32_t filepoints;
  uint32_t registered;
  uint32_t expires;
  uint8_t res_long[48];
  float timeontoday;
  float extratime;
  float timeon;
  float pos_account;
  float neg_account;
  float gold;
  uint8_t res_float[32];
  // Fills offsets 924 to 1017, which places the three QWK words in the last six bytes of the
  // record.
  uint8_t res_gp[94];
  uint16_t qwk_max_msgs;
  uint16_t qwk_max_msgs_per_sub;
  uint16_t qwk_bits;  // QWK option bits; see the Qwk* masks below
};

// `inact`: bit 0 marks a deleted account.
inline constexpr uint8_t kInactDeleted = 0x01;

// `sysstatus` bits the program uses; all others are carried.
inline constexpr uint32_t kSysstatusAnsi = 0x0001;
inline constexpr uint32_t kSysstatusAnsi2 = 0x0002;
inline constexpr uint32_t kSysstatusChat = 0x0004;
inline constexpr uint32_t kSysstatusPause = 0x0008;
inline constexpr uint32_t kSysstatusExpert = 0x0010;
inline constexpr uint32_t kSysstatusSmw = 0x0020;
// The bit before this one, 0x0040, has no name here. The accessors leave it as found, since they
// alter just the bits in the mask they are given.
inline constexpr uint32_t kSysstatusNscanFiles = 0x0080;
inline constexpr uint32_t kSysstatusAnsi3 = 0x0100;
inline constexpr uint32_t kSysstatusClearScreen = 0x0200;
inline constexpr uint32_t kSysstatusListStyleA = 0x1000;
inline constexpr uint32_t kSysstatusConference = 0x2000;
// Does not fit in 16 bits, so a mask variable must be a uint32_t or this bit is lost.
inline constexpr uint32_t kSysstatusInterInstance = 0x10000;
inline constexpr uint32_t kSysstatusListStyleB = 0x40000;
// The ANSI toggle flips these three together.
inline constexpr uint32_t kSysstatusAnsiGroup =
    kSysstatusAnsi | kSysstatusAnsi2 | kSysstatusAnsi3;
// The file-listing style is kept in these two together.
inline constexpr uint32_t kSysstatusListStyle = kSysstatusListStyleA | kSysstatusListStyleB;

// The QWK option word at offset 1022, from bit 0 upwards.
inline constexpr uint16_t kQwkDontScanMail = 1u << 0;
inline constexpr uint16_t kQwkDeleteMail = 1u << 1;
inline constexpr uint16_t kQwkDontSetNscan = 1u << 2;
inline constexpr uint16_t kQwkRemoveColor = 1u << 3;
inline constexpr uint16_t kQwkConvertColor = 1u << 4;
inline constexpr int kQwkArchiveShift = 5;
// Covers bits 5 to 7 (0x00E0), a number from 0 to 7 rather than three separate flags. Use
// QwkArchive and SetQwkArchive for it.
inline constexpr uint16_t kQwkArchiveMask = 0x7u << kQwkArchiveShift;
inline constexpr uint16_t kQwkLeaveBulletin = 1u << 8;
inline constexpr uint16_t kQwkDontScanFiles = 1u << 9;
inline constexpr uint16_t kQwkKeepRouting = 1u << 10;
inline constexpr uint16_t kQwkAuto = 1u << 11;
inline constexpr int kQwkProtocolShift = 12;
// Covers bits 12 to 15 (0xF000), a number from 0 to 15. With it all 16 bits of the word are taken,
// so there is no room for another flag.
inline constexpr uint16_t kQwkProtocolMask = 0xFu << kQwkProtocolShift;

// Accessors for the flags of the QWK word.
inline bool QwkFlag(const UserRec& u, uint16_t mask) { return (u.qwk_bits & mask) != 0; }
// The operators promote both operands to int, so ~mask has its upper bits set; the cast brings the
// result back to 16 bits. Clearing kQwkDontScanMail in 0x0009 leaves 0x0008.
inline void SetQwkFlag(UserRec& u, uint16_t mask, bool on) {
  u.qwk_bits = static_cast<uint16_t>(on ? (u.qwk_bits | mask) : (u.qwk_bits & ~mask));
}
// Exclusive-or inverts each bit of the mask, so a second call with the same mask restores the
// word.
inline void ToggleQwkFlag(UserRec& u, uint16_t mask) {
  u.qwk_bits = static_cast<uint16_t>(u.qwk_bits ^ mask);
}
// Masking before shifting drops the neighbouring flags: 0x0065 & 0x00E0 is 0x0060, and shifted
// right by 5 that gives archive 3.
inline int QwkArchive(const UserRec& u) { return (u.qwk_bits & kQwkArchiveMask) >> kQwkArchiveShift; }
// The old number is cleared before the new one is merged in; a plain OR would mix the two, turning
// 1 followed by 2 into 3.
inline void SetQwkArchive(UserRec& u, int archive) {
  // The new number is masked after the shift, so a value outside 0 to 7 cannot spill into
  // kQwkLeaveBulletin but is stored reduced to its low three bits: 9 becomes 1. The caller has to
  // check the range.
  u.qwk_bits = static_cast<uint16_t>((u.qwk_bits & ~kQwkArchiveMask) |
                                     ((archive << kQwkArchiveShift) & kQwkArchiveMask));
}
// The word is unsigned, so a set top bit does not turn the result negative: 0xF000 gives 15.
inline int QwkProtocol(const UserRec& u) { return (u.qwk_bits & kQwkProtocolMask) >> kQwkProtocolShift; }
// Four bits hold 0 to 15, fewer than the one-byte `defprot` can. A larger number loses its upper
// bits, so 16 would be stored as 0; the range has to be checked before the call.
inline void SetQwkProtocol(UserRec& u, int protocol) {
  u.qwk_bits = static_cast<uint16_t>((u.qwk_bits & ~kQwkProtocolMask) |
                                     ((protocol << kQwkProtocolShift) & kQwkProtocolMask));
}

// Accessors for `sysstatus` and `inact`.
inline bool SysstatusFlag(const UserRec& u, uint32_t mask) { return (u.sysstatus & mask) != 0; }
// A mask of several bits is set or cleared as a whole, which brings a group such as
// kSysstatusAnsiGroup into step whatever its bits were before.
inline void SetSysstatusFlag(UserRec& u, uint32_t mask, bool on) {
  u.sysstatus = on ? (u.sysstatus | mask) : (u.sysstatus & ~mask);
}
// Every bit of the mask is inverted by itself. With kSysstatusAnsiGroup (0x0103), 0x0103 becomes
// 0, but 0x0001 becomes 0x0102, so a group keeps together only if its bits were equal beforehand.
inline void ToggleSysstatusFlag(UserRec& u, uint32_t mask) { u.sysstatus ^= mask; }
inline bool IsDeleted(const UserRec& u) { return (u.inact & kInactDeleted) != 0; }
// Wider than IsDeleted: any bit of `inact` counts. An `inact` of 0x02 is inactive but not deleted,
// while a deleted account is always inactive too.
inline bool IsInactive(const UserRec& u) { return u.inact != 0; }
// Changes bit 0 alone. Restoring an account whose `inact` is 0x03 leaves 0x02, so IsInactive still
// reports true.
inline void SetDeleted(UserRec& u, bool deleted) {
  u.inact = static_cast<uint8_t>(deleted ? (u.inact | kInactDeleted) : (u.inact & ~kInactDeleted));
}

// `restrict` letters: bit k is character k (bits 11 to 15 have none).
inline constexpr char kRestrictLetters[] = "LCMA*PEVKNU";
// `exempt` bit 4 exempts an account from weeding.
inline constexpr uint8_t kExemptWeed = 0x10;
// `forwardusr` value that marks the mailbox state shown by message 589.
inline constexpr uint16_t kForwardClosed = 65535;

// ---------------------------------------------------------------------------
// CONFIG.DAT: one ConfigRec in the BBS's main folder, read only.

struct SLRec {
  uint16_t time_per_day;
  uint16_t time_per_logon;
  uint16_t messages_read;
  uint16_t emails;
  uint16_t posts;
  // Sits at offset 10, not on a 4-byte boundary. Natural alignment would move it to 12 and grow
  // the record from 14 to 16 bytes, shifting everything after the table in ConfigRec.
  uint32_t ability;
};

// The fields have the same names and types as their counterparts in UserRec, so a value can be
// carried from one to the other without narrowing.
struct ValRec {
  uint8_t sl;
  uint8_t dsl;
  uint16_t ar;
  uint16_t dar;
  uint16_t restrict;
};

struct ArcRec {
  char extension[4];
  char arca[32];
  char arce[32];
  char arcl[32];
};

inline constexpr int kArcCount = 4;
inline constexpr int kAutovalCount = 10;
// One entry for each value of a byte, so an index held in a uint8_t, as UserRec.sl is, cannot run
// past the table.
inline constexpr int kSlCount = 256;

// Packing puts many numbers at odd offsets, `userreclen` at 5313 for one. Read them through the
// struct or copy them to a local; an ordinary pointer to such a member may be misaligned.
struct ConfigRec {
  char newuserpw[21];
  char systempw[21];
  // The message store is opened from this folder, while the mail headers are in `datadir`. Both
  // files are called EMAIL.DAT, so mixing up the folders opens a file of a different layout.
  char msgsdir[81];
  char gfilesdir[81];
  char datadir[81];
  char dloadsdir[81];
  int8_t ramdrive;
  char tempdir[81];
  int8_t xmark;
  char regcode[83];
  char bbs_init_modem[51];
  char answer[21];
  char connect_300[21];
  char connect_1200[21];
  char connect_2400[21];
  char connect_9600[21];
  char connect_19200[21];
  char no_carrier[21];
  char ring[21];
  char terminal[21];
  char systemname[51];
  char systemphone[13];
  char sysopname[51];
  char executestr[51];
  uint8_t newusersl;
  uint8_t newuserdsl;
  uint8_t maxwaiting;
  uint8_t comport[5];
  uint8_t com_ISR[5];
  uint8_t primaryport;
  uint8_t newuploads;
  uint8_t closedsystem;
  uint16_t systemnumber;
  uint16_t baudrate[5];
  uint16_t com_base[5];
  uint16_t maxusers;
  uint16_t newuser_restrict;
  // The word kSysconfigFreePhone belongs to; `sysconfig1` near the end of the record is a separate
  // 32-bit word.
  uint16_t sysconfig;
  uint16_t sysoplowtime;
  uint16_t sysophightime;
  uint16_t executetime;
  float req_ratio;
  float newusergold;
  SLRec sl[kSlCount];
  ValRec autoval[kAutovalCount];
  char hangupphone[21];
  char pickupphone[21];
  uint16_t netlowtime;
  uint16_t nethightime;
  char connect_300_a[21];
  char connect_1200_a[21];
  char connect_2400_a[21];
  char connect_9600_a[21];
  char connect_19200_a[21];
  ArcRec arcs[kArcCount];
  char beginday_c[51];
  char logon_c[51];
  int16_t userreclen;
  int16_t waitingoffset;
  int16_t inactoffset;
  char newuser_c[51];
  uint32_t wwiv_reg_number;
  char dial_prefix[21];
  float post_call_ratio;
  char upload_c[51];
  char dszbatchdl[81];
  char modem_type[9];
  char batchdir[81];
  int16_t sysstatusoffset;
  int8_t network_type;
  int16_t fuoffset;
  int16_t fsoffset;
  int16_t fnoffset;
  uint16_t max_subs;
  uint16_t max_dirs;
  uint16_t qscn_len;
  uint8_t email_storage_type;
  uint32_t sysconfig1;
  // Brings the record from offset 5641 to its full 5660 bytes.
  uint8_t res[19];
};

// `sysconfig` bit: phone numbers are free-form and their form is not tested.
inline constexpr uint16_t kSysconfigFreePhone = 0x2000;

// ---------------------------------------------------------------------------
// STATUS.DAT: one StatusRec in datadir.

inline constexpr uint16_t kWwivVersion = 424;

struct StatusRec {
  char date1[9];
  char date2[9];
  char date3[9];
  char log1[13];
  char log2[13];
  char gfiledate[9];
  char filechange[7];
  uint16_t localposts;
  // The entry count of NAMES.LST, so it has to be kept in agreement with that file when entries
  // are added or removed.
  uint16_t users;
  uint16_t callernum;
  uint16_t callstoday;
  uint16_t msgposttoday;
  uint16_t emailtoday;
  uint16_t fbacktoday;
  uint16_t uptoday;
  uint16_t activetoday;
  uint32_t qscanptr;
  int8_t amsganon;
  uint16_t amsguser;
  uint32_t callernum1;
  uint16_t net_edit_stuff;
  uint16_t wwiv_version;
  uint16_t net_version;
  float net_bias;
  int32_t last_connect;
  int32_t last_bbslist;
  float net_req_free;
  uint16_t days;
  uint8_t res[29];
};

// ---------------------------------------------------------------------------
// NAMES.LST: StatusRec.users entries sorted by name.

struct SmallRec {
  // The same size as UserRec.name, so a name taken from an account fits without being cut.
  char name[31];
  uint16_t number;
};

// LANGUAGE.DAT: entry n is language n.
struct LanguageRec {
  char name[20];
  uint8_t num;
  char dir[79];
};

// ---------------------------------------------------------------------------
// EMAIL.DAT in datadir: mail headers; the texts live in the message store.

// MessageRec.storage_type values.
inline constexpr uint8_t kStorageFile = 0;        // file in msgsdir, hex name
inline constexpr uint8_t kStorageSubdirFile = 1;  // file in msgsdir\EMAIL\, hex name
inline constexpr uint8_t kStorageBlocks = 2;      // block chain in the store file

// `storage_type` decides how `stored_as` is to be read: as the number whose hex form names a text
// file, or as a reference to a block chain. Neither field means anything without the other.
struct MessageRec {
  uint8_t storage_type;
  uint32_t stored_as;
};

// MailRec.status bit 0: the text is shared with other entries.
inline constexpr uint8_t kMailStatusShared = 0x01;
// MailRec.daten and stored_as value of a deleted entry.
inline constexpr uint32_t kMailDeleted = 0xFFFFFFFFu;

// Deletion marks an entry instead of removing it, so code that walks the file must compare `daten`
// with kMailDeleted before treating an entry as mail.
struct MailRec {
  char title[81];
  uint8_t anony;
  // Test kMailStatusShared before releasing the text: other entries may still refer to it and
  // would lose their message.
  uint8_t status;
  uint16_t fromsys;
  uint16_t fromuser;
  uint16_t tosys;
  uint16_t touser;
  uint32_t daten;
  MessageRec msg;
};

// SMW.DAT: short messages.
struct ShortMsgRec {
  char message[81];
  uint16_t tosys;
  uint16_t touser;
};

// VOTING.DAT: entry q is voting question q; answer a (from 1) is responses[a-1].
inline constexpr int kVotingAnswers = 20;
inline constexpr int kVotingQuestions = 20;

struct VotingResponse {
  char response[81];
  uint16_t numresponses;
};

// All 20 answer slots are present in the file whatever `numanswers` says, giving 82 + 20 * 83 =
// 1742 bytes. That count is a byte and can hold up to 255, so limit a loop over `responses` by
// kVotingAnswers as well.
struct VotingRec {
  char question[81];
  uint8_t numanswers;
  VotingResponse responses[kVotingAnswers];
};

// ADDRESS.DAT: address-book entries; entry 0 is never examined.
inline constexpr int16_t kAddressRemoved = -1;

struct AddressRec {
  // Signed so that it can hold kAddressRemoved (-1); account numbers in the other records are
  // unsigned 16-bit values.
  int16_t usernumber;
  char addressee[31];
  char netaddress[51];
  char boardname[75];
};

// ATTACH.DAT: file attachments; id 0 marks a removed entry.
struct FileStatusRec {
  int16_t user;
  // Twelve characters and the terminator, enough for a DOS name of eight, a dot and three.
  char filename[13];
  int32_t id;
  uint32_t numbytes;
};

// NEXTERN.DAT: entry k describes transfer protocol k + 6.
inline constexpr int kFirstExternalProtocol = 6;

// Protocol n is found at byte (n - 6) * 512 of the file: protocol 8 is record 2, at offset 1024.
// Numbers below kFirstExternalProtocol would give a negative record and have to be handled before
// the lookup.
struct NewExternalRec {
  char description[81];
  char receivefn[81];
  char sendfn[81];
  char receivebatchfn[81];
  char sendbatchfn[81];
  char bibatchfn[81];
  uint16_t ok1;
  uint16_t othr;
  // Rounds the record up from 490 to 512 bytes.
  uint8_t pad[22];
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Layout checks.

#define KST_CHECK_RECORD(type, size)                                    \
  static_assert(sizeof(type) == (size), #type " has the wrong size");   \
  static_assert(std::is_trivially_copyable_v<type>, #type " must be raw bytes")
// The size check alone would miss two errors that cancel out, such as one field a byte longer and
// the next a byte shorter; checking each offset catches that and names the field in the build
// error.
#define KST_CHECK_FIELD(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " is misplaced")

// Each offset is the one before it plus the size of that field: `name` takes 31 bytes, so
// `realname` starts at 31, and its 21 bytes put `callsign` at 52. A new field needs its own line
// here.
KST_CHECK_RECORD(UserRec, 1024);
KST_CHECK_FIELD(UserRec, name, 0);
KST_CHECK_FIELD(UserRec, realname, 31);
KST_CHECK_FIELD(UserRec, callsign, 52);
KST_CHECK_FIELD(UserRec, phone, 59);
KST_CHECK_FIELD(UserRec, dataphone, 72);
KST_CHECK_FIELD(UserRec, street, 85);
KST_CHECK_FIELD(UserRec, city, 116);
KST_CHECK_FIELD(UserRec, state, 147);
KST_CHECK_FIELD(UserRec, countrie, 150);
KST_CHECK_FIELD(UserRec, zipcode, 154);
KST_CHECK_FIELD(UserRec, pw, 165);
KST_CHECK_FIELD(UserRec, laston, 174);
KST_CHECK_FIELD(UserRec, firston, 183);
KST_CHECK_FIELD(UserRec, note, 192);
KST_CHECK_FIELD(UserRec, macros, 253);
KST_CHECK_FIELD(UserRec, sex, 496);
KST_CHECK_FIELD(UserRec, res_char, 497);
KST_CHECK_FIELD(UserRec, age, 575);
KST_CHECK_FIELD(UserRec, inact, 576);
KST_CHECK_FIELD(UserRec, comp_type, 577);
KST_CHECK_FIELD(UserRec, defprot, 578);
KST_CHECK_FIELD(UserRec, defed, 579);
KST_CHECK_FIELD(UserRec, screenchars, 580);
KST_CHECK_FIELD(UserRec, screenlines, 581);
KST_CHECK_FIELD(UserRec, num_extended, 582);
KST_CHECK_FIELD(UserRec, optional_val, 583);
KST_CHECK_FIELD(UserRec, sl, 584);
KST_CHECK_FIELD(UserRec, dsl, 585);
KST_CHECK_FIELD(UserRec, exempt, 586);
KST_CHECK_FIELD(UserRec, colors, 587);
KST_CHECK_FIELD(UserRec, bwcolors, 597);
KST_CHECK_FIELD(UserRec, votes, 607);
KST_CHECK_FIELD(UserRec, illegal, 627);
KST_CHECK_FIELD(UserRec, waiting, 628);
KST_CHECK_FIELD(UserRec, ontoday, 629);
KST_CHECK_FIELD(UserRec, month, 630);
KST_CHECK_FIELD(UserRec, day, 631);
KST_CHECK_FIELD(UserRec, year, 632);
KST_CHECK_FIELD(UserRec, language, 633);
KST_CHECK_FIELD(UserRec, cbv, 634);
KST_CHECK_FIELD(UserRec, res_byte, 635);
KST_CHECK_FIELD(UserRec, homeuser, 684);
KST_CHECK_FIELD(UserRec, homesys, 686);
KST_CHECK_FIELD(UserRec, forwardusr, 688);
KST_CHECK_FIELD(UserRec, forwardsys, 690);
KST_CHECK_FIELD(UserRec, net_num, 692);
KST_CHECK_FIELD(UserRec, msgpost, 694);
KST_CHECK_FIELD(UserRec, emailsent, 696);
KST_CHECK_FIELD(UserRec, feedbacksent, 698);
KST_CHECK_FIELD(UserRec, fsenttoday1, 700);
KST_CHECK_FIELD(UserRec, posttoday, 702);
KST_CHECK_FIELD(UserRec, etoday, 704);
KST_CHECK_FIELD(UserRec, ar, 706);
KST_CHECK_FIELD(UserRec, dar, 708);
KST_CHECK_FIELD(UserRec, restrict, 710);
KST_CHECK_FIELD(UserRec, ass_pts, 712);
KST_CHECK_FIELD(UserRec, uploaded, 714);
KST_CHECK_FIELD(UserRec, downloaded, 716);
KST_CHECK_FIELD(UserRec, lastrate, 718);
KST_CHECK_FIELD(UserRec, logons, 720);
KST_CHECK_FIELD(UserRec, emailnet, 722);
KST_CHECK_FIELD(UserRec, postnet, 724);
KST_CHECK_FIELD(UserRec, deletedposts, 726);
KST_CHECK_FIELD(UserRec, chainsrun, 728);
KST_CHECK_FIELD(UserRec, gfilesread, 730);
KST_CHECK_FIELD(UserRec, banktime, 732);
KST_CHECK_FIELD(UserRec, homenet, 734);
KST_CHECK_FIELD(UserRec, res_short, 736);
KST_CHECK_FIELD(UserRec, msgread, 784);
KST_CHECK_FIELD(UserRec, uk, 788);
KST_CHECK_FIELD(UserRec, dk, 792);
KST_CHECK_FIELD(UserRec, daten, 796);
KST_CHECK_FIELD(UserRec, sysstatus, 800);
KST_CHECK_FIELD(UserRec, wwiv_regnum, 804);
KST_CHECK_FIELD(UserRec, filepoints, 808);
KST_CHECK_FIELD(UserRec, registered, 812);
KST_CHECK_FIELD(UserRec, expires, 816);
KST_CHECK_FIELD(UserRec, res_long, 820);
KST_CHECK_FIELD(UserRec, timeontoday, 868);
KST_CHECK_FIELD(UserRec, extratime, 872);
KST_CHECK_FIELD(UserRec, timeon, 876);
KST_CHECK_FIELD(UserRec, pos_account, 880);
KST_CHECK_FIELD(UserRec, neg_account, 884);
KST_CHECK_FIELD(UserRec, gold, 888);
KST_CHECK_FIELD(UserRec, res_float, 892);
KST_CHECK_FIELD(UserRec, res_gp, 924);
KST_CHECK_FIELD(UserRec, qwk_max_msgs, 1018);
KST_CHECK_FIELD(UserRec, qwk_max_msgs_per_sub, 1020);
KST_CHECK_FIELD(UserRec, qwk_bits, 1022);

KST_CHECK_RECORD(SLRec, 14);
KST_CHECK_FIELD(SLRec, time_per_day, 0);
KST_CHECK_FIELD(SLRec, time_per_logon, 2);
KST_CHECK_FIELD(SLRec, messages_read, 4);
KST_CHECK_FIELD(SLRec, emails, 6);
KST_CHECK_FIELD(SLRec, posts, 8);
KST_CHECK_FIELD(SLRec, ability, 10);

KST_CHECK_RECORD(ValRec, 8);
KST_CHECK_FIELD(ValRec, sl, 0);
KST_CHECK_FIELD(ValRec, dsl, 1);
KST_CHECK_FIELD(ValRec, ar, 2);
KST_CHECK_FIELD(ValRec, dar, 4);
KST_CHECK_FIELD(ValRec, restrict, 6);

KST_CHECK_RECORD(ArcRec, 100);
KST_CHECK_FIELD(ArcRec, extension, 0);
KST_CHECK_FIELD(ArcRec, arca, 4);
KST_CHECK_FIELD(ArcRec, arce, 36);
KST_CHECK_FIELD(ArcRec, arcl, 68);

KST_CHECK_RECORD(ConfigRec, 5660);
KST_CHECK_FIELD(ConfigRec, newuserpw, 0);
KST_CHECK_FIELD(ConfigRec, systempw, 21);
KST_CHECK_FIELD(ConfigRec, msgsdir, 42);
KST_CHECK_FIELD(ConfigRec, gfilesdir, 123);
KST_CHECK_FIELD(ConfigRec, datadir, 204);
KST_CHECK_FIELD(ConfigRec, dloadsdir, 285);
KST_CHECK_FIELD(ConfigRec, ramdrive, 366);
KST_CHECK_FIELD(ConfigRec, tempdir, 367);
KST_CHECK_FIELD(ConfigRec, xmark, 448);
KST_CHECK_FIELD(ConfigRec, regcode, 449);
KST_CHECK_FIELD(ConfigRec, bbs_init_modem, 532);
KST_CHECK_FIELD(ConfigRec, answer, 583);
KST_CHECK_FIELD(ConfigRec, connect_300, 604);
KST_CHECK_FIELD(ConfigRec, connect_1200, 625);
KST_CHECK_FIELD(ConfigRec, connect_2400, 646);
KST_CHECK_FIELD(ConfigRec, connect_9600, 667);
KST_CHECK_FIELD(ConfigRec, connect_19200, 688);
KST_CHECK_FIELD(ConfigRec, no_carrier, 709);
KST_CHECK_FIELD(ConfigRec, ring, 730);
KST_CHECK_FIELD(ConfigRec, terminal, 751);
KST_CHECK_FIELD(ConfigRec, systemname, 772);
KST_CHECK_FIELD(ConfigRec, systemphone, 823);
KST_CHECK_FIELD(ConfigRec, sysopname, 836);
KST_CHECK_FIELD(ConfigRec, executestr, 887);
KST_CHECK_FIELD(ConfigRec, newusersl, 938);
KST_CHECK_FIELD(ConfigRec, newuserdsl, 939);
KST_CHECK_FIELD(ConfigRec, maxwaiting, 940);
KST_CHECK_FIELD(ConfigRec, comport, 941);
KST_CHECK_FIELD(ConfigRec, com_ISR, 946);
KST_CHECK_FIELD(ConfigRec, primaryport, 951);
KST_CHECK_FIELD(ConfigRec, newuploads, 952);
KST_CHECK_FIELD(ConfigRec, closedsystem, 953);
KST_CHECK_FIELD(ConfigRec, systemnumber, 954);
KST_CHECK_FIELD(ConfigRec, baudrate, 956);
KST_CHECK_FIELD(ConfigRec, com_base, 966);
KST_CHECK_FIELD(ConfigRec, maxusers, 976);
KST_CHECK_FIELD(ConfigRec, newuser_restrict, 978);
KST_CHECK_FIELD(ConfigRec, sysconfig, 980);
KST_CHECK_FIELD(ConfigRec, sysoplowtime, 982);
KST_CHECK_FIELD(ConfigRec, sysophightime, 984);
KST_CHECK_FIELD(ConfigRec, executetime, 986);
KST_CHECK_FIELD(ConfigRec, req_ratio, 988);
KST_CHECK_FIELD(ConfigRec, newusergold, 992);
KST_CHECK_FIELD(ConfigRec, sl, 996);
// Follows from the table before it: 996 + 256 * 14 = 4580. A change to SLRec or kSlCount shows up
// here first.
KST_CHECK_FIELD(ConfigRec, autoval, 4580);
KST_CHECK_FIELD(ConfigRec, hangupphone, 4660);
KST_CHECK_FIELD(ConfigRec, pickupphone, 4681);
KST_CHECK_FIELD(ConfigRec, netlowtime, 4702);
KST_CHECK_FIELD(ConfigRec, nethightime, 4704);
KST_CHECK_FIELD(ConfigRec, connect_300_a, 4706);
KST_CHECK_FIELD(ConfigRec, connect_1200_a, 4727);
KST_CHECK_FIELD(ConfigRec, connect_2400_a, 4748);
KST_CHECK_FIELD(ConfigRec, connect_9600_a, 4769);
KST_CHECK_FIELD(ConfigRec, connect_19200_a, 4790);
KST_CHECK_FIELD(ConfigRec, arcs, 4811);
// The four ArcRec entries of 100 bytes each take 4811 up to this offset.
KST_CHECK_FIELD(ConfigRec, beginday_c, 5211);
KST_CHECK_FIELD(ConfigRec, logon_c, 5262);
KST_CHECK_FIELD(ConfigRec, userreclen, 5313);
KST_CHECK_FIELD(ConfigRec, waitingoffset, 5315);
KST_CHECK_FIELD(ConfigRec, inactoffset, 5317);
KST_CHECK_FIELD(ConfigRec, newuser_c, 5319);
KST_CHECK_FIELD(ConfigRec, wwiv_reg_number, 5370);
KST_CHECK_FIELD(ConfigRec, dial_prefix, 5374);
KST_CHECK_FIELD(ConfigRec, post_call_ratio, 5395);
KST_CHECK_FIELD(ConfigRec, upload_c, 5399);
KST_CHECK_FIELD(ConfigRec, dszbatchdl, 5450);
KST_CHECK_FIELD(ConfigRec, modem_type, 5531);
KST_CHECK_FIELD(ConfigRec, batchdir, 5540);
KST_CHECK_FIELD(ConfigRec, sysstatusoffset, 5621);
KST_CHECK_FIELD(ConfigRec, network_type, 5623);
KST_CHECK_FIELD(ConfigRec, fuoffset, 5624);
KST_CHECK_FIELD(ConfigRec, fsoffset, 5626);
KST_CHECK_FIELD(ConfigRec, fnoffset, 5628);
KST_CHECK_FIELD(ConfigRec, max_subs, 5630);
KST_CHECK_FIELD(ConfigRec, max_dirs, 5632);
KST_CHECK_FIELD(ConfigRec, qscn_len, 5634);
KST_CHECK_FIELD(ConfigRec, email_storage_type, 5636);
KST_CHECK_FIELD(ConfigRec, sysconfig1, 5637);
KST_CHECK_FIELD(ConfigRec, res, 5641);

KST_CHECK_RECORD(StatusRec, 151);
KST_CHECK_FIELD(StatusRec, date1, 0);
KST_CHECK_FIELD(StatusRec, date2, 9);
KST_CHECK_FIELD(StatusRec, date3, 18);
KST_CHECK_FIELD(StatusRec, log1, 27);
KST_CHECK_FIELD(StatusRec, log2, 40);
KST_CHECK_FIELD(StatusRec, gfiledate, 53);
KST_CHECK_FIELD(StatusRec, filechange, 62);
KST_CHECK_FIELD(StatusRec, localposts, 69);
KST_CHECK_FIELD(StatusRec, users, 71);
KST_CHECK_FIELD(StatusRec, callernum, 73);
KST_CHECK_FIELD(StatusRec, callstoday, 75);
KST_CHECK_FIELD(StatusRec, msgposttoday, 77);
KST_CHECK_FIELD(StatusRec, emailtoday, 79);
KST_CHECK_FIELD(StatusRec, fbacktoday, 81);
KST_CHECK_FIELD(StatusRec, uptoday, 83);
KST_CHECK_FIELD(StatusRec, activetoday, 85);
KST_CHECK_FIELD(StatusRec, qscanptr, 87);
KST_CHECK_FIELD(StatusRec, amsganon, 91);
KST_CHECK_FIELD(StatusRec, amsguser, 92);
KST_CHECK_FIELD(StatusRec, callernum1, 94);
KST_CHECK_FIELD(StatusRec, net_edit_stuff, 98);
KST_CHECK_FIELD(StatusRec, wwiv_version, 100);
KST_CHECK_FIELD(StatusRec, net_version, 102);
KST_CHECK_FIELD(StatusRec, net_bias, 104);
KST_CHECK_FIELD(StatusRec, last_connect, 108);
KST_CHECK_FIELD(StatusRec, last_bbslist, 112);
KST_CHECK_FIELD(StatusRec, net_req_free, 116);
KST_CHECK_FIELD(StatusRec, days, 120);
KST_CHECK_FIELD(StatusRec, res, 122);

KST_CHECK_RECORD(SmallRec, 33);
KST_CHECK_FIELD(SmallRec, name, 0);
KST_CHECK_FIELD(SmallRec, number, 31);

KST_CHECK_RECORD(LanguageRec, 100);
KST_CHECK_FIELD(LanguageRec, name, 0);
KST_CHECK_FIELD(LanguageRec, num, 20);
KST_CHECK_FIELD(LanguageRec, dir, 21);

KST_CHECK_RECORD(MessageRec, 5);
KST_CHECK_FIELD(MessageRec, storage_type, 0);
KST_CHECK_FIELD(MessageRec, stored_as, 1);

KST_CHECK_RECORD(MailRec, 100);
KST_CHECK_FIELD(MailRec, title, 0);
KST_CHECK_FIELD(MailRec, anony, 81);
KST_CHECK_FIELD(MailRec, status, 82);
KST_CHECK_FIELD(MailRec, fromsys, 83);
KST_CHECK_FIELD(MailRec, fromuser, 85);
KST_CHECK_FIELD(MailRec, tosys, 87);
KST_CHECK_FIELD(MailRec, touser, 89);
KST_CHECK_FIELD(MailRec, daten, 91);
// The 5 bytes of MessageRec from 95 complete the 100-byte entry.
KST_CHECK_FIELD(MailRec, msg, 95);

KST_CHECK_RECORD(ShortMsgRec, 85);
KST_CHECK_FIELD(ShortMsgRec, message, 0);
KST_CHECK_FIELD(ShortMsgRec, tosys, 81);
KST_CHECK_FIELD(ShortMsgRec, touser, 83);

KST_CHECK_RECORD(VotingResponse, 83);
KST_CHECK_FIELD(VotingResponse, response, 0);
KST_CHECK_FIELD(VotingResponse, numresponses, 81);

KST_CHECK_RECORD(VotingRec, 1742);
KST_CHECK_FIELD(VotingRec, question, 0);
KST_CHECK_FIELD(VotingRec, numanswers, 81);
KST_CHECK_FIELD(VotingRec, responses, 82);

KST_CHECK_RECORD(AddressRec, 159);
KST_CHECK_FIELD(AddressRec, usernumber, 0);
KST_CHECK_FIELD(AddressRec, addressee, 2);
KST_CHECK_FIELD(AddressRec, netaddress, 33);
KST_CHECK_FIELD(AddressRec, boardname, 84);

KST_CHECK_RECORD(FileStatusRec, 23);
KST_CHECK_FIELD(FileStatusRec, user, 0);
KST_CHECK_FIELD(FileStatusRec, filename, 2);
KST_CHECK_FIELD(FileStatusRec, id, 15);
KST_CHECK_FIELD(FileStatusRec, numbytes, 19);

KST_CHECK_RECORD(NewExternalRec, 512);
KST_CHECK_FIELD(NewExternalRec, description, 0);
KST_CHECK_FIELD(NewExternalRec, receivefn, 81);
KST_CHECK_FIELD(NewExternalRec, sendfn, 162);
KST_CHECK_FIELD(NewExternalRec, receivebatchfn, 243);
KST_CHECK_FIELD(NewExternalRec, sendbatchfn, 324);
KST_CHECK_FIELD(NewExternalRec, bibatchfn, 405);
KST_CHECK_FIELD(NewExternalRec, ok1, 486);
KST_CHECK_FIELD(NewExternalRec, othr, 488);
KST_CHECK_FIELD(NewExternalRec, pad, 490);

#undef KST_CHECK_FIELD
#undef KST_CHECK_RECORD
