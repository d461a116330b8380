// SPDX-License-Identifier: Apache-2.0
// Reports the SysOp names (the listings, the duplicate report): never over a
// file the BBS or the editor uses, written beside their place and put there
// only when whole, readable by their owner alone.
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "kstr_ldb.h"
#include "kstr_llv.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// The editor's own files and the BBS's in the main folder.
constexpr const char* kOwnFiles[] = {
    "CONFIG.DAT", "KST.INI",     "KST.CT",      "KESTREL2.LOG", "TLOG.XXX",     "KESTREL2.DAT",
    "KSTDOC.CLR", "KESTREL2.JNL", "SL.LST",     "DSL.LST",      "EXEMPT.LST",   "AR.LST",
    "DAR.LST",    "RESTRICT.LST",
};

// Added to the report's name for the file it is written to meanwhile.
constexpr char kReportTemp[] = ".$$$";

// The BBS's folders whose every file is the BBS's: the data folder and the
// mail store (the message folder and its EMAIL folder).
std::vector<std::string> BbsFolders() {
  const std::string msgs = GetText(syscfg.msgsdir);
  return {GetText(syscfg.datadir), msgs, msgs + "EMAIL\\"};
}

// Notes the first failure of `report`, logged, with the system's reason.
void Failed(ReportFile* report, int error) {
  ReportFileError(error, report->temp);
  if (!report->failure.empty()) return;
  report->failure = report->path;
  if (error != 0) report->failure += std::string(": ") + std::strerror(error);
}

// Copies the old report into the temporary one, byte for byte.
bool CopyOld(ReportFile* report) {
  platform::Files& files = platform::files();
  const int fd = files.Open(report->path, platform::kOpenRead);
  if (fd < 0) {
    const int error = errno;
    ReportFileError(error, report->path);
    report->failure = report->path + ": " + std::strerror(error);
    return false;
  }
  std::string piece(64 * 1024, '\0');
  bool ok = true;
  for (;;) {
    const int64_t got = files.Read(fd, piece.data(), piece.size());
    if (got < 0) {
      const int error = errno;
      ReportFileError(error, report->path);
      report->failure = report->path + ": " + std::strerror(error);
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteReport(report, std::string_view(piece.data(), static_cast<std::size_t>(got)))) {
      ok = false;
      break;
    }
  }
  files.Close(fd);
  return ok;
}

}  // namespace

BbsFileSet CollectBbsFiles() {
  platform::Files& files = platform::files();
  BbsFileSet set;
  const auto add = [&](const std::string& path) {
    platform::FileInfo info;
    if (files.Stat(path, &info) == 0 && !info.is_dir) set.files.insert({info.device, info.inode});
  };
  // The editor's files in the BBS folder, and the installed copies it falls
  // back on.
  const std::string installed = platform::processes().InstalledDataDir();
  for (const char* name : kOwnFiles) {
    add(name);
    if (!installed.empty()) add(installed + "/" + name);
  }
  for (const std::string& folder : BbsFolders()) {
    std::vector<std::string> names;
    if (folder.empty() || files.List(folder, &names) != 0) continue;
    for (const std::string& name : names) add(folder + name);
  }
  return set;
}

bool BbsFileSet::Holds(const std::string& path) const {
  platform::FileInfo target;
  // A new file is nobody's yet.
  if (platform::files().Stat(path, &target) != 0) return false;
  return files.count({target.device, target.inode}) != 0;
}

bool IsBbsFile(const std::string& path) {
  // A new file is nobody's yet: the BBS's files (thousands of attachments
  // and mail texts on a large board) need not be looked at for it.
  platform::FileInfo target;
  if (platform::files().Stat(path, &target) != 0) return false;
  return CollectBbsFiles().Holds(path);
}

int OpenReport(ReportFile* report, const std::string& path, bool append, const BbsFileSet* known) {
  *report = ReportFile{};
  report->path = path;
  report->temp = path + kReportTemp;
  if (known != nullptr ? known->Holds(path) : IsBbsFile(path)) {
    Log("%s is a file of the BBS or the editor; no report is written over it.", path);
    report->failure = path + " is a file of the BBS or the editor";
    return -1;
  }
  report->stream = platform::files().OpenText(report->temp, platform::TextMode::kWritePrivate);
  if (report->stream < 0) {
    Failed(report, errno);
    return 0;
  }
  if (append && FileExist(path) == 1 && !CopyOld(report)) {
    DropReport(report);
    return 0;
  }
  return 1;
}

bool WriteReport(ReportFile* report, std::string_view text) {
  if (!report->failure.empty() || report->stream < 0) return false;
  if (platform::files().WriteText(report->stream, text) == 0) return true;
  Failed(report, errno);
  return false;
}

bool FinishReport(ReportFile* report) {
  platform::Files& files = platform::files();
  if (report->stream < 0) return false;
  // A full disk often shows only when the last buffer goes out.
  if (report->failure.empty() && files.FlushText(report->stream) != 0) Failed(report, errno);
  const int closed = files.CloseText(report->stream);
  report->stream = -1;
  if (report->failure.empty() && closed != 0) Failed(report, errno);
  if (report->failure.empty() && files.Rename(report->temp, report->path) != 0) {
    const int error = errno;
    ReportFileError(error, report->path);
    report->failure = report->path + ": " + std::strerror(error);
  }
  if (report->failure.empty()) return true;
  files.Remove(report->temp);
  return false;
}

void DropReport(ReportFile* report) {
  platform::Files& files = platform::files();
  if (report->stream >= 0) files.CloseText(report->stream);
  report->stream = -1;
  files.Remove(report->temp);
}
