// The HID transport on Windows: devices found through SetupAPI's HID interface class, feature
// reports through HidD_SetFeature / HidD_GetFeature, interrupt reports through overlapped
// WriteFile / ReadFile on the device's path. Windows wants every report buffer exactly as long as
// the device's longest report of that kind (64 bytes on a CP2112), so shorter reports are
// padded with zeros here and the caller never sees that.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the HID and SetupAPI headers build on its types. MinGW's HID header has no
// C++ guard of its own.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hid/hid_match.h"
#include "platform/hid/hid_transport.h"

namespace {

// The longest a write may take before the device counts as stuck.
constexpr DWORD kWriteTimeoutMs = 1000;

// Device paths of the attached HID devices with this VID/PID, in SetupAPI's order. False when
// the system cannot list its HID devices at all.
bool FindDevices(uint16_t vid, uint16_t pid, std::vector<std::wstring>& paths) {
  paths.clear();
  GUID hidClass;
  HidD_GetHidGuid(&hidClass);
  HDEVINFO list =
      SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return false;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA entry;
    entry.cbSize = sizeof entry;
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &hidClass, i, &entry)) break;
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &entry, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    // The detail record is variable-length; keep it aligned for its header.
    std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &entry, detail, needed, nullptr, nullptr)) {
      continue;
    }
    // No access rights are needed to read the attributes, even of a device in use elsewhere.
    HANDLE probe = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof attributes;
    bool match = HidD_GetAttributes(probe, &attributes) &&
                 HidDeviceMatches(vid, pid, attributes.VendorID, attributes.ProductID);
    CloseHandle(probe);
    if (match) paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(list);
  return true;
}

class WindowsHidTransport : public HidTransport {
 public:
  ~WindowsHidTransport() override { Close(); }

  int CountDevices(uint16_t vid, uint16_t pid) override {
    std::vector<std::wstring> paths;
    if (!FindDevices(vid, pid, paths)) return -1;
    return static_cast<int>(std::min<size_t>(paths.size(), 0x7FFFFFFF));
  }

  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override {
    Close();
    std::vector<std::wstring> paths;
    if (!FindDevices(vid, pid, paths)) return HidOpenResult::Failed;
    if (index >= paths.size()) return HidOpenResult::NotFound;
    device_ = CreateFileW(paths[index].c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (device_ == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return HidOpenResult::NotFound;  // unplugged since the listing
      }
      return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                 ? HidOpenResult::AccessDenied
                 : HidOpenResult::Failed;
    }
    if (!ReadCapabilities() || !CreateEvents()) {
      Close();
      return HidOpenResult::Failed;
    }
    // Room for a burst of input reports between the library's reads.
    HidD_SetNumInputBuffers(device_, 64);
    path_.clear();
    // The interface path is ASCII.
    for (wchar_t c : paths[index]) path_.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return HidOpenResult::Ok;
  }

  void Close() override {
    if (device_ != INVALID_HANDLE_VALUE) {
      if (readPending_) {
        CancelIoEx(device_, &readOverlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(device_, &readOverlapped_, &ignored, TRUE);
        readPending_ = false;
      }
      CloseHandle(device_);
      device_ = INVALID_HANDLE_VALUE;
    }
    for (HANDLE* event : {&readEvent_, &writeEvent_}) {
      if (*event != nullptr) CloseHandle(*event);
      *event = nullptr;
    }
    inputLength_ = outputLength_ = featureLength_ = 0;
  }

  bool IsOpen() const override { return device_ != INVALID_HANDLE_VALUE; }
  std::string OpenedPath() const override { return IsOpen() ? path_ : std::string(); }

  bool SendFeatureReport(const uint8_t* data, size_t size) override {
    if (!IsOpen() || data == nullptr || size == 0 || size > featureLength_) return false;
    std::vector<uint8_t> report(featureLength_, 0);
    std::memcpy(report.data(), data, size);
    return HidD_SetFeature(device_, report.data(), static_cast<ULONG>(report.size())) != FALSE;
  }

  int GetFeatureReport(uint8_t* data, size_t size) override {
    if (!IsOpen() || data == nullptr || size == 0) return -1;
    std::vector<uint8_t> report(featureLength_, 0);
    report[0] = data[0];
    if (!HidD_GetFeature(device_, report.data(), static_cast<ULONG>(report.size()))) return -1;
    size_t n = std::min(size, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
  }

  bool WriteReport(const uint8_t* data, size_t size) override {
    if (!IsOpen() || data == nullptr || size == 0 || size > outputLength_) return false;
    std::vector<uint8_t> report(outputLength_, 0);
    std::memcpy(report.data(), data, size);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    if (!WriteFile(device_, report.data(), static_cast<DWORD>(report.size()), nullptr,
                   &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (WaitForSingleObject(writeEvent_, kWriteTimeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(device_, &overlapped);
    }
    // Waits for the cancel too: the buffer must outlive the request.
    DWORD written = 0;
    return GetOverlappedResult(device_, &overlapped, &written, TRUE) && written == report.size();
  }

  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    if (!IsOpen() || data == nullptr) return -1;
    // A read that timed out stays pending, so a report that arrives later is not lost.
    if (!readPending_) {
      std::fill(readBuffer_.begin(), readBuffer_.end(), 0);
      readOverlapped_ = {};
      readOverlapped_.hEvent = readEvent_;
      ResetEvent(readEvent_);
      if (!ReadFile(device_, readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()), nullptr,
                    &readOverlapped_) &&
          GetLastError() != ERROR_IO_PENDING) {
        return -1;
      }
      readPending_ = true;
    }
    DWORD waited = WaitForSingleObject(readEvent_, timeoutMs);
    if (waited == WAIT_TIMEOUT) return 0;
    if (waited != WAIT_OBJECT_0) return -1;
    readPending_ = false;
    DWORD got = 0;
    if (!GetOverlappedResult(device_, &readOverlapped_, &got, FALSE)) return -1;
    size_t n = std::min({static_cast<size_t>(got), readBuffer_.size(), size});
    if (n > 0) std::memcpy(data, readBuffer_.data(), n);
    return static_cast<int>(n);
  }

 private:
  bool ReadCapabilities() {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device_, &preparsed)) return false;
    HIDP_CAPS caps;
    bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    if (!ok) return false;
    inputLength_ = caps.InputReportByteLength;
    outputLength_ = caps.OutputReportByteLength;
    featureLength_ = caps.FeatureReportByteLength;
    readBuffer_.assign(inputLength_, 0);
    // Numbered reports: each length counts the report ID, so a device with reports has at
    // least two bytes of each kind the library uses.
    return inputLength_ >= 2 && outputLength_ >= 2 && featureLength_ >= 2;
  }

  bool CreateEvents() {
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return readEvent_ != nullptr && writeEvent_ != nullptr;
  }

  HANDLE device_ = INVALID_HANDLE_VALUE;
  std::string path_;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  OVERLAPPED readOverlapped_ = {};
  bool readPending_ = false;
  std::vector<uint8_t> readBuffer_;
  size_t inputLength_ = 0;
  size_t outputLength_ = 0;
  size_t featureLength_ = 0;
};

}  // namespace

HidTransport& PlatformHidTransport() {
  static WindowsHidTransport transport;
  return transport;
}

const char* PlatformProgramName() {
  return "brennolt";
}
