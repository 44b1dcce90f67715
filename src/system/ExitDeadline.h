#pragma once
// The program's end within a bound. Once the user has closed the program (or
// the system has asked it to end), what the next start needs is stored at
// once; what is left (threads that wait on a file, a mount, a lock or a
// server) must not keep the process, and with it the data folder's lock,
// alive. Armed at the close, the deadline ends the process when it comes.

#include <functional>

namespace ExitDeadline {
// From the close to the end of the process, at most.
constexpr int LimitMs = 2800;
// Starts the countdown (once; a second call does nothing). At the deadline
// lastWords runs on the deadline's own thread (keep it short: release what
// a later start needs), then the process ends with exit code 0.
void Arm(int ms, std::function<void()> lastWords);
}  // namespace ExitDeadline
