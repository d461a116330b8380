// SPDX-License-Identifier: Apache-2.0
// platform.h -- the one seam between the program and Linux.
//
// The program's modules never call POSIX or ncurses themselves.  They reach
// the machine through the small interfaces below, each with one real
// implementation (platform_posix.cpp, and the terminal backend) and test
// doubles (doubles.h).  `platform::Current()` holds the ones in use; start-up
// installs the real ones, a test installs doubles.
//
// Conventions for every call: a result of -1 means failure and leaves the
// cause in errno, exactly as the POSIX call would; the callers (the file
// wrappers) turn errno into the DOS conditions and log it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// Files.
//
// Paths may be DOS paths ("DATA\USER.LST", "C:\WWIV\DATA\") or Linux paths;
// the real layer sends every path through MapDosPath (dospath.h) before it
// reaches the file system.  The layer remembers every descriptor and stream
// it opened, so CloseAll() at the end of the program (or of a test) leaves
// nothing open and no lock held.

enum OpenFlags : int {
  kOpenRead = 1,       // open for reading
  kOpenWrite = 2,      // open for writing (both: read and write)
  kOpenCreate = 4,     // create the file when missing, writable by its owner and group
  kOpenTruncate = 8,   // cut the file to 0 bytes on open
};

// kWritePrivate writes as kWrite does, the file (new or cut) readable and
// writable by its owner alone.
enum class TextMode { kRead, kWrite, kAppend, kWritePrivate };

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;  // a plain file (not a folder, FIFO, device or socket)
  uint64_t size = 0;
  std::time_t mtime = 0;
  uint32_t mode = 0;  // permission bits
  // The file's identity: two names, or a name and a descriptor, are the
  // same file when both agree.
  uint64_t device = 0;
  uint64_t inode = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // Binary files.  Open returns a descriptor >= 0.  Opening never locks,
  // and never waits: a FIFO or device opens without blocking (StatOpen
  // tells what was opened).
  virtual int Open(const std::string& path, int flags) = 0;
  // Takes the file for exclusive use without waiting; -1 with EWOULDBLOCK
  // when another holder has it.  The hold ends when the descriptor closes.
  // Normally an exclusive flock.  With the dosemu2 share protocol on (below)
  // and the file on the nodes' drive, it is instead one attempt at a DOS
  // open "read/write, deny-all" as dosemu2 nodes make and see it, and no
  // flock is taken, since a held flock makes a node's reads and writes wait
  // rather than keeping it out; a descriptor open for reading only then
  // takes nothing at all (reads are shared: every write re-reads under its
  // own exclusive hold).  -1 with ENOLCK when dosemu2's lock folders cannot
  // be used (removed, or not writable).
  virtual int LockExclusive(int fd) = 0;
  // Returns the new position.
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  // Return the byte count moved; Read gives 0 at the end of the file.
  virtual int64_t Read(int fd, void* buffer, std::size_t length) = 0;
  virtual int64_t Write(int fd, const void* buffer, std::size_t length) = 0;
  virtual int Close(int fd) = 0;
  virtual int64_t Length(int fd) = 0;
  // Cuts or extends (with zero bytes) the file to `length`.
  virtual int Truncate(int fd, int64_t length) = 0;
  virtual int Sync(int fd) = 0;
  // Starts putting `length` bytes at `offset` of `fd` on the disk without
  // waiting for them, so a later Sync has less left to wait for.  Nothing
  // is promised: 0 where nothing is started too.
  virtual int StartWriteback(int fd, int64_t offset, int64_t length) {
    (void)fd;
    (void)offset;
    (void)length;
    return 0;
  }
  // Gives `fd` the owner, group and mode of the file at `path`.  0 when all
  // three were given; -1 with EPERM when owner or group could not be (the
  // mode is given all the same), -1 with errno on any other failure.
  virtual int CopyAttributes(const std::string& path, int fd) = 0;

  // What an open descriptor is (fstat), as Stat tells it of a name.
  virtual int StatOpen(int fd, FileInfo* info) = 0;

  // Names.  Stat follows a symbolic link to the file it names.
  virtual int Stat(const std::string& path, FileInfo* info) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // The file `path` stands for when it is a symbolic link, through every
  // link of a chain: the Linux path of the last one's target (which need not
  // exist yet).  A name that is no link (or names nothing) gives `path`
  // itself.  0, or -1 with errno (ELOOP for a chain that never ends).
  virtual int LinkTarget(const std::string& path, std::string* target) = 0;
  virtual int MakeDir(const std::string& path) = 0;
  // The names in a folder, without "." and "..".
  virtual int List(const std::string& dir, std::vector<std::string>* names) = 0;
  virtual int SetTime(const std::string& path, std::time_t when) = 0;

  // Text streams, for settings, lists, reports, documentation and the log.
  // Lines are written with "\n"; reading turns "\r\n" into "\n" as DOS
  // text mode did.  Bytes are kept as they are.
  virtual int OpenText(const std::string& path, TextMode mode) = 0;
  // Like fgets with a buffer of `max` bytes: reads through the next "\n" or
  // max - 1 bytes, whichever comes first.  False at the end of the file with
  // nothing read, or on an error.
  virtual bool ReadLine(int stream, std::string* line, std::size_t max) = 0;
  virtual int WriteText(int stream, std::string_view text) = 0;
  virtual int FlushText(int stream) = 0;
  virtual int CloseText(int stream) = 0;

  // Closes every descriptor and stream still open; returns how many were.
  virtual int CloseAll() = 0;

  // DOS nodes under dosemu2 (dosemu2_share.h has the protocol).  Turns the
  // share protocol on for every later exclusive hold of a file under
  // `sharing->drive_root`, or off when `sharing` is null.  Turning it on
  // checks the lock base (an existing folder of this user), makes its
  // sub-folders and clears the claims of dead processes; -1 with the reason
  // in *error when the lock base cannot be used (the protocol stays off).
  // The implementations without the protocol answer -1.
  struct Dosemu2Sharing {
    std::string drive_root;  // as the nodes' redirector was given it
    std::string lock_base;   // /tmp/dosemu2_<uid> unless set otherwise
  };
  virtual int ShareWithDosemu2(const Dosemu2Sharing* sharing, std::string* error) {
    (void)sharing;
    if (error != nullptr) *error = "this file layer has no dosemu2 share protocol";
    return -1;
  }
  // True when the last exclusive hold asked for on `path` was refused
  // because a DOS node under dosemu2 has the file open.
  virtual bool HeldByDosNode(const std::string& path) {
    (void)path;
    return false;
  }
};

