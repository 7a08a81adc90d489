// The simulated CP2112 on its own, driven with report bytes as a host would send them.
#include <set>

#include "sim/chaos_plan.h"
#include "tests/cp2112/bridge_bench.h"

namespace {

class SimBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { clk::UseVirtual(true); }
  void TearDown() override { clk::UseVirtual(false); }

  // Returns whether the bridge took the output report; once the bridge is gone it returns false.
  bool Out(const Bytes& r) { return sim.Output(r.data(), r.size()); }
  // The ASSERT macros here return only from this helper, so a failed configuration does not stop
  // the calling test by itself. The two reads drain the reports the chip sends unasked, so later
  // In() calls see only answers to the test's own requests.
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
  // A timeout of 0 does not wait. Both 0 (nothing queued) and -1 (bridge gone) become an empty
  // vector, so callers cannot tell them apart.
  Bytes In(uint32_t timeoutMs = 0) {
    uint8_t buf[64];
    const int n = sim.Input(buf, sizeof buf, timeoutMs);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

  // Declared before sim, so it is constructed first and is already alive when its address is
  // handed to the bridge.
  TableTarget target;
  SimCp2112 sim{&target};
};

TEST_F(SimBridgeTest, WriteReadThenStatusThenForcedData) {
  target.registers[0x0D] = {0x02, 0x90};
  // Bytes 2 and 3 carry the read length, big-endian, here 2. The last byte is the command 0x0D
  // written before the read.
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  ASSERT_TRUE(Out({0x15, 0x01}));
  const Bytes status = In();
  ASSERT_EQ(status.size(), 64u);
  // S0 0x02 marks a completed transfer; the seventh byte equals the two bytes requested.
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 7), (Bytes{0x16, 0x02, 0x05, 0, 0, 0, 2}));
  ASSERT_TRUE(Out({0x15, 0x01}));  // a final state is repeated to every later request
  const Bytes again = In();
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 7), (Bytes{0x16, 0x02, 0x05, 0, 0, 0, 2}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));
  const Bytes data = In();
  ASSERT_EQ(data.size(), 64u);
  // The two register bytes follow the three-byte header.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{0x13, 0x00, 0x02, 0x02, 0x90}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // nothing left to send: no report at all
  // In(10) spends 10 virtual milliseconds and gets nothing.
  EXPECT_TRUE(In(10).empty());
  // The status polls and force-sends do not count as transfers; only the one write-read does.
  EXPECT_EQ(sim.Transactions(), 1u);
}

TEST_F(SimBridgeTest, NackIsRetriedBusyUpToTheRetryCountThenFailsLeavingNoData) {
  // The requests go to 0x16 but the target now answers only 0x20, so every address is left
  // unacknowledged.
  target.address = 0x20;
  // 100 kHz, no time-outs, 3 retries.
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x03});
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // busy: nothing buffered, no answer
  EXPECT_TRUE(In(0).empty());
  // Each poll shows busy with the retry counter in its fifth byte (0, 1, 2). The one-millisecond
  // wait lets the chip make its next attempt.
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
  // After the three retries set by the last configuration byte: S0 0x03 (error), detail 0x00, and
  // 3 in the fifth byte.
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 7), (Bytes{0x16, 0x03, 0x00, 0, 3, 0, 0}));
  ASSERT_TRUE(Out({0x12, 0x00, 0x02}));  // a failed read leaves nothing to send
  EXPECT_TRUE(In(10).empty());

  // With the retry count 0 the chip retries until its time-out, here 20 ms.
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0, 20, 0, 20, 0x00, 0x00, 0x00});
  ASSERT_TRUE(Out({0x14, 0x16, 0x01, 0x08}));
  // One millisecond short of the 20 ms time-out the transfer is still busy. The next millisecond
  // ends it, and the fifth byte of the answer reports 20.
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
  // With no transfer ever requested, S0 reads 0x00.
  EXPECT_EQ(In()[1], 0x00);
  // Holding the bus keeps the write busy until the cancel report 0x17 returns the chip to idle.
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
    // A fresh bridge per version, while the target is shared, so its write log is cleared on each
    // pass.
    SimCp2112 bridge{&target};
    bridge.SetVersion(version);
    target.writes.clear();
    uint8_t info[3] = {0x05};
    ASSERT_EQ(bridge.GetFeature(info, 3), 3);
    // Feature report 0x05 answers with the device version in its third byte.
    EXPECT_EQ(Bytes(info, info + 3), (Bytes{0x05, 0x0C, version}));
    const Bytes request = {0x11, 0x16, 0x00, 0x02, 0x01, 0x0D};
    ASSERT_TRUE(bridge.Output(request.data(), request.size()));
    // Version 1: the target saw the command as a write of its own.
    EXPECT_EQ(target.writes, version == 1 ? std::vector<Bytes>{{0x0D}} : std::vector<Bytes>{});
    const Bytes force = {0x12, 0x00, 0x02};
    ASSERT_TRUE(bridge.Output(force.data(), force.size()));
    uint8_t data[64];
    ASSERT_EQ(bridge.Input(data, sizeof data, 0), 64);
    // The forced answer is the same on all three versions; only the target's write log differs.
    EXPECT_EQ(Bytes(data, data + 5), (Bytes{0x13, 0x02, 0x02, 0x02, 0x90}));
  }
}

