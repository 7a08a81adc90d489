// The Windows side of holding the requests that end the program: the console control handler,
// reachable for the tests, which cannot make a console window close under them.
#pragma once

namespace hold {

// Answers one console control event as the handler the system calls does (event: CTRL_C_EVENT,
// CTRL_CLOSE_EVENT, ...); true when the event was taken and does not end the program.
bool AnswerControlEvent(unsigned long event);

}  // namespace hold
