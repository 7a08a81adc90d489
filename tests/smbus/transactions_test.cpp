/*
 * Checks the raw bridge transactions SmbusRead and SmbusWrite against the fake library. The tests
 * cover the order of library calls, the arguments sent, the colour marks and error blocks printed,
 * and the bytes left in readBuffer. The fixture fills readBuffer with a pattern and marks the
 * fields after it before every case. Each test can then tell bytes the transaction stored from
 * bytes it left alone, and it catches any store past the buffer. A read zeroes the first 64 bytes
 * of readBuffer once its data phase begins, then fills them in order. The parameterised tests
 * switch one library call to a failing status at a time, then check that the sequence stops there
 * and prints that call's block.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/session.h"
#include "smbus/link.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

// This block follows a transfer status or read response of HID_SMBUS_S0_ERROR. The library calls
// themselves succeeded, so lastStatus stays 0 in those cases.
const std::string kBusErrorBlock =
    "<12>-------------------------------------\n"
    " [0x03] HID_SMBUS_S0_ERROR\n"
    "-------------------------------------\n<15>";

// Expected error block: the header is formatted with the status (for example, 0x12 gives "...
// 0x12"), followed by the optional name line, wrapped in the two colour marks.
std::string ErrorBlock(const char* header, HID_SMBUS_STATUS status, const char* detail) {
  char line[96];
  std::snprintf(line, sizeof line, header, static_cast<unsigned>(status));
  return std::string("<12>") + line + detail + "<15>";
}

// Counting(3, 5) gives 5, 6, 7. Values wrap past 255 because of the cast.
std::vector<uint8_t> Counting(size_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

class TransactionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Fresh();
  }

  // A new session and bridge; readBuffer holds a previous read and the fields after it
  // hold marks that any store past readBuffer would change.
  void Fresh() {
    ResetGaugeSession();
    fake::Reset();
    ClearOutput();
    session.deviceHandle = fake::Fake().handle;
    for (int i = 0; i < kTransferBufferSize; ++i)
      session.readBuffer[i] = static_cast<uint8_t>(0xA0 ^ i);
    std::memset(session.writeBuffer, 0x5A, sizeof session.writeBuffer);
    session.writeLength = 0x77;
    // This snapshot is the reference for "nothing stored", which Previous and AfterDataPhase build
    // on.
    std::memcpy(previous_, session.readBuffer, sizeof previous_);
  }

  // Sets the session fields the way a gauge read would, with a one-byte target address, then runs
  // SmbusRead on those same fields.
  bool Read(uint8_t command, int32_t length) {
    session.readCommand[0] = command;
    session.targetAddressSize = 1;
    session.readLength = length;
    return SmbusRead(session.targetAddressSize, session.readLength);
  }

  std::vector<uint8_t> Buffer() const {
    return {session.readBuffer, session.readBuffer + kTransferBufferSize};
  }

  // The buffer after a read that stored `got` at its start: zeros up to byte 63, then the
  // previous read's bytes.
  std::vector<uint8_t> AfterDataPhase(const std::vector<uint8_t>& got) const {
    // The 64 zeroed bytes match the 64-byte chunk the read asks GetReadResponse for. Bytes past 63
    // keep the previous read's values.
    std::vector<uint8_t> v(previous_, previous_ + kTransferBufferSize);
    std::fill(v.begin(), v.begin() + 64, 0);
    std::copy(got.begin(), got.end(), v.begin());
    return v;
  }

  std::vector<uint8_t> Previous() const { return {previous_, previous_ + kTransferBufferSize}; }

  // A store past readBuffer would overwrite these marks first.
  void ExpectNothingPastReadBuffer() {
    EXPECT_EQ(session.writeLength, 0x77);
    for (uint8_t b : session.writeBuffer) ASSERT_EQ(b, 0x5A);
  }

  uint8_t previous_[kTransferBufferSize] = {};
};

// --- Read

TEST_F(TransactionTest, ReadOfOneResponseFollowsTheReadStyle) {
  struct Case {
    int32_t force;
    std::string colours;
    std::vector<std::string> calls;
  };
  // The sequence when forceReadResponse is 1: ForceReadResponse comes between the status answer
  // and fetching the data.
  const std::vector<std::string> forced = {
      "HidSmbus_AddressReadRequest", "HidSmbus_TransferStatusRequest",
      "HidSmbus_GetTransferStatusResponse", "HidSmbus_ForceReadResponse",
      "HidSmbus_GetReadResponse"};
  const std::vector<std::string> unforced = {
      "HidSmbus_AddressReadRequest", "HidSmbus_TransferStatusRequest",
      "HidSmbus_GetTransferStatusResponse", "HidSmbus_GetReadResponse"};
  // Only 1 forces the response; 0 and 2 both skip ForceReadResponse and its extra colour mark.
  for (const Case& c : std::vector<Case>{{1, "<15><15><15><11><14>", forced},
                                         {0, "<15><15><15><11>", unforced},
                                         {2, "<15><15><15><11>", unforced}}) {
    SCOPED_TRACE(c.force);
    Fresh();
    session.forceReadResponse = c.force;
    fake::QueueReadData({0x02, 0x90});

    EXPECT_TRUE(Read(0x0D, 2));

    EXPECT_EQ(Buffer(), AfterDataPhase({0x02, 0x90}));
    EXPECT_EQ(Output(), c.colours);
    EXPECT_EQ(fake::Fake().Names(), c.calls);
    auto request = fake::Fake().CallsNamed("HidSmbus_AddressReadRequest");
    ASSERT_EQ(request.size(), 1u);
    // The arguments are the gauge address 0x16, the length, and the target-address size; the one
    // data byte is the command.
    EXPECT_EQ(request[0].args, (std::vector<int64_t>{0x16, 2, 1}));
    EXPECT_EQ(request[0].data, (std::vector<uint8_t>{0x0D}));
    // Every GetReadResponse asks for a 64-byte chunk, whatever length was requested.
    EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_GetReadResponse")[0].args,
              (std::vector<int64_t>{64}));
    // When forced, the requested length (2 here) is passed on to ForceReadResponse.
    if (c.force == 1) {
      EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_ForceReadResponse")[0].args,
                (std::vector<int64_t>{2}));
    }
    EXPECT_EQ(session.lastStatus, 0);
  }
}

TEST_F(TransactionTest, ReadCollectsSplitResponsesInOrder) {
  // With 20-byte chunks, 33 bytes arrive as 20 and then 13. Two fetches must fill the buffer in
  // arrival order.
  fake::Fake().chunkSize = 20;
  std::vector<uint8_t> data = Counting(33, 1);
  fake::QueueReadData(data);

  EXPECT_TRUE(Read(0x0C, 33));

  EXPECT_EQ(fake::Fake().Count("HidSmbus_GetReadResponse"), 2u);
  EXPECT_EQ(Buffer(), AfterDataPhase(data));
  EXPECT_EQ(Output(), "<15><15><15><11><14>");
}

TEST_F(TransactionTest, ReadEndingInTheDataPhaseKeepsWhatArrived) {
  struct Case {
    const char* name;
    bool busError;  // else the bridge stops answering and the library times out
    std::string block;
  };
  const std::string timeout =
      ErrorBlock(" Get Read Response error: 0x%02X\n", 0x12, " HID_SMBUS_READ_TIMED_OUT\n");
  for (const Case& c :
       std::vector<Case>{{"bus error", true, kBusErrorBlock}, {"time-out", false, timeout}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    std::vector<uint8_t> first = Counting(10, 0x31);
    fake::Fake().readResponses.push_back({HID_SMBUS_S0_COMPLETE, first, {}});
    // Without this S0 error, the queue is empty after 10 bytes and the fake answers the next fetch
    // with a time-out.
    if (c.busError) fake::Fake().readResponses.push_back({HID_SMBUS_S0_ERROR, {}, {}});

    EXPECT_FALSE(Read(0x0C, 33));

    EXPECT_EQ(Output(), "<15><15><15><11><14>" + c.block);
    EXPECT_EQ(Buffer(), AfterDataPhase(first));
    // A bus error comes with a successful library call, so lastStatus stays 0. Only the time-out
    // records 0x12.
    EXPECT_EQ(session.lastStatus, c.busError ? 0 : 0x12);
  }
}

TEST_F(TransactionTest, ReadLibraryFailuresReportAndStop) {
  struct Case {
    const char* call;
    HID_SMBUS_STATUS status;
    const char* detail;
  };
  struct CallInfo {
    const char* header;
    std::string coloursBefore;
    size_t position;  // index of the call in the read's sequence
    bool dataPhase;
  };
  // For each call: its error header, the colour marks printed before it fails, its position in the
  // read sequence, and whether readBuffer has already been zeroed by then.
  const std::map<std::string, CallInfo> info = {
      {"HidSmbus_AddressReadRequest",
       {" HidSmbus_AddressReadRequest error: 0x%02X\n", "<15>", 0, false}},
      {"HidSmbus_TransferStatusRequest",
       {" Transfer Status Request error: 0x%02X\n", "<15><15>", 1, false}},
      {"HidSmbus_GetTransferStatusResponse",
       {" Get Transfer Status Response error: 0x%02X\n", "<15><15><15><11>", 2, false}},
      {"HidSmbus_ForceReadResponse",
       {" Force Read Response error: 0x%02X\n", "<15><15><15><11>", 3, false}},
      {"HidSmbus_GetReadResponse",
       {" Get Read Response error: 0x%02X\n", "<15><15><15><11><14>", 4, true}},
  };
  const char* kObject = " HID_SMBUS_INVALID_DEVICE_OBJECT\n";
  const char* kParameter = " HID_SMBUS_INVALID_PARAMETER\n";
  const char* kLength = " HID_SMBUS_INVALID_REQUEST_LENGTH\n";
  const char* kIo = " HID_SMBUS_DEVICE_IO_FAILED\n";
  const char* kTimedOut = " HID_SMBUS_READ_TIMED_OUT\n";
  const char* kReadError = " HID_SMBUS_READ_ERROR\n";
  // A case with an empty detail is a status that prints no name line after that call's header,
  // only the hex code.
  const std::vector<Case> cases = {
      {"HidSmbus_AddressReadRequest", 0x03, kObject},
      {"HidSmbus_AddressReadRequest", 0x04, kParameter},
      {"HidSmbus_AddressReadRequest", 0x05, kLength},
      {"HidSmbus_AddressReadRequest", 0x14, kIo},
      {"HidSmbus_AddressReadRequest", 0x12, ""},
      {"HidSmbus_TransferStatusRequest", 0x03, kObject},
      {"HidSmbus_TransferStatusRequest", 0x14, kIo},
      {"HidSmbus_TransferStatusRequest", 0x04, ""},
      {"HidSmbus_GetTransferStatusResponse", 0x03, kObject},
      {"HidSmbus_GetTransferStatusResponse", 0x04, kParameter},
      {"HidSmbus_GetTransferStatusResponse", 0x12, kTimedOut},
      {"HidSmbus_GetTransferStatusResponse", 0x10, kReadError},
      {"HidSmbus_GetTransferStatusResponse", 0x14, ""},
      {"HidSmbus_ForceReadResponse", 0x03, kObject},
      {"HidSmbus_ForceReadResponse", 0x05, kLength},
      {"HidSmbus_ForceReadResponse", 0x14, kIo},
      {"HidSmbus_ForceReadResponse", 0x04, ""},
      {"HidSmbus_GetReadResponse", 0x03, kObject},
      {"HidSmbus_GetReadResponse", 0x04, kParameter},
      {"HidSmbus_GetReadResponse", 0x12, kTimedOut},
      {"HidSmbus_GetReadResponse", 0x10, kReadError},
      {"HidSmbus_GetReadResponse", 0x14, ""},
  };
  const std::vector<std::string> sequence = {
      "HidSmbus_AddressReadRequest", "HidSmbus_TransferStatusRequest",
      "HidSmbus_GetTransferStatusResponse", "HidSmbus_ForceReadResponse",
      "HidSmbus_GetReadResponse"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status));
    const CallInfo& call = info.at(c.call);
    Fresh();
    // Only the named call fails, once. Every earlier call in the sequence succeeds.
    fake::Fake().statuses[c.call] = {c.status};
    fake::QueueReadData({0x11, 0x22});

    EXPECT_FALSE(Read(0x0D, 2));

    EXPECT_EQ(Output(), call.coloursBefore + ErrorBlock(call.header, c.status, c.detail));
    EXPECT_EQ(session.lastStatus, c.status);
    // The calls made stop exactly at the failing one; no later step is tried.
    EXPECT_EQ(fake::Fake().Names(),
              std::vector<std::string>(sequence.begin(), sequence.begin() + call.position + 1));
    // Before the data phase the previous read stays whole, beyond byte 63 too.
    EXPECT_EQ(Buffer(), call.dataPhase ? AfterDataPhase({}) : Previous());
  }
}

TEST_F(TransactionTest, ReadNeverStoresPastReadBuffer) {
  struct Case {
    const char* name;
    int32_t length;      // asked for
    uint16_t requested;  // what reaches the bridge
    std::vector<fake::ReadChunk> responses;
    std::vector<uint8_t> stored;
  };
  const std::vector<uint8_t> full = Counting(64, 1);
  // Each case pairs what is asked and what reaches the bridge with chunks that hold more bytes or
  // larger counts than asked. Only the bytes that fit in readBuffer may be stored.
  const std::vector<Case> cases = {
      {"length above the buffer",
       150,
       99,
       {{2, Counting(61, 1), {}}, {2, Counting(38, 62), {}}},
       Counting(99, 1)},
      {"more bytes than asked", 2, 2, {{2, Counting(10, 1), {}}}, Counting(2, 1)},
      {"count above the chunk", 33, 33, {{2, full, 255}}, Counting(33, 1)},
      {"counts above the chunk to the end of the buffer",
       150,
       99,
       {{2, full, 200}, {2, Counting(64, 65), 255}},
       Counting(99, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    fake::Fake().readResponses.assign(c.responses.begin(), c.responses.end());

    EXPECT_TRUE(Read(0x23, c.length));

    // The capped length is what both AddressReadRequest and ForceReadResponse receive.
    EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_AddressReadRequest")[0].args[1], c.requested);
    EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_ForceReadResponse")[0].args[0], c.requested);
    // Every queued chunk was fetched, so the read kept going until it had the capped length.
    EXPECT_EQ(fake::Fake().readResponses.size(), 0u);
    std::vector<uint8_t> expected = AfterDataPhase(c.stored);
    EXPECT_EQ(Buffer(), expected);
    ExpectNothingPastReadBuffer();
    EXPECT_EQ(Output(), "<15><15><15><11><14>");
  }
}

TEST_F(TransactionTest, ReadOfNothingOrLessIsRefusedBeforeTheBridge) {
  // Zero and negative lengths are refused before any library call. The refusal is printed as an
  // AddressReadRequest failure with 0x05, and readBuffer is left untouched.
  for (int32_t length : {0, -1, -65535}) {
    SCOPED_TRACE(length);
    Fresh();

    EXPECT_FALSE(Read(0x0D, length));

    EXPECT_TRUE(fake::Fake().calls.empty());
    EXPECT_EQ(Output(), "<15>" + ErrorBlock(" HidSmbus_AddressReadRequest error: 0x%02X\n", 0x05,
                                            " HID_SMBUS_INVALID_REQUEST_LENGTH\n"));
    EXPECT_EQ(Buffer(), Previous());
  }
}

TEST_F(TransactionTest, ReadSendsNoMoreTargetAddressThanReadCommandHolds) {
  fake::QueueReadData({1, 2});
  // A target-address size of 200 is larger than readCommand can hold. The request must go out
  // clamped to kTargetAddressMax.
  session.readCommand[0] = 0x0D;
  EXPECT_TRUE(SmbusRead(200, 2));
  EXPECT_EQ(fake::Fake().CallsNamed("HidSmbus_AddressReadRequest")[0].args[2], kTargetAddressMax);
}

// --- Write

TEST_F(TransactionTest, WriteSendsTheBytesAndTellsWhetherTheGaugeTookThem) {
  struct Case {
    uint8_t s0;
    bool done;
    std::string tail;  // printed after the status answer
  };
  // Only S0_COMPLETE counts as done. S0_ERROR also prints the bus-error block, while idle and busy
  // fail silently.
  for (const Case& c : std::vector<Case>{{HID_SMBUS_S0_COMPLETE, true, ""},
                                         {HID_SMBUS_S0_ERROR, false, kBusErrorBlock},
                                         {HID_SMBUS_S0_IDLE, false, ""},
                                         {HID_SMBUS_S0_BUSY, false, ""}}) {
    SCOPED_TRACE(int{c.s0});
    Fresh();
    // One status answer is queued, so the write checks the transfer status once and does not poll
    // again.
    fake::Fake().transferStatuses.push_back({c.s0, 0, 0, 0});
    const uint8_t bytes[] = {0x40, 0x20, 0x40};
    std::memcpy(session.writeBuffer, bytes, sizeof bytes);
    session.writeLength = 3;

    EXPECT_EQ(SmbusWrite(session.writeLength), c.done);

    EXPECT_EQ(fake::Fake().Names(),
              (std::vector<std::string>{"HidSmbus_WriteRequest", "HidSmbus_TransferStatusRequest",
                                        "HidSmbus_GetTransferStatusResponse"}));
    auto request = fake::Fake().CallsNamed("HidSmbus_WriteRequest")[0];
    EXPECT_EQ(request.args, (std::vector<int64_t>{0x16, 3}));
    EXPECT_EQ(request.data, (std::vector<uint8_t>{0x40, 0x20, 0x40}));
    // White for the request, then white and cyan around the status answer: no colour
    // change comes between the request and the status request.
    EXPECT_EQ(Output(), "<15><15><11>" + c.tail);
    // All three library calls succeeded, so a refused transfer leaves lastStatus at 0.
    EXPECT_EQ(session.lastStatus, 0);
  }
}

TEST_F(TransactionTest, WriteLibraryFailuresReportAndStop) {
  struct Case {
    const char* call;
    HID_SMBUS_STATUS status;
    const char* detail;
  };
  struct CallInfo {
    const char* header;
    std::string coloursBefore;
    size_t position;
  };
  // For a write, the TransferStatusRequest failure is preceded by one colour mark only. The second
  // white and the cyan come around the status answer.
  const std::map<std::string, CallInfo> info = {
      {"HidSmbus_WriteRequest", {" Write Request error: 0x%02X\n", "<15>", 0}},
      {"HidSmbus_TransferStatusRequest", {" Transfer Status Request error: 0x%02X\n", "<15>", 1}},
      {"HidSmbus_GetTransferStatusResponse",
       {" Get Transfer Status Response error: 0x%02X\n", "<15><15><11>", 2}},
  };
  // As with reads, a status with an empty detail prints no name line after that call's header.
  const std::vector<Case> cases = {
      {"HidSmbus_WriteRequest", 0x03, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
      {"HidSmbus_WriteRequest", 0x04, " HID_SMBUS_INVALID_PARAMETER\n"},
      {"HidSmbus_WriteRequest", 0x05, " HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
      {"HidSmbus_WriteRequest", 0x14, " HID_SMBUS_DEVICE_IO_FAILED\n"},
      {"HidSmbus_WriteRequest", 0x12, ""},
      {"HidSmbus_TransferStatusRequest", 0x03, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
      {"HidSmbus_TransferStatusRequest", 0x14, " HID_SMBUS_DEVICE_IO_FAILED\n"},
      {"HidSmbus_TransferStatusRequest", 0x05, ""},
      {"HidSmbus_GetTransferStatusResponse", 0x03, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
      {"HidSmbus_GetTransferStatusResponse", 0x04, " HID_SMBUS_INVALID_PARAMETER\n"},
      {"HidSmbus_GetTransferStatusResponse", 0x12, " HID_SMBUS_READ_TIMED_OUT\n"},
      {"HidSmbus_GetTransferStatusResponse", 0x10, " HID_SMBUS_READ_ERROR\n"},
      {"HidSmbus_GetTransferStatusResponse", 0x14, ""},
  };
  const std::vector<std::string> sequence = {"HidSmbus_WriteRequest",
                                             "HidSmbus_TransferStatusRequest",
                                             "HidSmbus_GetTransferStatusResponse"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status));
    const CallInfo& call = info.at(c.call);
    Fresh();
    fake::Fake().statuses[c.call] = {c.status};
    session.writeBuffer[0] = 0x08;

    // One byte (0x08) is enough to start the sequence, so each call's failure can be reached.
    EXPECT_FALSE(SmbusWrite(1));

    EXPECT_EQ(Output(), call.coloursBefore + ErrorBlock(call.header, c.status, c.detail));
    EXPECT_EQ(session.lastStatus, c.status);
    EXPECT_EQ(fake::Fake().Names(),
              std::vector<std::string>(sequence.begin(), sequence.begin() + call.position + 1));
  }
}

TEST_F(TransactionTest, WriteLongerThanWriteBufferIsRefusedBeforeTheBridge) {
  // Lengths past the write buffer are refused before any library call and printed as a Write
  // Request failure with 0x05.
  for (int length : {100, 255}) {
    SCOPED_TRACE(length);
    Fresh();
    EXPECT_FALSE(SmbusWrite(static_cast<uint8_t>(length)));
    EXPECT_TRUE(fake::Fake().calls.empty());
    EXPECT_EQ(Output(), "<15>" + ErrorBlock(" Write Request error: 0x%02X\n", 0x05,
                                            " HID_SMBUS_INVALID_REQUEST_LENGTH\n"));
  }
  // The whole buffer may still go out; the bridge decides whether it takes that much.
  Fresh();
  // A length of exactly kTransferBufferSize is allowed; the fake takes it, and all the 0x5A marks
  // from Fresh go out.
  EXPECT_TRUE(SmbusWrite(kTransferBufferSize));
  EXPECT_EQ(fake::Fake().Writes(),
            (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(kTransferBufferSize, 0x5A)}));
}

}  // namespace
