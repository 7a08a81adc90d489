// The program's screens fed arbitrary gauge answers through the fake bridge. Beyond the
// sanitizers it checks that an earlier image file survives every run that does not print
// its Done line, and that no temporary file is left behind.
#include <cstring>
#include <string>

#include "app/detect.h"
#include "core/session.h"
#include "flash/boot_rom_erase.h"
#include "flash/boot_rom_exit.h"
#include "flash/boot_rom_read.h"
#include "flash/boot_rom_write.h"
#include "flash/calibration_read.h"
#include "gauge/battery_report.h"
#include "gauge/reset.h"
#include "platform/signal_hold.h"
#include "smbus/link.h"
#include "tests/fuzz/fuzz_gauge_answers.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string kOldImage = "an earlier image that must survive";

// The session as detection leaves it for each mode.
void SetMode(uint8_t pick, uint16_t version) {
  switch (pick % 4) {
    case 0:
      session.gaugeMode = ModeNormal;
      break;
    case 1:
      session.gaugeMode = ModeBootRom9000;
      session.dataFlashSize = 8192;
      session.programFlashReadable = 1;
      break;
    case 2:
      session.gaugeMode = ModeBootRom80xx;
      session.dataFlashSize = 2048;
      break;
    default:
      session.gaugeMode = ModeCalibration;
      break;
  }
  session.bootRomVersion = version;
}

// An image file of `name` exists before the command; afterwards it is either the earlier
// one, or (only after `doneLine`) a complete new one of `size` bytes.
struct KeptImage {
  const char* name;
  const char* doneLine;
  size_t size;
};

void PlaceImages(const KeptImage* images, size_t count) {
  for (size_t i = 0; i < count; ++i) fuzz::WriteFile(images[i].name, kOldImage);
}

void CheckImages(const std::string& output, const KeptImage* images, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string bytes;
    if (!fuzz::ReadFile(images[i].name, bytes)) fuzz::Fail("an image file disappeared");
    bool done = output.find(images[i].doneLine) != std::string::npos;
    if (!done && bytes != kOldImage) fuzz::Fail("an image changed without its Done line");
    if (done && bytes.size() != images[i].size) fuzz::Fail("a Done image has the wrong size");
    std::string tmp = std::string(images[i].name) + ".tmp";
    if (fuzz::ReadFile(tmp.c_str(), bytes)) fuzz::Fail("a temporary image file was left behind");
  }
}

// Transactions called directly with any lengths and destination sizes.
void Transactions(fuzz::Cursor& in) {
  uint8_t dest[99];
  for (int step = 0; step < 8 && !in.Empty(); ++step) {
    switch (in.Byte() % 6) {
      case 0: {
        session.readCommand[0] = in.Byte();
        uint8_t size = in.Byte() % (kTargetAddressMax + 1);
        int32_t length = static_cast<int16_t>(in.Word());
        SmbusRead(size, length);
        break;
      }
      case 1: {
        std::vector<uint8_t> bytes = in.Take(kTransferBufferSize);
        if (!bytes.empty()) std::memcpy(session.writeBuffer, bytes.data(), bytes.size());
        SmbusWrite(in.Byte());
        break;
      }
      case 2:
        ReadWord(in.Byte());
        break;
      case 3:
        WriteWord(in.Byte(), in.Word());
        break;
      case 4: {
        size_t size = in.Byte() % (sizeof dest + 1);
        bool ok = false;
        ReadBlock(in.Byte(), dest, size, &ok);
        break;
      }
      default: {
        size_t size = in.Byte() % (sizeof dest + 1);
        ReadDataFlashRow(in.Byte(), dest, size);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Cursor in(data, size);
  const uint8_t screen = in.Byte();
  const uint8_t mode = in.Byte();
  const uint16_t version = in.Word();
  const uint8_t answer = in.Byte();  // the program-flash question, the size of EEPROM-WR.bin

  static const KeptImage kRead[] = {
      {"EEPROM.bin", "Reading EEPROM(data) = Done!", 0},
      {"PROGRAM.bin", "Reading Program flash = Done!", 57344},
  };
  static const KeptImage kBackup[] = {{"EEPROM-BACKUP.bin", "Reading EEPROM(data) = Done!", 8192}};

  std::string keys = (answer & 1) ? "y\n" : "n\n";
  fuzz::ProgramRun run(std::vector<uint8_t>(keys.begin(), keys.end()));
  SetMode(mode, version);
  session.forceReadResponse = mode >> 4 & 1;
  fuzz::AnswerGaugeFromInput(in);

  switch (screen % 10) {
    case 0:
      ReadBatteryInfo();
      break;
    case 1:
      ResetDevice();
      break;
    case 2: {
      KeptImage images[] = {kRead[0], kRead[1]};
      images[0].size = session.dataFlashSize;
      PlaceImages(images, 2);
      ReadFlashToFiles();
      CheckImages(run.Output(), images, 2);
      break;
    }
    case 3:
    case 4: {
      // The image to write: the right size, one byte short or long, or none.
      size_t want = screen % 10 == 3 ? 8192 : 2048;
      int delta = answer % 4 == 0 ? -1 : answer % 4 == 1 ? 1 : 0;
      fuzz::RemovePath("EEPROM-WR.bin");
      if (answer % 8 != 7) {
        std::string image(want + delta, '\0');
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + answer);
        fuzz::WriteFile("EEPROM-WR.bin", image);
      }
      if (screen % 10 == 3) {
        WriteDataFlash9000();
      } else {
        WriteDataFlash80xx();
      }
      break;
    }
    case 5:
      EraseDataFlash();
      break;
    case 6:
      ExitBootRom();
      break;
    case 7:
      PlaceImages(kBackup, 1);
      ReadCalibrationEeprom();
      CheckImages(run.Output(), kBackup, 1);
      break;
    case 8:
      DetectGaugeMode();
      break;
    default:
      ConfigureLink();
      Transactions(in);
      break;
  }
  // The menu ends a command's hold on signals; here the run does.
  hold::End();
  return 0;
}

// The image files of a fuzz run need no durability; syncing each one to disk would spend
// most of the run waiting for it.
extern "C" int fsync(int) {
  return 0;
}
