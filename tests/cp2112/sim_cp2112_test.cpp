// The simulated CP2112 on its own, driven with report bytes as a host would send them.
#include "tests/cp2112/bridge_bench.h"

namespace {

class SimBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { clk::UseVirtual(true); }
  void TearDown() override { clk::UseVirtual(false); }

  bool Out(const Bytes& r) { return sim.Output(r.data(), r.size()); }
  void Configure(const Bytes& r) {
    ASSERT_TRUE(sim.SetFeature(r.data(), r.size()));
    // The chip's unasked status and empty read response after every configuration.
    const Bytes status = In();
    ASSERT_EQ(status.size(), 64u);
    EXPECT_EQ(status[0], 0x16);
    const Bytes empty = In();
    ASSERT_EQ(empty.size(), 64u);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 3), (Bytes{0x13, 0x00, 0x00}));
  }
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
  ASSERT_TRUE(Out({0x15, 0x01}));  // a final state is repeated to every later request
  const Bytes again = In();
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 7), (Bytes{0x16, 0x02, 0x05, 0, 0, 0, 2}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));
  const Bytes data = In();
  ASSERT_EQ(data.size(), 64u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{0x13, 0x00, 0x02, 0x02, 0x90}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // nothing left to send: no report at all
  EXPECT_TRUE(In(10).empty());
  EXPECT_EQ(sim.Transactions(), 1u);
}

TEST_F(SimBridgeTest, NackIsRetriedBusyUpToTheRetryCountThenFailsLeavingNoData) {
  target.address = 0x20;
  // 100 kHz, no time-outs, 3 retries.
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x03});
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // busy: nothing buffered, no answer
  EXPECT_TRUE(In(0).empty());
  for (uint8_t tried = 0; tried < 3; ++tried) {
    ASSERT_TRUE(Out({0x15, 0x01}));
    const Bytes busy = In();
    ASSERT_EQ(busy.size(), 64u);
    EXPECT_EQ(Bytes(busy.begin(), busy.begin() + 5), (Bytes{0x16, 0x01, 0x01, 0x00, tried}));
    clk::Wait(1);
  }
  ASSERT_TRUE(Out({0x15, 0x01}));
  const Bytes status = In();
  ASSERT_EQ(status.size(), 64u);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 7), (Bytes{0x16, 0x03, 0x00, 0, 3, 0, 0}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // a failed read leaves nothing to send
  EXPECT_TRUE(In(10).empty());

  // With the retry count 0 the chip retries until its time-out, here 20 ms.
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0, 20, 0, 20, 0x00, 0x00, 0x00});
  ASSERT_TRUE(Out({0x14, 0x16, 0x01, 0x08}));
  clk::Wait(19);
  ASSERT_TRUE(Out({0x15, 0x01}));
  EXPECT_EQ(In()[1], 0x01);
  clk::Wait(1);
  ASSERT_TRUE(Out({0x15, 0x01}));
  const Bytes timedOut = In();
  EXPECT_EQ(Bytes(timedOut.begin(), timedOut.begin() + 5), (Bytes{0x16, 0x03, 0x00, 0, 20}));
}

TEST_F(SimBridgeTest, IdleWithNothingInProgressAndAfterACancel) {
  ASSERT_TRUE(Out({0x15, 0x01}));
  EXPECT_EQ(In()[1], 0x00);
  sim.HoldBus(true);
  ASSERT_TRUE(Out({0x14, 0x16, 0x01, 0x08}));
  ASSERT_TRUE(Out({0x15, 0x01}));
  EXPECT_EQ(In()[1], 0x01);
  ASSERT_TRUE(Out({0x17, 0x01}));
  ASSERT_TRUE(Out({0x15, 0x01}));
  EXPECT_EQ(In()[1], 0x00);
}

TEST_F(SimBridgeTest, VersionOneSplitsAWriteReadIntoAWriteAndAPlainRead) {
  target.registers[0x0D] = {0x02, 0x90};
  for (uint8_t version : {1, 2, 3}) {
    SCOPED_TRACE(int{version});
    SimCp2112 bridge{&target};
    bridge.SetVersion(version);
    target.writes.clear();
    uint8_t info[3] = {0x05};
    ASSERT_EQ(bridge.GetFeature(info, 3), 3);
    EXPECT_EQ(Bytes(info, info + 3), (Bytes{0x05, 0x0C, version}));
    const Bytes request = {0x11, 0x16, 0x00, 0x02, 0x01, 0x0D};
    ASSERT_TRUE(bridge.Output(request.data(), request.size()));
    // Version 1: the target saw the command as a write of its own.
    EXPECT_EQ(target.writes, version == 1 ? std::vector<Bytes>{{0x0D}} : std::vector<Bytes>{});
    const Bytes force = {0x12, 0x00, 0x02};
    ASSERT_TRUE(bridge.Output(force.data(), force.size()));
    uint8_t data[64];
    ASSERT_EQ(bridge.Input(data, sizeof data, 0), 64);
    EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x13, 0x02, 0x02, 0x02, 0x90}));
  }
}

TEST_F(SimBridgeTest, AutomaticModeSendsDataUnaskedInChunksOf61) {
  target.registers[0x0C] = Bytes(100, 0x5A);
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1});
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
