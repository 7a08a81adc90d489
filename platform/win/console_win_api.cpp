#include "platform/win/console_win_api.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

// What the program changed in the console, so it can be put back whichever way the program
// ends. The control handler runs on a thread of its own, hence the atomics.
std::atomic<UINT> savedOutputCodePage{0};
std::atomic<bool> attributeSaved{false};
std::atomic<WORD> savedAttribute{0};
std::atomic<HANDLE> attributeConsole{nullptr};
std::atomic<bool> inputModeSaved{false};
std::atomic<DWORD> savedInputMode{0};
std::atomic<HANDLE> inputConsole{nullptr};
bool setUp = false;

void RestoreInputMode() {
  if (inputModeSaved.exchange(false)) SetConsoleMode(inputConsole.load(), savedInputMode.load());
}

void RestoreConsole() {
  RestoreInputMode();
  if (attributeSaved.exchange(false)) {
    SetConsoleTextAttribute(attributeConsole.load(), savedAttribute.load());
  }
  UINT codePage = savedOutputCodePage.exchange(0);
  if (codePage != 0) SetConsoleOutputCP(codePage);
}

void RestoreConsoleAtExit() {
  fflush(stdout);
  RestoreConsole();
}

BOOL WINAPI RestoreConsoleOnControl(DWORD) {
  RestoreConsole();
  return FALSE;  // the default handler then ends the program as usual
}

HANDLE ConsoleOf(FILE* stream, bool input) {
  if (stream == nullptr) return nullptr;
  int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return nullptr;
  // A console handle of the wrong kind (an input handle on stdout) is no use for its calls.
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool isScreen = GetConsoleScreenBufferInfo(handle, &info) != 0;
  return isScreen == input ? nullptr : handle;
}

bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace wincon {

void SetUpProcess() {
  if (setUp) return;
  setUp = true;
  fflush(stdout);
  fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The C runtime writes to a console unbuffered, a byte at a time, and the console shows each
  // byte of a split UTF-8 sequence as a replacement mark. A buffer keeps the texts whole; the
  // program flushes before every wait and every colour change, so nothing shows late.
  DWORD mode = 0;
  HANDLE screen = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (screen != INVALID_HANDLE_VALUE && GetConsoleMode(screen, &mode)) {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  }
  UINT codePage = GetConsoleOutputCP();  // 0 without a console
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    savedOutputCodePage = codePage;
  }
  SetConsoleCtrlHandler(RestoreConsoleOnControl, TRUE);
  atexit(RestoreConsoleAtExit);
}

void* StandardOutput() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void* ConsoleOutputOf(FILE* stream) {
  return ConsoleOf(stream, false);
}
void* ConsoleInputOf(FILE* stream) {
  return ConsoleOf(stream, true);
}

bool SetTextAttribute(void* console, uint16_t attribute) {
  if (console == nullptr) return false;
  if (!attributeSaved.load()) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(console, &info)) {
      savedAttribute = info.wAttributes;
      attributeConsole = console;
      attributeSaved = true;
    }
  }
  return SetConsoleTextAttribute(console, attribute) != 0;
}

bool Clear(void* console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return false;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  COORD home = {0, 0};
  DWORD written = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, home, &written);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &written);
  return SetConsoleCursorPosition(console, home) != 0;
}

bool RewindLines(void* console, int lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return false;
  const int top = info.dwCursorPosition.Y - lines;
  COORD start = {0, static_cast<SHORT>(top < 0 ? 0 : top)};
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y - start.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, start, &written);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, start, &written);
  return SetConsoleCursorPosition(console, start) != 0;
}

int ReadKey(void* console) {
  DWORD mode = 0;
  if (console == nullptr || !GetConsoleMode(console, &mode)) return -1;
  savedInputMode = mode;
  inputConsole = console;
  inputModeSaved = true;
  // Ctrl+C keeps working as it was set (processed input); only line editing and echo go.
  SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  int key = -1;
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(console, &record, 1, &got) || got == 0) break;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    WORD virtualKey = record.Event.KeyEvent.wVirtualKeyCode;
    if (IsModifierKey(virtualKey)) continue;
    WCHAR typed = record.Event.KeyEvent.uChar.UnicodeChar;
    key = typed != 0 ? static_cast<int>(typed) : static_cast<int>(virtualKey);
    break;
  }
  RestoreInputMode();
  return key;
}

}  // namespace wincon
