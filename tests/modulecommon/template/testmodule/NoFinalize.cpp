// A module library without PluginFinalize: the launcher must not keep it.
#include "modulecommon/QnModulesCommonPlugin.h"

extern "C" __attribute__((visibility("default"))) bool PluginInitialize(int32_t, HWND, HWND, const TRect*,
                                                                        TPluginEntriesTable*) {
    return true;
}
