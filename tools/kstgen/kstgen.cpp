// SPDX-License-Identifier: Apache-2.0
// The demo BBS generator: builds the board in memory, step by step, then
// writes every file of it.  It writes only into a new or empty folder and
// removes what it wrote when a write fails, so a failure never leaves half a
// board behind, and it never touches an existing board.
#include "kstgen.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "kstgen_internal.h"

namespace fs = std::filesystem;

namespace kstgen {
namespace internal {

uint64_t NextRandom(Random& rng) {
  uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t Below(Random& rng, uint32_t n) {
  return static_cast<uint32_t>(((NextRandom(rng) >> 32) * n) >> 32);
}

int Between(Random& rng, int lo, int hi) {
  return lo + static_cast<int>(Below(rng, static_cast<uint32_t>(hi - lo + 1)));
}

bool Chance(Random& rng, int percent) { return Below(rng, 100) < static_cast<uint32_t>(percent); }

namespace {

// The program's own files copied into every folder, from the data folder
// beside the running program (ProgramDataDir) or the one the caller names.
constexpr const char* kDataFiles[] = {
    "KESTREL2.DAT", "KSTDOC.CLR", "SL.LST", "DSL.LST", "EXEMPT.LST", "AR.LST", "DAR.LST", "RESTRICT.LST",
};
constexpr const char* kFolders[] = {
    "DATA", "GFILES", "GFILES/ATTACH", "GFILES/ADDRESS", "MSGS", "MSGS/EMAIL",
    "DLOADS", "TEMP", "BATCH",
};

struct Writer {
  fs::path root;
  std::string error;
};

bool Put(Writer& w, const std::string& relative, const void* data, std::size_t size) {
  if (!w.error.empty()) return false;
  const fs::path path = w.root / relative;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) w.error = path.string() + ": cannot write the file";
  return w.error.empty();
}

bool Put(Writer& w, const std::string& relative, const std::string& bytes) {
  return Put(w, relative, bytes.data(), bytes.size());
}

template <typename T>
bool PutRecords(Writer& w, const std::string& relative, const std::vector<T>& records) {
  return Put(w, relative, records.data(), records.size() * sizeof(T));
}

bool CopyFile(Writer& w, const fs::path& from, const std::string& name) {
  std::error_code ec;
  if (!w.error.empty()) return false;
  fs::copy_file(from, w.root / name, fs::copy_options::overwrite_existing, ec);
  if (ec) w.error = (w.root / name).string() + ": " + ec.message();
  return w.error.empty();
}

// MSGS\EMAIL.DAT: every section's table and blocks; a section followed by
// another is written whole, so the next one starts where the BBS looks.
std::string StoreImage(const Bbs& bbs) {
  std::string image;
  for (std::size_t s = 0; s < bbs.store.size(); ++s) {
    const StoreSection& section = bbs.store[s];
    image.append(reinterpret_cast<const char*>(section.gat.data()), kGatBytes);
    image += section.blocks;
    if (s + 1 < bbs.store.size()) image.resize((s + 1) * kSectionSize, '\0');
  }
  return image;
}

void WriteBbs(const Bbs& bbs, const std::string& data_dir, Writer& w) {
  std::error_code ec;
  for (const char* folder : kFolders) {
    fs::create_directories(w.root / folder, ec);
    if (ec) {
      w.error = (w.root / folder).string() + ": " + ec.message();
      return;
    }
  }
  Put(w, "CONFIG.DAT", &bbs.config, sizeof bbs.config);
  Put(w, "KST.INI", IniText());
  const fs::path data(data_dir);
  for (const char* name : kDataFiles) CopyFile(w, data / name, name);
  // A data folder without KST.CT gets the generator's own list.
  const fs::path computer_types = data / "KST.CT";
  if (fs::is_regular_file(computer_types, ec)) {
    CopyFile(w, computer_types, "KST.CT");
  } else {
    Put(w, "KST.CT", ComputerTypesText());
  }
  Put(w, "DATA/STATUS.DAT", &bbs.status, sizeof bbs.status);
  PutRecords(w, "DATA/USER.LST", bbs.users);
  PutRecords(w, "DATA/NAMES.LST", NamesList(bbs.users));
  PutRecords(w, "DATA/LANGUAGE.DAT", Languages());
  PutRecords(w, "DATA/NEXTERN.DAT", ExternalProtocols());
  Put(w, "DATA/USER.QSC", bbs.qscan);
  PutRecords(w, "DATA/EMAIL.DAT", bbs.mail);
  PutRecords(w, "DATA/SMW.DAT", bbs.smw);
  PutRecords(w, "DATA/VOTING.DAT", bbs.voting);
  PutRecords(w, "DATA/ATTACH.DAT", bbs.attach);
  PutRecords(w, "DATA/ADDRESS.DAT", bbs.address);
  Put(w, "MSGS/EMAIL.DAT", StoreImage(bbs));
  for (const TextFile& text : bbs.text_files) {
    const std::string folder = text.storage_type == kStorageSubdirFile ? "MSGS/EMAIL/" : "MSGS/";
    Put(w, folder + MessageFileName(text.stored_as), text.bytes);
  }
  for (const LooseFile& file : bbs.loose_files) Put(w, file.folder + "/" + file.name, file.bytes);
}

// Removes what a failed run wrote: the folder itself when this run made it,
// else everything in it (it was empty before).
void RemoveWritten(const fs::path& root, bool made_root) {
  std::error_code ec;
  if (made_root) {
    fs::remove_all(root, ec);
    return;
  }
  for (const auto& entry : fs::directory_iterator(root, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace
}  // namespace internal

std::string TextDate(uint32_t daten) {
  int y = 0, m = 0, d = 0;
  internal::CivilFromDays(daten / internal::kSecondsPerDay, &y, &m, &d);
  // Room for any three ints: the compiler cannot bound m and d here.
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", m, d, y % 100);
  return text;
}

std::string MessageFileName(uint32_t stored_as) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(stored_as));
  return text;
}

std::string ProgramDataDir(std::string* looked_in) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (looked_in) *looked_in = "/proc/self/exe: " + ec.message();
    return "";
  }
  const fs::path beside = exe.parent_path() / "share" / "kestrel2";
  const fs::path installed = (exe.parent_path().parent_path() / "share" / "kestrel2").lexically_normal();
  for (const fs::path& dir : {beside, installed}) {
    if (fs::is_regular_file(dir / "KESTREL2.DAT", ec)) return dir.string();
  }
  if (looked_in) *looked_in = beside.string() + " and " + installed.string();
  return "";
}

bool GenerateBbs(const std::string& dir, const Options& options, std::string* error) {
  std::string looked_in;
  const std::string data_dir = ProgramDataDir(&looked_in);
  if (data_dir.empty()) {
    if (error) {
      *error = "the editor's data files (KESTREL2.DAT and the rest) are not beside this program: "
               "looked in " + looked_in + " (share/kestrel2/ of the build folder, or ../share/kestrel2/ "
               "where it is installed)";
    }
    return false;
  }
  return GenerateBbs(dir, options, data_dir, error);
}

bool GenerateBbs(const std::string& dir, const Options& options, const std::string& data_dir,
                 std::string* error) {
  using namespace internal;
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (options.users < kMinUsers || options.users > kMaxUsers) {
    return fail("the number of users must be from 1 to 65535");
  }
  std::error_code ec;
  for (const char* name : kDataFiles) {
    const fs::path file = fs::path(data_dir) / name;
    if (!fs::is_regular_file(file, ec)) return fail(file.string() + ": the editor's data file is missing");
  }
  const fs::path root(dir);
  const bool existed = fs::exists(root, ec);
  if (existed && !fs::is_directory(root, ec)) return fail(dir + ": not a folder");
  if (existed && !fs::is_empty(root, ec)) {
    return fail(dir + ": the folder is not empty; the generator writes only into a new or empty folder");
  }
  if (!existed && !fs::create_directories(root, ec)) return fail(dir + ": " + ec.message());

  Bbs bbs;
  bbs.options = options;
  bbs.rng.state = options.seed;
  MakeAccounts(bbs);
  MakeMail(bbs);
  MakeVoting(bbs);
  MakeShortMessages(bbs);
  MakeAttachments(bbs);
  MakeAddressBook(bbs);
  MakeAddOnFiles(bbs);
  MakeQuickScan(bbs);
  MakeConfig(bbs);
  MakeStatus(bbs);

  Writer writer{root, {}};
  WriteBbs(bbs, data_dir, writer);
  if (!writer.error.empty()) {
    RemoveWritten(root, !existed);
    return fail(writer.error);
  }
  return true;
}

}  // namespace kstgen
