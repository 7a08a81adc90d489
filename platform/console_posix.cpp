#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace {

bool colourUsed = false;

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

void RestoreModesAndDie(int sig) {
  RestoreModes();
  signal(sig, SIG_DFL);
  raise(sig);
}

void ResetColourAtExit() {
  if (colourUsed && IsTerminal(con::Out())) {
    fputs("\x1b[0m", con::Out());
    fflush(con::Out());
  }
}

}  // namespace

HANDLE GetStdHandle(uint32_t which) {
  return which == STD_OUTPUT_HANDLE ? static_cast<HANDLE>(con::Out()) : nullptr;
}

int SetConsoleTextAttribute(HANDLE console, uint16_t attribute) {
  if (console == nullptr) return 0;
  if (con::WriteColourMarker(attribute)) return 1;
  FILE* out = con::Out();
  if (!IsTerminal(out)) return 1;
  if (!colourUsed) {
    colourUsed = true;
    atexit(ResetColourAtExit);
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

int ReadOneKey() {
  if (!InIsTerminal()) return -1;
  fflush(Out());
  int fd = fileno(In());
  struct termios raw;
  if (tcgetattr(fd, &savedModes) != 0) return -1;
  savedFd = fd;
  signal(SIGINT, RestoreModesAndDie);
  signal(SIGTERM, RestoreModesAndDie);
  signal(SIGHUP, RestoreModesAndDie);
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
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  return got == 1 ? key : -1;
}

}  // namespace con
