// Runs the LDM private header, database header and VBLK record checks and
// parse over random bytes, and reads a small "device" made of the input
// through the whole database reader: the first 512 bytes are taken as the
// private header (its sector and the last sector), the rest fills the
// configuration area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/drives/QnDrivesLDM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> bytes(Data, Data + Size);
    TPrivHeadStructure ph;
    IsPrivHeadValid(bytes.data(), bytes.size(), 300000, ph);
    TVMDBStructure vm;
    IsVMDBValid(bytes.data(), bytes.size(), 300000, vm);
    TLDMRecords records;
    for (size_t start = 0; start < bytes.size() && start < 64; ++start)
        if (IsVBLKRecordValid(bytes, start)) ParseVBLKRecord(bytes, start, records);

    // A device of 4096 sectors: sector 6 and the last sector hold the first
    // 512 input bytes, the input repeats over the last 256 sectors.
    constexpr int64_t kSectors = 4096;
    std::vector<uint8_t> head(512);
    if (!bytes.empty()) std::memcpy(head.data(), bytes.data(), std::min<size_t>(512, bytes.size()));
    TLDMSectorReader read = [&](uint32_t First, uint32_t Count, void* Buffer) {
        if (int64_t(First) + Count > kSectors) return false;
        auto* out = static_cast<uint8_t*>(Buffer);
        for (uint32_t i = 0; i < Count; ++i) {
            const int64_t s = int64_t(First) + i;
            uint8_t* p = out + size_t(i) * 512;
            if (s == 6 || s == kSectors - 1) {
                std::memcpy(p, head.data(), 512);
            } else if (s >= kSectors - 256 && !bytes.empty()) {
                for (size_t k = 0; k < 512; ++k) p[k] = bytes[(size_t(s) * 512 + k) % bytes.size()];
            } else {
                std::memset(p, 0, 512);
            }
        }
        return true;
    };
    TDynamicInfo info;
    auto group = NewStatic<TST_LDMGroup>();
    ReadLDMDiskDatabase(read, kSectors, 512, info, *group);
    return 0;
}
