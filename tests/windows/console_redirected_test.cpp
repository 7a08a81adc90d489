// The console shim when standard output and input are files or pipes, as when a script drives
// the program: the bytes are those of the POSIX build, with no colour, clearing or "\r" added,
// and the pause reads nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "core/screen.h"

namespace {

std::string Contents(FILE* stream) {
  fflush(stream);
  rewind(stream);
  std::string text;
  for (int c = fgetc(stream); c != EOF; c = fgetc(stream)) text += static_cast<char>(c);
  return text;
}

class RedirectedConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = tmpfile();
    in_ = tmpfile();
    ASSERT_TRUE(out_ && in_);
    con::SetStreams(out_, nullptr, in_);
    con::SetColourMarkers(false);
  }
  void TearDown() override {
    con::SetStreams(nullptr, nullptr, nullptr);
    fclose(out_);
    fclose(in_);
  }
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

TEST_F(RedirectedConsoleTest, PauseReadsNothingAndColoursAndClearPrintNothing) {
  fputs("x\n", in_);
  rewind(in_);
  ASSERT_FALSE(con::OutIsTerminal());
  ASSERT_FALSE(con::InIsTerminal());
  con::SelectLocale();
  PauseScreen();
  ClearScreen();
  for (uint16_t colour : {10, 11, 12, 13, 14, 15}) {
    PrintIn(colour, "%u", static_cast<unsigned>(colour));
  }
  Print(" Температура %.2f\n", 25.05);
  EXPECT_EQ(Contents(out_), "Press any key to continue . . . \n101112131415 Температура 25.05\n");
  EXPECT_EQ(con::GetChar(), 'x');  // the pause left the typed key for the next read
}

TEST(StandardStreamsTest, OutputAndErrorAreBinary) {
  // Set up before main: a "\n" must never come out as "\r\n".
  for (FILE* stream : {stdout, stderr}) {
    int previous = _setmode(_fileno(stream), _O_BINARY);
    EXPECT_EQ(previous, _O_BINARY);
  }
}

}  // namespace
