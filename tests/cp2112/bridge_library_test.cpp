// The HidSmbus_* library against the simulated CP2112, report by report.
#include <functional>
#include <string>

#include "platform/cp2112/cp2112_reports.h"
#include "tests/cp2112/bridge_bench.h"

namespace {

// Uses BridgeTest unchanged: a virtual clock, the tap in front of the simulated bridge, and a
// handle that TearDown closes if it is still set.
class LibraryTest : public BridgeTest {};

// ---- Reads, writes and configuration on a healthy bridge.

struct ReadCase {
  // True: the program's read sends its own forced read; false: the bridge is configured for
  // auto-read and the program only collects responses.
  bool forced;
  uint16_t length;
};

// Runs one read body over several lengths in both read styles. OpenAndConfigure gets the negation
// of forced, so the auto style opens with auto-read on.
class ReadStyleTest : public BridgeTest, public ::testing::WithParamInterface<ReadCase> {};

// Every forced read report (ID 0x12) asks for between 1 and 61 bytes, and together they ask for
// exactly the length read. In the auto style the library sends these itself, because the chip's
// own sending stays off. For example, 122 bytes need at least two forced reads, since one may ask
// for 61 at most.
TEST_P(ReadStyleTest, DeliversEveryByteInOrderThroughForcedReadsOfAtMost61) {
  const ReadCase c = GetParam();
  target.registers[0x0D] = Pattern(c.length, 0x21);
  OpenAndConfigure(!c.forced);
  // Drops the reports of open and configuration, so only the read's own reports are counted below.
  tap.sent.clear();

  const ReadResult r = ProgramRead(0x0D, c.length, c.forced);
  ASSERT_EQ(r.status, HID_SMBUS_SUCCESS);
  EXPECT_EQ(r.s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(r.bytes, target.registers[0x0D]);
  // The chip's own automatic responses stay off in both styles.
  EXPECT_FALSE(sim.Config().autoSend);
  size_t asked = 0;
  for (const Bytes& force : tap.SentWithId(0x12)) {
    // Bytes 1 and 2 of a forced read report hold the requested length, high byte first.
    const size_t n = cp2112::GetBe16(&force[1]);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 61u);
    asked += n;
  }
  EXPECT_EQ(asked, c.length);
}

// Test names join style and length, such as "Forced122" or "Auto100".
INSTANTIATE_TEST_SUITE_P(BothStyles, ReadStyleTest,
                         ::testing::Values(ReadCase{true, 2}, ReadCase{false, 2},
                                           ReadCase{true, 33}, ReadCase{false, 33},
                                           ReadCase{true, 122}, ReadCase{false, 100}),
                         [](const auto& info) {
                           return std::string(info.param.forced ? "Forced" : "Auto") +
                                  std::to_string(info.param.length);
                         });

// A 16-byte caller buffer is smaller than one 61-byte response. ProgramRead keeps calling until it
// has 33 bytes (16 + 16 + 1), so the library must hold on to the bytes that did not fit and hand
// them out first on the next call.
TEST_F(LibraryTest, SmallCallerBufferGetsTheRestOnTheNextCall) {
  target.registers[0x23] = Pattern(33, 0x40);
  OpenAndConfigure(false);
  const ReadResult r = ProgramRead(0x23, 33, true, 16);
  ASSERT_EQ(r.status, HID_SMBUS_SUCCESS);
  EXPECT_EQ(r.bytes, target.registers[0x23]);
}

// Four leading bytes plus a 32-byte row make 36, under the 61-byte cap. The target must log it as
// one write with every byte intact.
TEST_F(LibraryTest, WriteOf36BytesReachesTheTargetWhole) {
  OpenAndConfigure(false);
  Bytes data = {0x0F, 0x22, 0xE0, 0x5F};
  const Bytes row = Pattern(32, 0x90);
  data.insert(data.end(), row.begin(), row.end());
  EXPECT_EQ(ProgramWrite(data), HID_SMBUS_S0_COMPLETE);
  ASSERT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(target.writes[0], data);
}

// Sets auto-read on, then off. The chip never has autoSend on, yet the get call returns the
// caller's value each time, so the library keeps that setting itself. The order shows the readback
// follows each change and does not stay at its first value.
TEST_F(LibraryTest, ConfigurationReadsBackAsSetWhileTheChipKeepsAutoSendOff) {
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  for (HID_SMBUS_BOOL autoRead : {1, 0}) {
    SCOPED_TRACE(autoRead);
    ASSERT_EQ(HidSmbus_SetSmbusConfig(handle, 400000, 0x20, autoRead, 700, 800, 1, 1000), 0);
    const SimCp2112::SmbusConfig& chip = sim.Config();
    EXPECT_EQ(chip.bitRate, 400000u);
    EXPECT_EQ(chip.address, 0x20);
    EXPECT_FALSE(chip.autoSend);
    EXPECT_EQ(chip.writeTimeout, 700);
    EXPECT_EQ(chip.readTimeout, 800);
    EXPECT_TRUE(chip.sclLowTimeout);
    EXPECT_EQ(chip.retries, 1000);

    uint32_t bitRate = 0;
    uint8_t address = 0;
    HID_SMBUS_BOOL gotAuto = 7, sclLow = 7;
    uint16_t wt = 0, rt = 0, retries = 0;
    ASSERT_EQ(
        HidSmbus_GetSmbusConfig(handle, &bitRate, &address, &gotAuto, &wt, &rt, &sclLow, &retries),
        0);
    EXPECT_EQ(bitRate, 400000u);
    EXPECT_EQ(address, 0x20);
    EXPECT_EQ(gotAuto, autoRead);
    EXPECT_EQ(wt, 700);
    EXPECT_EQ(rt, 800);
    EXPECT_EQ(sclLow, 1);
    EXPECT_EQ(retries, 1000);
  }
  // After the SMBus checks, one GPIO configuration call must reach the chip with its direction and
  // special-function bytes as given.
  ASSERT_EQ(HidSmbus_SetGpioConfig(handle, 0x08, 0x08, 0x06, 0), 0);
  EXPECT_EQ(sim.Gpio().direction, 0x08);
  EXPECT_EQ(sim.Gpio().special, 0x06);
}

// ---- Arguments and handles.

struct ArgCase {
  // Shown by SCOPED_TRACE, so a failing case can be told apart from the others.
  const char* name;
  std::function<HID_SMBUS_STATUS(HID_SMBUS_DEVICE)> call;
  HID_SMBUS_STATUS expected;
};

// Each call breaks exactly one limit. The cases show time-outs and retries capped at 1000, read
// lengths 1 to 512, 1 to 16 target bytes, write lengths 1 to 61, and slave addresses that are even
// and nonzero. Each must be refused before any report goes out, so the tap's log stays empty.
TEST_F(LibraryTest, ArgumentsOutsideTheLimitsAreRefusedAndNothingIsSent) {
  const uint8_t cmd[16] = {0x0D};
  uint8_t b8 = 0;
  uint16_t b16 = 0;
  uint32_t b32 = 0;
  HID_SMBUS_BOOL bb = 0;
  uint8_t buffer[64];
  const std::vector<ArgCase> cases = {
      {"bit rate 0", [](auto h) { return HidSmbus_SetSmbusConfig(h, 0, 2, 0, 9, 9, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"own address 0x01", [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 1, 0, 9, 9, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"own address 0xFF",
       [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 0xFF, 0, 9, 9, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"auto-read 2", [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 2, 2, 9, 9, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"write time-out 1001",
       [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 2, 0, 1001, 9, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"read time-out 1001",
       [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 2, 0, 9, 1001, 0, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"SCL-low 3", [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 2, 0, 9, 9, 3, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"retries 1001", [](auto h) { return HidSmbus_SetSmbusConfig(h, 1, 2, 0, 9, 9, 0, 1001); },
       HID_SMBUS_INVALID_PARAMETER},
      {"GPIO special bit 3", [](auto h) { return HidSmbus_SetGpioConfig(h, 0, 0, 0x08, 0); },
       HID_SMBUS_INVALID_PARAMETER},
      {"read of 0", [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 0, 1, cmd); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"read of 513", [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 513, 1, cmd); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"target size 0", [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 2, 0, cmd); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"target size 17", [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 2, 17, cmd); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"odd slave address", [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x17, 2, 1, cmd); },
       HID_SMBUS_INVALID_PARAMETER},
      {"no target bytes",
       [](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 2, 1, nullptr); },
       HID_SMBUS_INVALID_PARAMETER},
      {"forced read of 0", [](auto h) { return HidSmbus_ForceReadResponse(h, 0); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"forced read of 513", [](auto h) { return HidSmbus_ForceReadResponse(h, 513); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"write of 0", [&](auto h) { return HidSmbus_WriteRequest(h, 0x16, cmd, 0); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"write of 62", [&](auto h) { return HidSmbus_WriteRequest(h, 0x16, buffer, 62); },
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"write without data", [](auto h) { return HidSmbus_WriteRequest(h, 0x16, nullptr, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"write to slave 0", [&](auto h) { return HidSmbus_WriteRequest(h, 0x00, cmd, 1); },
       HID_SMBUS_INVALID_PARAMETER},
      {"read response of size 0",
       [&](auto h) { return HidSmbus_GetReadResponse(h, &b8, buffer, 0, &b8); },
       HID_SMBUS_INVALID_PARAMETER},
      {"read response without count",
       [&](auto h) { return HidSmbus_GetReadResponse(h, &b8, buffer, 64, nullptr); },
       HID_SMBUS_INVALID_PARAMETER},
      {"status without retries",
       [&](auto h) { return HidSmbus_GetTransferStatusResponse(h, &b8, &b8, nullptr, &b16); },
       HID_SMBUS_INVALID_PARAMETER},
      {"configuration without bit rate",
       [&](auto h) { return HidSmbus_GetSmbusConfig(h, nullptr, &b8, &bb, &b16, &b16, &bb, &b16); },
       HID_SMBUS_INVALID_PARAMETER},
      {"count without out-value",
       [](auto) { return HidSmbus_GetNumDevices(nullptr, 0x10C4, 0xEA90); },
       HID_SMBUS_INVALID_PARAMETER},
      {"open without out-value", [](auto) { return HidSmbus_Open(nullptr, 0, 0x10C4, 0xEA90); },
       HID_SMBUS_INVALID_PARAMETER},
  };
  (void)b32;
  // A real open handle, so each refusal comes from the arguments and not from the handle.
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    tap.sent.clear();
    // The log is cleared before each case, so a report sent by one case cannot be charged to the
    // next.
    EXPECT_EQ(c.call(handle), c.expected);
    EXPECT_TRUE(tap.sent.empty());
  }
}

// Three kinds of bad handle: null, a pointer to an unrelated int, and a handle already closed. All
// twelve calls, Close among them, must return INVALID_DEVICE_OBJECT.
TEST_F(LibraryTest, EveryCallRefusesAHandleThatIsNotAnOpenBridge) {
  uint8_t b8 = 0, buffer[64] = {0x0D};
  uint16_t b16 = 0;
  uint32_t b32 = 0;
  HID_SMBUS_BOOL bb = 0;
  const std::vector<std::function<HID_SMBUS_STATUS(HID_SMBUS_DEVICE)>> calls = {
      [](auto h) { return HidSmbus_Close(h); },
      [](auto h) { return HidSmbus_SetSmbusConfig(h, 50000, 2, 0, 9, 9, 0, 1); },
      [&](auto h) { return HidSmbus_GetSmbusConfig(h, &b32, &b8, &bb, &b16, &b16, &bb, &b16); },
      [](auto h) { return HidSmbus_SetGpioConfig(h, 8, 8, 6, 0); },
      [&](auto h) { return HidSmbus_AddressReadRequest(h, 0x16, 2, 1, buffer); },
      [](auto h) { return HidSmbus_ForceReadResponse(h, 2); },
      [&](auto h) { return HidSmbus_GetReadResponse(h, &b8, buffer, 64, &b8); },
      [&](auto h) { return HidSmbus_WriteRequest(h, 0x16, buffer, 1); },
      [](auto h) { return HidSmbus_TransferStatusRequest(h); },
      [&](auto h) { return HidSmbus_GetTransferStatusResponse(h, &b8, &b8, &b16, &b16); },
      [](auto h) { return HidSmbus_CancelTransfer(h); },
      [&](auto h) { return HidSmbus_GetPartNumber(h, &b8, &b8); },
  };
  // This handle was valid once. After Close it must be refused like any stranger, and a second
  // Close must not succeed.
  HID_SMBUS_DEVICE closed = nullptr;
  ASSERT_EQ(HidSmbus_Open(&closed, 0, 0x10C4, 0xEA90), 0);
  ASSERT_EQ(HidSmbus_Close(closed), 0);
  int unrelated = 0;
  for (HID_SMBUS_DEVICE bad : {HID_SMBUS_DEVICE{nullptr}, HID_SMBUS_DEVICE{&unrelated}, closed}) {
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i](bad), HID_SMBUS_INVALID_DEVICE_OBJECT);
    }
  }
  // IDs 0x14 and 0x11 are two of the transfer requests the tap counts as requests. None may reach
  // the chip through a bad handle.
  EXPECT_TRUE(tap.SentWithId(0x14).empty());
  EXPECT_TRUE(tap.SentWithId(0x11).empty());
}

// ---- Finding and opening.

TEST_F(LibraryTest, OpenOutcomes) {
  // Starts at 99 so the test can see the call overwrite it: one simulated bridge under the right
  // product ID, none under the other.
  uint32_t count = 99;
  ASSERT_EQ(HidSmbus_GetNumDevices(&count, 0x10C4, 0xEA90), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(HidSmbus_GetNumDevices(&count, 0x10C4, 0xEA91), 0);
  EXPECT_EQ(count, 0u);

  struct OpenCase {
    const char* name;
    std::function<void()> arrange;
    uint32_t index;
    uint16_t pid;
    HID_SMBUS_STATUS expected;
  };
  // Each case must fail with its own status, set the out-handle to nullptr and leave the transport
  // closed.
  const std::vector<OpenCase> cases = {
      {"second bridge", [] {}, 1, 0xEA90, HID_SMBUS_DEVICE_NOT_FOUND},
      {"other product id", [] {}, 0, 0xEA91, HID_SMBUS_DEVICE_NOT_FOUND},
      {"no udev rule", [&] { tap.openResult = HidOpenResult::AccessDenied; }, 0, 0xEA90,
       HID_SMBUS_DEVICE_ACCESS_ERROR},
      {"not a CP2112", [&] { tap.partNumber = 0x0B; }, 0, 0xEA90, HID_SMBUS_DEVICE_NOT_SUPPORTED},
      {"no bridge attached", [&] { simTransport.Attach(nullptr); }, 0, 0xEA90,
       HID_SMBUS_DEVICE_NOT_FOUND},
  };
  // Each case resets the tap's overrides and re-attaches the simulated bridge first, so only its
  // own arrange step makes it differ from a working open.
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    tap.openResult.reset();
    tap.partNumber.reset();
    simTransport.Attach(&sim);
    c.arrange();
    // Preset to a non-null value to prove that a failed open clears it.
    HID_SMBUS_DEVICE h = &count;
    EXPECT_EQ(HidSmbus_Open(&h, c.index, 0x10C4, c.pid), c.expected);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(simTransport.IsOpen());
  }

  simTransport.Attach(&sim);
  tap.openResult.reset();
  tap.partNumber.reset();
  // The bridge is open through handle, so a second open of the same device is refused as an access
  // error, not as "not found".
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  HID_SMBUS_DEVICE second = nullptr;
  EXPECT_EQ(HidSmbus_Open(&second, 0, 0x10C4, 0xEA90), HID_SMBUS_DEVICE_ACCESS_ERROR);
  EXPECT_EQ(second, nullptr);
}

// ---- Odd answers from the bridge.

TEST_F(LibraryTest, AutomaticResponsesThatComeEarlyAndSplitAreKept) {
  // The chip pushes its data (61 + 39 bytes) before the status answer is asked for.
  target.registers[0x0C] = Pattern(100, 0x05);
  // The configuration report below goes straight to the simulated chip, past the library, so the
  // chip pushes read responses on its own.
  OpenAndConfigure(true);
  const uint8_t autoOn[14] = {0x06, 0x00, 0x00, 0xC3, 0x50, 0x02, 0x01,
                              0x03, 0x84, 0x03, 0x84, 0x00, 0x00, 0x0A};
  ASSERT_TRUE(sim.SetFeature(autoOn, sizeof autoOn));
  // Cleared after the direct write, so the forced read check below sees only the read's reports.
  tap.sent.clear();

  const ReadResult r = ProgramRead(0x0C, 100, false);
  ASSERT_EQ(r.status, HID_SMBUS_SUCCESS);
  EXPECT_EQ(r.s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(r.bytes, target.registers[0x0C]);
  // The data was already pushed in two parts before the status request, so the library keeps it
  // and never needs a forced read.
  EXPECT_TRUE(tap.SentWithId(0x12).empty());
}

// Two responses with a length of zero are injected, one ahead of the status answer and one ahead
// of the data. The library must pass over both and deliver the two data bytes as one response.
TEST_F(LibraryTest, ZeroLengthResponseIsSkippedNotDelivered) {
  target.registers[0x0D] = {0x02, 0x90};
  OpenAndConfigure(false);
  const uint8_t cmd[1] = {0x0D};
  uint8_t s0, s1, status = 0xEE, count = 0xEE, buffer[64] = {};
  uint16_t r16, b16;
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
  sim.InjectInput({0x13, 0x01, 0x00});  // ahead of the status answer
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &r16, &b16), 0);
  sim.InjectInput({0x13, 0x00, 0x00});  // ahead of the data
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 2), 0);
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_NE(status, HID_SMBUS_S0_ERROR);
  EXPECT_EQ(Bytes(buffer, buffer + 2), target.registers[0x0D]);
}

// Four bad reports sit in the queue ahead of any real data.
TEST_F(LibraryTest, MalformedReportsAreDroppedOrCutToWhatArrived) {
  OpenAndConfigure(false);
  const uint8_t cmd[1] = {0x0C};
  uint8_t s0, s1, status = 0, count = 0, buffer[64];
  uint16_t r16, b16;
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 100, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &r16, &b16), 0);

  Bytes lengthOf200(64, 0xAA);
  lengthOf200[0] = 0x13;
  lengthOf200[1] = 0x00;
  lengthOf200[2] = 200;
  // Unknown ID and a too-short status answer: both dropped without a trace.
  sim.InjectInput(Bytes(64, 0x42));          // unknown report ID
  sim.InjectInput({0x16, 0x02, 0x05});       // a status answer too short to hold its fields
  sim.InjectInput(lengthOf200);              // a length byte of 200 in a 64-byte report
  sim.InjectInput({0x13, 0x00, 200, 1, 2});  // a length byte of 200 in a 5-byte report

  // The 64-byte report claiming 200 bytes yields only the 61 that fit after its 3-byte header.
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  EXPECT_EQ(count, 61);
  EXPECT_EQ(Bytes(buffer, buffer + 61), Bytes(61, 0xAA));
  // The 5-byte report claiming 200 bytes yields only the 2 bytes that follow its header.
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{1, 2}));

  // Nothing more without a forced read: the read time-out (900 ms) plus 100 ms, on the clock.
  const uint64_t before = clk::NowMs();
  // With nothing forced, the wait runs to the read time-out plus grace: 900 + 100 = 1000 ms on the
  // virtual clock.
  EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count),
            HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(clk::NowMs() - before, 1000u);
  // Library waits advance NowMs but not SleptMs, which counts only the program's pauses.
  EXPECT_EQ(clk::SleptMs(), 0u);  // library waits are not the program's pauses
}