// The lock base dosemu2 uses for this user: /tmp/dosemu2_<uid>.
std::string DefaultDosemu2LockBase();

// ---------------------------------------------------------------------------
// Clock: seconds since 1970, local time, pauses.

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t Now() = 0;
  virtual std::tm LocalTime(std::time_t when) = 0;
  virtual void Pause(int milliseconds) = 0;
  // Wall time in milliseconds from an arbitrary start, for refresh pacing.
  virtual int64_t MonotonicMs() = 0;
};

// ---------------------------------------------------------------------------
// Keyboard: keys in the DOS form.  A plain key is its character byte; an
// extended key is the byte 0 followed, on the next read, by its PC scan code.

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for and returns the next byte.
  virtual int ReadByte() = 0;
  // True when a byte can be read without waiting.
  virtual bool KeyWaiting() = 0;
};

// ReadKey gives an extended key as this plus its scan code.
inline constexpr int kExtendedKey = 256;

// What the program is waiting for, which decides how the terminal's
// keyboard reads an ESC typed just before a printable key (a terminal sends
// Alt and a key the same way):
// - kSingleKey (a command key, a menu choice, a Y/N answer): Alt and that
//   key, an extended key that runs nothing;
// - kEntry (a text, number or date entry is open): ESC and then the key, so
//   a fast typist's ESC (clear the field) and the next key are both kept;
// - kMacro (a macro being recorded): as kEntry, and CTRL-L is a key to
//   record rather than a redraw.
// Everywhere else CTRL-L redraws the whole screen and is not handed over.
enum class KeyMode { kSingleKey, kEntry, kMacro };
KeyMode CurrentKeyMode();
// Sets the mode for as long as the object lives.
class KeyModeScope {
 public:
  explicit KeyModeScope(KeyMode mode);
  ~KeyModeScope();
  KeyModeScope(const KeyModeScope&) = delete;
  KeyModeScope& operator=(const KeyModeScope&) = delete;

 private:
  KeyMode previous_;
};

// ---------------------------------------------------------------------------
// Display: the 80 x 25 screen model and the terminal that presents it
// (screen.h).  Declared here so the seam names all its parts.

class Display;

// The terminal backend (terminal_curses.cpp).  StartTerminal sets up the
// terminal (UTF-8 locale, falling back to C.UTF-8; raw keys; colours) and
// installs into Current(): the real keyboard, a display presented on the
// terminal (the one already installed, or its own), a clock whose pauses
// present the screen, and processes that hand the terminal to each child
// program and take it back afterwards.  It returns false with a reason, and
// installs nothing, when the terminal cannot be used.  While it runs the
// screen is presented before every wait for a key, after every pause, and
// during long passes at most every 50 ms.  StopTerminal hands the terminal
// back and puts the previous implementations back; it does nothing when the
// backend is not running.
bool StartTerminal(std::string* error);
// Thrown by the terminal's keyboard when its input has gone for good (the
// terminal hung up), so the program can end instead of waiting forever.
struct TerminalGone : std::runtime_error {
  TerminalGone() : std::runtime_error("the terminal is gone") {}
};
// Thrown by the terminal's keyboard when the SysOp leaves at the notice of a
// terminal too small for the screen (Q, ESC or CTRL-C): the end is that of
// a lost terminal, as nothing can be shown or asked there.
struct TerminalTooSmallLeft : TerminalGone {};
void StopTerminal();
bool TerminalRunning();

