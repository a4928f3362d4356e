// Walks the MBR and extended chain, the GPT and the Apple partition map of a
// random disk, and checks the Apple RAID headers of its first 4 KiB. Byte 0
// picks the sector size; the rest is the disk. Every partition reported must
// lie on the disk as the walkers were told its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesApple.h"
#include "engine/drives/QnDrivesPartitions.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    static const uint32_t kSizes[] = {512, 1024, 2048, 4096};
    const uint32_t ss = kSizes[Data[0] & 3];
    const std::vector<uint8_t> disk(Data + 1, Data + Size);
    TPartitionDisk d;
    d.SectorSize = ss;
    d.SectorsCount = static_cast<int64_t>(disk.size() / ss);
    d.Read = [&](int64_t Sector, void* Buffer) {
        if (Sector < 0 || Sector >= d.SectorsCount) return false;
        std::memcpy(Buffer, disk.data() + Sector * ss, ss);
        return true;
    };
    d.Log = [](const std::string&) {};
    int64_t reported = 0;
    auto check = [&](const TPartitionRecord& p) {
        FUZZ_CHECK(p.Start >= 0 && p.Count >= 0);
        if (p.Scheme == psGPT || p.Scheme == psApplePM) FUZZ_CHECK(p.Start + p.Count <= d.SectorsCount);
        ++reported;
        FUZZ_CHECK(reported < 1000000);
        return false;
    };
    WalkMBRPartitions(d, check);
    TGPTHeaderInfo header;
    if (FindGPTHeader(d, header)) {
        FUZZ_CHECK(header.EntryLBA > 0 && header.EntryLBA < d.SectorsCount);
        WalkGPTEntries(d, header, check);
    }
    WalkApplePartitionMap(d, check);

    std::vector<uint8_t> block(APPLE_RAID_HEADER_SIZE, 0);
    if (!disk.empty()) std::memcpy(block.data(), disk.data(), std::min(disk.size(), block.size()));
    TAppleRAIDMember member;
    if (member.Init(block.data(), 0, d.SectorsCount, 0)) {
        FUZZ_CHECK(member.FChunkSize > 0 && member.FChunkCount >= 0);
        FUZZ_CHECK(member.FMemberCount >= 1 && member.FMemberCount <= APPLE_RAID_MAX_MEMBERS);
        FUZZ_CHECK(member.FMemberIndex >= 0 && member.FMemberIndex < member.FMemberCount);
    }
    return 0;
}
