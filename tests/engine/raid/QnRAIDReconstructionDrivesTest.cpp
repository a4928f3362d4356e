// The drive tree's RAID reconstruction: made on first use, then the same one,
// kept by a new enumeration and found again in a loaded tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/raid/QnRAIDReconstruction.h"

namespace {

int32_t ReconstructionsIn(const TDrives& Drives) {
    int32_t n = 0;
    for (int32_t i = 0; i < Drives.GetChildrensCount(); ++i) {
        n += dynamic_cast<TRAIDReconstruction*>(Drives.GetChildren(i)) != nullptr;
    }
    return n;
}

TEST(DrivesRAIDReconstruction, OneChildMadeOnFirstUseAndKept) {
    std::unique_ptr<TDrives> drives = NewStatic<TDrives>();
    NewStaticChild<TST_PhysicalDrives>(*drives);
    ASSERT_EQ(ReconstructionsIn(*drives), 0);

    TAbstractRAIDReconstruction* r = drives->GetRAIDReconstruction();
    ASSERT_NE(dynamic_cast<TRAIDReconstruction*>(r), nullptr);
    EXPECT_TRUE(r->IsHeldBy(drives.get()));
    EXPECT_EQ(drives->GetRAIDReconstruction(), r);
    EXPECT_EQ(ReconstructionsIn(*drives), 1);

    drives->ClearNonUserItems();
    EXPECT_EQ(drives->GetRAIDReconstruction(), r);

    // Saved with the tree and found again in the loaded one, not made anew.
    static_cast<TRAIDReconstruction*>(r)->FMaxDrivesCnt = 7;
    TMemoryStream stream;
    TStaticWriter(stream).Write(*drives);
    TMemoryStream copy(stream.Bytes());
    std::unique_ptr<TStaticTree> tree = TStaticReader(copy).Read();
    auto* loaded = dynamic_cast<TDrives*>(tree.get());
    ASSERT_NE(loaded, nullptr);
    auto* again = dynamic_cast<TRAIDReconstruction*>(loaded->GetRAIDReconstruction());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FMaxDrivesCnt, 7);
    EXPECT_EQ(ReconstructionsIn(*loaded), 1);
}

}  // namespace
