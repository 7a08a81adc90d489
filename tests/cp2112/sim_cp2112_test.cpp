// The simulated CP2112 on its own, driven with report bytes as a host would send them.
#include "tests/cp2112/bridge_bench.h"

namespace {

class SimBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { clk::UseVirtual(true); }
  void TearDown() override { clk::UseVirtual(false); }

  bool Out(const Bytes& r) { return sim.Output(r.data(), r.size()); }
  Bytes In(uint32_t timeoutMs = 0) {
    uint8_t buf[64];
    const int n = sim.Input(buf, sizeof buf, timeoutMs);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

  TableTarget target;
  SimCp2112 sim{&target};
};

TEST_F(SimBridgeTest, WriteReadThenStatusThenForcedData) {
  target.registers[0x0D] = {0x02, 0x90};
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  ASSERT_TRUE(Out({0x15, 0x01}));
  const Bytes status = In();
  ASSERT_EQ(status.size(), 64u);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 7), (Bytes{0x16, 0x02, 0x05, 0, 0, 0, 2}));
  ASSERT_TRUE(Out({0x15, 0x01}));  // a final state is reported once
  EXPECT_EQ(In()[1], 0x00);
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));
  const Bytes data = In();
  ASSERT_EQ(data.size(), 64u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{0x13, 0x00, 0x02, 0x02, 0x90}));
  EXPECT_EQ(sim.Transactions(), 1u);
}

TEST_F(SimBridgeTest, NackEndsAtOnceWithErrorStatusAndAFailedReadResponse) {
  target.address = 0x20;
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  ASSERT_TRUE(Out({0x15, 0x01}));
  const Bytes status = In();
  ASSERT_EQ(status.size(), 64u);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 3), (Bytes{0x16, 0x03, 0x00}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));
  const Bytes data = In();
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{0x13, 0x03, 0x00}));
}

TEST_F(SimBridgeTest, AutomaticModeSendsDataUnaskedInChunksOf61) {
  target.registers[0x0C] = Bytes(100, 0x5A);
  const Bytes autoOn = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(sim.SetFeature(autoOn.data(), autoOn.size()));
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x64, 0x01, 0x0C}));
  const Bytes first = In();
  const Bytes second = In();
  ASSERT_EQ(first.size(), 64u);
  ASSERT_EQ(second.size(), 64u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), (Bytes{0x13, 0x01, 61}));
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 3), (Bytes{0x13, 0x02, 39}));
}

TEST_F(SimBridgeTest, NothingQueuedSpendsTheTimeOutAndAVanishedBridgeFailsEverything) {
  uint8_t buf[64];
  EXPECT_EQ(sim.Input(buf, sizeof buf, 250), 0);
  EXPECT_EQ(clk::NowMs(), 250u);

  int taken = 0;
  sim.SetRequestHook([&] { return ++taken < 2; });
  EXPECT_TRUE(Out({0x14, 0x16, 0x01, 0x08}));
  EXPECT_FALSE(Out({0x14, 0x16, 0x01, 0x08}));
  EXPECT_TRUE(sim.Gone());
  EXPECT_EQ(sim.Transactions(), 1u);
  EXPECT_FALSE(Out({0x15, 0x01}));
  EXPECT_EQ(sim.Input(buf, sizeof buf, 10), -1);
  buf[0] = 0x06;
  EXPECT_EQ(sim.GetFeature(buf, 14), -1);
  SimHidTransport transport(&sim);
  EXPECT_EQ(transport.CountDevices(0x10C4, 0xEA90), 0);
}

}  // namespace
