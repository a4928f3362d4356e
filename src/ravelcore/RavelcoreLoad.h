// The library's start-up and its end: the static objects of the engine are
// built here in a fixed order and destroyed in the reverse order, never by
// static initialisers. The shared library calls RavelcoreLoad once, at the
// first call of any export, and RavelcoreUnload when it is unloaded; tests
// call both themselves.
#pragma once

namespace ravelcore {

// Builds the library's static objects; a second call while loaded does nothing.
void RavelcoreLoad();
// Destroys them in reverse order and closes the log; nothing when not loaded.
void RavelcoreUnload();
bool IsRavelcoreLoaded();

}  // namespace ravelcore