// Signals that ask the program to end.  While the terminal backend runs,
// their handler only notes the first one: a wait for a key then throws
// (TerminalGone for a hang-up, EndRequested for the others), and the main
// loop asks PendingEnd() between commands, so a signal never cuts a write
// short and the end still passes through the exit routine.
// kLeftSmallTerminal is no signal but the SysOp's Q, ESC or CTRL-C at the
// notice of a terminal too small for the screen, noted the same way so that
// a pass under way finishes its account first.
enum class EndSignal { kNone, kHangUp, kTerminate, kInterrupt, kQuit, kLeftSmallTerminal };
EndSignal PendingEnd();
// Notes a request to end as the handlers do (the first one stays), or
// forgets it (kNone).
void SetPendingEnd(EndSignal signal);
struct EndRequested : std::runtime_error {
  explicit EndRequested(EndSignal s) : std::runtime_error("a signal asked the program to end"), signal(s) {}
  EndSignal signal;
};

// Gives the terminal back at once (its modes and the normal screen), using
// only what a signal handler may use; for the abort and terminate handlers.
// Does nothing when the backend never ran.
void GiveBackTerminalNow();

// ---------------------------------------------------------------------------
// Processes and environment.

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs a command line through the command interpreter and waits for it.
  // Returns the command's exit status, or -1 with errno when it could not run
  // (no interpreter, no process, or the interpreter could not be started).
  // While the child runs, CTRL-C and CTRL-\ at the terminal are the child's
  // alone, as with system(3).  (While the terminal backend runs, the child
  // has the terminal to itself.)
  virtual int Run(const std::string& command_line) = 0;
  // Runs the command interpreter interactively and waits for it.
  virtual int RunInteractive() = 0;
  // The command interpreter: COMSPEC when set, else SHELL, else /bin/sh;
  // empty when none of them can be run.
  virtual std::string Interpreter() = 0;
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  virtual int SetEnv(const std::string& name, const std::string& value) = 0;
  // Removes a variable; removing one that is not set is not a failure.
  virtual int UnsetEnv(const std::string& name) = 0;
  virtual std::string CurrentDir() = 0;
  virtual int ChangeDir(const std::string& path) = 0;
  // The folder of the installed data files: share/kestrel2 of the
  // installation the running program belongs to (/usr/share/kestrel2 for
  // /usr/bin/kestrel2); empty when there is none.
  virtual std::string InstalledDataDir() = 0;
};

// Quotes a word for the command interpreter, so paths with spaces or shell
// characters (KST.(!)) reach the program intact.
std::string ShellQuote(std::string_view word);

// ---------------------------------------------------------------------------
// The implementations in use.

struct Platform {
  Files* files = nullptr;
  Clock* clock = nullptr;
  Keyboard* keyboard = nullptr;
  Processes* processes = nullptr;
  Display* display = nullptr;
};

Platform& Current();
inline Files& files() { return *Current().files; }
inline Clock& clock() { return *Current().clock; }
inline Keyboard& keyboard() { return *Current().keyboard; }
inline Processes& processes() { return *Current().processes; }

// Reads one key: its character byte (1 to 255), or kExtendedKey plus the
// scan code for an extended key.
inline int ReadKey() {
  const int byte = keyboard().ReadByte();
  return byte != 0 ? byte : kExtendedKey + keyboard().ReadByte();
}

// Two memory figures in KB for the debug report of start-up and exit: the
// memory the system has available, and the memory this process holds.
struct MemoryFigures {
  long first_kb = 0;
  long second_kb = 0;
};
MemoryFigures FreeMemory();

// The real files, clock and processes (one instance each, for the whole run).
Files& RealFiles();
Clock& RealClock();
Processes& RealProcesses();

// Puts /dev/null (read only) in place of a standard stream that is not
// open, before anything else is opened: else the first file opened would
// take its number and receive what is printed.  A write to a closed
// standard output still fails.
void GuardStandardStreams();
// True when standard input is a terminal (a person can answer a question).
bool StandardInputIsTerminal();

// Installs the real files, clock and processes; the terminal backend
// installs the real keyboard and display when it starts.
void InstallReal();

}  // namespace platform
