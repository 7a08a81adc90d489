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

// The block above the menu: the mode number, the banner, the pair and the mode line.
inline std::string StatusBlock(unsigned modeNumber, const char* prefix, const char* modeText) {
  return "<15> BootRom = " + std::to_string(modeNumber) +
         "\n<13>---------------------------------------\n"
         "<10>          BRENNOLT\n\n"
         "<14>       VID = <15>0x10C4<14>  PID = <15>0xEA90\n\n<11>" +
         prefix + "<14>" + modeText;
}

// The whole menu, up to the colour of the typed key.
inline const std::string kMenu =
    "<13>---------------------------------------\n"
    "<12>            ONLY for <15>bq9000\n"
    "<13>---------------------------------------\n\n"
    "<14>   1. <11>READ Battery Info <15>bq9000\n\n"
    "<14>   2. <15>Enter <10>to BOOT-mod <14>bq9000\n\n"
    "<13>---------------------------------------\n"
    "<12>            ONLY for <15>bq8050\n"
    "<13>---------------------------------------\n\n"
    "<14>   3. <11>READ Battery Info <15>bq8050\n\n"
    "<14>   4. <15>Enter <10>to BOOT-mod <14>bq8050\n\n"
    "<13>---------------------------------------\n"
    "<12>            ONLY for <15>bq8030\n"
    "<13>---------------------------------------\n\n"
    "<14>   5. <11>READ Battery Info <15>bq8030\n\n"
    "<14>   6. <15>Enter <10>to BOOT-mod <14>bq8030\n\n"
    "<13>---------------------------------------\n"
    "<12>   ONLY for <15>bq9000 <11>in Calibration-mod\n"
    "<13>---------------------------------------\n\n"
    "<15>   7. <10>Read EEPROM <15>bq9000\n\n<11>      in Calibration-mod\n\n"
    "<15>   8. <14>Repair <15>bq9000\n\n"
    "<15>   9. <12>Reset <11>Device <15>bq9000\n\n"
    "<13>---------------------------------------\n"
    "<12>    ONLY for <14>DEVICE in <15>BOOT-ROM mod\n"
    "<13>---------------------------------------\n\n"
    "<15>   C. <12>Clear <11>EEPROM <15>bq9000\n\n"
    "<14>   R. <15>Read <14>EEPROM<15> + Read <14>PROGRAM\n\n"
    "<13>   W. <12>WRITE <14>EEPROM\n\n"
    "<15>   E. <11>EXIT BOOT-ROM mod\n\n"
    "<15>   0. <14>ВЫХОД\n\n"
    "<13>---------------------------------------\n\n"
    "<15>        ВАШ ВЫБОР: <14>";

inline const char* kPause = "<12>Press any key to continue . . . \n";

// How often text occurs in haystack.
inline size_t Occurrences(const std::string& haystack, const std::string& text) {
  size_t n = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
    ++n;
  return n;
}

// Whatever is left unread in a stream.
inline std::string Rest(FILE* in) {
  std::string text;
  for (int c = fgetc(in); c != EOF; c = fgetc(in)) text += static_cast<char>(c);
  return text;
}

}  // namespace expected