// The tap answers the first five status requests with "busy" itself. The library must send a sixth
// and get the real answer, without cancelling.
TEST_F(LibraryTest, BusyStatusIsPolledUntilTheTransferEnds) {
  OpenAndConfigure(false);
  tap.busyPolls = 5;
  tap.sent.clear();
  const uint64_t before = clk::NowMs();
  EXPECT_EQ(ProgramWrite({0x40, 0x20, 0x40}), HID_SMBUS_S0_COMPLETE);
  // Five busy answers plus the final one make six status requests (ID 0x15). No cancel (ID 0x17)
  // is sent.
  EXPECT_EQ(tap.SentWithId(0x15).size(), 6u);
  EXPECT_TRUE(tap.SentWithId(0x17).empty());
  // Polling goes on without long waits between requests: all of it takes under 100 ms of virtual
  // time.
  EXPECT_LT(clk::NowMs() - before, 100u);
}

// A chip time-out of 0 and a held bus keep the write busy. The library stops at its own deadline,
// between 1100 and 1300 ms, and sends one cancel report of exactly {0x17, 0x01}.
TEST_F(LibraryTest, TransferStillBusyAtItsTimeOutIsCancelled) {
  target.registers[0x0D] = {0x34, 0x12};
  OpenAndConfigure(false, 0);  // the chip waits forever
  sim.HoldBus(true);
  tap.sent.clear();
  const uint64_t before = clk::NowMs();
  HID_SMBUS_STATUS st = 0;
  EXPECT_EQ(ProgramWrite({0x08}, &st), 0xEE);
  EXPECT_EQ(st, HID_SMBUS_READ_TIMED_OUT);
  const uint64_t spent = clk::NowMs() - before;
  EXPECT_GE(spent, 1100u);
  EXPECT_LT(spent, 1300u);
  ASSERT_EQ(tap.SentWithId(0x17).size(), 1u);
  EXPECT_EQ(tap.SentWithId(0x17)[0], (Bytes{0x17, 0x01}));

  // The bridge is usable again once the bus is free.
  sim.HoldBus(false);
  // After the cancel and with the bus free, the same handle reads again.
  const ReadResult r = ProgramRead(0x0D, 2, true);
  ASSERT_EQ(r.status, HID_SMBUS_SUCCESS);
  EXPECT_EQ(r.bytes, (Bytes{0x34, 0x12}));
}

