/*
 * Holds the one global gauge session; resetting assigns a value-initialised session, so every
 * field returns to its default.
 */
#include "app/session.h"

GaugeSession session;

void ResetGaugeSession() {
  session = GaugeSession{};
}
