// The bench's timing model, and the bridge library's manners under it: a transfer is busy for
// its wire time, each report costs one millisecond, and the library asks for a transfer's
// status only once the transfer can be over.
#include <ostream>
#include <string>

#include "tests/cp2112/bridge_bench.h"

namespace {

Bytes SmbusConfigReport(uint32_t bitRate) {
  return {0x06,
          static_cast<uint8_t>(bitRate >> 24),
          static_cast<uint8_t>(bitRate >> 16),
          static_cast<uint8_t>(bitRate >> 8),
          static_cast<uint8_t>(bitRate),
          0x02,
          0x00,
          0x03,
          0x84,
          0x03,
          0x84,
          0x00,
          0x00,
          0x0A};
}

class TimingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::UseVirtual(true);
    target.registers[0x23] = Bytes(33, 0x5A);
  }
  void TearDown() override { clk::UseVirtual(false); }

  static bool Out(SimCp2112& bridge, const Bytes& r) { return bridge.Output(r.data(), r.size()); }
  static Bytes In(SimCp2112& bridge) {
    uint8_t buf[64];
    const int n = bridge.Input(buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  // S0 of a status answer asked for now.
  static int Status(SimCp2112& bridge) {
    if (!Out(bridge, {0x15, 0x01})) return -1;
    const Bytes answer = In(bridge);
    return answer.size() >= 2 && answer[0] == 0x16 ? answer[1] : -1;
  }
  static void SetBitRate(SimCp2112& bridge, uint32_t bitRate) {
    const Bytes config = SmbusConfigReport(bitRate);
    ASSERT_TRUE(bridge.SetFeature(config.data(), config.size()));
    while (!In(bridge).empty()) {  // what the chip sends unasked after a configuration
    }
  }

  TableTarget target;
};

TEST_F(TimingModelTest, TransferIsBusyForItsWireTimeFromTheMomentItsRequestIsTaken) {
  struct Case {
    const char* what;
    Bytes request;
    uint32_t bitRate;
    uint64_t wireUs;  // (9 x bytes on the wire + 3) / bit rate, rounded up to a microsecond
  };
  const Case cases[] = {
      // address, command, address, 33 bytes: 36 bytes
      {"block read at 50 kHz", {0x11, 0x16, 0x00, 0x21, 0x01, 0x23}, 50000, 6540},
      {"block read at 100 kHz", {0x11, 0x16, 0x00, 0x21, 0x01, 0x23}, 100000, 3270},
      // address, command, address, two bytes: 5 bytes
      {"word read at 10 kHz", {0x11, 0x16, 0x00, 0x02, 0x01, 0x23}, 10000, 4800},
      // address and 36 bytes
      {"row write at 50 kHz",
       [] {
         Bytes w = {0x14, 0x16, 36};
         w.resize(39, 0xA5);
         return w;
       }(),
       50000, 6720},
      // address, then 16 bytes read: 17 bytes
      {"plain read at 20 kHz", {0x10, 0x16, 0x00, 0x10}, 20000, 7800},
      // only the address goes out, then it is tried again: 10 retries of 2 ms each
      {"unacknowledged address at 10 kHz", {0x14, 0x30, 0x02, 0x01, 0x02}, 10000, 11 * 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimCp2112 sim{&target};
    sim.UseTimingModel(true);
    SetBitRate(sim, c.bitRate);
    ASSERT_TRUE(Out(sim, c.request));
    const uint64_t taken = clk::NowMs();
    const bool failed = c.request[1] != target.address;
    const uint64_t doneAt = taken + (failed ? 2 + 10 * 2 : (c.wireUs + 999) / 1000);
    EXPECT_EQ(sim.Counts().wireUs, c.wireUs);
    // A status request spends its own millisecond before the chip sees it.
    if (doneAt >= taken + 2) {
      clk::Wait(static_cast<uint32_t>(doneAt - 2 - taken));
      EXPECT_EQ(Status(sim), HID_SMBUS_S0_BUSY) << "seen at " << clk::NowMs() - taken;
    }
    clk::Wait(static_cast<uint32_t>(doneAt - 1 - clk::NowMs()));
    EXPECT_EQ(Status(sim), failed ? HID_SMBUS_S0_ERROR : HID_SMBUS_S0_COMPLETE);
  }
}

TEST_F(TimingModelTest, EveryReportCostsOneMillisecondOnlyWithTheModelOn) {
  SimCp2112 sim{&target};
  SimCp2112::Habits quiet;
  quiet.unaskedAfterConfig = false;  // only the reports counted here
  sim.SetHabits(quiet);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "model on" : "model off");
    sim.UseTimingModel(on);
    const uint64_t cost = on ? 1 : 0;
    const Bytes config = SmbusConfigReport(400000);
    uint64_t before = clk::NowMs();
    ASSERT_TRUE(sim.SetFeature(config.data(), config.size()));
    EXPECT_EQ(clk::NowMs() - before, cost) << "feature SET";
    uint8_t buf[64] = {0x06};
    before = clk::NowMs();
    ASSERT_EQ(sim.GetFeature(buf, 14), 14);
    EXPECT_EQ(clk::NowMs() - before, cost) << "feature GET";
    before = clk::NowMs();
    ASSERT_TRUE(Out(sim, {0x15, 0x01}));
    EXPECT_EQ(clk::NowMs() - before, cost) << "output report";
    before = clk::NowMs();
    ASSERT_EQ(In(sim).size(), 64u);
    EXPECT_EQ(clk::NowMs() - before, cost) << "input report";
    before = clk::NowMs();
    EXPECT_TRUE(In(sim).empty());
    EXPECT_EQ(clk::NowMs(), before) << "no report, no cost";
  }
  EXPECT_EQ(sim.Counts().otherReports, 8u);  // nothing was booked to a transfer
  EXPECT_EQ(sim.Counts().Reports(), 8u);
}