TEST_F(LibraryTest, NoWaitOutlastsTheCallsTimeOutWhenWritesAreSlow) {
  // The bus is held, so the transfer never ends and the library polls its status until the
  // read's time-out (chip time-out 0: 1000 ms, plus 100 ms of grace), then cancels it (a
  // cancel and one status request). Each report sent costs a few milliseconds, so a request
  // can go out just before the deadline and be answered just after it.
  for (const uint32_t writeCost : {1u, 3u, 7u}) {
    SCOPED_TRACE(writeCost);
    // A fresh simulated bridge each pass, so the held bus and pending transfer of one pass cannot
    // leak into the next.
    SimCp2112 bridge(&target);
    simTransport.Attach(&bridge);
    OpenAndConfigure(false, 0);
    bridge.HoldBus(true);
    tap.writeCostMs = writeCost;
    tap.longestReadWaitMs = 0;
    tap.sent.clear();
    const uint8_t cmd[1] = {0x0D};
    ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
    ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 2), 0);
    uint8_t status = 0, count = 0, buffer[64];
    const uint64_t before = clk::NowMs();
    EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count),
              HID_SMBUS_READ_TIMED_OUT);
    // The total may pass 1100 ms only by a few reports' write cost. For example, with 7 ms per
    // report the bound is 1100 + 21 = 1121 ms.
    EXPECT_LE(clk::NowMs() - before, 1100u + 3 * writeCost);
    // No single input wait may be longer than the whole budget, however late in it the wait
    // begins.
    EXPECT_LE(tap.longestReadWaitMs, 1100u);
    EXPECT_EQ(tap.SentWithId(0x12).size(), 0u);  // nothing to force from a busy transfer
    EXPECT_EQ(tap.SentWithId(0x17).size(), 1u);
    // Cost set back to zero before closing. The handle is cleared so TearDown does not close it
    // again, and the fixture's own bridge is re-attached.
    tap.writeCostMs = 0;
    ASSERT_EQ(HidSmbus_Close(handle), 0);
    handle = nullptr;
    simTransport.Attach(&sim);
  }
}

