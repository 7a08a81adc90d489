#include "gauge/reset.h"

void ResetDevice() {}
