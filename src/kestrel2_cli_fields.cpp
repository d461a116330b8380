// SPDX-License-Identifier: Apache-2.0
// The account fields as scripts name them, and the output forms of the
// command line (CSV by RFC 4180, JSON, ISO 8601 dates).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <vector>

#include "civil_date.h"
#include "kestrel2_cli.h"
#include "kstr_cfg.h"
#include "kstr_mne.h"
#include "kstr_prt.h"
#include "kstr_txt.h"
#include "platform/cp437.h"
#include "platform/platform.h"

namespace {

FieldValue Number(int64_t n) {
  FieldValue v;
  v.kind = FieldValue::kNumber;
  v.number = n;
  return v;
}

FieldValue Text(std::string text) {
  FieldValue v;
  v.kind = FieldValue::kText;
  v.text = std::move(text);
  return v;
}

// A text field of the record, read where it lies: no copy per account.
template <std::size_t N>
FieldValue Borrow(const char (&field)[N]) {
  // The view points into the record itself, so the value may be used only while that record stays
  // in place and unchanged. The borrowed mark tells a reader to take field and not text. The last
  // byte is never counted as text, which bounds a field that lacks its terminator.
  FieldValue v;
  v.kind = FieldValue::kText;
  v.field = std::string_view(field, strnlen(field, N - 1));
  v.borrowed = true;
  return v;
}

// Shares the number member with the numeric kinds, so kind must be looked at to tell true from 1.
FieldValue Bool(bool b) {
  FieldValue v;
  v.kind = FieldValue::kBool;
  v.number = b ? 1 : 0;
  return v;
}

// The date travels as a plain number such as 19940315, with 0 for no date. Such numbers sort in
// calendar order, and AppendIsoDate turns 0 into an empty text.
FieldValue Date(int64_t yyyymmdd) {
  FieldValue v;
  v.kind = FieldValue::kDate;
  v.number = yyyymmdd;
  return v;
}

FieldValue Real(double r) {
  FieldValue v;
  v.kind = FieldValue::kReal;
  v.real = r;
  return v;
}

// The letters of a flag word, without the blanks of the screen's columns.
std::string Letters(int mode, const UserRec& u) {
  std::string out;
  if (mode != 3) {
    // AR and DAR: bit k is the letter 'A' + k.
    const uint16_t bits = mode == 1 ? u.ar : u.dar;
    for (int k = 0; k < 16; ++k) {
      // Letters come out in bit order: a word of 0x0005 has bits 0 and 2 set and gives "AC".
      if (bits & (1u << k)) out.push_back(static_cast<char>('A' + k));
    }
    return out;
  }
  for (char c : ArDarRestrict(mode, u)) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// A day counted from 1 January 1970 as yyyymmdd.
int64_t CivilDate(int64_t days) {
  const civil::Date date = civil::CivilFromDays(days);
  // Packs the parts into decimal places: day 0 gives 1970 * 10000 + 1 * 100 + 1 = 19700101.
  return date.year * 10000 + date.month * 100 + date.day;
}

}  // namespace

int64_t LocalDateNumber(uint32_t daten) {
  if (daten == 0) return 0;
  // The zone's offset for each UTC day, asked of the clock once a day: a
  // day whose offset changes (a daylight-saving switch) asks for each time.
  constexpr uint32_t kDays = 0xFFFFFFFFu / kSecondsPerDay + 1;
  constexpr int32_t kUnknown = INT32_MIN, kChanges = INT32_MIN + 1;
  // One slot for each day a 32-bit time can fall on, kept between calls, so a list of many
  // accounts asks the clock little. The offsets stay for the life of the process, and the table
  // has no lock of its own.
  static std::vector<int32_t> offsets(kDays, kUnknown);
  const uint32_t day = daten / kSecondsPerDay;
  auto offset_at = [](std::time_t t) {
    return static_cast<int32_t>(LocalSeconds(platform::clock().LocalTime(t)) - t);
  };
  int32_t& offset = offsets[day];
  if (offset == kUnknown) {
    const std::time_t start = static_cast<std::time_t>(day) * kSecondsPerDay;
    const int32_t first = offset_at(start), last = offset_at(start + kSecondsPerDay - 1);
    // The first and last second of the day are compared. If their offsets agree, that offset
    // serves the whole day; if not, the slot holds kChanges and later calls ask for their exact
    // time.
    offset = first == last ? first : kChanges;
  }
  const int32_t used = offset != kChanges ? offset : offset_at(static_cast<std::time_t>(daten));
  const int64_t local = static_cast<int64_t>(daten) + used;
  // Division rounds toward zero, but a time before 1970 belongs to the day before. With daten 3600
  // and an offset of -18000, local is -14400: the quotient 0 less 1 gives day -1, which is
  // 19691231.
  return CivilDate(local / kSecondsPerDay - (local < 0 ? 1 : 0));
}

int64_t TextDateNumber(std::string_view text) {
  // The fixed form is month/day/year with two digits each. The length is tested first because the
  // fixed positions are read straight after; anything behind the eighth character is ignored.
  if (text.size() < 8 || text[2] != '/' || text[5] != '/') return 0;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    // The three pairs start at positions 0, 3 and 6, which steps over the slashes.
    const char a = text[static_cast<std::size_t>(i * 3)];
    const char b = text[static_cast<std::size_t>(i * 3 + 1)];
    if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b))) return 0;
    parts[i] = (a - '0') * 10 + (b - '0');
  }
  // Two-digit years from 70 belong to the 1900s and the rest to the 2000s: "03/15/94" gives
  // 19940315 and "01/02/05" gives 20050102.
  const int year = parts[2] >= 70 ? 1900 + parts[2] : 2000 + parts[2];
  if (parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31) return 0;
  return year * 10000LL + parts[0] * 100 + parts[1];
}

