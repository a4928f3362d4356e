// The process's surroundings: where its code was loaded from, environment
// variables, the current folder and the temporary folder.
#pragma once

#include <string>

// The file name of the program or shared library that holds Address; with
// no address, of the module this code is linked into. Empty for an address
// that lies in no loaded module.
std::string GetModuleFileName(const void* Address = nullptr);
// The running program's file name.
std::string GetProgramFileName();

// The value of an environment variable, empty when it is not set.
std::string GetEnvironmentVariable(const std::string& Name);
// Answer false for a name that cannot be a variable's (empty or holding "=").
bool SetEnvironmentVariable(const std::string& Name, const std::string& Value);
bool DeleteEnvironmentVariable(const std::string& Name);

// The current folder, empty when it cannot be had.
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& Dir);

// The folder for temporary files with a trailing "/": $TMPDIR when it names a
// folder, else /tmp; empty when neither exists.
std::string GetTempPath();
