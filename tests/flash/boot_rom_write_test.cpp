// Key W: erase, write and verify the data flash from EEPROM-WR.bin, in both Boot ROM kinds.
#include "flash/boot_rom_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "flash/boot_rom_read.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/flash/flash_bench.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Everything that differs between the two Boot ROM kinds: the function under test, image size and
// 32-byte row count, screen text and colours, the erase write, and the pauses in milliseconds
// after the erase, after each row write and after each read-back address write.
struct Variant {
  GaugeMode mode;
  void (*write)();
  size_t size;
  int rows;
  std::string banner;
  std::string version;
  std::string forColour, needColour;
  std::string mismatch;
  std::vector<uint8_t> erase;
  std::string beforeErase;
  std::string eraseDone;
  uint32_t erasePause, rowPause, addressPause;
};

// 2048 bytes make 64 rows; pauses are 1000 ms after the erase, 50 ms per row and 10 ms per
// read-back address.
const Variant k80xx{ModeBootRom80xx,
                    WriteDataFlash80xx,
                    2048,
                    64,
                    "            SARVIKON\n\n",
                    "05.02",
                    "<14>",
                    "<11>",
                    "       File size does not match flash size\n\n",
                    {0x12, 0x35, 0x6C},
                    "<15>     Flashing EEPROM(data) flash in BOOT-mod\n <12>           Erasing "
                    "eeprom(data) flash\n\n",
                    "          Erasing EEPROM(data) - Done\n",
                    1000,
                    50,
                    10};
// 8192 bytes make 256 rows; pauses are 5000 ms after the erase, 20 ms per row and 5 ms per
// read-back address.
const Variant k9000{ModeBootRom9000,
                    WriteDataFlash9000,
                    8192,
                    256,
                    "              BRENNOLT\n\n",
                    "90.02",
                    "<11>",
                    "<14>",
                    "    Размер EEPROM-WR.bin не соответствует !!!\n\n",
                    {0x11, 0x35, 0x6C},
                    "<12>           Erasing eeprom(data) flash\n<15>                   Pause...\n",
                    "           Erasing EEPROM(data) - Done\n",
                    5000,
                    20,
                    5};

// Coloured screen up to the request for EEPROM-WR.bin, ending with the " <12>" that precedes the
// pause prompt.
std::string Header(const Variant& v) {
  return "<11>" + Rule(49) + "\n<10>" + v.banner + "<14>               Write EEPROM(DATA)\n<11>" +
         Rule(49) +
         "\n<12>            Device - in BootRom mode\n\n<14>           TI Boot ROM version " +
         v.version + "\n<11>" + Rule(49) + "\n" + v.forColour +
         "            Для записи в EEPROM(DATA)\n\n" + v.needColour +
         "            нужен файл: <15>EEPROM-WR.bin\n<11>" + Rule(49) + "\n <12>";
}

const std::string kPause = "Press any key to continue . . . \n\n";
const std::string kOpened = "<11>" + Rule(49) +
                            "\n<13>        Opening present file<14> EEPROM-WR.bin\n<11>" +
                            Rule(49) + "\n";

// The whole screen of a run that verifies, colours left out.
std::string PlainSuccess(const Variant& v) {
  // The dots appear twice, once per row in the write pass and once per row in the verify.
  return Plain(Header(v)) + kPause + Plain(kOpened) + Plain(v.beforeErase) + v.eraseDone +
         Rule(49) + "\n           Flashing EEPROM(data) flash\n" + std::string(v.rows, '.') + "\n" +
         Rule(49) + "\n       Flashing EEPROM(data) flash - Done!\n" + Rule(49) +
         "\n           RUN Verifying Eeprom(data)\n" + std::string(v.rows, '.') + "\n" + Rule(49) +
         "\n      Verifying Flashing eeprom(data) = OK!\n" + Rule(49) + "\n\n";
}

// Coloured box naming the first row, counted from 0, that fails the verify.
std::string VerifyFail(int row) {
  return "<14>\n" + Rule(49) + "\n<12>         Block verify fail. Block #" + std::to_string(row) +
         "\n<14>" + Rule(49) + "\n\n";
}