TEST_F(SimBridgeTest, AutomaticModeSendsDataUnaskedInChunksOf61) {
  target.registers[0x0C] = Bytes(100, 0x5A);
  // Byte 6 is 0x01 here where the other configurations use 0x00, and the chip then pushes read
  // data without a force-send.
  Configure({0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_TRUE(Out({0x11, 0x16, 0x00, 0x64, 0x01, 0x0C}));
  const Bytes first = In();
  const Bytes second = In();
  ASSERT_EQ(first.size(), 64u);
  ASSERT_EQ(second.size(), 64u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), (Bytes{0x13, 0x01, 61}));
  // 100 bytes arrive as 61 in the first report and the remaining 39 in the second.
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 3), (Bytes{0x13, 0x02, 39}));
}

TEST_F(SimBridgeTest, NothingQueuedSpendsTheTimeOutAndAVanishedBridgeFailsEverything) {
  uint8_t buf[64];
  EXPECT_EQ(sim.Input(buf, sizeof buf, 250), 0);
  // The virtual clock starts at zero, so the 250 ms time-out is spent in full.
  EXPECT_EQ(clk::NowMs(), 250u);

  int taken = 0;
  // The hook allows only the first request: taken becomes 1 (1 < 2), then 2 (2 < 2 fails). The
  // second output is therefore refused and the bridge is marked gone.
  sim.SetRequestHook([&] { return ++taken < 2; });
  EXPECT_TRUE(Out({0x14, 0x16, 0x01, 0x08}));
  EXPECT_FALSE(Out({0x14, 0x16, 0x01, 0x08}));
  EXPECT_TRUE(sim.Gone());
  EXPECT_EQ(sim.Transactions(), 1u);
  EXPECT_FALSE(Out({0x15, 0x01}));
  // After that, input and feature reads fail with -1, and the transport finds no device.
  EXPECT_EQ(sim.Input(buf, sizeof buf, 10), -1);
  buf[0] = 0x06;
  EXPECT_EQ(sim.GetFeature(buf, 14), -1);
  SimHidTransport transport(&sim);
  EXPECT_EQ(transport.CountDevices(0x10C4, 0xEA90), 0);
}

}  // namespace

