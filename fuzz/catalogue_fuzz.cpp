// SPDX-License-Identifier: Apache-2.0
// The message catalogue as outside input: any bytes as KESTREL2.DAT, each of
// its texts fetched and used as a format with the argument kinds the
// program passes, printed with colour codes and written directly.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "checked_format.h"
#include "fuzz_support.h"
#include "kstr_mne.h"
#include "kstr_wwv.h"

namespace {

// The program's texts go up to about 600; a larger catalogue is tried as far
// as this.
constexpr long kTextsMax = 700;

void UseAsFormat(const std::string& text) {
  const std::string name = "A NAME";
  const std::string results[] = {
      kst::CheckedFormat(text),
      kst::CheckedFormat(text, 65535),
      kst::CheckedFormat(text, 4294967295u),
      kst::CheckedFormat(text, -1L),
      kst::CheckedFormat(text, 3.4e38),
      kst::CheckedFormat(text, name),
      kst::CheckedFormat(text, "DATA\\USER.LST"),
      kst::CheckedFormat(text, name, name),
      kst::CheckedFormat(text, 12, 34),
      kst::CheckedFormat(text, name, 7),
      kst::CheckedFormat(text, 7, name),
      kst::CheckedFormat(text, 1.5, 2.5),
  };
  for (const std::string& r : results) {
    print(1, 23, "%s", r);
    crlt(0x1F, 70, 24, "%s", r);
    center(StripColor(r), 80);
    CenterText(r);
  }
  print(1, 25, text);
  crlt(0x07, 1, 1, text, 99);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kst_fuzz::Env& env = kst_fuzz::Setup();
  kst_fuzz::Restore();
  kst_fuzz::WriteFile("KESTREL2.DAT", std::string(reinterpret_cast<const char*>(data), size));
  kst_fuzz::Run([&] {
    if (set_strings_fn(1, env.dir, "KESTREL2.DAT", 0) != 0) return;
    // Two numbers past the end too, which give empty texts.
    const long last = std::min(fileinfo[1].str_num + 2, kTextsMax);
    for (int n = 0; n <= last; ++n) {
      const std::string text = get_stringx(1, n);
      if (text.size() >= kStrBufSize) kst_fuzz::Fail("a text longer than its buffer");
      UseAsFormat(text);
    }
  });
  return 0;
}