// The last line after a failed erase, a failed write pass or a failed verify.
const std::string kStayInBootRom =
    "<12>      Do not leave the Boot ROM: write a good image first\n";

// Keeps the row writes only: first byte 0x0F on a bq9000 and 0x10 on a bq80xx, as the expected
// rows below show.
std::vector<std::vector<uint8_t>> RowWrites() {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& w : fake::Fake().Writes())
    if (!w.empty() && (w[0] == 0x0F || w[0] == 0x10)) out.push_back(w);
  return out;
}

class WriteTest : public FlashTest {
 protected:
  // An image of the variant's size in EEPROM-WR.bin.
  std::vector<uint8_t> PutImage(const Variant& v) {
    // Writes a patterned image of exactly the variant's size and returns it for comparison.
    std::vector<uint8_t> image = Pattern(v.size, 9);
    WriteFile("EEPROM-WR.bin", image);
    return image;
  }
  // Clears the recorded calls and the screen around a fresh Attach, so counts and output cover
  // only what follows.
  void Fresh() {
    fake::Reset();
    gauge.Attach();
    ClearOutput();
  }
};

TEST_F(WriteTest, OutsideBootRomRefusesWithoutOpeningTheFile) {
  for (GaugeMode mode : {ModeNormal, ModeCalibration}) {
    SCOPED_TRACE(mode);
    Fresh();
    session.gaugeMode = mode;
    session.forceReadResponse = 0;
    // The image is there, so the refusal cannot come from a missing file.
    PutImage(k80xx);

    WriteDataFlash80xx();

    // The refusal must send nothing to the gauge.
    EXPECT_EQ(Output(), "<15><15>" + Rule(39) +
                            "\n<12>       DEVICE not in BOOT-ROM mod\n\n<14>          or Unknown "
                            "BOOT-ROM\n\n<14>      Please Enter to BOOT-ROM mod\n<12>" +
                            Rule(39) + "\n");
    EXPECT_EQ(session.forceReadResponse, 1);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
  }
}

// No image, or a directory in its place (which some systems open for reading): the open
// error, and nothing sent to the gauge.
TEST_F(WriteTest, MissingImageTouchesNothing) {
  for (const Variant* v : {&k80xx, &k9000}) {
    for (bool directory : {false, true}) {
      SCOPED_TRACE(testing::Message() << v->size << (directory ? " directory" : " missing"));
      Fresh();
      BootRom(v->mode);
      // remove_all also clears a directory left by the previous iteration.
      std::filesystem::remove_all("EEPROM-WR.bin");
      if (directory) std::filesystem::create_directory("EEPROM-WR.bin");

      v->write();

      // The open error follows the pause prompt, and nothing else is printed.
      EXPECT_EQ(Output(), "<15>" + Header(*v) + kPause +
                              "<12>         Error opening file <14>EEPROM-WR.bin\n\n<11>" +
                              Rule(49) + "\n\n<12>");
      EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
      EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
    }
  }
}

TEST_F(WriteTest, ImageOfAnotherSizeTouchesNothing) {
  struct Case {
    const Variant* v;
    size_t size;
  };
  // One byte short and one over for the bq80xx, a bq9000 size for a bq80xx and the reverse, and an
  // empty file.
  for (const Case& c : {Case{&k80xx, 2047}, Case{&k80xx, 2049}, Case{&k80xx, 8192},
                        Case{&k9000, 2048}, Case{&k9000, 0}}) {
    SCOPED_TRACE(c.size);
    Fresh();
    BootRom(c.v->mode);
    WriteFile("EEPROM-WR.bin", Pattern(c.size, 3));
    // A copy of the flash proves afterwards that nothing changed.
    std::vector<uint8_t> flash = gauge.data;

    c.v->write();

    // The mismatch message comes right after the file is opened, with no erase.
    EXPECT_EQ(Output(), "<15>" + Header(*c.v) + kPause + kOpened + "<12>" + c.v->mismatch);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
    EXPECT_EQ(gauge.data, flash);
  }
}

