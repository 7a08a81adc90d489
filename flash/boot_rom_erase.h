// Boot ROM erase of a bq9000's data flash (key C).
#pragma once

void EraseDataFlash();