std::string IsoDate(int64_t yyyymmdd) {
  std::string out;
  AppendIsoDate(out, yyyymmdd);
  return out;
}

namespace {

// Each CP437 byte's UTF-8 form, made once.
struct Utf8Table {
  char utf8[256][4];
  uint8_t length[256];
  Utf8Table() {
    for (int b = 0; b < 256; ++b) {
      // Printable ASCII is itself; the rest goes through the code page.
      const std::string s = b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b))
                                                  : platform::Utf8Encode(platform::Cp437ToUnicode(static_cast<uint8_t>(b)));
      std::memcpy(utf8[b], s.data(), s.size());
      length[b] = static_cast<uint8_t>(s.size());
    }
  }
};

const Utf8Table& Utf8() {
  // Built at the first call and shared afterwards. A local static is initialised once even when
  // several threads arrive together.
  static const Utf8Table table;
  return table;
}

}  // namespace

void AppendCp437AsUtf8(std::string& out, std::string_view bytes) {
  const Utf8Table& table = Utf8();
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.append(table.utf8[b], table.length[b]);
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // A guess that suits mostly ASCII text: each such byte stays one byte, and the spare 8 leave
  // room for a few longer characters before the string has to grow.
  out.reserve(bytes.size() + 8);
  AppendCp437AsUtf8(out, bytes);
  return out;
}

void AppendCsvCp437(std::string& out, std::string_view bytes) {
  // CR and LF become glyphs in UTF-8, so only a comma or a quote asks for quotes.
  if (bytes.find_first_of(",\"") == std::string_view::npos) {
    AppendCp437AsUtf8(out, bytes);
    return;
  }
  out += CsvField(Cp437ToUtf8(bytes));
}