// 0xFFFF in both time-out fields would mean a wait of over a minute if trusted. The wait must stay
// within the chip's 1000 ms plus 100 ms of grace.
TEST_F(LibraryTest, TimeOutsTheChipReportsBeyondItsLimitDoNotStretchAWait) {
  // The chip ignores time-outs above 1000 ms; one that reports such a setting at open (or to a
  // later get) must not make the library wait longer than the chip's own limit allows.
  tap.reportedTimeouts = 0xFFFF;
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
  sim.HoldBus(true);
  const uint8_t cmd[1] = {0x0D};
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 2), 0);
  uint8_t status = 0, count = 0, buffer[64];
  const uint64_t before = clk::NowMs();
  EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count),
            HID_SMBUS_READ_TIMED_OUT);
  EXPECT_LE(clk::NowMs() - before, 1100u);
}

// Here the chip's own 900 ms time-out ends the transfer. The calls themselves succeed, the failure
// shows in the status bytes (bus not free), and no cancel is sent, since the transfer is already
// over.
TEST_F(LibraryTest, TransferThatTheChipTimesOutIsAFinalErrorNotACancel) {
  OpenAndConfigure(true, 900);
  sim.HoldBus(true);
  tap.sent.clear();
  const ReadResult r = ProgramRead(0x0D, 2, false);
  EXPECT_EQ(r.status, HID_SMBUS_SUCCESS);
  EXPECT_EQ(r.s0, HID_SMBUS_S0_ERROR);
  EXPECT_EQ(r.s1, HID_SMBUS_S1_ERROR_TIMEOUT_BUS_NOT_FREE);
  EXPECT_EQ(r.lastResponseStatus, HID_SMBUS_S0_ERROR);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_TRUE(tap.SentWithId(0x17).empty());
}

