// What every export of ravelcore.so does first: the library's start-up, once.
#pragma once

namespace ravelcore {

// Calls RavelcoreLoad the first time any export is called; the library's
// ELF destructor then calls RavelcoreUnload. Not done from an ELF constructor:
// start-up starts and waits for threads, which must not happen while the
// loader holds its lock inside dlopen.
void EnsureRavelcoreLoaded();

}  // namespace ravelcore
