// Which mode the gauge runs in, asked at the top of every menu pass, and the status block
// that shows it above the menu.
#pragma once

// Reads gauge commands 0x0D and 0x72 with auto-read-respond on, sets gaugeMode (and the
// flash geometry for a recognised Boot ROM), reads the manufacturer name in normal mode, and
// prints the status block. A probe whose read failed counts as 0x0000; with either failed the
// pass is normal mode and the status block says the mode is unknown.
void DetectGaugeMode();
