// Shared libraries loaded at run time: the recovery modules and the outside
// libraries they use.
#pragma once

#include <string>

// A loaded library; null is none.
using HMODULE = void*;

// Loads FileName with every symbol bound at once and kept to the library
// itself, so that two modules never resolve each other's names. Null on
// failure, with the loader's text kept for GetLoaderErrorText.
HMODULE LoadLibrary(const std::string& FileName);
// The address of an exported name; null when the library has none (the text
// kept likewise).
void* GetProcAddress(HMODULE Module, const std::string& Name);
// Answers false for a null module or a failed unload.
bool FreeLibrary(HMODULE Module);
// The loader's text of the calling thread's last failure above; empty after
// a success.
std::string GetLoaderErrorText();
