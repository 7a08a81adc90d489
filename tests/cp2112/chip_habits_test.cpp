// The bridge library against the habits of the real chip that independent drivers describe:
// no transfer ID (answers matched by count), a final state repeated or answered late, idle
// when it has no transfer, forced reads with nothing buffered ignored, reports nobody asked
// for around configuration, and the device version's repeated-start erratum. First on the
// simulated CP2112 (whose habits are all on), then on hand-written report exchanges.
#include <memory>
#include <string>
#include <utility>

#include "tests/cp2112/bridge_bench.h"

namespace {

class ChipHabitsTest : public BridgeTest {};

TEST_F(ChipHabitsTest, LateFinalAnswerOfOneTransferNeverCompletesTheNext) {
  OpenAndConfigure(false);
  ASSERT_EQ(ProgramWrite({0x08}), HID_SMBUS_S0_COMPLETE);
  // The chip's answer to the next status request is held up for longer than the library
  // waits: it asks again and takes that answer; the held one arrives after the next request.
  tap.holdStatusAnswers = 1;
  tap.sent.clear();
  EXPECT_EQ(ProgramWrite({0x08}), HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(tap.SentWithId(0x15).size(), 2u);

  target.address = 0x20;  // the next write is not acknowledged
  EXPECT_EQ(ProgramWrite({0x08}), HID_SMBUS_S0_ERROR);
  EXPECT_EQ(tap.released, 1);  // the late "complete" came and was not taken
}

TEST_F(ChipHabitsTest, OneStatusRequestOutstandingAtATime) {
  OpenAndConfigure(false);
  const uint8_t exit[1] = {0x08};
  ASSERT_EQ(HidSmbus_WriteRequest(handle, 0x16, exit, 1), 0);
  tap.sent.clear();
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, bytesRead = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(tap.SentWithId(0x15).size(), 1u);
  // Asked again after the end, the final state stands without another request.
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(tap.SentWithId(0x15).size(), 1u);
}

TEST_F(ChipHabitsTest, IdleWhileOurTransferIsInProgressEndsItAtOnceAsFailed) {
  target.registers[0x0D] = {0x02, 0x90};
  OpenAndConfigure(false);
  // Requests lost on the way: the chip has no transfer and answers idle.
  tap.loseRequests = 1;
  uint64_t before = clk::NowMs();
  EXPECT_EQ(ProgramWrite({0x08}), HID_SMBUS_S0_ERROR);
  EXPECT_LT(clk::NowMs() - before, 10u);
  for (bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    tap.loseRequests = 1;
    before = clk::NowMs();
    const ReadResult r = ProgramRead(0x0D, 2, forced);
    EXPECT_EQ(r.status, HID_SMBUS_SUCCESS);
    EXPECT_EQ(r.s0, HID_SMBUS_S0_ERROR);
    EXPECT_EQ(r.lastResponseStatus, HID_SMBUS_S0_ERROR);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_LT(clk::NowMs() - before, 10u);
  }
  EXPECT_TRUE(tap.SentWithId(0x17).empty());  // nothing to cancel
  EXPECT_EQ(ProgramRead(0x0D, 2, true).bytes, target.registers[0x0D]);
}

TEST_F(ChipHabitsTest, ForcedReadGoesOutOnlyAfterTheFinalStateAndOnlyForDataTheChipHolds) {
  // 33 bytes at 10 kHz: the transfer is busy for 36 ms, and the program forces at once.
  sim.UseTimingModel(true);
  target.registers[0x23] = Pattern(33, 0x70);
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
  ASSERT_EQ(HidSmbus_SetSmbusConfig(handle, 10000, 0x02, 0, 900, 900, 0, 10), 0);
  tap.sent.clear();
  const uint8_t cmd[1] = {0x23};
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 33, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 33), 0);
  uint8_t status = 0, count = 0, buffer[64] = {};
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  ASSERT_EQ(count, 33);
  EXPECT_EQ(Bytes(buffer, buffer + 33), target.registers[0x23]);
  // Request, status request(s), then the one forced read.
  ASSERT_GE(tap.sent.size(), 3u);
  EXPECT_EQ(tap.sent.back(), (Bytes{0x12, 0x00, 0x21}));
  EXPECT_EQ(tap.SentWithId(0x12).size(), 1u);

  // Everything is delivered: a further forced read has nothing to ask for.
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 33), 0);
  EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count),
            HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(tap.SentWithId(0x12).size(), 1u);
}