// TableTarget refuses every address but its own, so moving it to 0x20 leaves 0x16 unanswered.
TEST_F(LibraryTest, NackedAddressFailsReadsInBothStylesAndWrites) {
  target.address = 0x20;  // nothing answers at 0x16
  for (bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    // Opens only on the first pass. The next line switches the read style on the same handle.
    if (handle == nullptr) OpenAndConfigure(!forced);
    ASSERT_EQ(HidSmbus_SetSmbusConfig(handle, 50000, 2, forced ? 0 : 1, 900, 900, 0, 10), 0);
    const uint64_t before = clk::NowMs();
    const ReadResult r = ProgramRead(0x0D, 2, forced);
    EXPECT_EQ(r.status, HID_SMBUS_SUCCESS);
    EXPECT_EQ(r.s0, HID_SMBUS_S0_ERROR);
    EXPECT_EQ(r.s1, HID_SMBUS_S1_ERROR_TIMEOUT_NACK);
    EXPECT_EQ(r.lastResponseStatus, HID_SMBUS_S0_ERROR);
    EXPECT_TRUE(r.bytes.empty());
    // A NACK is final as soon as the status is read, so no time-out is waited for.
    EXPECT_LT(clk::NowMs() - before, 100u);  // it ends at once, without waiting for time-outs
  }
  // The write fails with an S0 error, and the target logs nothing.
  EXPECT_EQ(ProgramWrite({0x08}), HID_SMBUS_S0_ERROR);
  EXPECT_TRUE(target.writes.empty());
}