// The library on an idle bus with the timing model on: the program's own call sequences, at
// bit rates where a transfer takes several USB frames.
struct TransferCase {
  uint32_t bitRate;
  uint16_t length;  // bytes read, or bytes written (command included)
  bool forced;
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.bitRate << " Hz, " << c.length << " bytes, " << (c.forced ? "forced" : "automatic");
}

class NoFloodingTest : public BridgeTest, public ::testing::WithParamInterface<TransferCase> {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    sim.UseTimingModel(true);
    ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_SetSmbusConfig(handle, GetParam().bitRate, 0x02, GetParam().forced ? 0 : 1,
                                      900, 900, 0, 10),
              HID_SMBUS_SUCCESS);
  }
  // Wire time of bytesOnWire at the case's bit rate, whole milliseconds.
  uint64_t WireMs(uint64_t bytesOnWire) const {
    const uint64_t us =
        ((9 * bytesOnWire + 3) * 1000000 + GetParam().bitRate - 1) / GetParam().bitRate;
    return (us + 999) / 1000;
  }
};

TEST_P(NoFloodingTest, ReadTakesAtMostSixReportsAndNoTimeBeyondWireAndReports) {
  const TransferCase c = GetParam();
  target.registers[0x23] = Pattern(c.length, 0x31);
  const uint64_t reportsBefore = sim.Counts().readReports;
  const uint64_t before = clk::NowMs();
  const ReadResult r = ProgramRead(0x23, c.length, c.forced);
  ASSERT_EQ(r.status, HID_SMBUS_SUCCESS);
  ASSERT_EQ(r.bytes, target.registers[0x23]);
  const uint64_t reports = sim.Counts().readReports - reportsBefore;
  EXPECT_LE(reports, 6u);
  // Request, status request and answer, one force-send and answer per 61 bytes.
  EXPECT_EQ(reports, 3u + 2u * ((c.length + 60u) / 61u));
  EXPECT_LE(clk::NowMs() - before, WireMs(3u + c.length) + reports + 1);
}

TEST_P(NoFloodingTest, WriteTakesAtMostFourReportsAndNoTimeBeyondWireAndReports) {
  const TransferCase c = GetParam();
  const Bytes data = Pattern(std::min<uint16_t>(c.length, 61), 0x44);
  const uint64_t reportsBefore = sim.Counts().writeReports;
  const uint64_t before = clk::NowMs();
  EXPECT_EQ(ProgramWrite(data), HID_SMBUS_S0_COMPLETE);
  const uint64_t reports = sim.Counts().writeReports - reportsBefore;
  EXPECT_LE(reports, 4u);
  EXPECT_EQ(reports, 3u);  // request, status request and answer
  EXPECT_LE(clk::NowMs() - before, WireMs(1u + data.size()) + reports + 1);
}

INSTANTIATE_TEST_SUITE_P(
    IdleBus, NoFloodingTest,
    ::testing::Values(TransferCase{50000, 2, true}, TransferCase{50000, 36, true},
                      TransferCase{50000, 36, false}, TransferCase{10000, 33, true},
                      TransferCase{100000, 61, false}, TransferCase{400000, 2, true}),
    [](const auto& info) {
      return std::to_string(info.param.bitRate / 1000) + "kHz" + std::to_string(info.param.length) +
             (info.param.forced ? "Forced" : "Auto");
    });

}  // namespace
