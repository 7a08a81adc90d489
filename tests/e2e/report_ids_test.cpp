// One session run in this process over the bench, to see the HID reports the program sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "app/startup.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sim/bench_bus.h"
#include "sim/cp2112_sim.h"
#include "sim/gauge_pack.h"
#include "sim/sim_transport.h"

namespace {

TEST(ReportIds, ASessionSendsOnlyTheReportsOfItsTransfersAndSettings) {
  clk::UseVirtual(true);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  FILE* in = std::tmpfile();
  ASSERT_TRUE(out && err && in);
  // A report with both read styles, then a reset (a write), then the exit key.
  std::fputs("1\n3\n9\n0\n", in);
  std::rewind(in);
  con::SetStreams(out, err, in);

  auto gauge = MakeGauge(GaugeFamily::Bq9000, GaugeRunMode::Firmware, {});
  BenchBus bus(gauge.get(), "");
  SimCp2112 bridge(&bus);
  SimHidTransport transport(&bridge);
  SetSimTransport(&transport);

  const int exitCode = RunProgram();

  SetSimTransport(nullptr);
  con::SetStreams(nullptr, nullptr, nullptr);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  clk::UseVirtual(false);

  EXPECT_EQ(exitCode, 0);
  std::set<int> ids;
  for (const auto& report : bridge.HostReports()) {
    ASSERT_FALSE(report.empty());
    ids.insert(report[0]);
  }
  // SMBus configuration and GPIO set-up; Data Write Read, Force Send, Data Write and
  // Transfer Status requests. No plain Data Read, no cancel: every transfer ended in time.
  EXPECT_EQ(ids, (std::set<int>{0x02, 0x06, 0x11, 0x12, 0x14, 0x15}));
  EXPECT_EQ(bridge.HostReports().front()[0], 0x06);
  // Four detection passes (0x0D, 0x72, the name in two reads), two reports of 30 reads each
  // and the reset's one write.
  EXPECT_EQ(bridge.Transactions(), 4u * 4u + 2u * 30u + 1u);
  EXPECT_EQ(gauge->Mode(), GaugeRunMode::Firmware);
}

}  // namespace
