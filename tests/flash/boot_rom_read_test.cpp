// Key R: the Boot ROM's data flash (and a bq9000's program flash) into image files.
#include "flash/boot_rom_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/console.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/flash/flash_bench.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

// Takes away (or gives back) the right to write a file, the way a user keeps an image.
void MakeReadOnly(const std::string& name, bool readOnly) {
  // All three write bits; removing them makes the file read-only for everyone, while giving back
  // adds only the owner's bit, enough for the tests to overwrite or delete it.
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(name, readOnly ? write : fs::perms::owner_write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

// The coloured refusal box printed outside the Boot ROM, compared whole against the screen after a
// leading <15>.
const std::string kRefusal = "<15>" + Rule(39) +
                             "\n<12>       DEVICE not in BOOT-ROM mod\n\n"
                             "<14>          or Unknown BOOT-ROM\n\n"
                             "<14>      Please Enter to BOOT-ROM mod\n"
                             "<12>" +
                             Rule(39) + "\n";

// Plain screen up to the data-flash dots; banner and version differ by Boot ROM kind, e.g. "90.02"
// with the bq9000 banner and "05.02" with the bq80xx one.
std::string Header(const std::string& banner, const std::string& version) {
  return Rule(49) + "\n\n" + banner + "          Read EEPROM and PROGRAM flash\n\n" + Rule(49) +
         "\n            Device - in BootRom mode\n\n           TI Boot ROM version " + version +
         "\n" + Rule(49) + "\n" + Rule(52) +
         "\n NAME of file to save Eeprom(data) flash: EEPROM.bin\n" + Rule(52) +
         "\n           Reading Eeprom(data) flash\n" + Rule(52) + "\n";
}

// Plain lines printed after the last data-flash row reads.
const std::string kEepromDone =
    "\n" + Rule(52) + "\n           Reading EEPROM(data) = Done!\n" + Rule(52) + "\n";
const std::string kQuestion = "       Want to read PROGRAM.bin Y-Yes N-No: ";
// Plain lines that come before the program-flash dots on a bq9000.
const std::string kProgramHeader =
    Rule(52) + "\n   NAME of file to save Program flash: PROGRAM.bin\n" + Rule(52) +
    "\n              Reading Program flash\n" + Rule(52) + "\n";

// Copies n bytes from offset from into a string for comparison with ReadFile; from plus n must
// stay within bytes.
std::string Slice(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
  return std::string(bytes.begin() + static_cast<long>(from),
                     bytes.begin() + static_cast<long>(from + n));
}

// Addresses set by a Boot ROM address command, in order.
std::vector<int> AddressesSet(uint8_t command) {
  // Keeps only three-byte writes that start with command and joins bytes 1 and 2 low byte first,
  // e.g. {0x09, 0xE0, 0x5F} gives 0x5FE0.
  std::vector<int> out;
  for (const auto& w : fake::Fake().Writes())
    if (w.size() == 3 && w[0] == command) out.push_back(w[1] | (w[2] << 8));
  return out;
}

class ReadTest : public FlashTest {};

TEST_F(ReadTest, OutsideBootRomRefusesAndTouchesNoFile) {
  // Both non-Boot-ROM modes must refuse the same way.
  for (GaugeMode mode : {ModeNormal, ModeCalibration}) {
    SCOPED_TRACE(mode);
    fake::Reset();
    gauge.Attach();
    ClearOutput();
    // An existing EEPROM.bin holding "earlier" shows the refusal does not touch the file.
    WriteFile("EEPROM.bin", "earlier");
    session.gaugeMode = mode;
    // The refusal must hold even with program flash marked readable, and forceReadResponse starts
    // at 0 so the check below proves it is set to 1.
    session.programFlashReadable = 1;
    session.forceReadResponse = 0;

    ReadFlashToFiles();

    EXPECT_EQ(Output(), "<15>" + kRefusal);
    EXPECT_EQ(session.forceReadResponse, 1);
    // One bridge configuration call and no write or read at all.
    EXPECT_EQ(fake::Fake().Count("HidSmbus_SetSmbusConfig"), 1u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
    EXPECT_EQ(ReadFile("EEPROM.bin"), "earlier");
    EXPECT_FALSE(Exists("PROGRAM.bin"));
  }
}

// 2048 bytes are 64 rows of 32; a bq80xx never asks about program flash, even with "y" waiting as
// input.
TEST_F(ReadTest, Bq80xxSavesSixtyFourRowsAndAsksNothing) {
  BootRom(ModeBootRom80xx);
  // Longer than 2048 bytes, so a file that was appended to or only partly overwritten would not
  // compare equal below.
  WriteFile("EEPROM.bin", std::string(5000, 'x'));  // replaced, not appended to
  SetInput("y\n");

  ReadFlashToFiles();

  std::string out = Output();
  EXPECT_EQ(Plain(out), Header("             SARVIKON\n\n", "05.02") + kEepromDone);
  EXPECT_THAT(
      out,
      HasSubstr("<13>" + Rule(49) +
                "\n\n<10>             SARVIKON\n\n<15>          Read "
                "EEPROM and PROGRAM flash\n\n<13>" +
                Rule(49) +
                "\n<12>            Device - in BootRom mode\n\n<14>           TI Boot "
                "ROM version 05.02\n<11>" +
                Rule(49) + "\n<15>" + Rule(52) +
                "\n<11> NAME of file to save Eeprom(data) flash: <15>EEPROM.bin\n<15>" + Rule(52) +
                "\n<14>           Reading Eeprom(data) flash\n<15>" + Rule(52) + "\n"));
  EXPECT_THAT(
      out, HasSubstr("\n<15>" + Rule(52) + "\n<10>           Reading EEPROM(data) = Done!\n<15>" +
                     Rule(52) + "\n"));
  // One dot per data-flash row, all on standard error.
  EXPECT_EQ(ErrOutput(), std::string(64, '.'));
  EXPECT_EQ(ReadFile("EEPROM.bin"), Slice(gauge.data, 0, 2048));
  // The image must not be left behind under its temporary name.
  EXPECT_FALSE(Exists("EEPROM.bin.tmp"));
  EXPECT_FALSE(Exists("PROGRAM.bin"));

  std::vector<int> addresses = AddressesSet(0x09);
  ASSERT_EQ(addresses.size(), 64u);
  // Rows are 32 bytes apart from 0x4000, so row 63 sets 0x47E0.
  for (int row = 0; row < 64; row++) EXPECT_EQ(addresses[row], 0x4000 + 32 * row);
  // Each row: address write of 3 bytes, then a forced read of 33 bytes of command 0x0C.
  for (const auto& call : fake::Fake().CallsNamed("HidSmbus_AddressReadRequest")) {
    EXPECT_EQ(call.args[1], 33);
    EXPECT_EQ(call.data, std::vector<uint8_t>{0x0C});
  }
  // One forced read response per row.
  EXPECT_EQ(fake::Fake().Count("HidSmbus_ForceReadResponse"), 64u);
  // The bq80xx read pauses nowhere.
  EXPECT_EQ(clk::SleptMs(), 0u);
}

// On a bq9000, 8192 data bytes are 256 rows and 57344 program bytes are 1792 rows of 32.
TEST_F(ReadTest, Bq9000SavesDataThenProgramFlashOnYes) {
  BootRom(ModeBootRom9000);
  // Larger than the 57344 bytes read, so a file that was not fully replaced would show.
  WriteFile("PROGRAM.bin", std::string(60000, 'x'));
  SetInput("y\n");

  ReadFlashToFiles();

  std::string out = Output();
  // The program-flash dots appear on standard output, unlike the data-flash dots, which standard
  // error holds alone.
  EXPECT_EQ(Plain(out), Header("              BRENNOLT\n\n", "90.02") + kEepromDone + kQuestion +
                            "\n" + kProgramHeader + std::string(1792, '.') + "\n" + Rule(52) +
                            "\n           Reading Program flash = Done!\n");
  EXPECT_THAT(out, HasSubstr("<10>              BRENNOLT\n\n"));
  EXPECT_THAT(out, HasSubstr("<14>       Want to read <15>PROGRAM.bin<14> Y-Yes N-No: <15>"));
  EXPECT_THAT(out, HasSubstr("<15>" + Rule(52) +
                             "\n<11>   NAME of file to save Program flash: "
                             "<15>PROGRAM.bin\n" +
                             Rule(52) +
                             "\n<14>              Reading Program "
                             "flash\n<15>" +
                             Rule(52) + "\n"));
  EXPECT_THAT(out,
              HasSubstr("\n<15>" + Rule(52) + "\n<10>           Reading Program flash = Done!\n"));
  EXPECT_EQ(ErrOutput(), std::string(256, '.'));

  EXPECT_EQ(ReadFile("EEPROM.bin"), Slice(gauge.data, 0, 8192));
  EXPECT_EQ(ReadFile("PROGRAM.bin"), Slice(gauge.program, 0, 57344));
  EXPECT_FALSE(Exists("EEPROM.bin.tmp"));
  EXPECT_FALSE(Exists("PROGRAM.bin.tmp"));

  std::vector<int> data = AddressesSet(0x09);
  ASSERT_EQ(data.size(), 256u);
  // The last data row is 0x4000 + 32 × 255 = 0x5FE0.
  EXPECT_EQ(data.back(), 0x5FE0);
  // Program rows are set with command 0x00 from address 0; the last is 32 × 1791 = 0xDFE0.
  std::vector<int> program = AddressesSet(0x00);
  ASSERT_EQ(program.size(), 1792u);
  for (int row = 0; row < 1792; row++) ASSERT_EQ(program[row], 32 * row);
  EXPECT_EQ(program.back(), 0xDFE0);

  // 5 ms after each program-flash row, and no other pause.
  EXPECT_EQ(Sleeps(), std::vector<uint32_t>(1792, 5));
  // The first pause comes right after a row's read answer, not between its address write and its
  // read.
  std::vector<std::string> names = fake::Fake().Names();
  auto firstSleep = std::find(names.begin(), names.end(), "Sleep");
  ASSERT_NE(firstSleep, names.end());
  EXPECT_EQ(*(firstSleep - 1), "HidSmbus_GetReadResponse");
}

// The question accepts only a lower-case first letter; end of input counts as "n". The
// input starts with the end of the menu key's line, as it does after "R" and Enter.
TEST_F(ReadTest, ProgramFlashQuestionAnswers) {
  // input is the keys typed, questions is how many times the question must appear, reads is
  // whether program flash is read.
  struct Case {
    std::string input;
    int questions;
    bool reads;
  };
  // "\nY\nN\nx\ny\n" asks four times: the capitals and "x" are refused and "y" is taken; "\nx\n"
  // asks again after "x" and then meets end of input, counting as "n".
  const Case cases[] = {
      {"\nn\n", 1, false},
      {"\nyes\n", 1, true},
      {"\nY\nN\nx\ny\n", 4, true},
      // Enter alone: the next question drops one more whole line before it reads.
      {"\n\ndropped\nn\n", 2, false},
      {"\n", 1, false},
      {"\nx\n", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    fake::Reset();
    gauge.Attach();
    ClearOutput();
    // A program file left by an earlier case would fool the Exists check.
    std::filesystem::remove("PROGRAM.bin");
    BootRom(ModeBootRom9000);
    session.inputFlushCounter = 1;
    SetInput(c.input);

    ReadFlashToFiles();

    std::string out = Plain(Output());
    EXPECT_EQ(Occurrences(out, kQuestion), static_cast<size_t>(c.questions));
    EXPECT_EQ(Exists("PROGRAM.bin"), c.reads);
    EXPECT_EQ(AddressesSet(0x00).size(), c.reads ? 1792u : 0u);
    if (!c.reads) {
      // A declined read ends the screen right after the last question's newline.
      EXPECT_TRUE(out.ends_with(kQuestion + "\n")) << out;
    }
  }
}

// An EEPROM.bin that must not or cannot be replaced: the open-error line, the file as it
// was, no data-flash row read; on a bq9000 the question follows.
TEST_F(ReadTest, EepromFileThatCannotBeWritten) {
  // ReadOnly keeps the file but refuses writing, Directory puts a directory in its place,
  // TmpBlocked puts a directory where the temporary file would go.
  enum Obstacle { ReadOnly, Directory, TmpBlocked };
  for (GaugeMode mode : {ModeBootRom80xx, ModeBootRom9000}) {
    for (Obstacle obstacle : {ReadOnly, Directory, TmpBlocked}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " obstacle " << obstacle);
      fake::Reset();
      gauge.Attach();
      ClearOutput();
      // remove_all, because an earlier iteration may have left a directory under either name.
      std::filesystem::remove_all("EEPROM.bin");
      std::filesystem::remove_all("EEPROM.bin.tmp");
      BootRom(mode);
      // Answers the bq9000's question; the bq80xx reads no input here.
      SetInput("n\n");
      if (obstacle == Directory) {
        std::filesystem::create_directory("EEPROM.bin");
      } else {
        WriteFile("EEPROM.bin", "kept");
        if (obstacle == ReadOnly) {
          MakeReadOnly("EEPROM.bin", true);
        }
        if (obstacle == TmpBlocked) std::filesystem::create_directory("EEPROM.bin.tmp");
      }

      ReadFlashToFiles();

      std::string out = Output();
      std::string expected = "<12>      Error opening file EEPROM.bin\n";
      // The first 20 characters are "       Want to read ", the part before the question changes
      // colour.
      if (mode == ModeBootRom9000) expected += "<14>" + kQuestion.substr(0, 20);
      EXPECT_THAT(out, HasSubstr(expected));
      std::string plain = Plain(out);
      // Everything before the error equals the header, so the error follows it directly with no
      // dot in between.
      EXPECT_EQ(plain.substr(0, plain.find("      Error opening")),
                Header(mode == ModeBootRom9000 ? "              BRENNOLT\n\n"
                                               : "             SARVIKON\n\n",
                       mode == ModeBootRom9000 ? "90.02" : "05.02"));
      if (mode == ModeBootRom80xx) {
        // A bq80xx stops at the error line with no question after it.
        EXPECT_TRUE(plain.ends_with("EEPROM.bin\n"));
      }
      EXPECT_EQ(AddressesSet(0x09).size(), 0u);
      // No dots, since no row was read.
      EXPECT_EQ(ErrOutput(), "");
      if (obstacle == Directory) {
        EXPECT_TRUE(std::filesystem::is_directory("EEPROM.bin"));
      } else {
        EXPECT_EQ(ReadFile("EEPROM.bin"), "kept");
      }
      // The temporary name exists afterwards only where the test made a directory there.
      EXPECT_EQ(Exists("EEPROM.bin.tmp"), obstacle == TmpBlocked);
      // Gives the owner's write back so the next iteration can remove and rewrite the file; a
      // directory is left as it is.
      if (obstacle != Directory) MakeReadOnly("EEPROM.bin", false);
    }
  }
}

// The program image fails to open only after the data-flash image has been saved, which must stay
// saved.
TEST_F(ReadTest, ProgramFileThatCannotBeWritten) {
  BootRom(ModeBootRom9000);
  WriteFile("PROGRAM.bin", "kept");
  MakeReadOnly("PROGRAM.bin", true);
  SetInput("y\n");

  ReadFlashToFiles();

  std::string plain = Plain(Output());
  // The error comes right after the program header, before any row is read.
  EXPECT_TRUE(plain.ends_with(kProgramHeader + "      Error opening file PROGRAM.bin\n")) << plain;
  EXPECT_THAT(Output(), HasSubstr("<12>      Error opening file PROGRAM.bin\n"));
  EXPECT_EQ(AddressesSet(0x00).size(), 0u);
  EXPECT_EQ(ReadFile("PROGRAM.bin"), "kept");
  EXPECT_EQ(ReadFile("EEPROM.bin"), Slice(gauge.data, 0, 8192));
}

// A row whose address write or read fails ends the command at that row; the earlier image
// stays byte for byte and no temporary file is left.
TEST_F(ReadTest, FailedRowKeepsEarlierFile) {
  // fault installs the refusal on the fake gauge, file is the image that must stay as it was, line
  // is the last line on screen.
  struct Case {
    const char* what;
    std::function<void(FlashGauge&)> fault;
    std::string file;
    std::string line;
  };
  // Traced rows: a data read at 0x4000 + 5 × 32 is row 5; address 0x5FE0 is row 255, the last; a
  // program read at 7 × 32 is row 7.
  const Case cases[] = {
      {"data read",
       [](FlashGauge& g) {
         g.nackRead = [](uint8_t cmd, uint16_t a) { return cmd == 0x0C && a == 0x4000 + 5 * 32; };
       },
       "EEPROM.bin", "      Read error at row 5: EEPROM.bin not changed\n"},
      {"data address",
       [](FlashGauge& g) {
         g.nackWrite = [](const std::vector<uint8_t>& b) {
           return b.size() == 3 && b[0] == 0x09 && b[1] == 0xE0 && b[2] == 0x5F;
         };
       },
       "EEPROM.bin", "      Read error at row 255: EEPROM.bin not changed\n"},
      {"program read",
       [](FlashGauge& g) {
         g.nackRead = [](uint8_t cmd, uint16_t a) { return cmd == 0x03 && a == 7 * 32; };
       },
       "PROGRAM.bin", "      Read error at row 7: PROGRAM.bin not changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    // A new gauge per case, so the refusal installed by the previous case does not carry over; the
    // data and program images are rebuilt at 8192 and 0xE000 bytes.
    gauge = FlashGauge{};
    gauge.data = Pattern(8192, 1);
    gauge.program = Pattern(0xE000, 2);
    c.fault(gauge);
    gauge.Attach();
    ClearOutput();
    BootRom(ModeBootRom9000);
    WriteFile("EEPROM.bin", "earlier data");
    WriteFile("PROGRAM.bin", "earlier program");
    SetInput("y\n");

    ReadFlashToFiles();

    std::string out = Output();
    EXPECT_TRUE(out.ends_with("<12>" + c.line)) << out;
    EXPECT_THAT(out, HasSubstr("HID_SMBUS_S0_ERROR"));
    EXPECT_EQ(ReadFile(c.file), c.file == "EEPROM.bin" ? "earlier data" : "earlier program");
    EXPECT_FALSE(Exists(c.file + ".tmp"));
    // A data-flash failure ends the command: no Done line, no question, and the program file
    // untouched.
    if (c.file == "EEPROM.bin") {
      EXPECT_THAT(out, Not(HasSubstr("Done")));
      EXPECT_THAT(Plain(out), Not(HasSubstr(kQuestion)));
      EXPECT_EQ(ReadFile("PROGRAM.bin"), "earlier program");
    } else {
      // A program-flash failure comes after the data image was fully saved.
      EXPECT_EQ(ReadFile("EEPROM.bin"), Slice(gauge.data, 0, 8192));
      EXPECT_THAT(out, Not(HasSubstr("Reading Program flash = Done")));
      std::string plain = Plain(out);
      // Counts the dots from the end of the program header up to the next '-': rows 0 to 6 read
      // before row 7 failed.
      size_t dots = plain.find(kProgramHeader) + kProgramHeader.size();
      EXPECT_EQ(plain.substr(dots, plain.find('-', dots) - dots), std::string(7, '.'));
    }
  }
}

#if defined(__GLIBC__)
// The data-flash dots go to standard error and their colour to standard output. On a
// terminal both streams meet, so the colour must have left standard output's buffer before
// each dot is written, or dots land inside escape sequences.
struct DotWatch {
  // Standard output is a real file, so the bytes it has received can be read back by position.
  FILE* out = nullptr;
  std::vector<std::string> outTails;  // the end of what standard output had sent, per dot
};

// Write function of the cookie stream: for each dot, records the last four bytes that have reached
// standard output's file, or "?" when the file is shorter or cannot be read; returning size
// reports every byte as written.
ssize_t WatchDots(void* cookie, const char* bytes, size_t size) {
  auto* watch = static_cast<DotWatch*>(cookie);
  struct stat st;
  std::string tail(4, '\0');
  if (fstat(fileno(watch->out), &st) != 0 || st.st_size < 4 ||
      pread(fileno(watch->out), tail.data(), 4, st.st_size - 4) != 4)
    tail = "?";
  for (size_t i = 0; i < size; i++)
    if (bytes[i] == '.') watch->outTails.push_back(tail);
  return static_cast<ssize_t>(size);
}

// Each of the 64 data-flash dots must find the colour tag "<14>" already at the end of standard
// output's file.
TEST_F(ReadTest, DataFlashDotColourReachesTheScreenFirst) {
  BootRom(ModeBootRom80xx);
  DotWatch watch;
  watch.out = tmpfile();
  ASSERT_NE(watch.out, nullptr);
  cookie_io_functions_t io = {nullptr, WatchDots, nullptr, nullptr};
  FILE* err = fopencookie(&watch, "w", io);
  ASSERT_NE(err, nullptr);
  // A full 64 KiB buffer keeps text out of the file until it is flushed, so an unflushed colour
  // tag would be caught.
  setvbuf(watch.out, nullptr, _IOFBF, 1 << 16);
  con::SetStreams(watch.out, err, nullptr);

  ReadFlashToFiles();

  // The console streams are reset before both FILE objects are closed, so nothing writes to a
  // closed stream.
  con::SetStreams(nullptr, nullptr, nullptr);
  fclose(err);
  fclose(watch.out);
  EXPECT_EQ(watch.outTails, std::vector<std::string>(64, "<14>"));
}
#endif

#ifndef _WIN32
// A file system that refuses the bytes (a file size limit stands in for a full disk): the
// Done line gives way to the write error and the earlier file stays. After EEPROM.bin the
// program-flash question still follows, as it does after a file that cannot be created.
// (Windows has no file size limit to bring this about.)
TEST_F(ReadTest, FailedFileWriteKeepsEarlierFile) {
  // file is the image whose write fails, limit is the file size limit in bytes, keys is the typed
  // input.
  struct Case {
    const char* file;
    size_t limit;
    const char* keys;
    std::string tail;     // how the screen ends
    bool eepromReplaced;  // the data flash image came whole before the program flash
  };
  // Traced: 6000 bytes cannot hold the 8192-byte data image; 16384 bytes hold it but not the
  // 57344-byte program image.
  const Case cases[] = {
      {"EEPROM.bin", 6000, "n\n",
       "\n<15>" + Rule(52) +
           "\n<12>      Error writing file EEPROM.bin: EEPROM.bin not changed\n<15>" + Rule(52) +
           "\n<14>       Want to read <15>PROGRAM.bin<14> Y-Yes N-No: <15>\n",
       false},
      {"PROGRAM.bin", 16384, "y\n",
       "\n<15>" + Rule(52) +
           "\n<12>      Error writing file PROGRAM.bin: PROGRAM.bin not changed\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fake::Reset();
    gauge.Attach();
    BootRom(ModeBootRom9000);
    WriteFile("EEPROM.bin", "earlier data");
    WriteFile("PROGRAM.bin", "earlier program");

    const std::string out = RunWithFileSizeLimit(c.limit, c.keys, ReadFlashToFiles);

    EXPECT_TRUE(out.ends_with(c.tail)) << out;
    EXPECT_EQ(Occurrences(out, "Error writing file"), 1u);
    // The only Done on a successful data write is its "Reading EEPROM(data) = Done!" line.
    EXPECT_EQ(Occurrences(out, "Done"), c.eepromReplaced ? 1u : 0u);
    EXPECT_EQ(ReadFile("EEPROM.bin"), c.eepromReplaced
                                          ? std::string(gauge.data.begin(), gauge.data.end())
                                          : "earlier data");
    EXPECT_EQ(ReadFile("PROGRAM.bin"), "earlier program");
    EXPECT_FALSE(Exists("EEPROM.bin.tmp"));
    EXPECT_FALSE(Exists("PROGRAM.bin.tmp"));
  }
}
#endif

}  // namespace
