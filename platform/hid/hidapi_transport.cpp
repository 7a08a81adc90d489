// HidTransport over hidapi (hidraw backend on Linux, IOKit on macOS). Only the report calls
// are used, so the kernel's hid-cp2112 driver may stay bound: hidraw hands us every report.
#include <hidapi.h>
#if defined(__APPLE__)
#include <hidapi_darwin.h>
#endif

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/hid/hid_match.h"
#include "platform/hid/hid_transport.h"
#include "platform/hid/hidapi_match.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

std::vector<std::string> MatchingHidapiPaths(const hid_device_info* list, uint16_t vid,
                                             uint16_t pid) {
  std::vector<std::string> paths;
  for (const hid_device_info* d = list; d != nullptr; d = d->next) {
    // A device without a path cannot be opened; it is not counted either.
    if (d->path == nullptr || d->path[0] == '\0') continue;
    if (HidDeviceMatches(vid, pid, d->vendor_id, d->product_id)) paths.emplace_back(d->path);
  }
  return paths;
}

namespace {

class HidapiTransport : public HidTransport {
 public:
  ~HidapiTransport() override {
    Close();
    if (initialised_) hid_exit();
  }

  int CountDevices(uint16_t vid, uint16_t pid) override {
    if (!Init()) return -1;
    const size_t count = ListPaths(vid, pid).size();
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  }

  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override {
    if (device_ != nullptr || !Init()) return HidOpenResult::Failed;
    // The n-th device in the order the system lists them.
    const std::vector<std::string> paths = ListPaths(vid, pid);
    if (index >= paths.size()) return HidOpenResult::NotFound;
    const std::string& path = paths[index];
#if !defined(_WIN32) && !defined(__APPLE__)
    // A hidraw node without a udev rule for this user: say so rather than "failed".
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
      return HidOpenResult::AccessDenied;
    }
#endif
    errno = 0;
    device_ = hid_open_path(path.c_str());
    if (device_ != nullptr) path_ = path;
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

  std::string OpenedPath() const override {
    return device_ != nullptr ? path_ : std::string();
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
  static std::vector<std::string> ListPaths(uint16_t vid, uint16_t pid) {
    hid_device_info* list = hid_enumerate(vid, pid);
    std::vector<std::string> paths = MatchingHidapiPaths(list, vid, pid);
    hid_free_enumeration(list);
    return paths;
  }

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
  std::string path_;
};

}  // namespace

HidTransport& PlatformHidTransport() {
  static HidapiTransport transport;
  return transport;
}

const char* PlatformProgramName() {
  return "brennolt";
}
