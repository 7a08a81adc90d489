#include "gauge/battery_report.h"

void ReadBatteryInfo() {}