void AppendIsoDate(std::string& out, int64_t yyyymmdd) {
  // No date leaves out as it was, which gives an empty CSV cell. The upper bound keeps the number
  // to eight digits, the most the layout below has room for.
  if (yyyymmdd <= 0 || yyyymmdd > 99991231) return;
  char text[10];
  int64_t v = yyyymmdd;
  // Fills the digits from the right and skips places 4 and 7 for the dashes. 20240307 puts 7 and 0
  // at places 9 and 8, 3 and 0 at 6 and 5, then the year, giving 2024-03-07.
  for (int i : {9, 8, 6, 5, 3, 2, 1, 0}) {
    text[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  text[4] = text[7] = '-';
  out.append(text, sizeof text);
}

std::string CsvField(std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(utf8);
  std::string out = "\"";
  for (char c : utf8) {
    // Inside a quoted field a quote is written twice, so a"b becomes "a""b" with the outer quotes.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Expects UTF-8: bytes of 0x80 and above are passed through unchanged, so CP437 text has to go
// through Cp437ToUtf8 first.
std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", b);
          out += esc;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool IsSecretField(std::string_view name) {
  // Compared without regard to case, so "PW" is caught like "pw". The callsign joins the secret
  // names only while INI.QVR029 is not zero.
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "pw" || lower == "password" || lower == "passwd" ||
         (INI.QVR029 != 0 && lower == "callsign");
}

const std::vector<AccountField>& AccountFields() {
  using K = FieldValue;
  // Each row pairs a script's name with its kind and a function that reads the value from a
  // record. Names must be written in lower case, because FindAccountField lowers only the name it
  // is asked for. The kind given here should match the one the function returns. Some names read a
  // member called otherwise: "laston" comes from daten, while "laston_text" shows the stored text.
  static const std::vector<AccountField> fields = {
      {"number", K::kNumber, [](int n, const UserRec&) { return Number(n); }},
      {"handle", K::kText, [](int, const UserRec& u) { return Borrow(u.name); }},
      {"realname", K::kText, [](int, const UserRec& u) { return Borrow(u.realname); }},
      {"deleted", K::kBool, [](int, const UserRec& u) { return Bool(IsDeleted(u)); }},
      {"sl", K::kNumber, [](int, const UserRec& u) { return Number(u.sl); }},
      {"dsl", K::kNumber, [](int, const UserRec& u) { return Number(u.dsl); }},
      {"laston", K::kDate, [](int, const UserRec& u) { return Date(LocalDateNumber(u.daten)); }},
      {"logons", K::kNumber, [](int, const UserRec& u) { return Number(u.logons); }},
      {"flags", K::kText, [](int, const UserRec& u) { return Text(Letters(1, u)); }},
      {"ar", K::kText, [](int, const UserRec& u) { return Text(Letters(1, u)); }},
      {"dar", K::kText, [](int, const UserRec& u) { return Text(Letters(2, u)); }},
      {"restrict", K::kText, [](int, const UserRec& u) { return Text(Letters(3, u)); }},
      {"exempt", K::kNumber, [](int, const UserRec& u) { return Number(u.exempt); }},
      {"callsign", K::kText, [](int, const UserRec& u) { return Borrow(u.callsign); }},
      {"phone", K::kText, [](int, const UserRec& u) { return Borrow(u.phone); }},
      {"dataphone", K::kText, [](int, const UserRec& u) { return Borrow(u.dataphone); }},
      {"street", K::kText, [](int, const UserRec& u) { return Borrow(u.street); }},
      {"city", K::kText, [](int, const UserRec& u) { return Borrow(u.city); }},
      {"state", K::kText, [](int, const UserRec& u) { return Borrow(u.state); }},
      {"country", K::kText, [](int, const UserRec& u) { return Borrow(u.countrie); }},
      {"zipcode", K::kText, [](int, const UserRec& u) { return Borrow(u.zipcode); }},
      {"computer", K::kText, [](int, const UserRec& u) { return Text(ComputerTypeName(u.comp_type)); }},
      {"birthdate", K::kDate,
       [](int, const UserRec& u) {
         // A birthday that was never filled in, or is out of range, counts as no date and not as a
         // made-up day.
         if (u.month < 1 || u.month > 12 || u.day < 1 || u.day > 31) return Date(0);
         // The record keeps the year counted from 1900: year 85, month 7, day 4 gives 19850704.
         return Date((1900 + u.year) * 10000LL + u.month * 100 + u.day);
       }},
      {"age", K::kNumber, [](int, const UserRec& u) { return Number(u.age); }},
      {"sex", K::kText, [](int, const UserRec& u) { return Text(u.sex ? std::string(1, static_cast<char>(u.sex)) : ""); }},
      {"note", K::kText, [](int, const UserRec& u) { return Borrow(u.note); }},
      {"firston", K::kDate, [](int, const UserRec& u) { return Date(TextDateNumber(GetText(u.firston))); }},
      {"firston_text", K::kText, [](int, const UserRec& u) { return Borrow(u.firston); }},
      {"laston_text", K::kText, [](int, const UserRec& u) { return Borrow(u.laston); }},
      {"lastrate", K::kNumber, [](int, const UserRec& u) { return Number(u.lastrate); }},
      {"ontoday", K::kNumber, [](int, const UserRec& u) { return Number(u.ontoday); }},
      {"uploaded", K::kNumber, [](int, const UserRec& u) { return Number(u.uploaded); }},
      {"downloaded", K::kNumber, [](int, const UserRec& u) { return Number(u.downloaded); }},
      {"uk", K::kNumber, [](int, const UserRec& u) { return Number(u.uk); }},
      {"dk", K::kNumber, [](int, const UserRec& u) { return Number(u.dk); }},
      {"feedbacksent", K::kNumber, [](int, const UserRec& u) { return Number(u.feedbacksent); }},
      {"msgpost", K::kNumber, [](int, const UserRec& u) { return Number(u.msgpost); }},
      {"emailsent", K::kNumber, [](int, const UserRec& u) { return Number(u.emailsent); }},
      {"emailnet", K::kNumber, [](int, const UserRec& u) { return Number(u.emailnet); }},
      {"chainsrun", K::kNumber, [](int, const UserRec& u) { return Number(u.chainsrun); }},
      {"posttoday", K::kNumber, [](int, const UserRec& u) { return Number(u.posttoday); }},
      {"gfilesread", K::kNumber, [](int, const UserRec& u) { return Number(u.gfilesread); }},
      {"etoday", K::kNumber, [](int, const UserRec& u) { return Number(u.etoday); }},
      {"waiting", K::kNumber, [](int, const UserRec& u) { return Number(u.waiting); }},
      {"forwardusr", K::kNumber, [](int, const UserRec& u) { return Number(u.forwardusr); }},
      {"forwardsys", K::kNumber, [](int, const UserRec& u) { return Number(u.forwardsys); }},
      {"language", K::kNumber, [](int, const UserRec& u) { return Number(u.language); }},
      {"ansi", K::kBool, [](int, const UserRec& u) { return Bool(SysstatusFlag(u, 0x0001)); }},
      {"screenchars", K::kNumber, [](int, const UserRec& u) { return Number(u.screenchars); }},
      {"screenlines", K::kNumber, [](int, const UserRec& u) { return Number(u.screenlines); }},
      {"ass_pts", K::kNumber, [](int, const UserRec& u) { return Number(u.ass_pts); }},
      {"banktime", K::kNumber, [](int, const UserRec& u) { return Number(u.banktime); }},
      {"gold", K::kReal, [](int, const UserRec& u) { return Real(u.gold); }},
      {"filepoints", K::kNumber, [](int, const UserRec& u) { return Number(u.filepoints); }},
      {"wwiv_regnum", K::kNumber, [](int, const UserRec& u) { return Number(u.wwiv_regnum); }},
      {"registered", K::kDate, [](int, const UserRec& u) { return Date(LocalDateNumber(u.registered)); }},
      {"expires", K::kDate, [](int, const UserRec& u) { return Date(LocalDateNumber(u.expires)); }},
      {"conferencing", K::kBool, [](int, const UserRec& u) { return Bool(SysstatusFlag(u, 0x2000)); }},
      {"smw", K::kBool, [](int, const UserRec& u) { return Bool(SysstatusFlag(u, kSysstatusSmw)); }},
  };
  return fields;
}

const AccountField* FindAccountField(std::string_view name) {
  for (const AccountField& f : AccountFields()) {
    const std::string_view n = f.name;
    // The lengths must agree before the loop, which indexes name by the positions of n. It also
    // stops "sl" from matching the start of a longer name.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == n[i];
    }
    if (same) return &f;
  }
  return nullptr;
}
