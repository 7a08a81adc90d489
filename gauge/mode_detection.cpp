#include "gauge/mode_detection.h"

#include <algorithm>

#include "core/gauge_codes.h"
#include "platform/clock.h"
#include "smbus/link.h"

namespace {

// RelativeStateOfCharge of a running firmware never exceeds 100 percent, so a 0x0D answer
// in that range means normal mode whatever else the gauge says.
constexpr int kHighestStateOfCharge = 100;

const unsigned char buffManNameSONY[4] = {'S', 'O', 'N', 'Y'};

}  // namespace

void CheckManufacturerName() {
  session.manufacturerMatch = 0;

  session.readCommand[0] = kManufacturerName;
  session.targetAddressSize = 1;
  session.readLength = 1;
  bool lengthRead = SmbusRead(session.targetAddressSize, session.readLength);
  Sleep(kNameLengthPauseMs);

  int n = session.readBuffer[0];
  session.targetAddressSize = 1;
  session.readLength = n + 1;
  bool nameRead = SmbusRead(session.targetAddressSize, session.readLength);

  // Drop the length byte. The gauge chooses n; the move never reaches past readBuffer.
  int moved = std::min(session.readLength, kTransferBufferSize - 1);
  for (int i = 0; i < moved; ++i) session.readBuffer[i] = session.readBuffer[i + 1];

  // A name the gauge did not send (bytes an earlier read left) never chooses key 5's reads.
  if (!lengthRead || !nameRead) return;

  int differing = 0;
  for (int i = 0; i < 4; ++i)
    if (session.readBuffer[i] != buffManNameSONY[i]) ++differing;
  if (differing == 0) session.manufacturerMatch = 1;
}

Detection DetectMode(const std::function<void(int versionWord)>& afterVersion) {
  ConfigureReads(false);

  // A probe whose read failed counts as 0x0000: the bytes readBuffer still holds come from
  // an earlier read and say nothing about the gauge now.
  bool versionRead = false;
  int version = ReadWord(kRelativeSoc, &versionRead);
  if (!versionRead) version = 0;
  // The probe's word, not a library status: the pass has always left its words in
  // lastStatus, and the next library call clears it before anything reads it as a status.
  session.lastStatus = version;
  if (afterVersion) afterVersion(version);
  session.wordValue = version;
  session.bootRomVersion = version;
  session.gaugeMode = ModeNormal;

  bool probeRead = false;
  int probe = ReadWord(kCalibrationProbe, &probeRead);
  if (!probeRead) probe = 0;
  session.lastStatus = probe;

  // Without both answers the mode is not known: the pass stays in normal mode, where the
  // Boot ROM and calibration commands refuse, and leaves the flash geometry as it was.
  const bool gaugeNotRead = !versionRead || !probeRead;
  session.gaugeNotRead = gaugeNotRead ? 1 : 0;
  if (gaugeNotRead) {
    // No name read either: a gauge that did not answer may sit in its Boot ROM, where a
    // lone 0x20 (a bridge without repeated start sends it as a write) is a command.
    session.manufacturerMatch = 0;
  } else if (probe == kCalibrationAnswer) {
    session.gaugeMode = ModeCalibration;
  } else if (version <= kHighestStateOfCharge) {
    CheckManufacturerName();
  } else if (IsBootRomVersion80xx(version)) {
    session.gaugeMode = ModeBootRom80xx;
    session.dataFlashSize = kDataFlashSize80xx;
    session.programFlashReadable = 0;
  } else if (version == kBootRomVersion9000) {
    session.gaugeMode = ModeBootRom9000;
    session.dataFlashSize = kDataFlashSize9000;
    session.programFlashReadable = 1;
  } else {
    CheckManufacturerName();
  }

  Detection detection;
  detection.mode = session.gaugeMode;
  detection.gaugeRead = !gaugeNotRead;
  detection.versionWord = version;
  detection.calibrationWord = probe;
  const bool bootRom = session.gaugeMode == ModeBootRom9000 || session.gaugeMode == ModeBootRom80xx;
  detection.bootRomVersion = bootRom ? version : 0;
  detection.sonyPack = session.gaugeMode == ModeNormal && session.manufacturerMatch == 1;
  return detection;
}
