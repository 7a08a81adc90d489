// The bridge library's trace: with BRENNOLT_TRACE=FILE in the environment, every HID report the
// library exchanges with the bridge is appended to FILE, one line per report, so a session on a
// real bridge can be read afterwards and played back in the tests. Like a vendor DLL's debug
// log it belongs to the library: the program above knows nothing of it.
//
//   # brennolt trace 1: brennolt 0.2.0, bridge part 0x0c version 2
//   # bridge VID 0x10C4 PID 0xEA90 index 0
//   12.004 F> 06 00 00 c3 50 02 00 03 84 03 84 00 00 0a
//   12.006 F< 05 0c 02
//   12.010 O> 11 16 00 02 01 0d
//   12.019 I< 16 02 05 00 00 00 02 ...
//
// Milliseconds since the bridge was opened (three decimals, on the program's clock), the kind
// (F> feature report sent, F< feature report got, O> output report, I< input report), then the
// bytes exactly as passed to or returned by the transport, report ID first. Lines starting
// with '#' are comments: the first names the program and the bridge, the second the VID/PID
// pair and index it was opened with; later ones are the library's calls with their arguments
// and status (`# HidSmbus_WriteRequest(0x16, 3 bytes) = 0x00`) and transport calls that failed.
//
// The file is opened without waiting on it: a FIFO that nobody reads, like a file that cannot
// be opened, leaves the trace off with one line on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/hid/hid_transport.h"

namespace cp2112 {

// Passes every call to the transport it wraps, writing what crosses it to the trace file.
class TraceTransport : public HidTransport {
 public:
  ~TraceTransport() override;

  // The transport the calls go to (not owned). Kept while a device is open through it.
  void Wrap(HidTransport* inner);

  int CountDevices(uint16_t vid, uint16_t pid) override;
  // Opens the device and, when BRENNOLT_TRACE names a file that can be opened for appending,
  // starts the trace (a file that cannot be opened leaves it off, and says so on standard
  // error).
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override;
  void Close() override;
  bool IsOpen() const override;
  std::string OpenedPath() const override;
  bool SendFeatureReport(const uint8_t* data, size_t size) override;
  int GetFeatureReport(uint8_t* data, size_t size) override;
  bool WriteReport(const uint8_t* data, size_t size) override;
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override;

  // True while a trace file is being written.
  bool Tracing() const { return file_ != nullptr; }
  // A call of the library, as a comment line ("# " and the text).
  void Call(const std::string& text);

 private:
  void Report(const char* kind, const uint8_t* data, size_t size);
  void Comment(const std::string& text);
  // The first line, written before the first report: the part and version come from the
  // Get Version answer when that is the first report, as it is when the library opens a bridge.
  void Header(const char* kind, const uint8_t* data, size_t size);
  void Put(const std::string& line);
  void Stop();

  HidTransport* inner_ = nullptr;
  bool open_ = false;  // a device is open through this transport
  std::FILE* file_ = nullptr;
  bool headerWritten_ = false;
  uint64_t openedAtUs_ = 0;
  uint16_t vid_ = 0;
  uint16_t pid_ = 0;
  uint32_t index_ = 0;
};

}  // namespace cp2112
