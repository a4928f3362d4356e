// The drive tree's RAID reconstruction: the tree keeps at most one, made on
// first use.
#include "engine/drives/QnDrivesInterface.h"
#include "engine/raid/QnRAIDReconstruction.h"

TAbstractRAIDReconstruction* TDrives::GetRAIDReconstruction() {
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        if (auto* r = dynamic_cast<TRAIDReconstruction*>(GetChildren(i))) return r;
    }
    TStaticRootChanging changing(*this);
    return NewStaticChild<TRAIDReconstruction>(*this);
}
