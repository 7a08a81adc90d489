// Which HidTransport the HidSmbus_* library opens devices on. By default the one the program
// was linked with (PlatformHidTransport()); tests hand in their own.
#pragma once

#include "platform/hid/hid_transport.h"

// nullptr: back to PlatformHidTransport(). Takes effect at the next HidSmbus_Open.
void Cp2112UseTransport(HidTransport* transport);
