// HidTransport over hidapi (hidraw backend on Linux, IOKit on macOS). Only the report calls
// are used, so the kernel's hid-cp2112 driver may stay bound: hidraw hands us every report.
#include <hidapi.h>
#if defined(__APPLE__)
#include <hidapi_darwin.h>
#endif

#include <cerrno>
#include <climits>
#include <string>

#include "platform/hid/hid_transport.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

class HidapiTransport : public HidTransport {
 public:
  ~HidapiTransport() override {
    Close();
    if (initialised_) hid_exit();
  }

  int CountDevices(uint16_t vid, uint16_t pid) override {
    if (!Init()) return -1;
    int count = 0;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (hid_device_info* d = list; d != nullptr; d = d->next) ++count;
    hid_free_enumeration(list);
    return count;
  }

  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override {
    if (device_ != nullptr || !Init()) return HidOpenResult::Failed;
    // The n-th device in the order the system lists them.
    std::string path;
    hid_device_info* list = hid_enumerate(vid, pid);
    uint32_t i = 0;
    for (hid_device_info* d = list; d != nullptr; d = d->next, ++i) {
      if (i == index && d->path != nullptr) {
        path = d->path;
        break;
      }
    }
    hid_free_enumeration(list);
    if (path.empty()) return HidOpenResult::NotFound;
#if !defined(_WIN32) && !defined(__APPLE__)
    // A hidraw node without a udev rule for this user: say so rather than "failed".
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
      return HidOpenResult::AccessDenied;
    }
#endif
    errno = 0;
    device_ = hid_open_path(path.c_str());
    if (device_ == nullptr) {
      if (errno == EACCES || errno == EPERM) return HidOpenResult::AccessDenied;
      if (errno == ENOENT || errno == ENODEV) return HidOpenResult::NotFound;
      return HidOpenResult::Failed;
    }
    return HidOpenResult::Ok;
  }

  void Close() override {
    if (device_ != nullptr) hid_close(device_);
    device_ = nullptr;
  }

  bool IsOpen() const override {
    return device_ != nullptr;
  }

  bool SendFeatureReport(const uint8_t* data, size_t size) override {
    if (device_ == nullptr || data == nullptr || size == 0) return false;
    return hid_send_feature_report(device_, data, size) >= 0;
  }

  int GetFeatureReport(uint8_t* data, size_t size) override {
    if (device_ == nullptr || data == nullptr || size == 0) return -1;
    const int n = hid_get_feature_report(device_, data, size);
    if (n < 0) return -1;
    return static_cast<size_t>(n) > size ? static_cast<int>(size) : n;
  }

  bool WriteReport(const uint8_t* data, size_t size) override {
    // Windows pads to 64 bytes and returns that; any non-negative count is a success.
    if (device_ == nullptr || data == nullptr || size == 0) return false;
    return hid_write(device_, data, size) >= 0;
  }

  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    if (device_ == nullptr || data == nullptr || size == 0) return -1;
    const int ms =
        timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    const int n = hid_read_timeout(device_, data, size, ms);
    if (n < 0) return -1;
    return static_cast<size_t>(n) > size ? static_cast<int>(size) : n;
  }

 private:
  bool Init() {
    if (!initialised_) {
      initialised_ = hid_init() == 0;
#if defined(__APPLE__)
      // hidapi opens exclusively on macOS by default; share like the other platforms do.
      if (initialised_) hid_darwin_set_open_exclusive(0);
#endif
    }
    return initialised_;
  }

  bool initialised_ = false;
  hid_device* device_ = nullptr;
};

}  // namespace

HidTransport& PlatformHidTransport() {
  static HidapiTransport transport;
  return transport;
}
