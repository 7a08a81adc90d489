// The battery information report (menu keys 1, 3 and 5).
#pragma once

void ReadBatteryInfo();
