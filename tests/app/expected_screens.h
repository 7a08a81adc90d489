// The start-up screens as the user must see them, written out piece by piece with their
// colour markers, for comparison with what the program printed.
#pragma once

#include <cstdio>
#include <string>

namespace expected {

inline std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

inline std::string NotFoundScreen(unsigned vid, unsigned pid) {
  return "<13>--------------------------------------------------------\n\n"
         "<12>     Устройство не подключено ИЛИ VID и PID другой !\n\n"
         "<11>       Заводские значения <13>VID = <15>0x10C4 <13>PID = <15>0xEA90\n\n"
         "<10>          Сейчас <14>VID = <15>" +
         Hex4(vid) + "<14>  PID = <15>" + Hex4(pid) + "\n\n<11>";
}

// The VID/PID prompt up to the line read (colour 15 for the typed pair).
inline std::string VidPidPrompt() {
  return "          Введите Свои значения через пробел\n\n"
         "                В формате <15>  5678 9ABC \n\n"
         "<14>                  ВВЕДИТЕ : <15>";
}

inline const char* kEndOfInputAtVidPid = "<12>\n          End of input: no VID/PID entered\n<15>";

// Whatever is left unread in a stream.
inline std::string Rest(FILE* in) {
  std::string text;
  for (int c = fgetc(in); c != EOF; c = fgetc(in)) text += static_cast<char>(c);
  return text;
}

}  // namespace expected
