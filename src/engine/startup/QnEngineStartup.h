// The engine's one start-up call: every library's persistent classes and the
// file-type recognisers, registered before anything creates, saves or loads a
// tree.
#pragma once

// Registers the persistent classes of every engine library in the order of the
// class-code table's owners, then the recognisers. Idempotent; call it once at
// the start of every program that uses the engine.
void InitializeEngineClasses();
