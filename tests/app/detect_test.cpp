// Gauge mode detection: the decision from the two probe words, the flash geometry, the
// manufacturer name and the status block.
#include "app/detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "tests/app/expected_screens.h"
#include "tests/app/probe_gauge.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

class DetectTest : public ScreenTest {
 protected:
  void Fresh() {
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
  }
  // Requested lengths of the manufacturer-name reads, in order.
  static std::vector<int64_t> NameReadLengths() {
    std::vector<int64_t> lengths;
    for (const fake::Call& c : fake::Fake().CallsNamed("HidSmbus_AddressReadRequest"))
      if (!c.data.empty() && c.data[0] == 0x20) lengths.push_back(c.args[1]);
    return lengths;
  }
};

struct Decision {
  uint16_t version;
  uint16_t probe;
  GaugeMode mode;
  uint32_t dataFlashSize;
  int32_t programFlashReadable;
  bool nameRead;
};

TEST_F(DetectTest, ProbeWordsDecideTheModeAndGeometry) {
  const Decision cases[] = {
      {0x0000, 0x0000, ModeNormal, 0, 0, true},
      {100, 0x0000, ModeNormal, 0, 0, true},
      {101, 0x0000, ModeNormal, 0, 0, true},
      {0xFFFF, 0x0000, ModeNormal, 0, 0, true},
      {0x0301, 0x0000, ModeBootRom80xx, 2048, 0, false},
      {0x0502, 0x0000, ModeBootRom80xx, 2048, 0, false},
      {0x0504, 0x0000, ModeBootRom80xx, 2048, 0, false},
      {0x9002, 0x0000, ModeBootRom9000, 8192, 1, false},
      {0x9002, 0x1111, ModeCalibration, 0, 0, false},  // calibration wins
      {50, 0x1111, ModeCalibration, 0, 0, false},
      {0x9002, 0x1110, ModeBootRom9000, 8192, 1, false},
  };
  for (const Decision& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.probe);
    Fresh();
    GaugeModel gauge{{c.version, c.probe}};

    DetectGaugeMode();

    EXPECT_EQ(session.gaugeMode, c.mode);
    EXPECT_EQ(session.bootRomVersion, c.version);
    EXPECT_EQ(session.wordValue, c.version);
    EXPECT_EQ(session.dataFlashSize, c.dataFlashSize);
    EXPECT_EQ(session.programFlashReadable, c.programFlashReadable);
    std::vector<uint8_t> reads{0x0D, 0x72};
    if (c.nameRead) reads.insert(reads.end(), {0x20, 0x20});
    EXPECT_EQ(fake::Fake().ReadCommands(), reads);
    // The probes are read with auto-read-respond on, configured before the first read.
    EXPECT_EQ(session.forceReadResponse, 0);
    auto names = fake::Fake().Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
                ElementsAre("HidSmbus_GetSmbusConfig", "HidSmbus_SetSmbusConfig",
                            "HidSmbus_AddressReadRequest"));
    EXPECT_EQ(fake::Fake().config.autoReadRespond, 1);
    // The read-out line comes first, even before a calibration decision.
    char readOut[40];
    snprintf(readOut, sizeof readOut, "<14> Read(0x0d) = 0x%04X\n<", c.version);
    std::string out = Output();
    EXPECT_EQ(expected::Occurrences(out, readOut), 1u);
    EXPECT_LT(out.find(readOut), out.find(" BootRom = "));
  }
}

TEST_F(DetectTest, GeometryAndNameMatchOutliveOtherModes) {
  GaugeModel gauge{{0x9002}, {42, 0, "SONYCELL"}, {0x0504}, {7, 0x1111}, {99, 0, "Sanyo"}};
  struct Pass {
    GaugeMode mode;
    uint32_t size;
    int32_t readable;
    int32_t match;
  };
  const Pass passes[] = {
      {ModeBootRom9000, 8192, 1, 0}, {ModeNormal, 8192, 1, 1},  // kept from the Boot ROM pass
      {ModeBootRom80xx, 2048, 0, 1}, {ModeCalibration, 2048, 0, 1}, {ModeNormal, 2048, 0, 0},
  };
  for (const Pass& p : passes) {
    DetectGaugeMode();
    EXPECT_EQ(session.gaugeMode, p.mode);
    EXPECT_EQ(session.dataFlashSize, p.size);
    EXPECT_EQ(session.programFlashReadable, p.readable);
    EXPECT_EQ(session.manufacturerMatch, p.match);
  }
}

// A probe whose read failed, after a pass in each mode: nothing of that probe is believed,
// neither the gauge's error answer nor the bytes an earlier read left in readBuffer (a request
// the bridge refused never reaches the buffer). The pass is normal mode with its own name
// read, keeps the flash geometry, no earlier "SONY" survives into key 5's choice, and the
// status block says the mode is not known.
enum class Failing { Version, Probe, Both };

