/*
 * Checks the gauge-level commands built on the bridge transactions: ReadWord, WriteWord, ReadBlock
 * and ReadDataFlashRow. For each one the tests check the bytes sent, the read lengths asked for,
 * the pauses taken through the clock and the bytes copied out. The fixture rebuilds the session
 * and fake bridge, zeroes the recorded sleep time and forces read responses before every case.
 * Each expected call list is a concatenation of the fixed read and write sequences plus Sleep
 * entries. A ReadDataFlashRow, for example, is one write, then two reads, each followed by a
 * pause. Other tests check that a failure in any step clears the ok flag but does not cut the
 * sequence short.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "smbus/link.h"
#include "tests/fake/fake_hidsmbus.h"
#include "tests/support/screen_test.h"

namespace {

using Names = std::vector<std::string>;

// These are the library calls of one read with forced read response, in order. The fixture sets
// forceReadResponse to 1, so ForceReadResponse appears here.
const Names kRead = {"HidSmbus_AddressReadRequest", "HidSmbus_TransferStatusRequest",
                     "HidSmbus_GetTransferStatusResponse", "HidSmbus_ForceReadResponse",
                     "HidSmbus_GetReadResponse"};
const Names kWrite = {"HidSmbus_WriteRequest", "HidSmbus_TransferStatusRequest",
                      "HidSmbus_GetTransferStatusResponse"};

// Concatenates the call lists in the order given, so Join({kWrite, {"Sleep"}}) yields the three
// write calls followed by Sleep.
Names Join(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A gauge whose block command answers a length byte and then counting data bytes; the
// byte after the block is 0xEE, so a copy that takes it shows.
struct BlockGauge {
  uint8_t command;
  uint8_t lengthByte;

  // Builds the fake gauge's answer to a read of `length` bytes. Every other command gets zeros;
  // this command gets the length byte followed by 1, 2, … up to lengthByte. Any remaining bytes
  // stay 0xEE. With lengthByte 32 and length 33, the answer is 32, 1..32.
  fake::GaugeReply operator()(uint8_t cmd, uint16_t length) const {
    std::vector<uint8_t> bytes(length, 0xEE);
    if (cmd != command) return {std::vector<uint8_t>(length, 0), true};
    if (length > 0) bytes[0] = lengthByte;
    // The loop stops at whichever comes first, the requested length or lengthByte. An oversize
    // lengthByte therefore never writes past `bytes`.
    for (size_t i = 1; i < length && i <= lengthByte; ++i) bytes[i] = static_cast<uint8_t>(i);
    return {bytes, true};
  }
};

class GaugeCommandTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Fresh();
  }

  void Fresh() {
    ResetGaugeSession();
    fake::Reset();
    clk::ResetSleptMs();
    ClearOutput();
    session.deviceHandle = fake::Fake().handle;
    // Forced read response puts ForceReadResponse into every read, which the kRead sequence
    // expects.
    session.forceReadResponse = 1;
  }

  // The second argument of each AddressReadRequest is the byte count asked of the gauge. This
  // returns one count per read, in call order.
  std::vector<int64_t> ReadLengths() const {
    std::vector<int64_t> out;
    for (const fake::Call& c : fake::Fake().CallsNamed("HidSmbus_AddressReadRequest"))
      out.push_back(c.args[1]);
    return out;
  }
};

TEST_F(GaugeCommandTest, ReadWordIsLittleEndianAndPausesOneMillisecond) {
  fake::QueueReadData({0x02, 0x90});
  bool ok = false;

  // The command keeps only its low byte (0x10D goes out as 0x0D). The first byte received is the
  // low byte of the result: 0x02, 0x90 gives 0x9002.
  EXPECT_EQ(ReadWord(0x10D, &ok), 0x9002);

  EXPECT_TRUE(ok);
  EXPECT_EQ(fake::Fake().ReadCommands(), (std::vector<uint8_t>{0x0D}));
  EXPECT_EQ(ReadLengths(), (std::vector<int64_t>{2}));
  EXPECT_EQ(fake::Fake().Names(), Join({kRead, {"Sleep"}}));
  EXPECT_EQ(clk::SleptMs(), 1u);
}

TEST_F(GaugeCommandTest, FailedReadWordReturnsWhatTheBufferHeldAndSaysSo) {
  session.readBuffer[0] = 0x34;
  session.readBuffer[1] = 0x12;
  fake::Fake().statuses["HidSmbus_AddressReadRequest"] = {HID_SMBUS_DEVICE_IO_FAILED};
  bool ok = true;

  // When the read fails, the first two bytes of readBuffer are returned unchanged, low byte first.
  // The test sets 0x34, 0x12, so the result is 0x1234. The pause is still taken.
  EXPECT_EQ(ReadWord(0x0D, &ok), 0x1234);

  EXPECT_FALSE(ok);
  EXPECT_EQ(clk::SleptMs(), 1u);
}

TEST_F(GaugeCommandTest, WriteWordSendsCommandThenLowAndHighByte) {
  struct Case {
    bool ack;
    bool done;
  };
  for (Case c : std::vector<Case>{{true, true}, {false, false}}) {
    SCOPED_TRACE(c.ack);
    Fresh();
    // The fake decides whether the gauge acknowledges the write; WriteWord's result follows that
    // answer.
    fake::Fake().onWrite = [&](const std::vector<uint8_t>&) { return c.ack; };

    // Only the low byte of the command and the low 16 bits of the value are sent: 0x140 becomes
    // 0x40, and 0x14020 becomes 0x20 then 0x40. A refused write still sends the same three bytes
    // and pauses the same 1 ms.
    EXPECT_EQ(WriteWord(0x140, 0x14020), c.done);

    EXPECT_EQ(fake::Fake().Writes(), (std::vector<std::vector<uint8_t>>{{0x40, 0x20, 0x40}}));
    EXPECT_EQ(session.writeLength, 3);
    EXPECT_EQ(fake::Fake().Names(), Join({kWrite, {"Sleep"}}));
    EXPECT_EQ(clk::SleptMs(), 1u);
  }
}

TEST_F(GaugeCommandTest, DataFlashRowAddressesTheRowThenBlockReadsIt) {
  struct Case {
    int row;
    std::vector<uint8_t> write;
  };
  for (const Case& c : std::vector<Case>{
           {0, {0x40, 0x00, 0x40}}, {1, {0x40, 0x20, 0x40}}, {255, {0x40, 0xE0, 0x5F}}}) {
    SCOPED_TRACE(c.row);
    Fresh();
    fake::Fake().onRead = BlockGauge{0x43, 32};
    uint8_t dest[99];
    std::memset(dest, 0xCC, sizeof dest);
    bool ok = false;

    EXPECT_EQ(ReadDataFlashRow(c.row, dest, sizeof dest, &ok), 32);

    EXPECT_TRUE(ok);
    EXPECT_EQ(fake::Fake().Writes(), (std::vector<std::vector<uint8_t>>{c.write}));
    EXPECT_EQ(fake::Fake().ReadCommands(), (std::vector<uint8_t>{0x43, 0x43}));
    // The first read fetches only the length byte. The second read fetches that length plus one,
    // so 32 data bytes need a 33-byte read.
    EXPECT_EQ(ReadLengths(), (std::vector<int64_t>{1, 33}));
    EXPECT_EQ(fake::Fake().Names(), Join({kWrite, {"Sleep"}, kRead, {"Sleep"}, kRead, {"Sleep"}}));
    // The first two pauses (after the write and after the length read) are 1 ms. The third, after
    // the block read, is 2 ms, so 4 ms in total.
    EXPECT_EQ(fake::Fake().CallsNamed("Sleep")[2].args, (std::vector<int64_t>{2}));
    EXPECT_EQ(clk::SleptMs(), 4u);
    // The length byte itself is not copied, so dest starts with the data bytes 1..32.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(dest[i], i + 1) << i;
    EXPECT_EQ(dest[32], 0);     // the byte after the block, cleared by the read
    EXPECT_EQ(dest[33], 0xCC);  // nothing beyond n + 1 bytes
  }
}

TEST_F(GaugeCommandTest, ReadBlockCopiesLengthPlusOneBytes) {
  struct Case {
    uint8_t lengthByte;
    int64_t secondRead;
    size_t copied;
  };
  for (Case c : std::vector<Case>{{32, 33, 33}, {0, 1, 1}, {5, 6, 6}}) {
    SCOPED_TRACE(int{c.lengthByte});
    Fresh();
    fake::QueueReadData({c.lengthByte});
    // The second read returns the length byte again, followed by 0x81, 0x82, …; only the bytes
    // after the length byte reach dest.
    std::vector<uint8_t> block(c.secondRead, 0);
    block[0] = c.lengthByte;
    for (int i = 1; i <= c.lengthByte; ++i) block[i] = static_cast<uint8_t>(0x80 + i);
    fake::QueueReadData(block);
    std::vector<uint8_t> dest(40, 0xCC);

    // The return value is the length byte. Exactly lengthByte + 1 bytes are copied, and the last
    // one is the zeroed byte just past the data. For length 0, a single zero is copied.
    EXPECT_EQ(ReadBlock(0x43, dest.data(), dest.size()), c.lengthByte);

    EXPECT_EQ(ReadLengths(), (std::vector<int64_t>{1, c.secondRead}));
    std::vector<uint8_t> expected(40, 0xCC);
    for (int i = 0; i < c.lengthByte; ++i) expected[i] = static_cast<uint8_t>(0x81 + i);
    expected[c.copied - 1] = 0;
    EXPECT_EQ(dest, expected);
  }
}

TEST_F(GaugeCommandTest, OversizeBlocksStayInsideEveryBuffer) {
  struct Case {
    uint8_t lengthByte;
    size_t destSize;
    size_t copied;
  };
  // Each case is length byte and destination size. It covers a length byte that fills the read
  // exactly, length bytes far beyond it, a destination smaller than the data, and an empty
  // destination.
  const std::vector<Case> cases = {{98, 98, 98},  {200, 98, 98}, {255, 98, 98},
                                   {255, 33, 33}, {200, 0, 0},   {97, 98, 98}};
  for (Case c : cases) {
    SCOPED_TRACE(std::to_string(c.lengthByte) + " into " + std::to_string(c.destSize));
    Fresh();
    fake::Fake().onRead = BlockGauge{0x43, c.lengthByte};
    // writeBuffer and writeLength are filled with marks, so the checks below fail on any copy that
    // runs past readBuffer into them.
    std::memset(session.writeBuffer, 0x5A, sizeof session.writeBuffer);
    session.writeLength = 0x77;
    // Byte 98 of readBuffer lies outside a 98-byte read. It holds a mark so the test can see which
    // copied byte comes from there rather than from the gauge.
    session.readBuffer[98] = 0x99;
    // Exactly destSize bytes on the heap, so AddressSanitizer sees any store past them.
    std::vector<uint8_t> dest(c.destSize, 0xCC);
    bool ok = false;

    // The return value is the length byte as the gauge sent it (for example, 200), even when fewer
    // bytes fit in dest.
    EXPECT_EQ(ReadBlock(0x43, dest.data(), dest.size(), &ok), c.lengthByte);

    EXPECT_TRUE(ok);
    // However large the length byte, the second read never asks for more than 98 bytes.
    EXPECT_EQ(ReadLengths(), (std::vector<int64_t>{1, 98}));
    // The copy is capped at the destination size, so a zero-size destination gets nothing.
    for (size_t i = 0; i < c.copied; ++i) {
      // The last byte lies past the 98 bytes read: what the previous read left there.
      uint8_t expected = i < 97 ? static_cast<uint8_t>(i + 1) : 0x99;
      ASSERT_EQ(dest[i], expected) << i;
    }
    // Neither field after readBuffer changed, so the copy stayed inside readBuffer.
    EXPECT_EQ(session.writeLength, 0x77);
    for (uint8_t b : session.writeBuffer) ASSERT_EQ(b, 0x5A);
  }
}

TEST_F(GaugeCommandTest, ReadBlockReportsAFailureOfEitherRead) {
  struct Case {
    const char* name;
    // Statuses are used one per AddressReadRequest call, so the second case fails only the block
    // read.
    std::deque<HID_SMBUS_STATUS> requestStatuses;
    bool addressAck;
  };
  for (const Case& c :
       std::vector<Case>{{"length read", {HID_SMBUS_DEVICE_IO_FAILED}, true},
                         {"block read", {HID_SMBUS_SUCCESS, HID_SMBUS_DEVICE_IO_FAILED}, true},
                         {"row address write", {}, false}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    fake::Fake().onRead = BlockGauge{0x43, 32};
    // Refusing the write makes the row-address step fail, while both reads still succeed.
    fake::Fake().onWrite = [&](const std::vector<uint8_t>&) { return c.addressAck; };
    fake::Fake().statuses["HidSmbus_AddressReadRequest"] = c.requestStatuses;
    uint8_t dest[99] = {};
    bool ok = true;

    ReadDataFlashRow(7, dest, sizeof dest, &ok);

    EXPECT_FALSE(ok);
    // The sequence goes on as before: both reads are tried and all pauses are made.
    EXPECT_EQ(fake::Fake().Count("HidSmbus_AddressReadRequest"), 2u);
    EXPECT_EQ(clk::SleptMs(), 4u);
  }
}

}  // namespace
