// The bq9000 firmware's reset, for every front end.
#pragma once

// Writes the reset word to the reset command (sent in every mode: the gauge itself decides
// whether it means anything), then waits while the firmware restarts. From the write on the
// program's end is held until the front end's hold::CommandScope ends. True when the write went
// through; a failure was reported (session.lastError). A write that failed may still have
// reached the gauge: the next detection shows its mode.
bool ResetGauge();