// What R saved, copied to EEPROM-WR.bin, is written back unchanged: erase, every row with
// its address or row number, the variant's pauses, and a verify that ends " OK!".
TEST_F(WriteTest, ImageReadByRWritesBackAndVerifies) {
  for (const Variant* v : {&k80xx, &k9000}) {
    SCOPED_TRACE(v->size);
    Fresh();
    BootRom(v->mode);
    // Declines program flash on the bq9000 read.
    SetInput("n\n");
    ReadFlashToFiles();
    // Copied by hand: MinGW's copy_file refuses to overwrite any existing file.
    WriteFile("EEPROM-WR.bin", ReadFile("EEPROM.bin"));
    std::vector<uint8_t> image = Bytes(ReadFile("EEPROM-WR.bin"));
    ASSERT_EQ(image.size(), v->size);
    // Flash and image are equal before the write, so the row writes below, not the final flash,
    // prove the image was sent.
    ASSERT_EQ(image, gauge.data);
    // Clears the calls made by the read, so the checks below cover only the write; the erase
    // counter is cleared too.
    Fresh();
    gauge.erases = 0;

    v->write();

    std::string out = Output();
    EXPECT_EQ(Plain(out), PlainSuccess(*v));
    EXPECT_TRUE(out.starts_with("<15>" + Header(*v) + kPause + kOpened + v->beforeErase)) << out;
    EXPECT_THAT(out, HasSubstr("<10>" + v->eraseDone + "<14>" + Rule(49) +
                               "\n<15>           Flashing EEPROM(data) flash\n<12>"));
    EXPECT_THAT(out, HasSubstr("<15>\n" + Rule(49) +
                               "\n<14>       Flashing EEPROM(data) flash - "
                               "<10>Done!\n<14>" +
                               Rule(49) + "\n<15>           RUN Verifying Eeprom(data)\n"));
    EXPECT_TRUE(out.ends_with("<10>.\n<15>" + Rule(49) +
                              "\n<14>      Verifying Flashing eeprom(data) =<10> OK!\n<15>" +
                              Rule(49) + "\n\n"))
        << out;
    EXPECT_EQ(gauge.erases, 1);
    EXPECT_EQ(gauge.data, image);

    auto writes = fake::Fake().Writes();
    ASSERT_FALSE(writes.empty());
    // The first write is the variant's erase.
    EXPECT_EQ(writes[0], v->erase);
    auto rows = RowWrites();
    ASSERT_EQ(rows.size(), static_cast<size_t>(v->rows));
    // A bq9000 row carries its flash address low byte first; a bq80xx row carries its row number;
    // each is followed by the row's 32 image bytes.
    for (int row = 0; row < v->rows; row++) {
      std::vector<uint8_t> expected;
      if (v->mode == ModeBootRom9000) {
        int address = 0x4000 + 32 * row;
        expected = {0x0F, 0x22, static_cast<uint8_t>(address & 0xFF),
                    static_cast<uint8_t>(address >> 8)};
      } else {
        expected = {0x10, 0x21, static_cast<uint8_t>(row)};
      }
      expected.insert(expected.end(), image.begin() + 32 * row, image.begin() + 32 * row + 32);
      ASSERT_EQ(rows[static_cast<size_t>(row)], expected) << "row " << row;
    }
    if (v->mode == ModeBootRom9000) {
      // Last rows: bq9000 address 0x5FE0, bq80xx row 0x3F, that is 63.
      EXPECT_EQ(std::vector<uint8_t>(rows.back().begin(), rows.back().begin() + 4),
                (std::vector<uint8_t>{0x0F, 0x22, 0xE0, 0x5F}));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(rows.back().begin(), rows.back().begin() + 3),
                (std::vector<uint8_t>{0x10, 0x21, 0x3F}));
    }

    // Pauses: after the erase, after each row write, and in each read-back between the
    // address write and the read and after the read.
    std::vector<uint32_t> pauses{v->erasePause};
    // For the bq80xx this gives 1000, then 64 × 50, then 64 pairs of 10 and 5: 193 pauses in all.
    pauses.insert(pauses.end(), static_cast<size_t>(v->rows), v->rowPause);
    for (int row = 0; row < v->rows; row++) {
      pauses.push_back(v->addressPause);
      pauses.push_back(5);
    }
    EXPECT_EQ(Sleeps(), pauses);
    auto names = fake::Fake().Names();
    // The first pause follows a transfer status answer, so the erase's status is read before the
    // erase pause.
    auto firstSleep = std::find(names.begin(), names.end(), "Sleep");
    ASSERT_NE(firstSleep, names.end());
    EXPECT_EQ(*(firstSleep - 1), "HidSmbus_GetTransferStatusResponse");
  }
}

