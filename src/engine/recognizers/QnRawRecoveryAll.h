// Registers every recogniser of the engine, unit by unit, in the order the
// scan and the type-choice pages expect. The registry runs it on its first use;
// calling it again does nothing.
#pragma once

void InitializeAllRecognizers();