// ---- A bridge that goes away.

TEST_F(LibraryTest, BridgeGoneAtARequestFailsThatCallAndEveryLaterOne) {
  target.registers[0x0D] = {0x34, 0x12};
  OpenAndConfigure(false);
  int requests = 0;
  // The hook lets the first transfer request through and refuses each later one. The first read
  // succeeds and the second meets a bridge that is gone.
  sim.SetRequestHook([&] { return ++requests <= 1; });
  ASSERT_EQ(ProgramRead(0x0D, 2, true).status, HID_SMBUS_SUCCESS);

  const ReadResult r = ProgramRead(0x0D, 2, true);
  EXPECT_EQ(r.status, HID_SMBUS_DEVICE_IO_FAILED);
  uint8_t b8 = 0, buffer[64];
  uint16_t b16 = 0;
  // Once one call has failed, every later call on the handle reports DEVICE_IO_FAILED, even ones
  // that send no transfer request.
  EXPECT_EQ(HidSmbus_TransferStatusRequest(handle), HID_SMBUS_DEVICE_IO_FAILED);
  EXPECT_EQ(HidSmbus_GetTransferStatusResponse(handle, &b8, &b8, &b16, &b16),
            HID_SMBUS_DEVICE_IO_FAILED);
  EXPECT_EQ(HidSmbus_GetReadResponse(handle, &b8, buffer, 64, &b8), HID_SMBUS_DEVICE_IO_FAILED);
  EXPECT_EQ(HidSmbus_SetSmbusConfig(handle, 50000, 2, 0, 9, 9, 0, 1), HID_SMBUS_DEVICE_IO_FAILED);
  // Close still reports the failure but releases the handle. A second Close then sees an invalid
  // handle, and handle is cleared so TearDown skips it.
  EXPECT_EQ(HidSmbus_Close(handle), HID_SMBUS_DEVICE_IO_FAILED);
  // Closed all the same: the handle is released.
  EXPECT_EQ(HidSmbus_Close(handle), HID_SMBUS_INVALID_DEVICE_OBJECT);
  handle = nullptr;
}

TEST_F(LibraryTest, BridgeUnpluggedMidTransferFailsTheNextCallInEitherStyle) {
  target.registers[0x0D] = {0x34, 0x12};
  for (bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    SimCp2112 bridge(&target);
    simTransport.Attach(&bridge);
    OpenAndConfigure(!forced);
    const uint8_t cmd[1] = {0x0D};
    uint8_t s0, s1, status, count, buffer[64];
    uint16_t r16, b16;
    ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
    ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
    ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &r16, &b16), 0);
    // Unplugged after the status answer, while the data is still to come.
    bridge.Unplug();
    // Forced style: the forced read request fails; auto style: the wait for the response fails.
    const HID_SMBUS_STATUS st = forced
                                    ? HidSmbus_ForceReadResponse(handle, 2)
                                    : HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count);
    EXPECT_EQ(st, HID_SMBUS_DEVICE_IO_FAILED);
    // Close of an unplugged bridge reports the I/O failure. The handle is then cleared, and the
    // fixture's bridge re-attached for the next pass.
    EXPECT_EQ(HidSmbus_Close(handle), HID_SMBUS_DEVICE_IO_FAILED);
    handle = nullptr;
    simTransport.Attach(&sim);
  }
}

}  // namespace
