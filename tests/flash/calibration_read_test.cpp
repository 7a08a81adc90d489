// Key 7: the calibration-mode backup of a bq9000's data EEPROM to EEPROM-BACKUP.bin.
#include "flash/calibration_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fake/fake_hidsmbus.h"
#include "tests/flash/flash_bench.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The banner printed before any row is read. The "<n>" colour markers are kept here, so tests can
// match the marked output directly and Plain(kBanner) for the text alone.
const std::string kBanner =
    "<13>" + Rule(49) +
    "\n<11>               BRENNOLT\n<15>         READ EEPROM in Calibration-mode\n<13>" + Rule(49) +
    "\n<13>" + Rule(52) + "\n<11>    NAME of file EEPROM(data) : <15>EEPROM-BACKUP.bin\n<13>" +
    Rule(52) + "\n<14>             Reading EEPROM(data) ...\n<13>" + Rule(52) + "\n";

// Addresses written to command 0x40, in order.
std::vector<int> RowAddresses() {
  std::vector<int> out;
  // Each row-address write is three bytes, with a little-endian address. {0x40, 0xE0, 0x5F}
  // records 0x5FE0.
  for (const auto& w : fake::Fake().Writes())
    if (w.size() == 3 && w[0] == 0x40) out.push_back(w[1] | (w[2] << 8));
  return out;
}

// Every test starts with the gauge answering 0x1111 to command 0x72 and the session already marked
// as calibration mode.
class CalibrationTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    gauge.calibration = 0x1111;
    session.gaugeMode = ModeCalibration;
  }
};

// Any other answer refuses, and so does a 0x72 read that failed, even when readBuffer still
// holds the 0x1111 of detection.
TEST_F(CalibrationTest, OutsideCalibrationModeRefusesAndTouchesNoFile) {
  // Three ways the 0x72 probe can fail: the gauge gives a different word, the gauge does not
  // acknowledge the read, or the bridge refuses the read request.
  enum class Probe { Answers0x1110, NotAcknowledged, RequestRefused };
  for (Probe probe : {Probe::Answers0x1110, Probe::NotAcknowledged, Probe::RequestRefused}) {
    SCOPED_TRACE(probe == Probe::Answers0x1110     ? "answers 0x1110"
                 : probe == Probe::NotAcknowledged ? "not acknowledged"
                                                   : "request refused");
    fake::Reset();
    // A fresh gauge per case keeps one case's fault from leaking into the next.
    gauge = FlashGauge{};
    gauge.calibration = probe == Probe::Answers0x1110 ? 0x1110 : 0x1111;
    if (probe == Probe::NotAcknowledged)
      gauge.nackRead = [](uint8_t cmd, uint16_t) { return cmd == 0x72; };
    gauge.Attach();
    if (probe == Probe::RequestRefused)
      fake::Fake().statuses["HidSmbus_AddressReadRequest"] = {HID_SMBUS_DEVICE_IO_FAILED};
    // readBuffer already holds 0x11 0x11, so passing requires the command to judge the probe by
    // whether it succeeded, not by leftover bytes.
    session.readBuffer[0] = 0x11;
    session.readBuffer[1] = 0x11;
    ClearOutput();
    WriteFile("EEPROM-BACKUP.bin", "earlier");

    ReadCalibrationEeprom();

    std::string out = Output();
    EXPECT_TRUE(Plain(out).ends_with(
        Rule(49) + "\n               BRENNOLT\n          DEVICE not in Calibration-mode\n" +
        Rule(49) + "\n"));
    // BRENNOLT appearing exactly once shows the reading banner was never printed; only the refusal
    // was.
    EXPECT_EQ(Occurrences(out, "BRENNOLT"), 1u);
    EXPECT_TRUE(out.ends_with("<15>" + Rule(49) +
                              "\n<11>               BRENNOLT\n<14>          DEVICE not in "
                              "Calibration-mode\n<15>" +
                              Rule(49) + "\n"));
    // The probe is the only bus traffic: one read, no writes.
    EXPECT_EQ(fake::Fake().ReadCommands(), std::vector<uint8_t>{0x72});
    EXPECT_EQ(fake::Fake().Count("HidSmbus_WriteRequest"), 0u);
    EXPECT_EQ(ReadFile("EEPROM-BACKUP.bin"), "earlier");
    EXPECT_FALSE(Exists("EEPROM-BACKUP.bin.tmp"));
  }
}

TEST_F(CalibrationTest, SavesAllRowsInOrder) {
  // The earlier file is longer than the 8192-byte backup, so matching the gauge data exactly shows
  // the file was replaced whole, with no stale tail.
  WriteFile("EEPROM-BACKUP.bin", std::string(9000, 'x'));
  session.forceReadResponse = 0;

  ReadCalibrationEeprom();

  std::string out = Output();
  // One dot per row: 8192 bytes / 32 = 256 rows.
  EXPECT_EQ(Plain(out), Plain(kBanner) + std::string(256, '.') + "\n" + Rule(52) +
                            "\n           Reading EEPROM(data) = Done!\n" + Rule(52) + "\n\n");
  EXPECT_THAT(out, HasSubstr(kBanner));
  EXPECT_TRUE(out.ends_with("<14>.\n<13>" + Rule(52) +
                            "\n<10>           Reading EEPROM(data) = Done!\n<13>" + Rule(52) +
                            "\n\n"));
  EXPECT_EQ(ReadFile("EEPROM-BACKUP.bin"), std::string(gauge.data.begin(), gauge.data.end()));
  EXPECT_FALSE(Exists("EEPROM-BACKUP.bin.tmp"));

  std::vector<int> addresses = RowAddresses();
  ASSERT_EQ(addresses.size(), 256u);
  for (int row = 0; row < 256; row++) ASSERT_EQ(addresses[row], 0x4000 + 32 * row);
  // The last row is 255, at 0x4000 + 32 × 255 = 0x5FE0.
  EXPECT_EQ(addresses.back(), 0x5FE0);
  // Forced reads: the link is configured for them before the first gauge read.
  EXPECT_EQ(session.forceReadResponse, 1);
  // 1 + 2 × 256 = 513 calls: one before the first read, then two for each row.
  EXPECT_EQ(fake::Fake().Count("HidSmbus_ForceReadResponse"), 1u + 2u * 256u);
}

