// Starting other programs from a command line in the form the launcher
// builds it: one string, split the way Windows programs split theirs. No
// shell ever sees it, so nothing in a path or an argument is run as a command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Splits a command line into its arguments: blanks and tabs separate them,
// double quotes group (a quote begins or ends the grouping, and inside it a
// doubled quote stands for one), 2n backslashes before a quote give n and the
// quote groups, 2n+1 give n and a literal quote; other backslashes stand as
// they are. The first argument, the program, takes quotes only as grouping.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// Starts Arguments[0] (searched on PATH unless it holds a "/") with the
// arguments as given and does not wait. Answers whether it started; the
// program is reaped when it ends.
bool StartProgram(const std::vector<std::string>& Arguments);
// The same for a command line.
bool StartProcess(const std::string& CommandLine);

// Runs a command line and waits, without a time limit, until it ends. Answers
// its exit code, or -1 when it could not be started or was ended by a signal.
// ShowWindow is accepted for the callers' sake; there is no window to show.
int32_t RunAndWait(const std::string& CommandLine, int32_t ShowWindow);

// The same, calling Pump about every 10 ms while the program runs, so the
// caller's thread can go on with its own work meanwhile.
int32_t RunAndWait(const std::string& CommandLine, const std::function<void()>& Pump);
