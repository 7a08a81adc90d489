#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/console.h"

namespace {

bool colourUsed = false;
// The terminal the colours went to, for putting its colour back when a signal ends the program.
volatile sig_atomic_t colourFd = -1;

// Set up before anything runs: output that fails (a pipe whose reader is gone, a file past the
// size limit) is an error that the program handles, never a signal that kills it in the
// middle of a gauge write or a log row; and a
// standard stream that was closed at start is /dev/null, so that the first file the program
// opens cannot take its descriptor and receive the screens (or hand out its bytes as keys).
struct ProcessSetUp {
  ProcessSetUp() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);
      }
    }
  }
} processSetUp;

bool IsTerminal(FILE* stream) {
  int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// Terminal modes found before a raw key read, restored on return or on a signal, on the
// descriptor they were taken from (the input stream need not be descriptor 0).
struct termios savedModes;
volatile sig_atomic_t savedFd = -1;

void RestoreModes() {
  if (savedFd >= 0) {
    tcsetattr(savedFd, TCSANOW, &savedModes);
    savedFd = -1;
  }
}

void ResetColourAtExit() {
  if (colourUsed && IsTerminal(con::Out())) {
    fputs("\x1b[0m", con::Out());
    fflush(con::Out());
  }
}

// The signals that end the program, each caught during a key read so that the terminal gets its
// modes back; one that the program was told to ignore (nohup, a background job) stays ignored.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

class RestoreModesOnSignals {
 public:
  RestoreModesOnSignals() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = con::RestoreTerminalAndDie;
      sigemptyset(&action.sa_mask);
      installed_[i] = sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~RestoreModesOnSignals() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  RestoreModesOnSignals(const RestoreModesOnSignals&) = delete;
  RestoreModesOnSignals& operator=(const RestoreModesOnSignals&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)];
  bool installed_[std::size(kEndingSignals)] = {};
};

}  // namespace

HANDLE GetStdHandle(uint32_t which) {
  return which == STD_OUTPUT_HANDLE ? static_cast<HANDLE>(con::Out()) : nullptr;
}

int SetConsoleTextAttribute(HANDLE console, uint16_t attribute) {
  if (console == nullptr) return 0;
  if (con::WriteColourMarker(attribute)) return 1;
  FILE* out = con::Out();
  if (!con::ColoursShown()) return 1;
  if (!colourUsed) {
    colourUsed = true;
    colourFd = fileno(out);
    atexit(ResetColourAtExit);
  }
  // The screens' plain text is the terminal's own foreground, readable on a light background
  // as on a dark one.
  if (attribute == 15) {
    fputs("\x1b[39m", out);
    return 1;
  }
  // Windows attribute bits: 1 blue, 2 green, 4 red, 8 bright.
  unsigned ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
  fprintf(out, "\x1b[%um", ((attribute & 8) ? 90 : 30) + ansi);
  return 1;
}

namespace con {

bool OutIsTerminal() {
  return IsTerminal(Out());
}
bool InIsTerminal() {
  return IsTerminal(In());
}
bool ErrIsTerminal() {
  return IsTerminal(Err());
}

void SelectLocale() {
  // The screens are UTF-8 text; only the character type follows the user's locale.
  setlocale(LC_CTYPE, "");
  setlocale(LC_NUMERIC, "C");
}

void ClearTerminal() {
  if (!OutIsTerminal()) return;
  fputs("\x1b[2J\x1b[H", Out());
  fflush(Out());
}

void RewindLines(int lines) {
  if (!OutIsTerminal()) return;
  if (lines > 0) std::fprintf(Out(), "\r\x1b[%dA", lines);
  fputs("\r\x1b[J", Out());
}

int ReadOneKey() {
  if (!InIsTerminal()) return -1;
  fflush(Out());
  int fd = fileno(In());
  struct termios raw;
  if (tcgetattr(fd, &savedModes) != 0) return -1;
  savedFd = fd;
  RestoreModesOnSignals restoreOnSignals;
  raw = savedModes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  unsigned char key = 0;
  ssize_t got;
  do {
    got = read(fd, &key, 1);
  } while (got < 0 && errno == EINTR);
  RestoreModes();
  return got == 1 ? key : -1;
}

void RestoreTerminalAndDie(int sig) {
  RestoreModes();
  const int fd = colourFd;
  if (fd >= 0) {
    // Only write() here: this runs in signal handlers.
    const ssize_t ignored = write(fd, "\x1b[0m", 4);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace con
