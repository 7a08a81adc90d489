// A stand-in for hidapi, for tests only: loaded with LD_PRELOAD in front of the real library,
// it lets the real brennolt run whole sessions with its own hidapi transport. Every device
// call goes over the external bridge's protocol to the command in BRENNOLT_SIM_EXTERNAL
// (brennolt-sim --serve in the tests). Like hidapi, hid_enumerate takes a 0 as "any", and it
// lists a keyboard beside the bridge, so only the program's own exact match keeps the
// keyboard out.
#include <hidapi.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "sim/external_bridge.h"

// The protocol's clock: the real one, since the library was loaded.
namespace clk {
namespace {
const auto start = std::chrono::steady_clock::now();
}
uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}
uint64_t NowMs() {
  return NowUs() / 1000;
}
bool IsVirtual() {
  return false;
}
void Wait(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace clk

struct hid_device_ {
  bool keyboard = false;
};

namespace {

// The bridge's factory pair: what a wildcard enumeration asks the model about.
constexpr uint16_t kBridgeVid = 0x10C4;
constexpr uint16_t kBridgePid = 0xEA90;
// A USB keyboard (Logitech), never a CP2112.
constexpr uint16_t kKeyboardVid = 0x046D;
constexpr uint16_t kKeyboardPid = 0xC31C;
constexpr const char* kKeyboardPath = "preload:keyboard";
constexpr const char* kBridgePrefix = "preload:bridge:";

external::PipeHidTransport* Bridge() {
  static std::unique_ptr<external::PipeHidTransport> bridge;
  if (bridge == nullptr) {
    const char* command = std::getenv("BRENNOLT_SIM_EXTERNAL");
    if (command == nullptr || *command == '\0') return nullptr;
    bridge = std::make_unique<external::PipeHidTransport>(external::StartChild(command));
  }
  return bridge.get();
}

bool Matches(uint16_t wanted, uint16_t actual) {
  return wanted == 0 || wanted == actual;
}

hid_device_info* Entry(const std::string& path, uint16_t vid, uint16_t pid, hid_device_info* next) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  if (info == nullptr) return next;
  info->path = strdup(path.c_str());
  info->vendor_id = vid;
  info->product_id = pid;
  info->next = next;
  return info;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int hid_init(void) {
  return 0;
}

int hid_exit(void) {
  return 0;
}

hid_device_info* hid_enumerate(unsigned short vid, unsigned short pid) {
  hid_device_info* list = nullptr;
  // Asked exactly, the model decides; a wildcard is asked about the bridge's own pair.
  const uint16_t bridgeVid = vid != 0 && pid != 0 ? vid : kBridgeVid;
  const uint16_t bridgePid = vid != 0 && pid != 0 ? pid : kBridgePid;
  if (Matches(vid, bridgeVid) && Matches(pid, bridgePid) && Bridge() != nullptr) {
    for (int n = Bridge()->CountDevices(bridgeVid, bridgePid); n > 0; --n) {
      char path[64];
      std::snprintf(path, sizeof path, "%s%04x:%04x:%d", kBridgePrefix, bridgeVid, bridgePid,
                    n - 1);
      list = Entry(path, bridgeVid, bridgePid, list);
    }
  }
  // The keyboard comes first, so a program that trusts the wildcard opens it.
  if (Matches(vid, kKeyboardVid) && Matches(pid, kKeyboardPid)) {
    list = Entry(kKeyboardPath, kKeyboardVid, kKeyboardPid, list);
  }
  return list;
}

void hid_free_enumeration(hid_device_info* list) {
  while (list != nullptr) {
    hid_device_info* next = list->next;
    std::free(list->path);
    std::free(list);
    list = next;
  }
}

hid_device* hid_open_path(const char* path) {
  if (path != nullptr && std::strcmp(path, kKeyboardPath) == 0) {
    auto* device = new hid_device;
    device->keyboard = true;
    return device;
  }
  unsigned vid = 0, pid = 0, index = 0;
  const size_t prefix = std::strlen(kBridgePrefix);
  if (path == nullptr || std::strncmp(path, kBridgePrefix, prefix) != 0 ||
      std::sscanf(path + prefix, "%4x:%4x:%u", &vid, &pid, &index) != 3 || Bridge() == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  switch (Bridge()->Open(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), index)) {
    case HidOpenResult::Ok:
      return new hid_device;
    case HidOpenResult::AccessDenied:
      errno = EACCES;
      return nullptr;
    case HidOpenResult::NotFound:
      errno = ENOENT;
      return nullptr;
    case HidOpenResult::Failed:
      break;
  }
  errno = EIO;
  return nullptr;
}

void hid_close(hid_device* device) {
  if (device == nullptr) return;
  if (!device->keyboard && Bridge() != nullptr) Bridge()->Close();
  delete device;
}

// A keyboard has no reports of the bridge: every one of them fails.
int hid_send_feature_report(hid_device* device, const unsigned char* data, size_t length) {
  if (device == nullptr || device->keyboard || Bridge() == nullptr) return -1;
  return Bridge()->SendFeatureReport(data, length) ? static_cast<int>(length) : -1;
}

int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length) {
  if (device == nullptr || device->keyboard || Bridge() == nullptr) return -1;
  return Bridge()->GetFeatureReport(data, length);
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  if (device == nullptr || device->keyboard || Bridge() == nullptr) return -1;
  return Bridge()->WriteReport(data, length) ? static_cast<int>(length) : -1;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  if (device == nullptr || device->keyboard || Bridge() == nullptr) return -1;
  const uint32_t wait = milliseconds < 0 ? UINT32_MAX : static_cast<uint32_t>(milliseconds);
  return Bridge()->ReadReport(data, length, wait);
}

}  // extern "C"
#pragma GCC visibility pop
