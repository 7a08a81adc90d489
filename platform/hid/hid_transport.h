// A HID device as the CP2112 library sees it: feature reports on the control pipe, output and
// input reports on the interrupt pipes. One implementation per platform (hidapi, Windows HID)
// and one for the simulated bench; each program links exactly one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class HidOpenResult { Ok, NotFound, AccessDenied, Failed };

class HidTransport {
 public:
  virtual ~HidTransport() = default;

  // Number of attached devices with this VID/PID, or -1 when the system cannot be asked.
  virtual int CountDevices(uint16_t vid, uint16_t pid) = 0;
  // Opens the index-th such device (0 is the first). At most one device is open at a time.
  virtual HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The system's name of the open device (a hidraw node, a Windows device path); "" when the
  // transport has none to tell.
  virtual std::string OpenedPath() const { return {}; }

  // Feature reports: data[0] is the report ID. Send returns false on failure; Get fills up
  // to size bytes and returns how many, or -1 on failure.
  virtual bool SendFeatureReport(const uint8_t* data, size_t size) = 0;
  virtual int GetFeatureReport(uint8_t* data, size_t size) = 0;

  // Output (interrupt OUT) report, data[0] is the report ID. False on failure.
  virtual bool WriteReport(const uint8_t* data, size_t size) = 0;
  // Input (interrupt IN) report: waits up to timeoutMs (on the program's clock) and returns
  // the number of bytes stored (at most size), 0 when none came in time, -1 on failure.
  virtual int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) = 0;
};

// The transport this program was linked with.
HidTransport& PlatformHidTransport();
// The name of the program that transport was linked into ("brennolt", "brennolt-sim"), as
// the bridge library's trace names it.
const char* PlatformProgramName();
