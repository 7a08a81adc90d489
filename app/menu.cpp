#include "app/menu.h"

#include <cstdio>

#include "app/console.h"
#include "app/session.h"

// Until the full menu lands: read keys, end on '0' or end of input.
int RunMainMenu() {
  for (;;) {
    SkipPendingLine();
    session.lastKey = con::GetChar();
    if (session.lastKey == '0' || session.lastKey == EOF) {
      SetColour(15);
      HidSmbus_Close(session.deviceHandle);
      return 0;
    }
  }
}