TEST_F(ChipHabitsTest, StatusNobodyAskedForIsNotTaken) {
  OpenAndConfigure(false);
  target.address = 0x20;  // the write is retried, then fails
  const uint8_t exit[1] = {0x08};
  ASSERT_EQ(HidSmbus_WriteRequest(handle, 0x16, exit, 1), 0);
  Bytes complete(64, 0);
  complete[0] = 0x16;
  complete[1] = 0x02;
  complete[2] = 0x05;
  sim.InjectInput(complete);  // unasked, ahead of the status request
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, bytesRead = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_ERROR);
  EXPECT_EQ(retries, 10);
}

TEST_F(ChipHabitsTest, VersionIsReadAtOpenAndEveryVersionReadsThroughDataWriteRead) {
  target.registers[0x0D] = {0x02, 0x90};
  for (uint8_t version : {1, 2, 3}) {
    SCOPED_TRACE(int{version});
    SimCp2112 bridge(&target);
    bridge.SetVersion(version);
    simTransport.Attach(&bridge);
    target.writes.clear();
    OpenAndConfigure(false);
    uint8_t part = 0, got = 0;
    ASSERT_EQ(HidSmbus_GetPartNumber(handle, &part, &got), 0);
    EXPECT_EQ(part, 0x0C);
    EXPECT_EQ(got, version);
    EXPECT_EQ(HidSmbus_GetPartNumber(handle, nullptr, &got), HID_SMBUS_INVALID_PARAMETER);
    tap.sent.clear();
    EXPECT_EQ(ProgramRead(0x0D, 2, true).bytes, target.registers[0x0D]);
    EXPECT_EQ(tap.SentWithId(0x11).size(), 1u);
    EXPECT_TRUE(tap.SentWithId(0x10).empty());
    // Version 1 has no repeated start: the command reached the gauge as a write of its own.
    EXPECT_EQ(target.writes.size(), version == 1 ? 1u : 0u);
    ASSERT_EQ(HidSmbus_Close(handle), 0);
    handle = nullptr;
    simTransport.Attach(&sim);
  }
}

// ---- Hand-written exchanges, byte for byte from the protocol description.

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Plays a script of reports: "F<" a feature report the chip returns, "F>" and "O>" feature
// and output reports the library must send, in this order, "I<" an input report the chip
// sends once every report listed before it has been sent.
class ScriptTransport : public HidTransport {
 public:
  struct Line {
    std::string kind;
    Bytes bytes;
  };
  explicit ScriptTransport(std::vector<Line> script) : script_(std::move(script)) {}

  int CountDevices(uint16_t, uint16_t) override { return 1; }
  HidOpenResult Open(uint16_t, uint16_t, uint32_t) override { return HidOpenResult::Ok; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  bool SendFeatureReport(const uint8_t* data, size_t size) override {
    return Expect("F>", Bytes(data, data + size));
  }
  int GetFeatureReport(uint8_t* data, size_t size) override {
    const Line* line = Next("F<");
    if (line == nullptr || line->bytes[0] != data[0]) {
      ADD_FAILURE() << "unexpected feature get " << int{data[0]};
      return -1;
    }
    const size_t n = std::min(size, line->bytes.size());
    std::copy_n(line->bytes.begin(), n, data);
    Advance();
    return static_cast<int>(n);
  }
  bool WriteReport(const uint8_t* data, size_t size) override {
    return Expect("O>", Bytes(data, data + size));
  }
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    if (const Line* line = Next("I<")) {
      Bytes report = line->bytes;
      report.resize(64, 0);
      const size_t n = std::min(size, report.size());
      std::copy_n(report.begin(), n, data);
      Advance();
      return static_cast<int>(n);
    }
    clk::Wait(timeoutMs);
    return 0;
  }
  bool Done() const { return at_ == script_.size(); }

 private:
  const Line* Next(const char* kind) const {
    return at_ < script_.size() && script_[at_].kind == kind ? &script_[at_] : nullptr;
  }
  void Advance() { ++at_; }
  bool Expect(const char* kind, const Bytes& sent) {
    const Line* line = Next(kind);
    if (line == nullptr || line->bytes != sent) {
      ADD_FAILURE() << "line " << at_ + 1 << ": the library sent " << kind << " "
                    << ::testing::PrintToString(sent);
      return false;
    }
    Advance();
    return true;
  }

