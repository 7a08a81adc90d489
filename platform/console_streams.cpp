// The part of the console that is the same on every system: which streams the program prints
// to and reads from, the colour markers of the tests, and the reads of a key or a line.
#include "platform/console.h"
#include "platform/environment.h"

namespace {

FILE* outStream = nullptr;
FILE* errStream = nullptr;
FILE* inStream = nullptr;
bool colourMarkers = false;
bool coloursOff = false;

}  // namespace

namespace con {

FILE* Out() {
  return outStream != nullptr ? outStream : stdout;
}
FILE* Err() {
  return errStream != nullptr ? errStream : stderr;
}
FILE* In() {
  return inStream != nullptr ? inStream : stdin;
}

void SetStreams(FILE* out, FILE* err, FILE* in) {
  outStream = out;
  errStream = err;
  inStream = in;
}

bool ColoursShown() {
  return !coloursOff && OutIsTerminal() && !env::HasValue("NO_COLOR");
}

void SetScreenColours(bool shown) {
  coloursOff = !shown;
}

void SetColourMarkers(bool on) {
  colourMarkers = on;
}

bool WriteColourMarker(uint16_t attribute) {
  if (!colourMarkers) return false;
  fprintf(Out(), "<%u>", static_cast<unsigned>(attribute));
  return true;
}

int GetChar() {
  fflush(Out());
  return getc(In());
}

char* GetLine(char* buffer, int size) {
  fflush(Out());
  return fgets(buffer, size, In());
}

}  // namespace con
