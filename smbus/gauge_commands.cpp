// Word, block and calibration-row commands built on the transactions. Gauge words are
// little-endian on the wire.
#include <algorithm>
#include <cstring>

#include "core/gauge_codes.h"
#include "core/le_words.h"
#include "core/session.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

// The second read of a block fills readBuffer[0..n] and the copy takes readBuffer[1..n+1],
// so a block of more than this many data bytes would run past readBuffer.
constexpr int kMaxBlockData = kTransferBufferSize - 2;

}  // namespace

int ReadWord(int cmd, bool* ok) {
  session.readCommand[0] = static_cast<uint8_t>(cmd & 0xFF);
  session.targetAddressSize = 1;
  session.readLength = 2;
  bool done = SmbusRead(session.targetAddressSize, session.readLength);
  int word = LoadWord(session.readBuffer);
  Sleep(kWordPauseMs);
  if (ok != nullptr) *ok = done;
  return word;
}

bool WriteWord(int cmd, int value) {
  session.writeBuffer[0] = static_cast<uint8_t>(cmd & 0xFF);
  StoreWord(&session.writeBuffer[1], static_cast<uint16_t>(value & 0xFFFF));
  session.writeLength = 3;
  bool done = SmbusWrite(session.writeLength);
  Sleep(kWordPauseMs);
  return done;
}

int ReadBlock(int cmd, uint8_t* dest, size_t destSize, bool* ok) {
  // First the length byte alone, then the whole block again with that length.
  session.readCommand[0] = static_cast<uint8_t>(cmd & 0xFF);
  session.targetAddressSize = 1;
  session.readLength = 1;
  bool lengthRead = SmbusRead(session.targetAddressSize, session.readLength);
  Sleep(kBlockLengthPauseMs);

  int n = session.readBuffer[0];
  int served = std::min(n, kMaxBlockData);

  session.targetAddressSize = 1;
  session.readLength = served + 1;
  bool blockRead = SmbusRead(session.targetAddressSize, session.readLength);
  Sleep(kBlockPauseMs);

  // The data bytes and the byte after them, as callers of this read have always received.
  size_t copy = std::min(static_cast<size_t>(served) + 1, destSize);
  if (dest != nullptr && copy > 0) std::memcpy(dest, session.readBuffer + 1, copy);

  if (ok != nullptr) *ok = lengthRead && blockRead;
  return n;
}

int ReadDataFlashRow(int row, uint8_t* dest, size_t destSize, bool* ok) {
  bool addressed = WriteWord(kRowAddressCommand, DataFlashRowAddress(row));
  bool blockRead = false;
  int n = ReadBlock(kRowReadCommand, dest, destSize, &blockRead);
  if (ok != nullptr) *ok = addressed && blockRead;
  return n;
}
