// Loads the input as a registry editor text (the file QN_REGISTRY_FILE names)
// and, when it is accepted, reads every binary value of every key back under
// the two roots the system's files use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "FuzzCheck.h"

namespace {

void ReadAll(HKEY Root, const std::string& Path, int Depth) {
    TRegistry Reg;
    Reg.SetRootKey(Root);
    if (Depth > 64 || !Reg.OpenKeyReadOnly(Path)) return;
    for (const std::string& name : Reg.GetValueNames()) {
        const int32_t size = Reg.GetDataSize(name);
        FUZZ_CHECK(size >= 0);
        std::vector<uint8_t> data(static_cast<size_t>(size) + 1);
        if (Reg.GetDataType(name) == rdBinary)
            FUZZ_CHECK(Reg.ReadBinaryData(name, data.data(), size) == size);
    }
    const std::vector<std::string> keys = Reg.GetKeyNames();
    for (const std::string& key : keys) ReadAll(Root, Path + "\\" + key, Depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    RegistryClear();
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!RegistryLoadFromText(text, "fuzz.reg", error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    ReadAll(HKEY_CURRENT_USER, "", 0);
    ReadAll(HKEY_LOCAL_MACHINE, "", 0);
    return 0;
}
