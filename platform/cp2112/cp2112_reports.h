// The CP2112's HID reports: one builder or parser per report, each with its byte layout.
// Offsets count from the report ID at byte 0. Multi-byte SMBus fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cp2112 {

constexpr size_t kReportSize = 64;     // an input report on the interrupt pipe, ID included
constexpr size_t kMaxReadChunk = 61;   // data bytes in one Data Read Response
constexpr size_t kMaxWriteChunk = 61;  // data bytes in one Data Write
constexpr size_t kMaxTargetBytes = 16;
constexpr uint8_t kPartNumber = 0x0C;

enum ReportId : uint8_t {
  kGpioConfig = 0x02,
  kVersion = 0x05,
  kSmbusConfig = 0x06,
  kProductString = 0x23,
  kSerialString = 0x24,
  kDataWriteRead = 0x11,
  kForceSend = 0x12,
  kReadResponse = 0x13,
  kDataWrite = 0x14,
  kStatusRequest = 0x15,
  kStatusResponse = 0x16,
  kCancel = 0x17,
};

// An outgoing report: the bytes and how many of them go on the wire.
struct Report {
  uint8_t bytes[kReportSize] = {};
  size_t size = 0;
};

uint16_t GetBe16(const uint8_t* p);
uint32_t GetBe32(const uint8_t* p);
void PutBe16(uint8_t* p, uint16_t v);
void PutBe32(uint8_t* p, uint32_t v);

struct SmbusConfig {
  uint32_t bitRate = 0;
  uint8_t address = 0;
  bool autoSend = false;
  uint16_t writeTimeout = 0;
  uint16_t readTimeout = 0;
  bool sclLowTimeout = false;
  uint16_t retries = 0;
};

// 05 | part number | device version                                    = 3 bytes
constexpr size_t kVersionSize = 3;
struct Version {
  uint8_t partNumber = 0;
  uint8_t deviceVersion = 0;
};
// False when the report is shorter than 3 bytes or not report 0x05.
bool ParseVersion(const uint8_t* r, size_t size, Version& out);

// 06 | bit rate (4, BE) | own address | auto send | write time-out (2, BE) |
//      read time-out (2, BE) | SCL-low time-out | retries (2, BE)         = 14 bytes
constexpr size_t kSmbusConfigSize = 14;
Report BuildSmbusConfig(const SmbusConfig& c);
// False when the report is shorter than kSmbusConfigSize or not report 0x06.
bool ParseSmbusConfig(const uint8_t* r, size_t size, SmbusConfig& out);

// 02 | direction | drive mode | special functions | clock divider
Report BuildGpioConfig(uint8_t direction, uint8_t mode, uint8_t special, uint8_t clockDivider);

// 11 | slave address | bytes to read (2, BE) | target size | target bytes (1..16)
Report BuildWriteReadRequest(uint8_t slave, uint16_t length, const uint8_t* target,
                             uint8_t targetSize);
// 12 | bytes wanted (2, BE)
Report BuildForceSend(uint16_t length);
// 14 | slave address | length | data (1..61)
Report BuildDataWrite(uint8_t slave, const uint8_t* data, uint8_t length);
// 15 | 01
Report BuildStatusRequest();
// 17 | 01
Report BuildCancel();

// 16 | S0 | S1 | retries (2, BE) | bytes read (2, BE) | padding
struct TransferStatus {
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  uint16_t retries = 0;
  uint16_t bytesRead = 0;
};
bool ParseStatusResponse(const uint8_t* r, size_t size, TransferStatus& out);

// 13 | status | length | data (up to 61). The length is never trusted: it is cut to 61 and
// to the bytes actually received. data points into r.
struct ReadChunk {
  uint8_t status = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
};
bool ParseReadResponse(const uint8_t* r, size_t size, ReadChunk& out);

// 23/24 | length (2 + 2 * characters) | 03 | characters, UTF-16LE. The text as UTF-8; false
// when r is not a string report of that ID.
bool ParseStringReport(const uint8_t* r, size_t size, uint8_t id, std::string& out);

}  // namespace cp2112