namespace {

// The bench's misbehaving bridge: every transfer meets a fault (1000 in 1000), each kind doing
// to the reports and the target what its name says. One fresh bridge per seed, until every
// kind was seen.
TEST(SimChaos, EveryKindOfFaultDoesWhatItSays) {
  clk::UseVirtual(true);
  // Four header bytes followed by 32 bytes counting up from 0x80, 36 bytes in all.
  const Bytes row = [] {
    Bytes r = {0x0F, 0x22, 0x00, 0x40};
    for (int i = 0; i < 32; ++i) r.push_back(static_cast<uint8_t>(0x80 + i));
    return r;
  }();
  std::set<ChaosFault> seen;
  // Stops at the first seed by which every fault kind has shown up, or after seed 399.
  for (uint64_t seed = 1; seed < 400 && seen.size() < kChaosFaultKinds; ++seed) {
    SCOPED_TRACE(seed);
    TableTarget target;
    target.registers[0x23] = Bytes(32, 0x5A);
    SimCp2112 sim(&target);
    // A rate of 1000 in 1000 puts a fault on every transfer.
    ChaosPlan plan(seed, 1000);
    sim.SetChaos(&plan);
    auto in = [&](uint32_t timeoutMs) {
      uint8_t buf[64];
      const int n = sim.Input(buf, sizeof buf, timeoutMs);
      return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    };
    // The program's configuration: 50 kHz, 900 ms time-outs, 10 retries; then the two reports
    // the chip sends unasked after it.
    const Bytes config = {0x06, 0x00, 0x00, 0xC3, 0x50, 0x02, 0x00,
                          0x03, 0x84, 0x03, 0x84, 0x00, 0x00, 0x0A};
    ASSERT_TRUE(sim.SetFeature(config.data(), config.size()));
    in(0);
    in(0);
    // Even seeds do the 32-byte block read, odd seeds the row write.
    const bool read = seed % 2 == 0;
    Bytes request = {0x11, 0x16, 0x00, 0x20, 0x01, 0x23};
    if (!read) {
      request = {0x14, 0x16, static_cast<uint8_t>(row.size())};
      request.insert(request.end(), row.begin(), row.end());
    }
    const bool taken = sim.Output(request.data(), request.size());
    // One transfer draws one fault, so the kind whose counter reached 1 is this transfer's fault.
    // If no counter is 1, the fault stays BridgeGone.
    ChaosFault fault = ChaosFault::BridgeGone;
    for (size_t k = 0; k < kChaosFaultKinds; ++k)
      if (plan.Injected()[k] == 1) fault = static_cast<ChaosFault>(k);
    seen.insert(fault);
    SCOPED_TRACE(ChaosFaultName(fault));
    if (fault == ChaosFault::BridgeGone) {
      EXPECT_FALSE(taken);
      EXPECT_TRUE(sim.Gone());
      continue;
    }
    ASSERT_TRUE(taken);
    const Bytes ask = {0x15, 0x01};
    sim.Output(ask.data(), ask.size());
    const uint64_t asked = clk::NowMs();
    // Waits 49 ms, one short of the 50 ms the delayed status must take at least.
    Bytes status = in(49);
    switch (fault) {
      case ChaosFault::StatusDelayed:
        EXPECT_TRUE(status.empty());
        status = in(4000);
        ASSERT_FALSE(status.empty());
        EXPECT_GE(clk::NowMs() - asked, 50u);
        break;
      case ChaosFault::StatusLost:
      case ChaosFault::OutputLost:  // the status request did not arrive
        // Even 5000 ms bring no answer, but asking again gets one at once.
        EXPECT_TRUE(in(5000).empty());
        sim.Output(ask.data(), ask.size());
        status = in(0);
        break;
      case ChaosFault::StatusRepeated:
        // A repeated status delivers the same report a second time.
        EXPECT_EQ(in(0), status);
        break;
      default:
        break;
    }
    ASSERT_GE(status.size(), 3u);
    const uint8_t s0 = status[1], s1 = status[2];
    switch (fault) {
      case ChaosFault::AddressNack:
      case ChaosFault::ArbitrationLost:
      case ChaosFault::BusTimeout:
        // The chip retries an address that is not acknowledged before it gives up.
        for (int i = 0; i < 20 && s0 == 0x01; ++i) {
          clk::Wait(1);
          sim.Output(ask.data(), ask.size());
          status = in(0);
        }
        EXPECT_EQ(status[1], 0x03);
        // Ends in error, with the detail byte telling the three kinds apart.
        EXPECT_EQ(status[2], fault == ChaosFault::AddressNack       ? 0x00
                             : fault == ChaosFault::ArbitrationLost ? 0x02
                                                                    : 0x01);
        // The target must have received no write at all.
        EXPECT_TRUE(target.writes.empty());
        continue;
      case ChaosFault::BusyUntilCancelled:
        // Without a cancel the transfer is still busy 5000 ms later.
        clk::Wait(5000);
        sim.Output(ask.data(), ask.size());
        EXPECT_EQ(in(0)[1], 0x01);
        EXPECT_TRUE(target.writes.empty());
        continue;
      case ChaosFault::RowWriteDropped:
        // The chip reports completion while the target received nothing.
        EXPECT_EQ(s0, 0x02);
        EXPECT_TRUE(target.writes.empty());
        continue;
      case ChaosFault::RowWriteFlipped: {
        EXPECT_EQ(s0, 0x02);
        ASSERT_EQ(target.writes.size(), 1u);
        int bits = 0;
        for (size_t i = 0; i < row.size(); ++i) {
          // The header bytes (0 to 3) must arrive intact. Across the whole row exactly one bit
          // differs.
          const int differ = __builtin_popcount(row[i] ^ target.writes[0][i]);
          EXPECT_TRUE(differ == 0 || i >= 4) << "byte " << i;
          bits += differ;
        }
        EXPECT_EQ(bits, 1);
        continue;
      }
      default:
        EXPECT_EQ(s0, 0x02) << int{s1};
        break;
    }
    // Writes end here; only reads go on to fetch their data.
    if (!read) continue;
    const Bytes force = {0x12, 0x00, 0x20};
    sim.Output(force.data(), force.size());
    const Bytes data = in(10);
    if (fault == ChaosFault::ReadDataLost) {
      EXPECT_TRUE(data.empty());
      continue;
    }
    ASSERT_GE(data.size(), 3u);
    if (fault == ChaosFault::ReadDataShort) {
      EXPECT_LT(data[2], 32);
      continue;
    }
    ASSERT_EQ(data[2], 32);
    int bits = 0;
    // Counts the bits flipped in the 32 data bytes that follow the three-byte header.
    for (int i = 0; i < 32; ++i) bits += __builtin_popcount(data[3 + i] ^ 0x5A);
    if (fault == ChaosFault::ReadDataFlipped) {
      EXPECT_GE(bits, 1);  // one or two flips, which may land on the same bit
      EXPECT_LE(bits, 2);
    } else {
      EXPECT_EQ(bits, 0);
    }
  }
  // Every fault kind must have appeared among the seeds tried.
  EXPECT_EQ(seen.size(), kChaosFaultKinds);
  clk::UseVirtual(false);
}

// The same seed gives the same faults in the same places.
TEST(SimChaos, TheSameSeedGivesTheSamePlan) {
  for (uint64_t seed : {1u, 77u}) {
    // Two plans built from the same seed and given the same arguments must draw the same sequence.
    ChaosPlan a(seed, 100), b(seed, 100);
    std::vector<int> drawnA, drawnB;
    for (int i = 0; i < 500; ++i) {
      const auto fa = a.Draw(i % 3 == 0, i % 5 == 0);
      const auto fb = b.Draw(i % 3 == 0, i % 5 == 0);
      // -1 records a draw with no fault.
      drawnA.push_back(fa ? static_cast<int>(*fa) : -1);
      drawnB.push_back(fb ? static_cast<int>(*fb) : -1);
    }
    EXPECT_EQ(drawnA, drawnB);
    uint64_t total = 0;
    for (uint64_t n : a.Injected()) total += n;
    EXPECT_GT(total, 20u);  // about 50 in 500 at 100 in 1000
    EXPECT_LT(total, 90u);
  }
  // With a rate of 0 no draw ever yields a fault.
  ChaosPlan none(5, 0);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(none.Draw(true, true));
}

}  // namespace
