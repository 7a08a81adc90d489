// A gauge behind the fake bridge that answers from the fuzz input: any bytes, any length
// byte, reads not acknowledged, odd read responses, failing library calls and transfer
// statuses of any kind. Once the input is used up it acknowledges everything with zeros.
#pragma once

#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

void AnswerGaugeFromInput(Cursor& in);

}  // namespace fuzz
