// A drive tree with one item of every kind, and stand-ins for the kinds whose
// classes live in other units.
#pragma once

#include <memory>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"

namespace drivestest {

class TTestDiskCopy : public TAbstractDiskCopy {
    QN_STATIC_CLASS(TTestDiskCopy, TAbstractDiskCopy, CLSCD_DiskCopy, 0, "Copy of the disk.")
    std::string GetFriendlyName() const override { return FriendlyName; }
    int64_t GetSectorsCount() const override { return SectorsCount; }
    uint32_t GetH() const override { return H; }
    uint32_t GetS() const override { return S; }
    TGUID GetDiskCopyGUID() const override { return Guid; }
    bool GetParentDiskAssigned() const override { return ParentAssigned; }
    int32_t GetParentDiskIndex() const override { return ParentIndex; }
    void SetInternalIndex(int32_t Value) override { InternalIndex = Value; }

    std::string FriendlyName;
    int64_t SectorsCount = 0;
    uint32_t H = 0;
    uint32_t S = 0;
    TGUID Guid;
    bool ParentAssigned = false;
    int32_t ParentIndex = -1;
    int32_t InternalIndex = -1;
};

class TTestRAIDReconstruction : public TAbstractRAIDReconstruction {
    QN_STATIC_CLASS(TTestRAIDReconstruction, TAbstractRAIDReconstruction, CLSCD_RAIDReconstruction, 0,
                    "RAID Reconstruction")
    TItemID GetDriveId(int32_t) const override { return {}; }
    int32_t GetDrivesCount() const override { return 0; }
    const TRAIDConfiguration* GetConfig(int32_t) const override { return nullptr; }
    int32_t GetConfigsCount() const override { return 0; }
    bool ScanDrives(TDrives&, const std::vector<int32_t>&, int32_t, TEngineProgress) override { return false; }
    bool FindConfigurations(TEngineProgress) override { return false; }
    void ClearTemporaryData() override {}
};

TGUID MakeGUID(uint8_t Seed);

// Index positions of the sample tree after CreateIndex.
enum : int32_t {
    kDiskSerial = 0,     // 512-byte sectors, serial number: form 4
    kDisk4K = 1,         // 4096-byte sectors, dynamic information: form 0
    kDiskConfig = 2,     // neither: drive configuration, form 1
    kDisk512e = 3,       // 512-byte logical sectors over 4096-byte device sectors
    kImage = 4,          // open disk image
    kUserVolume = 5,     // user group volume
    kVolC = 6,           // C: on kDiskSerial, with a volume name (form 0)
    kVolD = 7,           // DATA on kDiskSerial, no volume name (form 2 + disk id)
    kVol4K = 8,          // on kDisk4K
    kNT4 = 9,            // NT 4.0 mirror over kDiskSerial and kDiskConfig
    kLDM = 10,           // dynamic-disk volume on kDisk4K
    kImageVol = 11,      // volume on the image
    kUserVolVol = 12,    // volume found on the user volume
    kLost = 13,          // lost volume on kDiskConfig
    kSampleCount = 14
};

// The sample tree, indexed, with every stored identifier filled in.
std::unique_ptr<TDrives> MakeSampleTree();

std::vector<uint8_t> SaveTree(TDrives& Drives);
std::unique_ptr<TDrives> LoadTree(const std::vector<uint8_t>& Bytes);

}  // namespace drivestest
