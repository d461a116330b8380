// SPDX-License-Identifier: Apache-2.0
// KST.INI and KST.CT as outside input: any bytes as the two files, read at
// start-up, then saved and read back, which must give the same settings and
// computer types.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "kstr_cfg.h"
#include "kstr_wwv.h"

namespace {

bool SameSettings(const IniRec& a, const IniRec& b) {
  return a.PurgeDate == b.PurgeDate && a.TextEditor == b.TextEditor && a.ExactPhone == b.ExactPhone &&
         a.QVR029 == b.QVR029 && a.QVR055 == b.QVR055 && a.ListPlus == b.ListPlus &&
         a.Registration == b.Registration && a.MaxScreenLines == b.MaxScreenLines &&
         a.MaxScreenChars == b.MaxScreenChars && a.MaxExtendLines == b.MaxExtendLines &&
         a.AnsiEditor == b.AnsiEditor && a.ExpandedComputers == b.ExpandedComputers &&
         a.FindSound == b.FindSound && a.ClearScreen == b.ClearScreen && a.QVR065 == b.QVR065;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kst_fuzz::Env& env = kst_fuzz::Setup();
  kst_fuzz::Restore();
  FuzzedDataProvider input(data, size);
  kst_fuzz::WriteFile("KST.INI", input.ConsumeRandomLengthString());
  kst_fuzz::WriteFile("KST.CT", input.ConsumeRemainingBytesAsString());
  if (set_strings_fn(1, env.dir, "KESTREL2.DAT", 0) != 0) kst_fuzz::Fail("the catalogue is missing");
  // A file of another revision opens the configuration editor: Q leaves it,
  // writing a fresh file.
  env.keys.Type("QN");
  bool loaded = false;
  kst_fuzz::Run([&] {
    ReadDefaults(0);
    SetCompTypes();
    loaded = true;
  });
  if (!loaded) return 0;  // an unreadable KST.INI ends the program, as it should
  IniRec read = INI;
  // A line of a text file cannot end in a carriage return: written, it
  // becomes a DOS line end, which reads back as the line end alone.  (Only a
  // last line without its line end, which loses its last character, leaves
  // one there.)
  if (!read.TextEditor.empty() && read.TextEditor.back() == '\r') read.TextEditor.pop_back();
  char types[kCtypesCount][kCtypeSize];
  std::memcpy(types, ctypes, sizeof types);
  const int16_t max_types = MaxCtypes;

  bool again = false;
  kst_fuzz::Run([&] {
    SaveINI();
    ResetCfgGlobals();
    ReadDefaults(0);
    SetCompTypes();
    again = true;
  });
  if (!again) kst_fuzz::Fail("saving KST.INI or reading it back ended the program");
  if (!SameSettings(read, INI)) kst_fuzz::Fail("KST.INI read back differs from what was saved");
  if (MaxCtypes != max_types || std::memcmp(types, ctypes, sizeof types) != 0) {
    kst_fuzz::Fail("the computer types differ after KST.INI was saved and read back");
  }
  return 0;
}
