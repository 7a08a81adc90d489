// The gauge reset (menu key 9).
#pragma once

void ResetDevice();
