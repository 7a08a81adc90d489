// Boot ROM read of the data flash (and a bq9000's program flash) to image files (key R).
#pragma once

void ReadFlashToFiles();
