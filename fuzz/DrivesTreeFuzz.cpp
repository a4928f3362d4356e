// Reads arbitrary bytes as a stored drive tree (the drives, their partitions,
// dynamic-disk groups, sets, images and lost volumes, and the compressed
// enumeration log), asks the rebuilt index every property of every item, and
// writes the tree back: what was written must read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/drives/QnDrivesInterface.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1 << 20) return 0;
    std::unique_ptr<TStaticTree> tree;
    try {
        TMemoryStream s(std::vector<uint8_t>(Data, Data + Size));
        tree = TStaticReader(s).Read();
    } catch (const Exception&) {
        return 0;  // refused with a message
    }
    auto* drives = dynamic_cast<TDrives*>(tree.get());
    if (drives == nullptr) return 0;
    for (int32_t i = -1; i <= drives->GetCount(); ++i) {
        drives->GetItem(i);
        drives->GetItemType(i);
        drives->GetIsThisVolume(i);
        drives->GetItemParent(i);
        drives->GetSectorsCount(i);
        drives->GetSectorSize(i);
        drives->GetDeviceSectorSize(i);
        drives->GetHeads(i);
        drives->GetSectorsPerTrack(i);
        drives->GetMediaDescriptor(i);
        drives->GetFriendlyName(i);
        drives->GetLocationStr(i);
        drives->GetVolumesStr(i);
        drives->GetSerialNumber(i);
        drives->GetIsRemovable(i);
        drives->GetItemIndexById(drives->GetItemIdByIndex(i));
    }
    drives->GetHaveUserItems();
    try {
        TMemoryStream out;
        TStaticWriter(out).Write(*drives);
        TMemoryStream again(out.Bytes());
        std::unique_ptr<TStaticTree> back = TStaticReader(again).Read();
        FUZZ_CHECK(dynamic_cast<TDrives*>(back.get()) != nullptr);
    } catch (const Exception& e) {
        std::fprintf(stderr, "the written tree does not read: %s\n", e.what());
        std::abort();
    }
    return 0;
}