// A row that does not read back as written, or whose read-back fails, stops the verify at
// that row after the dots of the rows before it.
TEST_F(WriteTest, VerifyStopsAtFirstBadRow) {
  struct Case {
    const char* what;
    std::function<void(FlashGauge&)> fault;
  };
  // Each case spoils row 5: a bit that does not change, a refused read at 0x4000 + 5 × 32 =
  // 0x40A0, or a refused address write {0x09, 0xA0, 0x40}, which also sets 0x40A0.
  const Case cases[] = {
      {"row keeps a bit", [](FlashGauge& g) { g.stuckRow = 5; }},
      {"read-back fails",
       [](FlashGauge& g) {
         g.nackRead = [](uint8_t cmd, uint16_t a) { return cmd == 0x0C && a == 0x4000 + 5 * 32; };
       }},
      {"read-back address fails",
       [](FlashGauge& g) {
         g.nackWrite = [](const std::vector<uint8_t>& b) {
           return b.size() == 3 && b[0] == 0x09 && b[1] == 0xA0 && b[2] == 0x40;
         };
       }},
  };
  for (const Variant* v : {&k80xx, &k9000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << v->size << " " << c.what);
      gauge = FlashGauge{};
      c.fault(gauge);
      Fresh();
      BootRom(v->mode);
      gauge.data = std::vector<uint8_t>(v->size, 0);  // so a bad row cannot match by chance
      std::vector<uint8_t> image = PutImage(*v);
      ASSERT_EQ(image[5 * 32] & 1, 0);

      v->write();

      std::string out = Output();
      std::string plain = Plain(out);
      size_t verify = plain.find("RUN Verifying Eeprom(data)\n");
      ASSERT_NE(verify, std::string::npos);
      // 27 is the length of "RUN Verifying Eeprom(data)\n"; the five dots that follow are rows 0
      // to 4.
      EXPECT_EQ(plain.substr(verify + 27, 5), ".....");
      EXPECT_TRUE(out.ends_with(VerifyFail(5) + kStayInBootRom)) << out;
      // Only the five good rows get a green dot.
      EXPECT_EQ(Occurrences(out, "<10>."), 5u);
      EXPECT_THAT(out, Not(HasSubstr("OK!")));
      // Rows 0 to 5 are read back and nothing after the failing row.
      EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 6u);
    }
  }
}

// A read-back request the bridge refuses leaves the previous row in the buffer; when that
// row equals the expected one it must still not pass.
TEST_F(WriteTest, RefusedReadBackNeverPassesOnThePreviousRow) {
  BootRom(ModeBootRom80xx);
  std::vector<uint8_t> image = Pattern(2048, 6);
  // Row 5 is made a copy of row 4, so a stale buffer from row 4 would match row 5 exactly.
  std::copy(image.begin() + 4 * 32, image.begin() + 5 * 32, image.begin() + 5 * 32);
  WriteFile("EEPROM-WR.bin", image);
  // The first five read-back requests succeed; the sixth, row 5's, fails with
  // HID_SMBUS_DEVICE_IO_FAILED.
  fake::Fake().statuses["HidSmbus_AddressReadRequest"] = {0, 0, 0,
                                                          0, 0, HID_SMBUS_DEVICE_IO_FAILED};

  WriteDataFlash80xx();

  std::string out = Output();
  EXPECT_THAT(out, HasSubstr(" HidSmbus_AddressReadRequest error: 0x14\n"));
  EXPECT_TRUE(out.ends_with(VerifyFail(5) + kStayInBootRom)) << out;
  // The flash itself was written correctly; only the refused read-back fails the verify.
  EXPECT_EQ(gauge.data, image);
}

