/*
 * Builds and parses the CP2112's HID reports as byte arrays. Each builder starts from a zeroed
 * Report, puts the report ID at byte 0 and the fields at fixed offsets, and sets size to the bytes
 * that go on the wire. Each parser checks the pointer, the length and the ID first, and on a
 * mismatch returns false without touching out. Multi-byte fields go through the big-endian
 * helpers. A ReadChunk's data points into the caller's buffer, so that buffer must outlive the
 * chunk.
 */
#include "platform/cp2112/cp2112_reports.h"

#include <algorithm>
#include <cstring>

namespace cp2112 {

// The high byte comes first, so bytes 0x01 0x2C give 300.
uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

Report BuildSmbusConfig(const SmbusConfig& c) {
  Report r;
  r.bytes[0] = kSmbusConfig;
  PutBe32(&r.bytes[1], c.bitRate);
  r.bytes[5] = c.address;
  r.bytes[6] = c.autoSend ? 1 : 0;
  PutBe16(&r.bytes[7], c.writeTimeout);
  PutBe16(&r.bytes[9], c.readTimeout);
  r.bytes[11] = c.sclLowTimeout ? 1 : 0;
  PutBe16(&r.bytes[12], c.retries);
  r.size = kSmbusConfigSize;
  return r;
}

bool ParseVersion(const uint8_t* r, size_t size, Version& out) {
  if (r == nullptr || size < kVersionSize || r[0] != kVersion) return false;
  out.partNumber = r[1];
  out.deviceVersion = r[2];
  return true;
}

bool ParseSmbusConfig(const uint8_t* r, size_t size, SmbusConfig& out) {
  if (r == nullptr || size < kSmbusConfigSize || r[0] != kSmbusConfig) return false;
  out.bitRate = GetBe32(&r[1]);
  out.address = r[5];
  out.autoSend = r[6] != 0;
  out.writeTimeout = GetBe16(&r[7]);
  out.readTimeout = GetBe16(&r[9]);
  out.sclLowTimeout = r[11] != 0;
  out.retries = GetBe16(&r[12]);
  return true;
}

Report BuildGpioConfig(uint8_t direction, uint8_t mode, uint8_t special, uint8_t clockDivider) {
  Report r;
  r.bytes[0] = kGpioConfig;
  r.bytes[1] = direction;
  r.bytes[2] = mode;
  r.bytes[3] = special;
  r.bytes[4] = clockDivider;
  r.size = 5;
  return r;
}

Report BuildWriteReadRequest(uint8_t slave, uint16_t length, const uint8_t* target,
                             uint8_t targetSize) {
  Report r;
  // The target is cut to 16 bytes and the count byte records the cut size, so a larger targetSize
  // never writes past bytes[20].
  const size_t n = std::min<size_t>(targetSize, kMaxTargetBytes);
  r.bytes[0] = kDataWriteRead;
  r.bytes[1] = slave;
  PutBe16(&r.bytes[2], length);
  r.bytes[4] = static_cast<uint8_t>(n);
  std::memcpy(&r.bytes[5], target, n);
  r.size = 5 + n;
  return r;
}

Report BuildForceSend(uint16_t length) {
  Report r;
  r.bytes[0] = kForceSend;
  PutBe16(&r.bytes[1], length);
  r.size = 3;
  return r;
}

Report BuildDataWrite(uint8_t slave, const uint8_t* data, uint8_t length) {
  Report r;
  // The data is cut to 61 bytes, so 3 header bytes plus 61 fill at most the 64-byte report.
  const size_t n = std::min<size_t>(length, kMaxWriteChunk);
  r.bytes[0] = kDataWrite;
  r.bytes[1] = slave;
  r.bytes[2] = static_cast<uint8_t>(n);
  std::memcpy(&r.bytes[3], data, n);
  r.size = 3 + n;
  return r;
}

Report BuildStatusRequest() {
  Report r;
  r.bytes[0] = kStatusRequest;
  r.bytes[1] = 0x01;
  r.size = 2;
  return r;
}

Report BuildCancel() {
  Report r;
  r.bytes[0] = kCancel;
  r.bytes[1] = 0x01;
  r.size = 2;
  return r;
}

bool ParseStatusResponse(const uint8_t* r, size_t size, TransferStatus& out) {
  // Seven bytes are the least that carry every field: ID, S0, S1, two retry bytes and two
  // byte-count bytes.
  if (r == nullptr || size < 7 || r[0] != kStatusResponse) return false;
  out.s0 = r[1];
  out.s1 = r[2];
  out.retries = GetBe16(&r[3]);
  out.bytesRead = GetBe16(&r[5]);
  return true;
}

bool ParseStringReport(const uint8_t* r, size_t size, uint8_t id, std::string& out) {
  constexpr uint8_t kStringDescriptor = 0x03;
  if (r == nullptr || size < 3 || r[0] != id || r[2] != kStringDescriptor || r[1] < 2) {
    return false;
  }
  // The length counts itself and the type byte; never past what arrived.
  const size_t end = std::min<size_t>(size_t{r[1]} + 1, size);
  out.clear();
  // Each UTF-16LE unit takes two bytes. The i + 1 < end test skips a lone trailing byte. For
  // example, r[1] = 6 gives end 7, so units at 3–4 and 5–6 make two characters.
  for (size_t i = 3; i + 1 < end; i += 2) {
    const unsigned c = r[i] | (unsigned{r[i + 1]} << 8);
    // Each unit is turned into one, two or three UTF-8 bytes by its range. For example, 0xE9
    // becomes 0xC3 0xA9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool ParseReadResponse(const uint8_t* r, size_t size, ReadChunk& out) {
  if (r == nullptr || size < 3 || r[0] != kReadResponse) return false;
  out.status = r[1];
  // The claimed length is cut to 61 and to what arrived. For example, a report claiming 61 bytes
  // but 20 bytes long yields 17.
  out.length = std::min({size_t{r[2]}, kMaxReadChunk, size - 3});
  out.data = r + 3;
  return true;
}

}  // namespace cp2112
