// Helpers of the engine-root tests: stored trees, a device map for the
// duration of a test, and stand-ins for the file processors and adapters.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnStreams64.h"
#include "support/TestSupport.h"

namespace enginetest {

inline std::vector<uint8_t> WriteTree(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    return s.Bytes();
}

// QN_DEVICE_MAP names a map with Lines while the scope lives.
class TDeviceMapScope {
public:
    TDeviceMapScope(const qntest::TempDir& Dir, const std::vector<std::string>& Lines) {
        const std::string file = Dir.File("devices.map");
        std::ofstream out(file);
        for (const std::string& line : Lines) out << line << "\n";
        out.close();
        setenv("QN_DEVICE_MAP", file.c_str(), 1);
    }
    ~TDeviceMapScope() { unsetenv("QN_DEVICE_MAP"); }
    TDeviceMapScope(const TDeviceMapScope&) = delete;
    TDeviceMapScope& operator=(const TDeviceMapScope&) = delete;
};

// Installs processors for the scope's life, and the ones before (those of
// the start-up) again afterwards.
class TProcessorsScope {
public:
    explicit TProcessorsScope(TFilesProcessors P) : FSaved(GetFilesProcessors()) { SetFilesProcessors(std::move(P)); }
    ~TProcessorsScope() { SetFilesProcessors(FSaved); }
    TProcessorsScope(const TProcessorsScope&) = delete;
    TProcessorsScope& operator=(const TProcessorsScope&) = delete;

private:
    TFilesProcessors FSaved;
};

// Registers file-system adapters for the scope's life.
class TAdaptersScope {
public:
    explicit TAdaptersScope(const TFSAdaptersList& Adapters) : FSaved(FSAdapters) {
        for (TCustomFSAdapterClass a : Adapters) RegisterFSAdapterClass(a);
    }
    ~TAdaptersScope() { FSAdapters = FSaved; }
    TAdaptersScope(const TAdaptersScope&) = delete;
    TAdaptersScope& operator=(const TAdaptersScope&) = delete;

private:
    TFSAdaptersList FSaved;
};

}  // namespace enginetest