struct ProbeFailure {
  const char* label;
  PassAnswers before;
  PassAnswers now;  // what the gauge would answer to the probes that do go through
  Failing failing;
  bool refusedRequest;  // the bridge refuses the request; otherwise the gauge does not answer
  uint16_t readOut;     // the word of the " Read(0x0d)" line
};

TEST_F(DetectTest, FailedProbeReadIsNormalModeAndSaysTheModeIsUnknown) {
  const ProbeFailure cases[] = {
      {"SONY pack stops answering", {50, 0, "SONYCELL"}, {50}, Failing::Both, false, 0},
      {"bq9000 Boot ROM stops answering", {0x9002}, {0x9002}, Failing::Both, false, 0},
      {"bq8050 Boot ROM stops answering", {0x0504}, {0x0504}, Failing::Both, false, 0},
      {"calibration stops answering", {7, 0x1111}, {7, 0x1111}, Failing::Both, false, 0},
      // The buffer still holds the last pass's words: 0x9002, then 0x1111.
      {"bq9000 Boot ROM, bridge refuses", {0x9002}, {0x9002}, Failing::Both, true, 0},
      {"calibration, bridge refuses", {7, 0x1111}, {7, 0x1111}, Failing::Both, true, 0},
      // The last name read left "SONY..." one place up; a shift of those bytes would match.
      {"stale name, bridge refuses", {50, 0, "SSONYCELL"}, {50}, Failing::Both, true, 0},
      // One probe alone is not enough to name a mode.
      {"Boot ROM version without the probe", {0x9002}, {0x9002}, Failing::Probe, false, 0x9002},
      {"Boot ROM version, probe refused", {0x0502}, {0x0502}, Failing::Probe, true, 0x0502},
      {"probe says calibration, no version", {0x9002}, {7, 0x1111}, Failing::Version, false, 0},
      {"version refused after calibration", {7, 0x1111}, {7, 0x1111}, Failing::Version, true, 0},
  };
  for (const ProbeFailure& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh();
    {
      GaugeModel gauge{c.before};
      DetectGaugeMode();
    }
    const uint32_t size = session.dataFlashSize;
    const int32_t readable = session.programFlashReadable;
    const bool versionFails = c.failing != Failing::Probe;
    const bool probeFails = c.failing != Failing::Version;
    GaugeModel gauge{c.now};
    auto answer = fake::Fake().onRead;
    // The name reads fail with the probes: this gauge is not answering.
    fake::Fake().onRead = [&](uint8_t command, uint16_t length) {
      const bool fails = (command == 0x0D && versionFails) || (command == 0x72 && probeFails) ||
                         (command == 0x20 && c.failing == Failing::Both);
      if (fails && !c.refusedRequest) return fake::GaugeReply{{}, false};
      return answer(command, length);
    };
    if (c.refusedRequest) {
      auto& refusals = fake::Fake().statuses["HidSmbus_AddressReadRequest"];
      refusals = {versionFails ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS,
                  probeFails ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS};
    }
    fake::Fake().calls.clear();
    ClearOutput();

    DetectGaugeMode();

    EXPECT_EQ(session.gaugeMode, ModeNormal);
    EXPECT_EQ(session.bootRomVersion, c.readOut);
    EXPECT_EQ(session.wordValue, c.readOut);
    EXPECT_EQ(session.manufacturerMatch, 0);
    EXPECT_EQ(session.dataFlashSize, size);
    EXPECT_EQ(session.programFlashReadable, readable);
    // The name is not asked of a gauge that did not answer its probes.
    EXPECT_EQ(fake::Fake().ReadCommands(), (std::vector<uint8_t>{0x0D, 0x72}));
    EXPECT_EQ(session.gaugeNotRead, 1);
    const std::string out = Output();
    EXPECT_EQ(expected::Occurrences(out, "<14> Read(0x0d) = " + expected::Hex4(c.readOut) + "\n"),
              1u);
    EXPECT_THAT(out,
                EndsWith(expected::StatusBlock(0, "     DEVICE starting in ", "Normal-mode\n") +
                         "<12>     DEVICE mode unknown: gauge not read\n"));
  }
}

// Only the probes decide whether the mode is known; a name that was not read does not match.
TEST_F(DetectTest, FailedNameReadLeavesTheModeKnownAndDoesNotMatch) {
  for (int failingRead : {0, 1}) {
    SCOPED_TRACE(failingRead);
    Fresh();
    GaugeModel gauge{{50, 0, "SONYCELL"}};
    DetectGaugeMode();
    ASSERT_EQ(session.manufacturerMatch, 1);
    // Probes 0x0D and 0x72, then the name's length read and its second read.
    fake::Fake().statuses["HidSmbus_AddressReadRequest"] = {
        HID_SMBUS_SUCCESS, HID_SMBUS_SUCCESS,
        failingRead == 0 ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS,
        failingRead == 1 ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS};
    ClearOutput();
    DetectGaugeMode();
    EXPECT_EQ(session.gaugeMode, ModeNormal);
    EXPECT_EQ(session.manufacturerMatch, 0);
    EXPECT_THAT(Output(),
                EndsWith(expected::StatusBlock(0, "     DEVICE starting in ", "Normal-mode\n")));
  }
}