TEST_F(WriteTest, FailedEraseWritesNoRow) {
  for (const Variant* v : {&k80xx, &k9000}) {
    SCOPED_TRACE(v->size);
    gauge = FlashGauge{};
    // 0x11 and 0x12 are the erase writes of the two variants.
    gauge.nackWrite = [](const std::vector<uint8_t>& b) { return b[0] == 0x11 || b[0] == 0x12; };
    Fresh();
    BootRom(v->mode);
    gauge.data = Pattern(v->size, 4);
    PutImage(*v);

    v->write();

    std::string out = Output();
    EXPECT_TRUE(Plain(out).ends_with(
        Plain(v->beforeErase) + Rule(37) + "\n [0x03] HID_SMBUS_S0_ERROR\n" + Rule(37) +
        "\n           Erasing EEPROM(data) - FAILED\n" + Plain(kStayInBootRom)))
        << out;
    EXPECT_TRUE(out.ends_with("<12>           Erasing EEPROM(data) - FAILED\n" + kStayInBootRom));
    EXPECT_THAT(out, Not(HasSubstr("Done")));
    // Only the erase write is sent, and only the erase pause is taken.
    EXPECT_EQ(fake::Fake().Writes().size(), 1u);
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 0u);
    EXPECT_EQ(Sleeps(), std::vector<uint32_t>{v->erasePause});
    // The fake gauge's flash keeps its pattern after the refused erase.
    EXPECT_EQ(gauge.data, Pattern(v->size, 4));
  }
}

// A row write that fails: the pass goes on, says FAILED! in place of Done!, and the verify
// names the row that did not take. A write whose status answer was lost may have taken: the
// verify then passes, and the warning still ends the screen.
TEST_F(WriteTest, FailedRowWriteIsReportedAndCaughtByVerify) {
  for (const Variant* v : {&k80xx, &k9000}) {
    for (bool statusLost : {false, true}) {
      SCOPED_TRACE(testing::Message() << v->size << (statusLost ? " status lost" : " nack"));
      gauge = FlashGauge{};
      // Row 9 fails: on a bq80xx by its row number, on a bq9000 by address 0x4000 + 32 × 9 =
      // 0x4120.
      int failing = 9;
      if (!statusLost) {
        gauge.nackWrite = [&](const std::vector<uint8_t>& b) {
          return (b[0] == 0x10 && b[2] == failing) ||
                 (b[0] == 0x0F && (b[2] | (b[3] << 8)) == 0x4000 + 32 * failing);
        };
      }
      Fresh();
      if (statusLost) {
        // The erase's status answer, then those of rows 0 to 8 arrive; row 9's does not.
        auto& answers = fake::Fake().statuses["HidSmbus_GetTransferStatusResponse"];
        // 1 + 9 successes cover the erase and rows 0 to 8; the timeout that follows is row 9's.
        answers.assign(static_cast<size_t>(1 + failing), HID_SMBUS_SUCCESS);
        answers.push_back(HID_SMBUS_READ_TIMED_OUT);
      }
      BootRom(v->mode);
      std::vector<uint8_t> image = PutImage(*v);

      v->write();

      std::string out = Output();
      // Every row is still written after the failure.
      EXPECT_EQ(RowWrites().size(), static_cast<size_t>(v->rows));
      EXPECT_THAT(out, HasSubstr("<14>       Flashing EEPROM(data) flash - <12>FAILED!\n<14>" +
                                 Rule(49) + "\n"));
      EXPECT_THAT(out, Not(HasSubstr("Done!")));
      if (statusLost) {
        EXPECT_EQ(gauge.data, image);
        EXPECT_TRUE(out.ends_with("<14>      Verifying Flashing eeprom(data) =<10> OK!\n<15>" +
                                  Rule(49) + "\n\n" + kStayInBootRom))
            << out;
      } else {
        EXPECT_TRUE(out.ends_with(VerifyFail(9) + kStayInBootRom)) << out;
      }
    }
  }
}

}  // namespace
