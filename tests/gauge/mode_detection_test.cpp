// Detection as data: the mode, the Boot ROM's version and whether the gauge was read, as the
// command line's status takes them (the status block's screens are tested with the menu).
#include "gauge/mode_detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

class DetectionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();  // a fresh session and bridge
    session.deviceHandle = fake::Fake().handle;
  }
};

TEST_F(DetectionTest, ModeVersionAndWhetherTheGaugeWasRead) {
  struct Case {
    uint16_t version;
    uint16_t probe;
    bool probeAnswers;
    std::string name;
    Detection expected;
  };
  const Case cases[] = {
      {87, 0x0000, true, "SONY", {ModeNormal, true, 87, 0, 0, true}},
      {87, 0x0000, true, "SANYO", {ModeNormal, true, 87, 0, 0, false}},
      {0x9002, 0x0000, true, "", {ModeBootRom9000, true, 0x9002, 0, 0x9002, false}},
      {0x0504, 0x0000, true, "", {ModeBootRom80xx, true, 0x0504, 0, 0x0504, false}},
      {87, 0x1111, true, "SONY", {ModeCalibration, true, 87, 0x1111, 0, false}},
      // A probe not answered: the mode is a guess, and the name is not read either.
      {0x9002, 0x0000, false, "SONY", {ModeNormal, false, 0x9002, 0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.version << " " << c.probe << " " << c.probeAnswers);
    fake::Reset();
    fake::Fake().onRead = [&c](uint8_t command, uint16_t) -> fake::GaugeReply {
      if (command == 0x0D) return {{static_cast<uint8_t>(c.version), uint8_t(c.version >> 8)}};
      if (command == 0x72) {
        if (!c.probeAnswers) return {{}, false};
        return {{static_cast<uint8_t>(c.probe), static_cast<uint8_t>(c.probe >> 8)}};
      }
      if (command == 0x20) {
        std::vector<uint8_t> block{static_cast<uint8_t>(c.name.size())};
        block.insert(block.end(), c.name.begin(), c.name.end());
        return {block};
      }
      return {{}};
    };
    // The version's word is handed over before the probe is read.
    int seen = -1;
    size_t readsBefore = 0;
    Detection d = DetectMode([&](int word) {
      seen = word;
      readsBefore = fake::Fake().ReadCommands().size();
    });

    EXPECT_EQ(seen, c.version);
    EXPECT_EQ(readsBefore, 1u);
    EXPECT_EQ(d.mode, c.expected.mode);
    EXPECT_EQ(d.gaugeRead, c.expected.gaugeRead);
    EXPECT_EQ(d.versionWord, c.expected.versionWord);
    EXPECT_EQ(d.calibrationWord, c.expected.calibrationWord);
    EXPECT_EQ(d.bootRomVersion, c.expected.bootRomVersion);
    EXPECT_EQ(d.sonyPack, c.expected.sonyPack);
    EXPECT_EQ(session.gaugeMode, d.mode);
    EXPECT_EQ(session.gaugeNotRead, d.gaugeRead ? 0 : 1);
  }
}

}  // namespace