  std::vector<Line> script_;
  size_t at_ = 0;
};

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { clk::UseVirtual(true); }
  void TearDown() override {
    if (handle != nullptr) HidSmbus_Close(handle);
    Cp2112UseTransport(nullptr);
    clk::UseVirtual(false);
  }
  // Opens the bridge on a chip that plays the script.
  ScriptTransport& Play(std::vector<ScriptTransport::Line> script) {
    chip = std::make_unique<ScriptTransport>(std::move(script));
    Cp2112UseTransport(chip.get());
    EXPECT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), 0);
    return *chip;
  }

  static std::vector<ScriptTransport::Line> Opening(const std::string& version = "02") {
    return {{"F<", Hex("05 0c " + version)},
            {"F<", Hex("06 00 00 c3 50 02 00 03 84 03 84 00 00 0a")}};
  }
  static std::vector<ScriptTransport::Line> With(std::vector<ScriptTransport::Line> a,
                                                 const std::vector<ScriptTransport::Line>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::unique_ptr<ScriptTransport> chip;
  HID_SMBUS_DEVICE handle = nullptr;
};

TEST_F(ExchangeTest, IdleAnswerOnAVersionOneChipFailsTheReadWithoutAForcedRead) {
  ScriptTransport& chip = Play(With(Opening("01"), {
                                                       {"O>", Hex("11 16 00 02 01 08")},
                                                       {"O>", Hex("15 01")},
                                                       {"I<", Hex("16 00 00 00 00 00 00")},
                                                   }));
  uint8_t part = 0, version = 0;
  ASSERT_EQ(HidSmbus_GetPartNumber(handle, &part, &version), 0);
  EXPECT_EQ(part, 0x0C);
  EXPECT_EQ(version, 1);
  const uint8_t cmd[1] = {0x08};
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  uint8_t s0 = 0, s1 = 0, status = 0, count = 9, buffer[64];
  uint16_t retries = 0, bytesRead = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_ERROR);
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 2), 0);
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  EXPECT_EQ(status, HID_SMBUS_S0_ERROR);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(chip.Done());
}

TEST_F(ExchangeTest, UnaskedReportsAfterConfigurationAndALateRepeatAreDropped) {
  ScriptTransport& chip = Play(With(
      Opening(),
      {
          {"F>", Hex("06 00 00 c3 50 02 00 03 84 03 84 00 00 0a")},
          {"I<", Hex("16 02 05 00 00 00 00")},  // unasked after configuration
          {"I<", Hex("13 00 00")},
          {"O>", Hex("14 16 01 08")},
          {"O>", Hex("15 01")},  // its answer is late: asked again after 50 ms
          {"O>", Hex("15 01")},
          {"I<", Hex("16 02 05 00 00 00 00")},
          {"O>", Hex("11 16 00 02 01 0d")},
          {"I<", Hex("16 02 05 00 00 00 00")},  // the late answer to the write's second request
          {"O>", Hex("15 01")},
          {"I<", Hex("16 01 02 00 00 00 00")},  // busy reading
          {"O>", Hex("15 01")},
          {"I<", Hex("16 02 05 00 00 00 02")},
          {"O>", Hex("12 00 02")},
          {"I<", Hex("13 00 02 02 90")},
      }));
  ASSERT_EQ(HidSmbus_SetSmbusConfig(handle, 50000, 0x02, 0, 900, 900, 0, 10), 0);
  const uint8_t exit[1] = {0x08};
  uint8_t s0 = 0, s1 = 0, status = 0, count = 0, buffer[64];
  uint16_t retries = 0, bytesRead = 0;
  ASSERT_EQ(HidSmbus_WriteRequest(handle, 0x16, exit, 1), 0);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);

  const uint8_t cmd[1] = {0x0D};
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(handle), 0);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead), 0);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(bytesRead, 2);
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 2), 0);
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x02, 0x90}));
  EXPECT_TRUE(chip.Done());
}

TEST_F(ExchangeTest, ForcedReadAskedEarlyWaitsForTheFinalState) {
  // The program forces before asking for the status; a forced read with nothing buffered is
  // ignored by the chip, so the library asks for the status first.
  ScriptTransport& chip = Play(With(Opening(), {
                                                   {"O>", Hex("11 16 00 03 01 23")},
                                                   {"O>", Hex("15 01")},
                                                   {"I<", Hex("16 01 02 00 00 00 01")},
                                                   {"O>", Hex("15 01")},
                                                   {"I<", Hex("16 02 05 00 00 00 03")},
                                                   {"O>", Hex("12 00 03")},
                                                   {"I<", Hex("13 00 03 0e 41 42")},
                                               }));
  const uint8_t cmd[1] = {0x23};
  ASSERT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 3, 1, cmd), 0);
  ASSERT_EQ(HidSmbus_ForceReadResponse(handle, 3), 0);
  uint8_t status = 0, count = 0, buffer[64];
  ASSERT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x0E, 0x41, 0x42}));
  EXPECT_TRUE(chip.Done());
}

