// The compiler's check of our own printf-like functions. MinGW's C++ runtime formats with its own
// C99 printf (%zu, %lld), which GCC calls gnu_printf there; plain "printf" would check against
// Microsoft's older one and refuse %zu.
#pragma once

#if defined(__MINGW32__)
#define BRENNOLT_PRINTF(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define BRENNOLT_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif
