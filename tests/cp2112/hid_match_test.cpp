// Which device answers to a VID/PID: exactly that pair, on every transport. A 0 typed at the
// prompt (or an empty line) must not reach a keyboard or a mouse.
#include "platform/hid/hid_match.h"

#include <gtest/gtest.h>

#include "sim/cp2112_sim.h"
#include "sim/sim_transport.h"
#include "tests/cp2112/bridge_bench.h"

namespace {

struct MatchCase {
  const char* what;
  uint16_t vid;
  uint16_t pid;
  bool bridgeAnswers;  // does the attached CP2112 (10C4/EA90) answer to this pair?
};

constexpr MatchCase kCases[] = {
    {"0/0 is not any device", 0x0000, 0x0000, false},
    {"vendor 0 is not any vendor", 0x0000, 0xEA90, false},
    {"product 0 is not any product of the vendor", 0x10C4, 0x0000, false},
    {"the exact pair", 0x10C4, 0xEA90, true},
    {"another product of the vendor", 0x10C4, 0xEA60, false},
    {"another vendor with the same product", 0x046D, 0xEA90, false},
};

TEST(HidDeviceMatch, OnlyTheExactPairMatches) {
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HidDeviceMatches(c.vid, c.pid, 0x10C4, 0xEA90), c.bridgeAnswers);
  }
  // A device whose own ID holds a 0 is matched by that 0 alone.
  EXPECT_TRUE(HidDeviceMatches(0x0000, 0x0000, 0x0000, 0x0000));
  EXPECT_FALSE(HidDeviceMatches(0x10C4, 0xEA90, 0x0000, 0x0000));
}

// The bench counts and opens its bridge by the same rule as the real transports.
TEST(HidDeviceMatch, TheBenchCountsAndOpensOnlyTheExactPair) {
  TableTarget gauge;
  SimCp2112 bridge(&gauge);
  SimHidTransport transport(&bridge);
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(transport.CountDevices(c.vid, c.pid), c.bridgeAnswers ? 1 : 0);
    EXPECT_EQ(transport.Open(c.vid, c.pid, 0),
              c.bridgeAnswers ? HidOpenResult::Ok : HidOpenResult::NotFound);
    transport.Close();
  }
}

}  // namespace