// The program's write transaction on a scripted chip; returns S0 (0xEE when a call failed).
uint8_t WriteThrough(HID_SMBUS_DEVICE handle, const Bytes& data) {
  if (HidSmbus_WriteRequest(handle, 0x16, data.data(), static_cast<uint8_t>(data.size())) != 0 ||
      HidSmbus_TransferStatusRequest(handle) != 0) {
    return 0xEE;
  }
  uint8_t s0 = 0xEE, s1 = 0;
  uint16_t retries = 0, bytesRead = 0;
  if (HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead) != 0) return 0xEE;
  return s0;
}

// The program's read transaction on a scripted chip: the status answer's S0 and the bytes.
std::pair<uint8_t, Bytes> ReadThrough(HID_SMBUS_DEVICE handle, uint8_t command, uint16_t length) {
  const uint8_t cmd[1] = {command};
  uint8_t s0 = 0xEE, s1 = 0, status = 0, count = 0, buffer[64] = {};
  uint16_t retries = 0, bytesRead = 0;
  if (HidSmbus_AddressReadRequest(handle, 0x16, length, 1, cmd) != 0 ||
      HidSmbus_TransferStatusRequest(handle) != 0 ||
      HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &bytesRead) != 0) {
    return {0xEE, {}};
  }
  if (s0 != HID_SMBUS_S0_COMPLETE) return {s0, {}};
  if (HidSmbus_ForceReadResponse(handle, length) != 0 ||
      HidSmbus_GetReadResponse(handle, &status, buffer, 64, &count) != 0) {
    return {0xEE, {}};
  }
  return {s0, Bytes(buffer, buffer + count)};
}

TEST_F(ExchangeTest, LateStatusOfAReadNeverCompletesARefusedWrite) {
  // The detection read's first status answer is late: asked again after 50 ms, the read ends
  // on the second. A second later the reset is written and not acknowledged; the read's late
  // answer comes while the write's own is awaited. It reports 2 bytes read, which no write
  // does: not the write's answer.
  ScriptTransport& chip = Play(With(Opening(), {
                                                   {"O>", Hex("11 16 00 02 01 0d")},
                                                   {"O>", Hex("15 01")},
                                                   {"O>", Hex("15 01")},
                                                   {"I<", Hex("16 02 05 00 00 00 02")},
                                                   {"O>", Hex("12 00 02")},
                                                   {"I<", Hex("13 00 02 02 90")},
                                                   {"O>", Hex("14 16 03 00 41 00")},
                                                   {"O>", Hex("15 01")},
                                                   {"I<", Hex("16 02 05 00 00 00 02")},
                                                   {"I<", Hex("16 03 00 00 0a 00 00")},
                                               }));
  EXPECT_EQ(ReadThrough(handle, 0x0D, 2), (std::pair<uint8_t, Bytes>{0x02, {0x02, 0x90}}));
  clk::Wait(1100);  // the program's pause before the reset
  EXPECT_EQ(WriteThrough(handle, {0x00, 0x41, 0x00}), HID_SMBUS_S0_ERROR);
  EXPECT_TRUE(chip.Done());
}

struct ImpossibleCase {
  const char* name;
  bool read;
  const char* impossible;  // a final state the transfer cannot have
  const char* own;         // the transfer's own answer, after it
  uint8_t s0;
};

class ImpossibleStatusTest : public ExchangeTest,
                             public ::testing::WithParamInterface<ImpossibleCase> {};

