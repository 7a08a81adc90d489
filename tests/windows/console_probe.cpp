/*
 * Wraps Win32 console calls for the tests behind plain types, fetching the standard output or
 * input handle afresh for each call. Readers return the text, as UTF-8, or the attributes of
 * screen cells, plus the cursor, current attribute, input mode and output code page; writers move
 * the cursor, set the attribute and fill the whole buffer. The input side queues synthetic key
 * events, peeks key presses without taking them, and flushes them. Most calls ignore the API's
 * failure result, so a failed query gives zeroed values, such as the cell {0, 0}.
 */
#include "tests/windows/console_probe.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace probe {
namespace {

HANDLE Screen() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}
HANDLE Keyboard() {
  return GetStdHandle(STD_INPUT_HANDLE);
}

}  // namespace

bool HaveConsole() {
  DWORD mode = 0;
  // GetConsoleMode fails on a handle that is a file or pipe, so both streams must be a console.
  return GetConsoleMode(Screen(), &mode) && GetConsoleMode(Keyboard(), &mode);
}

Cell Cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(Screen(), &info);
  return {info.dwCursorPosition.X, info.dwCursorPosition.Y};
}

void MoveCursor(Cell at) {
  SetConsoleCursorPosition(Screen(), COORD{static_cast<SHORT>(at.x), static_cast<SHORT>(at.y)});
}

std::string TextAt(Cell at, int count) {
  // Sized for count cells, then cut to got, so a read that runs past the buffer end yields shorter
  // text.
  std::wstring wide(static_cast<size_t>(count), L'\0');
  DWORD got = 0;
  ReadConsoleOutputCharacterW(Screen(), wide.data(), static_cast<DWORD>(count),
                              COORD{static_cast<SHORT>(at.x), static_cast<SHORT>(at.y)}, &got);
  wide.resize(got);
  // First pass with no output buffer returns the UTF-8 size: "Температура 25.05 " is 18 cells but
  // 29 bytes, since each Cyrillic letter takes two.
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::vector<uint16_t> AttributesAt(Cell at, int count) {
  std::vector<WORD> words(static_cast<size_t>(count), 0);
  DWORD got = 0;
  ReadConsoleOutputAttribute(Screen(), words.data(), static_cast<DWORD>(count),
                             COORD{static_cast<SHORT>(at.x), static_cast<SHORT>(at.y)}, &got);
  // Only the got attributes actually read are returned.
  return std::vector<uint16_t>(words.begin(), words.begin() + got);
}

uint16_t CurrentAttribute() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(Screen(), &info);
  return info.wAttributes;
}

void SetAttribute(uint16_t attribute) {
  SetConsoleTextAttribute(Screen(), attribute);
}

void Fill(char character, uint16_t attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(Screen(), &info);
  // dwSize is the whole buffer, not the visible window, so e.g. 80 by 300 fills 24000 cells.
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterA(Screen(), character, cells, COORD{0, 0}, &written);
  FillConsoleOutputAttribute(Screen(), attribute, cells, COORD{0, 0}, &written);
}

bool QueueKeys(const std::vector<Key>& keys) {
  std::vector<INPUT_RECORD> records;
  for (const Key& key : keys) {
    // Each key becomes a press then a release, so three keys queue six records; PendingKeyDowns
    // later counts presses only.
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record = {};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = key.virtualKey;
      record.Event.KeyEvent.uChar.UnicodeChar = static_cast<WCHAR>(key.character);
      records.push_back(record);
    }
  }
  DWORD written = 0;
  // True only when every record was queued.
  return WriteConsoleInputW(Keyboard(), records.data(), static_cast<DWORD>(records.size()),
                            &written) &&
         written == records.size();
}

std::string PendingKeyDowns() {
  DWORD count = 0;
  // An empty string both when nothing waits and when the query fails.
  if (!GetNumberOfConsoleInputEvents(Keyboard(), &count) || count == 0) return "";
  std::vector<INPUT_RECORD> records(count);
  DWORD got = 0;
  // Peeking leaves the records queued, so a later read still gets them.
  PeekConsoleInputW(Keyboard(), records.data(), count, &got);
  std::string keys;
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
      // A key with no character, such as Shift, adds '\0'.
      keys += static_cast<char>(records[i].Event.KeyEvent.uChar.UnicodeChar);
    }
  }
  return keys;
}

void DiscardInput() {
  FlushConsoleInputBuffer(Keyboard());
}

uint32_t InputMode() {
  DWORD mode = 0;
  GetConsoleMode(Keyboard(), &mode);
  return mode;
}

uint32_t OutputCodePage() {
  return GetConsoleOutputCP();
}

bool SendControl() {
  // Group 0 sends to every process on this console; false only when sending failed, since the 300
  // ms wait does not check that the handlers ran.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return false;
  Sleep(300);
  return true;
}

}  // namespace probe
