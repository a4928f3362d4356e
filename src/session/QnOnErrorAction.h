// What the user chose for a file that could not be saved; the saver asks
// through the client, and the launcher's dialog answers across the plug-in
// boundary, one byte wide.
#pragma once

#include <cstdint>

enum TOnErrorAction : uint8_t {
    eaSkip = 0,
    eaSkipAll = 1,
    eaOverwrite = 2,
    eaOverwriteAll = 3,
    eaRetry = 4,
    eaAbort = 5,
};
