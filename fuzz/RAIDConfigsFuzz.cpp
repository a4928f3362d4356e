// The configuration search of the RAID layout detection over a stored
// reconstruction: the input is the reconstruction's own stored form (drives,
// FILE records and runs, HFS+ catalog nodes and index keys, configurations);
// what loads is searched again from its records alone. The search ends, and
// every configuration it lists names drives of the list, has offsets on
// them, whole-stripe sizes and at least three members for a parity layout;
// the list runs from the highest weight down.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/raid/QnRAIDReconstruction.h"
#include "platform/Exceptions.h"
#include "FuzzCheck.h"

namespace {
// The pairwise link search grows with the square of the drives a stored
// form lists; inputs stay small enough for many runs a second.
constexpr size_t kMaxInput = 256 << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > kMaxInput) return 0;
    auto raid = NewStatic<TRAIDReconstruction>();
    TMemoryStream in(std::vector<uint8_t>(Data, Data + Size));
    try {
        raid->LoadFromStream(in, [](const TStaticClass& c) { return c.GetVersion(); });
    } catch (const Exception&) {
        // A refused form leaves the reconstruction empty.
        FUZZ_CHECK(raid->DrivesCount() == 0 && raid->ConfigsCount() == 0);
        return 0;
    }
    FUZZ_CHECK(raid->FindConfigurations(nullptr));
    const int32_t drives = raid->DrivesCount();
    int64_t previous = INT64_MAX;
    for (int32_t i = 0; i < raid->ConfigsCount(); ++i) {
        const TRAIDConfiguration& c = *raid->Config(i);
        FUZZ_CHECK(c.Weight <= previous);
        previous = c.Weight;
        FUZZ_CHECK(c.DisksCount() >= 1 && c.DisksCount() <= MAX_DISK_IN_RAID);
        FUZZ_CHECK(c.RaidType == TRAIDType::rtRAID0 || c.DisksCount() >= 3);
        FUZZ_CHECK(c.SectorsPerStripe > 0 && c.ComponentSize >= 0 && c.ComponentSize % c.SectorsPerStripe == 0);
        int32_t present = 0;
        for (const TRAIDDisk& d : c.Disks) {
            FUZZ_CHECK(d.DiskIndex >= -1 && d.DiskIndex < drives);
            FUZZ_CHECK(d.Offset >= 0);
            if (d.DiskIndex < 0) {
                FUZZ_CHECK(d.Offset == 0);
                continue;
            }
            ++present;
            FUZZ_CHECK(d.DiskId == raid->GetDriveId(d.DiskIndex));
        }
        FUZZ_CHECK(present >= 1);
    }
    for (const TRAIDCfgNode* n : raid->FCfgsTree->Nodes()) {
        if (n->DiskOffsets == nullptr) continue;
        FUZZ_CHECK(n->DiskOffsets->FConfigsCount <= 2 * n->DisksCount);
        FUZZ_CHECK(int32_t(n->DiskOffsets->Configs().size()) == n->DiskOffsets->FConfigsCount);
    }
    return 0;
}
