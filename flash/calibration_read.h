// Calibration-mode backup of a bq9000's data EEPROM to EEPROM-BACKUP.bin (key 7).
#pragma once

void ReadCalibrationEeprom();
