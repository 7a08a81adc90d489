/*
 * Defines the one shared session; a reset assigns a default-built record.
 */
#include "core/session.h"

GaugeSession session;

void ResetGaugeSession() {
  session = GaugeSession{};
}
