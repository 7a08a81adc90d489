// The bridge library fed arbitrary input reports and feature answers: a transport answers
// every report from the input (well-formed, malformed, missing, or failing) while a sequence
// of HidSmbus_* calls chosen by the input runs against it. Beyond the sanitizers it checks
// what the library promises its callers: read data within the caller's buffer and never
// empty unless the read failed, transfer statuses only in a final state, every call over
// within a bounded time.
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/cp2112/cp2112_reports.h"
#include "platform/cp2112/cp2112_transport.h"
#include "platform/hidsmbus.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Longest a single call may take on the clock: the longest time-out the library can be given
// (1000 ms) several times over, far below a runaway loop.
constexpr uint64_t kCallBoundMs = 30000;

class InputTransport : public HidTransport {
 public:
  explicit InputTransport(fuzz::Cursor& in) : in_(in) {}

  int CountDevices(uint16_t, uint16_t) override { return 1; }
  HidOpenResult Open(uint16_t, uint16_t, uint32_t) override {
    open_ = true;
    return HidOpenResult::Ok;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  bool SendFeatureReport(const uint8_t*, size_t) override { return in_.Byte() % 16 != 1; }

  int GetFeatureReport(uint8_t* data, size_t size) override {
    const uint8_t control = in_.Byte();
    if (control % 8 == 1) return -1;
    if (control % 8 == 2) return Raw(data, size);
    // A well-formed answer of the report asked for.
    uint8_t id = data[0];
    std::memset(data, 0, size);
    data[0] = id;
    if (id == cp2112::kVersion && size >= 3) {
      data[1] = cp2112::kPartNumber;
      data[2] = 2;
      return 3;
    }
    if (id == cp2112::kSmbusConfig) {
      cp2112::SmbusConfig c;
      c.bitRate = 100000;
      c.address = 2;
      c.writeTimeout = in_.Word(100) % 1001;
      c.readTimeout = in_.Word(100) % 1001;
      c.retries = 0;
      cp2112::Report r = cp2112::BuildSmbusConfig(c);
      size_t n = std::min(size, r.size);
      std::memcpy(data, r.bytes, n);
      return static_cast<int>(n);
    }
    return static_cast<int>(std::min<size_t>(size, cp2112::kReportSize));
  }

  bool WriteReport(const uint8_t*, size_t) override { return in_.Byte() % 16 != 1; }

  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    const uint8_t control = in_.Byte();
    switch (control % 8) {
      case 0:  // nothing came in time (always so once the input is used up)
        clk::Wait(timeoutMs);
        return 0;
      case 1:
        return -1;
      case 2:
        return Raw(data, size);
      case 3: {  // a transfer status answer with any states
        std::memset(data, 0, size);
        const uint8_t fields[] = {cp2112::kStatusResponse,
                                  static_cast<uint8_t>(in_.Byte() % 5),
                                  in_.Byte(),
                                  0,
                                  in_.Byte(),
                                  in_.Byte(),
                                  in_.Byte()};
        std::memcpy(data, fields, std::min(size, sizeof fields));
        return static_cast<int>(std::min(size, cp2112::kReportSize));
      }
      default: {  // read data with any status and any length byte
        std::memset(data, 0, size);
        if (size < 3) return 0;
        data[0] = cp2112::kReadResponse;
        data[1] = in_.Byte() % 4;
        data[2] = in_.Byte();
        std::vector<uint8_t> bytes = in_.Take(std::min<size_t>(data[2], size - 3));
        if (!bytes.empty()) std::memcpy(data + 3, bytes.data(), bytes.size());
        return static_cast<int>(std::min(size, cp2112::kReportSize));
      }
    }
  }

 private:
  // Any bytes at all, of any length up to what fits.
  int Raw(uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes = in_.Take(in_.Byte() % (size + 1));
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
  }

  fuzz::Cursor& in_;
  bool open_ = false;
};

void Call(fuzz::Cursor& in, HID_SMBUS_DEVICE dev) {
  const uint64_t start = clk::NowMs();
  switch (in.Byte() % 9) {
    case 0: {
      uint8_t target[16];
      const uint8_t size = in.Byte() % 18;  // 17: one too many
      for (uint8_t& b : target) b = in.Byte();
      HidSmbus_AddressReadRequest(dev, 0x16, in.Word(33) % 600, size, target);
      break;
    }
    case 1:
      HidSmbus_ForceReadResponse(dev, in.Word(33) % 600);
      break;
    case 2: {
      const uint8_t size = in.Byte(61);
      std::vector<uint8_t> buffer(size);  // exactly the size given, so an overrun is caught
      uint8_t status = 0xEE, count = 0xEE;
      if (HidSmbus_GetReadResponse(dev, &status, buffer.data(), size, &count) ==
          HID_SMBUS_SUCCESS) {
        if (count > size) fuzz::Fail("more read bytes reported than the buffer holds");
        if (count == 0 && status != HID_SMBUS_S0_ERROR)
          fuzz::Fail("an empty read answered as success");
      }
      break;
    }
    case 3: {
      std::vector<uint8_t> bytes = in.Take(in.Byte() % 64);
      if (bytes.empty()) bytes.push_back(0);
      HidSmbus_WriteRequest(dev, 0x16, bytes.data(), static_cast<uint8_t>(bytes.size()));
      break;
    }
    case 4:
      HidSmbus_TransferStatusRequest(dev);
      break;
    case 5: {
      uint8_t s0 = 0xEE, s1 = 0;
      uint16_t retries = 0, bytesRead = 0;
      if (HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytesRead) ==
              HID_SMBUS_SUCCESS &&
          s0 != HID_SMBUS_S0_COMPLETE && s0 != HID_SMBUS_S0_ERROR)
        fuzz::Fail("a transfer status handed out before its final state");
      break;
    }
    case 6:
      HidSmbus_CancelTransfer(dev);
      break;
    case 7:
      HidSmbus_SetSmbusConfig(dev, 50000, 2, in.Byte() & 1, in.Word(900) % 1001,
                              in.Word(900) % 1001, 0, 10);
      break;
    default: {
      uint32_t bitRate = 0;
      uint8_t address = 0;
      HID_SMBUS_BOOL autoRead = 0, sclLow = 0;
      uint16_t writeTimeout = 0, readTimeout = 0, retries = 0;
      HidSmbus_GetSmbusConfig(dev, &bitRate, &address, &autoRead, &writeTimeout, &readTimeout,
                              &sclLow, &retries);
      break;
    }
  }
  if (clk::NowMs() - start > kCallBoundMs) fuzz::Fail("a library call did not end in time");
}

}  // namespace

// The library is always handed the input's transport; reaching for the platform one is a bug.
HidTransport& PlatformHidTransport() {
  fuzz::Fail("the library used the platform transport");
}

const char* PlatformProgramName() {
  return "fuzz_bridge";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Cursor in(data, size);
  clk::UseVirtual(true);
  InputTransport transport(in);
  Cp2112UseTransport(&transport);
  HID_SMBUS_DEVICE dev = nullptr;
  if (HidSmbus_Open(&dev, 0, 0x10C4, 0xEA90) == HID_SMBUS_SUCCESS) {
    for (int calls = 0; calls < 64 && !in.Empty(); ++calls) Call(in, dev);
    HidSmbus_Close(dev);
  }
  Cp2112UseTransport(nullptr);
  return 0;
}