struct Name {
  const char* label;
  std::vector<PassAnswers> passes;
  std::vector<int32_t> matchAfterEachPass;
  std::vector<int64_t> lastPassReadLengths;
};

TEST_F(DetectTest, ManufacturerNameMatchesOnlyAnUpperCaseSonyPrefix) {
  const Name cases[] = {
      {"SONY and more", {{50, 0, "SONYCORP"}}, {1}, {1, 9}},
      {"exactly SONY", {{50, 0, "SONY"}}, {1}, {1, 5}},
      {"mixed case", {{50, 0, "Sony"}}, {0}, {1, 5}},
      {"three letters", {{50, 0, "SON"}}, {0}, {1, 4}},
      {"another maker", {{50, 0, "SANYO"}}, {0}, {1, 6}},
      {"matches on a later pass", {{50, 0, "SMP"}, {50, 0, "SONY-BQ"}}, {0, 1}, {1, 8}},
      {"stops matching", {{50, 0, "SONY-BQ"}, {50, 0, "SMP"}}, {1, 0}, {1, 4}},
      // A length byte of 0 asks one byte: the name bytes behind it are not taken.
      {"length byte 0", {{50, 0, "SONY", 0}}, {0}, {1, 1}},
      // 255 cannot fit: the read is cut to what readBuffer holds, the name still counts.
      {"length byte 255", {{50, 0, "SONYBATTERY", 255}}, {1}, {1, 99}},
  };
  for (const Name& c : cases) {
    SCOPED_TRACE(c.label);
    Fresh();
    GaugeModel gauge(c.passes);
    for (size_t pass = 0; pass < c.matchAfterEachPass.size(); ++pass) {
      fake::Fake().calls.clear();
      DetectGaugeMode();
      EXPECT_EQ(session.manufacturerMatch, c.matchAfterEachPass[pass]) << "pass " << pass;
    }
    EXPECT_EQ(NameReadLengths(), c.lastPassReadLengths);
    // 20 ms between the length read and the name read.
    size_t sleeps20 = 0;
    for (const fake::Call& call : fake::Fake().calls)
      if (call.name == "Sleep" && call.args == std::vector<int64_t>{20}) ++sleeps20;
    EXPECT_EQ(sleeps20, 1u);
  }
}

TEST_F(DetectTest, NameShiftStaysInsideTheReadBuffer) {
  GaugeModel gauge{{50, 0, std::string(120, 'S'), 255}};
  for (uint8_t& b : session.writeBuffer) b = 0xA5;
  session.writeLength = 0x5A;

  DetectGaugeMode();

  EXPECT_EQ(session.writeLength, 0x5A);
  for (uint8_t b : session.writeBuffer) ASSERT_EQ(b, 0xA5);
  // The 98 bytes after the length byte moved down by one; the last byte is left as it was.
  for (int i = 0; i < kTransferBufferSize; ++i) ASSERT_EQ(session.readBuffer[i], 'S') << i;
}

struct Block {
  uint16_t version;
  uint16_t probe;
  std::string block;
};

TEST_F(DetectTest, StatusBlockShowsTheModeNumberAndLine) {
  const Block cases[] = {
      {50, 0, expected::StatusBlock(0, "     DEVICE starting in ", "Normal-mode\n")},
      {0x9002, 0, expected::StatusBlock(1, "     DEVICE starting in ", "BOOT-ROM mod\n")},
      {0x0502, 0, expected::StatusBlock(2, "     DEVICE starting in ", "BOOT-ROM mod\n")},
      {0x9002, 0x1111, expected::StatusBlock(3, "   DEVICE starting in ", "Calibration-mode\n")},
  };
  for (const Block& c : cases) {
    SCOPED_TRACE(c.block);
    Fresh();
    GaugeModel gauge{{c.version, c.probe}};
    DetectGaugeMode();
    EXPECT_THAT(Output(), EndsWith(c.block));
  }
}

TEST_F(DetectTest, StatusBlockShowsTheTypedPair) {
  GaugeModel gauge{{50}};
  session.vendorId = 0x0A0B;
  session.productId = 0x00FF;
  DetectGaugeMode();
  EXPECT_THAT(Output(), HasSubstr("<14>       VID = <15>0x0A0B<14>  PID = <15>0x00FF\n\n<11>"));
}

}  // namespace
