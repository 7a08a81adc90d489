#include "flash/calibration_read.h"

void ReadCalibrationEeprom() {}