TEST_P(ImpossibleStatusTest, IsDroppedAndTheTransfersOwnAnswerTaken) {
  const ImpossibleCase c = GetParam();
  std::vector<ScriptTransport::Line> script = Opening();
  script.push_back({"O>", Hex(c.read ? "11 16 00 02 01 0d" : "14 16 01 08")});
  script.push_back({"O>", Hex("15 01")});
  script.push_back({"I<", Hex(c.impossible)});
  script.push_back({"I<", Hex(c.own)});
  if (c.read && c.s0 == HID_SMBUS_S0_COMPLETE) {
    script.push_back({"O>", Hex("12 00 02")});
    script.push_back({"I<", Hex("13 00 02 02 90")});
  }
  // The next transfer is answered by its own report, once.
  script.push_back({"O>", Hex("14 16 01 08")});
  script.push_back({"O>", Hex("15 01")});
  script.push_back({"I<", Hex("16 03 00 00 0a 00 00")});
  ScriptTransport& chip = Play(script);
  const uint8_t s0 = c.read ? ReadThrough(handle, 0x0D, 2).first : WriteThrough(handle, {0x08});
  EXPECT_EQ(s0, c.s0);
  EXPECT_EQ(WriteThrough(handle, {0x08}), HID_SMBUS_S0_ERROR);
  EXPECT_TRUE(chip.Done());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImpossibleStatusTest,
    ::testing::Values(ImpossibleCase{"WriteReportingBytesRead", false, "16 02 05 00 00 00 07",
                                     "16 03 00 00 0a 00 00", HID_SMBUS_S0_ERROR},
                      ImpossibleCase{"FailedWriteReportingBytesRead", false, "16 03 03 00 00 00 02",
                                     "16 02 05 00 00 00 00", HID_SMBUS_S0_COMPLETE},
                      ImpossibleCase{"ReadReportingMoreThanAsked", true, "16 02 05 00 00 00 07",
                                     "16 02 05 00 00 00 02", HID_SMBUS_S0_COMPLETE},
                      ImpossibleCase{"ReadCompleteWithNothingRead", true, "16 02 05 00 00 00 00",
                                     "16 03 00 00 0a 00 00", HID_SMBUS_S0_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

struct LostAnswerCase {
  const char* name;
  const char* secondAnswer;  // the chip's answer to the request asked again
  uint8_t s0;                // what the transfer with the lost answer ends with
  bool lateFirstComes;       // the lost answer comes after all, behind the second
};

class LostAnswerTest : public ExchangeTest, public ::testing::WithParamInterface<LostAnswerCase> {};

TEST_P(LostAnswerTest, CostsOnlyItsOwnTransfer) {
  // One status answer lost (or late). Every later transfer is answered by its first status
  // request: no count left over drops a good answer.
  const LostAnswerCase c = GetParam();
  std::vector<ScriptTransport::Line> script = Opening();
  script.push_back({"O>", Hex("14 16 01 08")});
  script.push_back({"O>", Hex("15 01")});
  script.push_back({"O>", Hex("15 01")});
  script.push_back({"I<", Hex(c.secondAnswer)});
  if (c.lateFirstComes) script.push_back({"I<", Hex("16 02 05 00 00 00 00")});
  for (int i = 0; i < 3; ++i) {
    script.push_back({"O>", Hex("14 16 01 08")});
    script.push_back({"O>", Hex("15 01")});
    script.push_back({"I<", Hex("16 02 05 00 00 00 00")});
    script.push_back({"O>", Hex("11 16 00 02 01 0d")});
    script.push_back({"O>", Hex("15 01")});
    script.push_back({"I<", Hex("16 02 05 00 00 00 02")});
    script.push_back({"O>", Hex("12 00 02")});
    script.push_back({"I<", Hex("13 00 02 02 90")});
  }
  ScriptTransport& chip = Play(script);
  const uint64_t start = clk::NowMs();
  EXPECT_EQ(WriteThrough(handle, {0x08}), c.s0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WriteThrough(handle, {0x08}), HID_SMBUS_S0_COMPLETE);
    EXPECT_EQ(ReadThrough(handle, 0x0D, 2), (std::pair<uint8_t, Bytes>{0x02, {0x02, 0x90}}));
  }
  EXPECT_TRUE(chip.Done());
  // The wait for the lost answer and a few quiet milliseconds to get back in step.
  EXPECT_LE(clk::NowMs() - start, 80u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, LostAnswerTest,
    ::testing::Values(
        LostAnswerCase{"RepeatingTheFinalState", "16 02 05 00 00 00 00", HID_SMBUS_S0_COMPLETE,
                       false},
        LostAnswerCase{"LateAnswerBehindTheRepeat", "16 02 05 00 00 00 00", HID_SMBUS_S0_COMPLETE,
                       true},
        // The final state was read out with the lost answer: asked again, the chip has none.
        LostAnswerCase{"IdleOnceTheFinalStateWasRead", "16 00 00 00 00 00 00", HID_SMBUS_S0_ERROR,
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