// A row that does not come whole stops the backup after the dots of the rows before it; the
// earlier backup stays as it was.
TEST_F(CalibrationTest, BadRowKeepsEarlierBackup) {
  struct Case {
    const char* what;
    std::function<void(FlashGauge&)> fault;
  };
  // Every fault hits row 5, at address 0x4000 + 5 × 32 = 0x40A0. The faults are a count of 33, a
  // count of 0, an unacknowledged 0x43 block read, and an unacknowledged 0x40 address write.
  const Case cases[] = {
      {"length 33",
       [](FlashGauge& g) { g.rowLength = [](int row) { return row == 5 ? 33 : 32; }; }},
      {"length 0", [](FlashGauge& g) { g.rowLength = [](int row) { return row == 5 ? 0 : 32; }; }},
      {"block read fails",
       [](FlashGauge& g) {
         g.nackRead = [](uint8_t cmd, uint16_t a) { return cmd == 0x43 && a == 0x4000 + 5 * 32; };
       }},
      {"address write fails",
       [](FlashGauge& g) {
         g.nackWrite = [](const std::vector<uint8_t>& b) {
           return b[0] == 0x40 && (b[1] | (b[2] << 8)) == 0x4000 + 5 * 32;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    gauge = FlashGauge{};
    gauge.calibration = 0x1111;
    gauge.data = Pattern(8192, 5);
    c.fault(gauge);
    gauge.Attach();
    ClearOutput();
    WriteFile("EEPROM-BACKUP.bin", "earlier backup");

    ReadCalibrationEeprom();

    std::string out = Output();
    std::string plain = Plain(out);
    // The dots begin right after the plain banner. Rows 0–4 each print one, and row 5 prints none.
    size_t dots = Plain(kBanner).size();
    EXPECT_EQ(plain.substr(dots, 5), ".....");
    EXPECT_NE(plain[dots + 5], '.');
    EXPECT_TRUE(
        out.ends_with("<12> Error Read EEPROM(data)...\n<12>      Read error at row 5: "
                      "EEPROM-BACKUP.bin not changed\n<14>"))
        << out;
    EXPECT_THAT(out, Not(HasSubstr("Done")));
    // Six address writes cover rows 0–5; nothing is sent after the failing row.
    EXPECT_EQ(RowAddresses().size(), 6u);
    EXPECT_EQ(ReadFile("EEPROM-BACKUP.bin"), "earlier backup");
    EXPECT_FALSE(Exists("EEPROM-BACKUP.bin.tmp"));
  }
}

#ifndef _WIN32
// A file system that takes only part of the backup (a file size limit stands in for a full
// disk): the Done line gives way to the write error, and the earlier backup stays.
TEST_F(CalibrationTest, BackupThatCannotBeWrittenWholeKeepsTheEarlierOne) {
  WriteFile("EEPROM-BACKUP.bin", "earlier backup");

  // The 4096-byte limit is below the 8192 bytes of the backup, so the write fails partway. No keys
  // are needed.
  const std::string out = RunWithFileSizeLimit(4096, "", ReadCalibrationEeprom);

  EXPECT_TRUE(out.ends_with("\n<13>" + Rule(52) +
                            "\n<12>      Error writing file EEPROM-BACKUP.bin: EEPROM-BACKUP.bin "
                            "not changed\n<13>" +
                            Rule(52) + "\n\n"))
      << out;
  EXPECT_THAT(out, Not(HasSubstr("Done")));
  EXPECT_EQ(ReadFile("EEPROM-BACKUP.bin"), "earlier backup");
  EXPECT_FALSE(Exists("EEPROM-BACKUP.bin.tmp"));
}
#endif

TEST_F(CalibrationTest, BackupThatCannotBeWrittenReadsNoRow) {
  // A directory with the backup's name makes opening the file fail.
  std::filesystem::create_directory("EEPROM-BACKUP.bin");

  ReadCalibrationEeprom();

  std::string out = Output();
  EXPECT_TRUE(out.ends_with(kBanner + "<12>        Error opening file EEPROM-BACKUP.bin\n")) << out;
  // No row address was written, so the file is opened before the gauge is read and a file that
  // cannot be opened costs no bus traffic.
  EXPECT_TRUE(RowAddresses().empty());
  EXPECT_TRUE(std::filesystem::is_directory("EEPROM-BACKUP.bin"));
  EXPECT_FALSE(Exists("EEPROM-BACKUP.bin.tmp"));
}

}  // namespace
