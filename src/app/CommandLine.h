#pragma once
// The command line: `timingplaymusic --play-now NAME` and the like ask the
// program that runs on the same data folder, through its single-instance
// socket, and print its answer. Exit codes (also in the manual page):
// 0 done, 1 refused (no such plan, no such file), 2 wrong use of the options,
// 3 no program runs, 4 the program did not answer.

#include <QString>

namespace CommandLine {
enum TExit { Done = 0, Refused = 1, Usage = 2, NotRunning = 3, NoAnswer = 4 };
// Whether the arguments ask for a command (else the program starts as usual).
bool IsCommand(int argc, char** argv);
// Runs the command against the program on dataFolder; the exit code.
int Run(int argc, char** argv, const QString& dataFolder);
}  // namespace CommandLine
