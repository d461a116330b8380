// SPDX-License-Identifier: Apache-2.0
// doubles.h -- test doubles for the platform seam.
//
// FaultFiles forwards every call to a real Files and fails the calls a test
// names; TestClock is fixed and never sleeps; ScriptedKeyboard plays a list of
// bytes and throws KeysExhausted when they run out, so a test cannot hang;
// RecordingProcesses records the command lines it is asked to run.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

class FaultFiles final : public Files {
 public:
  enum class Op {
    kOpen, kLock, kSeek, kRead, kWrite, kClose, kLength, kTruncate, kSync, kCopyAttributes,
    kStat, kRemove, kRename, kMakeDir, kList, kSetTime,
    kOpenText, kReadLine, kWriteText, kFlushText, kCloseText, kStatOpen,
  };

  explicit FaultFiles(Files& base) : base_(base) {}

  // The nth call of `op` from now on (1 = the next one) fails with `error`.
  void FailNth(Op op, int n, int error);
  // Every call of `op` on a file whose path ends with `name` (compared
  // case-blind, "\" as "/") fails with `error`.
  void FailFile(Op op, const std::string& name, int error);
  // Every write to a file whose path ends with `name` stores at most `bytes`
  // bytes and reports that count.
  void ShortWrite(const std::string& name, std::size_t bytes);
  // Runs `hook` before every call of `op` on a file whose path ends with
  // `name`, so a test can act as another node "during" the program's work.
  void BeforeCall(Op op, const std::string& name, std::function<void()> hook);
  // Forgets every planned failure and hook.
  void Clear();
  // How many calls of `op` were made since construction or Clear().
  int Calls(Op op) const;

  int Open(const std::string& path, int flags) override;
  int LockExclusive(int fd) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int64_t Read(int fd, void* buffer, std::size_t length) override;
  int64_t Write(int fd, const void* buffer, std::size_t length) override;
  int Close(int fd) override;
  int64_t Length(int fd) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int CopyAttributes(const std::string& path, int fd) override;
  int StatOpen(int fd, FileInfo* info) override;
  int Stat(const std::string& path, FileInfo* info) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int LinkTarget(const std::string& path, std::string* target) override {
    return base_.LinkTarget(path, target);
  }
  int MakeDir(const std::string& path) override;
  int List(const std::string& dir, std::vector<std::string>* names) override;
  int SetTime(const std::string& path, std::time_t when) override;
  int OpenText(const std::string& path, TextMode mode) override;
  bool ReadLine(int stream, std::string* line, std::size_t max) override;
  int WriteText(int stream, std::string_view text) override;
  int FlushText(int stream) override;
  int CloseText(int stream) override;
  int CloseAll() override;
  int ShareWithDosemu2(const Dosemu2Sharing* sharing, std::string* error) override {
    return base_.ShareWithDosemu2(sharing, error);
  }
  bool HeldByDosNode(const std::string& path) override { return base_.HeldByDosNode(path); }

 private:
  struct Plan {
    Op op;
    int countdown;      // > 0: fail when it reaches 0; 0: by name
    std::string name;   // matched against the end of the path
    int error;
  };
  // True (with errno set) when this call must fail.
  bool ShouldFail(Op op, const std::string& path);
  struct Hook {
    Op op;
    std::string name;
    std::function<void()> run;
  };
  std::vector<Hook> hooks_;
  std::string PathOf(int fd) const;
  std::string StreamPath(int stream) const;

  Files& base_;
  std::vector<Plan> plans_;
  std::map<std::string, std::size_t> short_writes_;
  std::map<int, std::string> fd_paths_;
  std::map<int, std::string> stream_paths_;
  std::map<Op, int> calls_;
};

class TestClock final : public Clock {
 public:
  // 2026-06-15 12:00:00 UTC, a fixed and ordinary day.
  static constexpr std::time_t kDefaultNow = 1781524800;

  std::time_t Now() override { return now_; }
  // Local time is UTC, so results do not depend on the machine's zone.
  std::tm LocalTime(std::time_t when) override;
  void Pause(int milliseconds) override;
  int64_t MonotonicMs() override { return monotonic_ms_; }

  void Set(std::time_t now) { now_ = now; }
  void Advance(std::time_t seconds) { now_ += seconds; }
  // Called with the length of each pause, after the clock has moved on.
  void SetPauseHook(std::function<void(int)> hook) { pause_hook_ = std::move(hook); }
  const std::vector<int>& pauses() const { return pauses_; }
  void ClearPauses() { pauses_.clear(); }

 private:
  std::time_t now_ = kDefaultNow;
  int64_t monotonic_ms_ = 0;
  std::vector<int> pauses_;
  std::function<void(int)> pause_hook_;
};

// Thrown when a scripted keyboard is asked for a key it does not have.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("the scripted keys ran out") {}
};

class ScriptedKeyboard final : public Keyboard {
 public:
  int ReadByte() override;
  // A key queued after Later() is not waiting until the program reads.
  bool KeyWaiting() override { return !bytes_.empty() && bytes_.front() != kLater; }

  // Queues plain characters, one byte each.
  void Type(std::string_view text);
  // Queues an extended key: 0 then its scan code.
  void Extended(int scan_code);
  void Byte(int byte) { bytes_.push_back(byte); }
  // The keys queued after this are typed once the program waits for a key,
  // not before: a pass polling for a stop key does not see them.
  void Later() { bytes_.push_back(kLater); }
  std::size_t pending() const {
    return static_cast<std::size_t>(std::count_if(bytes_.begin(), bytes_.end(),
                                                  [](int b) { return b != kLater; }));
  }
  void Clear() { bytes_.clear(); }

 private:
  static constexpr int kLater = -1;
  std::deque<int> bytes_;
};

class RecordingProcesses final : public Processes {
 public:
  int Run(const std::string& command_line) override;
  int RunInteractive() override;
  std::string Interpreter() override { return interpreter_; }
  std::optional<std::string> GetEnv(const std::string& name) override;
  int SetEnv(const std::string& name, const std::string& value) override;
  int UnsetEnv(const std::string& name) override;
  std::string CurrentDir() override { return RealProcesses().CurrentDir(); }
  int ChangeDir(const std::string& path) override { return RealProcesses().ChangeDir(path); }
  // None unless a test installs one.
  std::string InstalledDataDir() override { return installed_data_dir_; }
  void SetInstalledDataDir(std::string dir) { installed_data_dir_ = std::move(dir); }

  void SetInterpreter(std::string interpreter) { interpreter_ = std::move(interpreter); }
  // The status the next runs report (0 when nothing is queued).
  void QueueStatus(int status) { statuses_.push_back(status); }
  // What a run does instead (a fake editor writing its file, a failure with
  // errno set and -1); its answer is the run's result.  Runs are recorded
  // either way.
  void OnRun(std::function<int(const std::string&)> hook) { on_run_ = std::move(hook); }
  void OnInteractive(std::function<int()> hook) { on_interactive_ = std::move(hook); }
  const std::vector<std::string>& commands() const { return commands_; }
  int interactive_runs() const { return interactive_runs_; }
  std::map<std::string, std::string>& env() { return env_; }

 private:
  std::string interpreter_ = "/bin/sh";
  std::string installed_data_dir_;
  std::deque<int> statuses_;
  std::vector<std::string> commands_;
  int interactive_runs_ = 0;
  std::map<std::string, std::string> env_;
  std::function<int(const std::string&)> on_run_;
  std::function<int()> on_interactive_;
};

}  // namespace platform
