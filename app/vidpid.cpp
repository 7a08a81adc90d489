#include "app/vidpid.h"

#include <cstring>

#include "core/screen.h"
#include "core/session.h"

namespace {

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

unsigned short Word(const char* digits) {
  return static_cast<unsigned short>(HexDigit(digits[0]) * 4096 + HexDigit(digits[1]) * 256 +
                                     HexDigit(digits[2]) * 16 + HexDigit(digits[3]));
}

}  // namespace

void ParseVidPid(const char* line, unsigned short* vendorId, unsigned short* productId) {
  // The line buffer holds 9 characters and its terminator; the rest stays zero.
  char buffer[10] = {};
  strncpy(buffer, line, 9);
  *vendorId = Word(buffer);
  *productId = Word(buffer + 5);
}

bool EnterVidPid() {
  Print("          Введите Свои значения через пробел\n\n");
  Print("                В формате ");
  PrintIn(kPlain, "  5678 9ABC \n\n");
  PrintIn(kYellow, "                  ВВЕДИТЕ : ");
  SetColour(kPlain);
  char line[10] = {};
  if (con::GetLine(line, sizeof line) == nullptr) {
    PrintIn(kRed, "\n          End of input: no VID/PID entered\n");
    SetColour(kPlain);
    return false;
  }
  // The line is taken whole: what did not fit the nine places is dropped with its newline,
  // so it never comes back as an entry of its own at the next prompt. The newline is looked
  // for in every place, since a typed zero byte may stand before it.
  if (std::memchr(line, '\n', sizeof line - 1) == nullptr) {
    int c;
    do {
      c = con::GetChar();
    } while (c != '\n' && c != EOF);
  }
  // Every place of the buffer counts, also after a zero byte the user typed: fgets stored
  // what followed it, and the zero fill stands for what was not typed.
  session.vendorId = Word(line);
  session.productId = Word(line + 5);
  // Input now stands at the start of a line: the next read's flush has nothing to drop.
  session.inputFlushCounter = 0;
  SetColour(kCyan);
  return true;
}
