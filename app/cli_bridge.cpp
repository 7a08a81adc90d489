// The bridge for a command: found by --bridge and --index, opened and set up as the menu's
// start-up does it, without its screens; and the list of the bridges attached.
#include "app/cli_commands.h"
#include "app/startup.h"
#include "core/session.h"
#include "core/status_report.h"
#include "platform/environment.h"
#include "platform/hidsmbus.h"

namespace {

std::string BridgeName(const CliJob& job) {
  return Format("%04X:%04X", job.options.vendorId, job.options.productId);
}

std::string StatusText(HID_SMBUS_STATUS status) {
  const char* name = StatusName(status);
  return Format("0x%02X", static_cast<unsigned>(status)) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

// The transactions' failures are kept in the session (lastError) and said by the command in
// its own error line; nothing is printed where they happen.
void KeepQuiet(const BridgeError&, void*) {}

// The library opens the trace with the bridge; the option is the same as the variable.
void UseTrace(const CliJob& job) {
  if (!job.options.trace.empty()) env::Set("BRENNOLT_TRACE", job.options.trace);
}

// How many bridges match, or -1 after the error line.
int CountBridges(CliJob& job) {
  uint32_t count = 0;
  const HID_SMBUS_STATUS status =
      HidSmbus_GetNumDevices(&count, job.options.vendorId, job.options.productId);
  if (status != HID_SMBUS_SUCCESS) {
    Fail(job, kExitNoBridge,
         "counting the bridges " + BridgeName(job) + " failed: " + StatusText(status),
         {{"status", status}});
    return -1;
  }
  return static_cast<int>(count);
}

}  // namespace

int OpenBridge(CliJob& job) {
  session.errorSink.report = KeepQuiet;
  UseTrace(job);
  session.vendorId = job.options.vendorId;
  session.productId = job.options.productId;
  const int count = CountBridges(job);
  if (count < 0) return kExitNoBridge;
  if (count == 0) return Fail(job, kExitNoBridge, "no bridge " + BridgeName(job) + " found");
  if (job.options.index >= static_cast<uint32_t>(count)) {
    return Fail(job, kExitNoBridge,
                Format("no bridge %s with index %u: %d found (see list)", BridgeName(job).c_str(),
                       job.options.index, count));
  }

  session.lastStatus =
      HidSmbus_Open(&session.deviceHandle, job.options.index, session.vendorId, session.productId);
  if (session.lastStatus == HID_SMBUS_DEVICE_ACCESS_ERROR) {
    return Fail(job, kExitNoBridge,
                "the bridge " + BridgeName(job) +
                    " is there but cannot be opened: check its permissions (the udev rule, see "
                    "the README) or close the program that holds it",
                {{"status", "HID_SMBUS_DEVICE_ACCESS_ERROR"}});
  }
  if (session.lastStatus != HID_SMBUS_SUCCESS) {
    return Fail(
        job, kExitNoBridge,
        "opening the bridge " + BridgeName(job) + " failed: " + StatusText(session.lastStatus));
  }
  if (!SetUpOpenedBridge()) {
    CloseBridge();
    return Fail(job, kExitFailed,
                "setting up the bridge failed: " + DescribeBridgeError(session.lastError));
  }
  return kExitDone;
}

void CloseBridge() {
  if (session.deviceHandle == nullptr) return;
  HidSmbus_Close(session.deviceHandle);
  session.deviceHandle = nullptr;
}

// One string of an open bridge, or null when it could not be read.
nlohmann::ordered_json BridgeString(HID_SMBUS_DEVICE handle, uint8_t which) {
  char text[HID_SMBUS_STRING_SIZE] = {};
  if (HidSmbus_GetOpenedString(handle, text, sizeof text, which) != HID_SMBUS_SUCCESS) {
    return nullptr;
  }
  return text;
}

std::string Shown(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : "-";
}

int RunList(CliJob& job) {
  UseTrace(job);
  job.result = {{"bridge", BridgeName(job)}, {"bridges", nlohmann::ordered_json::array()}};
  const int count = CountBridges(job);
  if (count < 0) return kExitNoBridge;
  int code = kExitDone;
  for (int index = 0; index < count; ++index) {
    nlohmann::ordered_json entry = {{"index", index},
                                    {"path", nullptr},
                                    {"serial", nullptr},
                                    {"product", nullptr},
                                    {"device_version", nullptr}};
    HID_SMBUS_DEVICE handle = nullptr;
    const HID_SMBUS_STATUS status = HidSmbus_Open(&handle, static_cast<uint32_t>(index),
                                                  job.options.vendorId, job.options.productId);
    uint8_t part = 0;
    uint8_t version = 0;
    if (status == HID_SMBUS_SUCCESS &&
        HidSmbus_GetPartNumber(handle, &part, &version) == HID_SMBUS_SUCCESS) {
      entry["path"] = BridgeString(handle, HID_SMBUS_STRING_PATH);
      entry["serial"] = BridgeString(handle, HID_SMBUS_STRING_SERIAL);
      entry["product"] = BridgeString(handle, HID_SMBUS_STRING_PRODUCT);
      entry["device_version"] = version;
      Say(job, "%d: %s, serial %s, %s, version %u", index, Shown(entry["path"]).c_str(),
          Shown(entry["serial"]).c_str(), Shown(entry["product"]).c_str(), version);
    } else {
      // One bridge that cannot be opened does not hide the others.
      code = Fail(job, kExitNoBridge,
                  Format("bridge %d cannot be opened: ", index) + StatusText(status),
                  {{"index", index}});
      Say(job, "%d: cannot be opened", index);
    }
    if (handle != nullptr) HidSmbus_Close(handle);
    job.result["bridges"].push_back(entry);
  }
  if (count == 0) code = Fail(job, kExitNoBridge, "no bridge " + BridgeName(job) + " found");
  return code;
}
