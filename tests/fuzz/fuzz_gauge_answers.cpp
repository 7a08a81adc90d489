#include "tests/fuzz/fuzz_gauge_answers.h"

#include <iterator>

#include "tests/fake/fake_hidsmbus.h"

namespace fuzz {

namespace {

// Calls whose status the input may script (one failure each time it asks).
const char* const kFailingCalls[] = {
    "HidSmbus_AddressReadRequest",    "HidSmbus_ForceReadResponse",
    "HidSmbus_GetReadResponse",       "HidSmbus_WriteRequest",
    "HidSmbus_TransferStatusRequest", "HidSmbus_GetTransferStatusResponse",
    "HidSmbus_SetSmbusConfig",        "HidSmbus_GetSmbusConfig",
};

// Applies one control byte's extra trouble, then says whether the access is acknowledged.
bool Trouble(Cursor& in, uint8_t control) {
  fake::Bridge& bridge = fake::Fake();
  switch (control & 0x07) {
    case 1:
      return false;
    case 2: {  // a read response with any status byte and any count before the real ones
      fake::ReadChunk chunk;
      chunk.s0 = in.Byte();
      chunk.bytes = in.Take(in.Byte() % 64);
      chunk.reportedCount = in.Byte();
      bridge.readResponses.push_back(chunk);
      return true;
    }
    case 3: {
      const char* call = kFailingCalls[in.Byte() % std::size(kFailingCalls)];
      HID_SMBUS_STATUS status = in.Byte(HID_SMBUS_READ_ERROR);
      bridge.statuses[call].push_back(status == 0 ? HID_SMBUS_READ_ERROR : status);
      return true;
    }
    case 4: {
      fake::TransferStatus ts;
      ts.s0 = in.Byte() % 5;
      ts.s1 = in.Byte();
      ts.retries = in.Word();
      ts.bytesRead = in.Word();
      bridge.transferStatuses.push_back(ts);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

void AnswerGaugeFromInput(Cursor& in) {
  fake::Bridge& bridge = fake::Fake();
  bridge.chunkSize = 1 + in.Byte(60) % 61;
  bridge.onRead = [&in](uint8_t, uint16_t length) -> fake::GaugeReply {
    if (!Trouble(in, in.Byte())) return {{}, false};
    return {in.Take(length)};
  };
  bridge.onWrite = [&in](const std::vector<uint8_t>&) { return Trouble(in, in.Byte()); };
}

}  // namespace fuzz
