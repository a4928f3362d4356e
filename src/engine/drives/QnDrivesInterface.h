// The drive tree: the persistent model of everything the engine can read
// (physical drives and their volumes, NT 4.0 fault-tolerant sets, dynamic-disk
// groups, user groups, lost volumes, disk images and disk copies), the item
// identifiers that name its items across sessions, and the device index that
// addresses them by position.
//
// Positions (InternalIndex, DiskIndex, DiskNo ...) are valid from one
// CreateIndex to the next; identifiers (TItemID) are what survives a new
// session and re-attaches them.
//
// Index entries point at nodes of the tree without owning them. Nodes below
// TDrives leave it through TDrives (Clear, ClearNonUserItems,
// RemoveDiskImage), which keep the index free of pointers to freed nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "platform/Classes.h"
#include "platform/Threads.h"

class TDrives;

// ---- identifiers and shared records ----

// Names one item of the device index across sessions. Byte 0 is the item's
// kind (INDEX_...), byte 1 the form (ITEMID_...), the rest depends on the
// form; integers little-endian, records packed.
using TItemID = std::vector<uint8_t>;

constexpr uint8_t ITEMID_GUID = 0;
constexpr uint8_t ITEMID_DRIVE_CONFIG = 1;
constexpr uint8_t ITEMID_VOLUME_INFO = 2;
constexpr uint8_t ITEMID_GUIDSTR = 3;
constexpr uint8_t ITEMID_SERIALNUMBER = 4;

// Dynamic-disk membership of a disk, an image or an LDM volume.
struct TDynamicInfo {
    bool GotDynamicInfo = false;
    TGUID DiskId;
    TGUID GroupId;
    TGUID HostId;
    std::string GroupName;
    int64_t LogicalStart = 0;  // sectors of the LDM data area
    int64_t LogicalSize = 0;
    friend bool operator==(const TDynamicInfo&, const TDynamicInfo&) = default;
};

// Records of the LDM database.
struct TVBLKPartition {
    int64_t ObjectId = 0;
    std::string Name;
    int64_t Start = 0;  // sectors, relative to the LDM data area of the disk
    int64_t VolumeOffset = 0;
    int64_t Size = 0;  // sectors
    int64_t ParentId = 0;
    int64_t DiskId = 0;
    int64_t ComponentIndex = 0;
};

struct TVBLKDisk {
    int64_t ObjectId = 0;
    std::string Name;
    TGUID DiskGUID;
    std::string AlternateName;
};

struct TVBLKComponent {
    int64_t ObjectId = 0;
    std::string Name;
    std::string VolumeState;
    uint8_t ComponentType = 0;  // 1 striped, 2 spanned, 3 RAID-5, 20..24 further parity layouts
    int32_t ChildrenCount = 0;
    int64_t ParentId = 0;
    int64_t StripeSize = 0;  // sectors
    int64_t NumberOfColumns = 0;
};

struct TVBLKVolume {
    int64_t ObjectId = 0;
    std::string Name;
    std::string VolumeType;
    std::string VolumeState;
    uint8_t VolumeTypeByte = 0;
    uint8_t VolumeNumber = 0;
    uint8_t VolumeFlags = 0;
    int32_t ChildrenCount = 0;
    int64_t Size = 0;  // sectors
    uint8_t PartitionType = 0;
    TGUID VolumeGUID;
    int64_t ExSize = 0;
    std::string DriveHint;
};

// A member partition of an NT 4.0 fault-tolerant set.
struct TNT4Partition {
    int64_t Start = 0;  // bytes on the member disk
    int64_t Size = 0;   // bytes
    int32_t DiskNo = 0;  // device-index position of the member disk
    uint32_t DiskSign = 0;  // that disk's MBR signature
    bool DiskAssigned = false;
    bool UserLink = false;
};

enum TSLPartitionScheme : int32_t { psUnknown = 0, psMBR = 1, psApplePM = 2, psGPT = 3 };

// ---- stream routines and text forms ----

// Integer length, then the bytes. A short write raises EWriteError "Write Error".
void StreamWriteItemId(TStream& Stream, const TItemID& Value);
// A stored length below 1 reads as an empty identifier. A short read raises
// EReadError "Read Error"; memory grows only with the bytes that arrive.
TItemID StreamReadItemId(TStream& Stream);
void StreamWriteDynamicInfo(TStream& Stream, const TDynamicInfo& Info);
void StreamReadDynamicInfo(TStream& Stream, TDynamicInfo& Info);

// "{XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXXXXXX}": the three fields, then the last
// eight bytes in memory order; upper-case digits.
std::string GUIDToString(const TGUID& Value);
// Parses the registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36
// characters, digits in any case); false, with Value zero, for anything else.
bool StringToGUID(const std::string& Text, TGUID& Value);
// The GUID of a volume name such as "\\?\Volume{...}\": the 36 characters
// after the first "{"; 16 zero bytes when they do not parse.
TGUID GUIDFromVolumeName(const std::string& GUIDName);
// Two upper-case hex digits per byte, no separator.
std::string ItemIdToHexStr(const TItemID& Id);

// Sector = LBA mod SPT + 1, Head = (LBA div SPT) mod Heads, Cylinder =
// LBA div (Heads x SPT). Nothing is written when Heads or SPT is 0 or LBA is
// negative.
void LBAToCHS(int64_t LBA, uint32_t Heads, uint32_t SectorsPerTrack, uint32_t& Sector, uint32_t& Head,
              int64_t& Cylinder);
// Sector + SPT x (Head + Heads x Cylinder) - 1; 0 when cylinder, sector and
// head are all 0.
int64_t CHSToLBA(uint32_t Heads, uint32_t SectorsPerTrack, int64_t Cylinder, uint32_t Sector, uint32_t Head);

// ---- drive-tree nodes ----

class TSL_LDMPartition : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_LDMPartition, TStaticLeaf, CLSCD_LDMPartition, 1, "LDM Partition")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    TVBLKPartition Data;
    TVBLKDisk Disk;
    bool Good = false;
    int32_t DiskNo = 0;  // device-index position of the disk that holds the partition
    bool DiskAssigned = false;
    bool UserLink = false;
    TItemID DiskItemId;
    int64_t DiskLogicalStart = 0;  // first sector of the disk's LDM data area
};

class TST_LDMComponent : public TStaticTree {
    QN_STATIC_CLASS(TST_LDMComponent, TStaticTree, CLSCD_LDMComponent, 1, "LDM Component")
    void Create(TStaticTree* AOwner) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    int32_t GetPartitionsCount() const { return GetChildrensCount(); }
    TSL_LDMPartition* GetPartitions(int32_t Index) const;

    TVBLKComponent Data;
    bool Good = false;
    uint32_t ParityDelay = 1;
    int32_t Raid4ParityPartition = -1;
};

class TST_LDMVolume : public TStaticTree {
    QN_STATIC_CLASS(TST_LDMVolume, TStaticTree, CLSCD_LDMVolume, 2, "LDM Volume")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    // Only the TST_LDMComponent children count.
    int32_t GetComponentsCount() const;
    TST_LDMComponent* GetComponents(int32_t Index) const;
    bool GetAtLeastOneDiskAssigned() const;

    std::string GUIDName;
    std::string LogicalName;
    std::string Sys;
    std::string VolLabel;
    bool LogicalFound = false;
    TVBLKVolume Data;
    bool Good = false;
    bool AllDisksFound = false;
    int32_t InternalIndex = 0;
    int32_t SectorSize = 512;
    int32_t DeviceSectorSize = 512;
    std::string osxIconBundle;
    std::string osxIconFile;
    std::string osxAltIconBundle;
    std::string osxAltIconFile;
    std::string osxIconPath;
    TDynamicInfo ldmDynInfo;
};

class TST_LDMGroup : public TStaticTree {
    QN_STATIC_CLASS(TST_LDMGroup, TStaticTree, CLSCD_LDMGroup, 0, "LDM Group")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    int32_t GetVolumesCount() const { return GetChildrensCount(); }
    TST_LDMVolume* GetVolume(int32_t Index) const;

    TGUID GroupId;
    std::string GroupName;
};

class TSL_NT4FTMember : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_NT4FTMember, TStaticLeaf, CLSCD_NT4FTMember, 0, "NT 4.0 Registry Member")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    uint32_t State = 0;
    uint32_t MemberIndex = 0;
    TNT4Partition Partition;
};

class TST_NT4FTVolume : public TStaticTree {
    QN_STATIC_CLASS(TST_NT4FTVolume, TStaticTree, CLSCD_NT4FTVolume, 0, "NT 4.0 Registry Volume")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    int32_t GetMembersCount() const { return GetChildrensCount(); }
    TSL_NT4FTMember* GetMembers(int32_t Index) const;
    bool GetAtLeastOneDiskAssigned() const;

    std::string LogicalName;
    std::string Name;
    std::string Sys;
    bool LetterAssigned = false;
    bool LogicalFound = false;
    // 0 mirror, 1 stripe set, 2 stripe set with parity, 3 volume set, 4 and 5 single-member kinds.
    uint32_t VolumeType = 0;
    uint32_t VolumeState = 0;
    uint32_t StripeSz = 0;  // bytes
    int64_t Size = 0;       // bytes
    bool Good = false;
    int32_t InternalIndex = 0;
};

// A partition or volume; also the record of a lost volume.
class TSL_SimpleVolume : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_SimpleVolume, TStaticLeaf, CLSCD_SimpleVolume, 4, "Simple Volume")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    std::string LogicalName;
    std::string GUIDName;  // for a lost volume its made-up identity text
    std::string Name;      // volume label
    std::string Sys;       // file-system name
    int32_t InternalIndex = 0;
    bool NTLogical = false;
    int64_t VolumeStart = 0;  // first sector on its disk
    int64_t VolumeSize = 0;   // sectors
    bool NotMounted = false;
    int32_t DiskIndex = 0;  // device-index position of its disk
    TItemID DiskId;
    bool DiskAssigned = false;
    std::string DiskName;
    int32_t SectorSize = 512;
    int32_t DeviceSectorSize = 512;
    bool ntAdapter_InfoOk = false;
    uint32_t ntAdapter_MaximumTransferLength = 0;
    uint32_t ntAdapter_AlignmentMask = 0;
    bool ntAdapter_AdapterUsesPio = false;
    uint8_t ntAdapter_BusType = 0;
    bool ntDevice_RemovableMedia = false;
    uint32_t SerialNumber = 0;  // file-system serial
    int32_t PartitionIndex = 0;
    std::string osxIconBundle;
    std::string osxIconFile;
    std::string osxAltIconBundle;
    std::string osxAltIconFile;
    std::string osxIconPath;
    TSLPartitionScheme PartitionScheme = psUnknown;
};

class TST_PhysicalDrive : public TStaticTree {
    QN_STATIC_CLASS(TST_PhysicalDrive, TStaticTree, CLSCD_PhysicalDrive, 3, "Physical Drive")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    // Only the TSL_SimpleVolume children count.
    int32_t GetVolumesCount() const;
    TSL_SimpleVolume* GetVolumes(int32_t Index) const;

    uint32_t DriveId = 0;
    std::string NTInterface;   // "\\.\PhysicalDriveN"
    std::string AltInterface;  // opened instead of NTInterface when set
    std::vector<uint8_t> DCB;  // Windows 9x: the I/O supervisor's DCB of the disk (run-time only)
    std::string Name;
    uint32_t C = 0;
    uint32_t H = 0;
    uint32_t S = 0;
    int64_t SectCnt = 0;
    int32_t SectorSize = 512;
    int32_t DeviceSectorSize = 512;
    bool ValidMBR = false;
    std::string LogicalLetters;
    bool Int13Disk = false;
    uint32_t Signature = 0;
    std::string SerialNumber;
    TDynamicInfo DynInfo;
    int32_t InternalIndex = 0;
    bool ntAdapter_InfoOk = false;
    uint32_t ntAdapter_MaximumTransferLength = 0;
    uint32_t ntAdapter_AlignmentMask = 0;
    bool ntAdapter_AdapterUsesPio = false;
    uint8_t ntAdapter_BusType = 0;
    bool ntDevice_RemovableMedia = false;
    bool osxRAIDArray = false;
    std::string osxRAIDMemberId;
    std::string osxIconBundle;
    std::string osxIconFile;
    std::string osxAltIconBundle;
    std::string osxAltIconFile;
    std::string osxIconPath;
    std::string osxDiskImage;
    bool HasGPT = false;
    TGUID GPTID;
};

class TST_PhysicalDrives : public TStaticTree {
    QN_STATIC_CLASS(TST_PhysicalDrives, TStaticTree, CLSCD_PhysicalDrives, 0, "Physical Drives")
    int32_t GetDrivesCount() const { return GetChildrensCount(); }
    TST_PhysicalDrive* GetDrives(int32_t Index) const;
};

class TST_NT4RegistryVolumes : public TStaticTree {
    QN_STATIC_CLASS(TST_NT4RegistryVolumes, TStaticTree, CLSCD_NT4RegistryVolumes, 0, "NT 4.0 Registry Volumes")
    int32_t GetVolumesCount() const { return GetChildrensCount(); }
    TST_NT4FTVolume* GetVolumes(int32_t Index) const;
};

class TST_SimpleVolumes : public TStaticTree {
    QN_STATIC_CLASS(TST_SimpleVolumes, TStaticTree, CLSCD_SimpleVolumes, 0, "Simple Volumes")
    int32_t GetVolumesCount() const { return GetChildrensCount(); }
    TSL_SimpleVolume* GetVolumes(int32_t Index) const;
};

class TST_UserGroups : public TStaticTree {
    QN_STATIC_CLASS(TST_UserGroups, TStaticTree, CLSCD_UserGroups, 0, "User Volumes")
    int32_t GetGroupsCount() const { return GetChildrensCount(); }
    TST_LDMGroup* GetGroups(int32_t Index) const;
};

class TST_LDMGroups : public TStaticTree {
    QN_STATIC_CLASS(TST_LDMGroups, TStaticTree, CLSCD_LDMGroups, 0, "LDM Groups")
    int32_t GetGroupsCount() const { return GetChildrensCount(); }
    TST_LDMGroup* GetGroups(int32_t Index) const;
};

class TST_LostVolumes : public TStaticTree {
    QN_STATIC_CLASS(TST_LostVolumes, TStaticTree, CLSCD_LostVolumes, 0, "Lost Volumes")
    int32_t GetVolumesCount() const { return GetChildrensCount(); }
    TSL_SimpleVolume* GetVolumes(int32_t Index) const;
};

// Reads the sectors of one disk image: the readers of the image unit derive
// from it. StartSector and SectorsCount give the run of source sectors the
// image holds, DiskSectorsCount the size of the whole source disk.
class TAbstractDiskImageReader {
public:
    virtual ~TAbstractDiskImageReader() = default;
    // Count sectors of DiskBytesPerSector bytes from absolute source sector
    // Sector; false with LastReadError and LastReadErrorSector set. Not safe
    // for concurrent calls (readers keep caches).
    virtual bool ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) = 0;

    uint32_t GetStartSector() const { return FStartSector; }
    uint32_t GetSectorsCount() const { return FSectorsCount; }
    const std::string& GetDiskFriendlyName() const { return FDiskFriendlyName; }
    int64_t GetDiskSectorsCount() const { return FDiskSectorsCount; }
    uint32_t GetDiskHeads() const { return FDiskHeads; }
    uint32_t GetDiskSectorsPerTrack() const { return FDiskSectorsPerTrack; }
    uint32_t GetDiskBytesPerSector() const { return FDiskBytesPerSector; }
    const TGUID& GetDiskImageGUID() const { return FDiskImageGUID; }

    std::string LastReadError;
    uint32_t LastReadErrorSector = 0;

protected:
    std::string FDiskFriendlyName;
    uint32_t FDiskHeads = 0;
    int64_t FDiskSectorsCount = 0;
    uint32_t FDiskSectorsPerTrack = 0;
    uint32_t FDiskBytesPerSector = 512;
    uint32_t FSectorsCount = 0;
    uint32_t FStartSector = 0;
    TGUID FDiskImageGUID;
};

// A disk image added by the user. Its reader comes from the image unit
// through TDiskImageServices.
class TST_DiskImage : public TStaticTree {
    QN_STATIC_CLASS(TST_DiskImage, TStaticTree, CLSCD_DiskImage, 2, "Disk Image")
    void Create(TStaticTree* AOwner) override;
    void SaveToStream(TStream& Stream) override;
    // Never opens the image: FOpened stays False until the next enumeration.
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    // Only the TSL_SimpleVolume children count.
    int32_t GetVolumesCount() const;
    TSL_SimpleVolume* GetVolumes(int32_t Index) const;

    std::string FMainFile;
    std::vector<std::string> FFilesList;
    bool FGotImageInfo = false;
    uint32_t FDiskSectorsPerTrack = 0;
    uint32_t FImageSectorsCount = 0;
    uint32_t FDiskCylinders = 0;
    uint32_t FImageStartSector = 0;
    uint32_t FDiskHeads = 0;
    int64_t FDiskSectorsCount = 0;
    std::string FDiskFriendlyName;
    TGUID FImageGUID;
    bool FOpened = false;
    bool FOpenedAtSaveTime = false;
    bool FIgnoreIntegrityErrors = false;
    uint32_t FSignature = 0;
    TDynamicInfo FDynInfo;
    uint32_t FDiskBytesPerSector = 512;
    uint32_t FSectorSize = 512;
    int32_t FInternalIndex = -1;
    std::string LastReadError;
    uint32_t LastReadErrorSector = 0;

    // Opens the reader of FMainFile and takes the image's geometry and
    // identity from it; never raises: false with the reader's message.
    bool Open(std::string& ErrorMsg);
    // Count sectors from FirstSector through the open reader; false with
    // LastReadError and LastReadErrorSector set.
    bool ReadSectors(uint32_t FirstSector, uint32_t Count, void* Buffer);

private:
    std::unique_ptr<TAbstractDiskImageReader> FReader;
};

// What the device index needs of a disk copy (class TST_DiskCopy of the
// disk-copy unit, which implements it).
class TAbstractDiskCopy : public TStaticTree {
    QN_STATIC_CLASS(TAbstractDiskCopy, TStaticTree, CLSCD_DiskCopy, 0, "Copy of the disk.")
    virtual std::string GetFriendlyName() const = 0;
    virtual int64_t GetSectorsCount() const = 0;  // 512-byte sectors of the source disk
    virtual uint32_t GetH() const = 0;
    virtual uint32_t GetS() const = 0;
    virtual TGUID GetDiskCopyGUID() const = 0;
    virtual bool GetParentDiskAssigned() const = 0;
    virtual int32_t GetParentDiskIndex() const = 0;
    virtual void SetInternalIndex(int32_t Value) = 0;
    // Reads Count 512-byte source sectors from Sector into Buffer; false with
    // GetLastReadError and GetLastReadErrorSector set on failure. The base
    // reads nothing: "Cannot read data from device.".
    virtual bool ReadSectors(int64_t Sector, uint32_t Count, void* Buffer, bool* pCancel);
    virtual std::string GetLastReadError() const { return FLastReadError; }
    virtual int64_t GetLastReadErrorSector() const { return FLastReadErrorSector; }

protected:
    std::string FLastReadError;
    int64_t FLastReadErrorSector = 0;
};

// The RAID reconstruction kept under the drive tree; the reconstruction unit
// implements it.
struct TRAIDConfiguration;
class TAbstractRAIDReconstruction : public TStaticRoot {
    QN_STATIC_CLASS(TAbstractRAIDReconstruction, TStaticRoot, 0, 0, "Abstract RAID Reconstruction")
    virtual TItemID GetDriveId(int32_t Index) const = 0;
    virtual int32_t GetDrivesCount() const = 0;
    virtual const TRAIDConfiguration* GetConfig(int32_t Index) const = 0;
    virtual int32_t GetConfigsCount() const = 0;
    virtual bool ScanDrives(TDrives& Drives, const std::vector<int32_t>& DiskIndexes, int32_t MaxDrivesCnt,
                            TEngineProgress OnProgress) = 0;
    virtual bool FindConfigurations(TEngineProgress OnProgress) = 0;
    virtual void ClearTemporaryData() = 0;

    int32_t DrivesCount() const { return GetDrivesCount(); }
    TItemID DriveId(int32_t Index) const { return GetDriveId(Index); }
    int32_t ConfigsCount() const { return GetConfigsCount(); }
    const TRAIDConfiguration* Config(int32_t Index) const { return GetConfig(Index); }
};

// ---- the device index ----

constexpr int32_t INDEX_DELETED = 0;
constexpr int32_t INDEX_PHYSICAL = 1;
constexpr int32_t INDEX_SIMPLE = 2;
constexpr int32_t INDEX_LDM = 3;
constexpr int32_t INDEX_FTNT4 = 4;
constexpr int32_t INDEX_USER = 5;
constexpr int32_t INDEX_LOST_VOLUME = 6;
constexpr int32_t INDEX_DISK_IMAGE = 7;
constexpr int32_t INDEX_DISK_COPY = 8;

struct TDriveIndexEntry {
    int32_t DiskType = INDEX_DELETED;
    TStaticLeaf* DiskClass = nullptr;  // not owned; nullptr for a deleted entry
};

// ComparePathWithDrive answers.
constexpr int32_t DRCMP_UNKNOWN = -1;
constexpr int32_t DRCMP_DIFFERENT = 0;
constexpr int32_t DRCMP_SAME = 1;
constexpr int32_t DRCMP_INTERSECTION = 2;

// One run of sectors of an item on a disk, for overlap tests.
struct TPartsArrayEntry {
    int32_t Disk = 0;  // device-index position
    int64_t FirstSector = 0;
    int64_t LastSector = 0;
};
using TPartsArray = std::vector<TPartsArrayEntry>;

// ---- lost volumes ----

// What a confirmed lost volume is handed to a found-volume handler with.
constexpr int32_t LOSTVOLUMETYPE_FAT12 = 0;
constexpr int32_t LOSTVOLUMETYPE_FAT16 = 1;
constexpr int32_t LOSTVOLUMETYPE_FAT32 = 2;
constexpr int32_t LOSTVOLUMETYPE_NTFS = 3;
constexpr int32_t LOSTVOLUMETYPE_HFS = 4;
constexpr int32_t LOSTVOLUMETYPE_HFSPlus = 5;

struct TLostVolumeInfo {
    int64_t Sector = 0;  // first sector on the disk
    int64_t SectorsCount = 0;
    int32_t VolumeType = 0;  // LOSTVOLUMETYPE_...
    std::string VolumeLabel;
    int64_t SizeInBytes = 0;
    uint32_t hfsFilesCount = 0;
    uint32_t hfsFoldersCount = 0;
    uint32_t hfsCreateDate = 0;
    uint32_t hfsLastModDate = 0;
    int64_t hfsBytesFree = 0;
};

// Accept (preset true) false drops the volume; Continue (preset true) false
// cancels the caller.
using TOnVolumeFound = std::function<void(TLostVolumeInfo& Info, bool& Accept, bool& Continue)>;

// One value 0..255 per call; the identity texts of lost volumes are made of
// sixteen of them.
using TLostVolumeRandom = std::function<uint8_t()>;

// How far a volume-on-disk chain is followed (a volume's disk, that disk's
// own disk ...). Positions and identifiers come from stored trees, so a chain
// may lead back to where it started.
constexpr int32_t MAX_DISK_NESTING = 8;

// ---- enumeration ----

class TAppleRAIDMembersList;
struct TEnumLogCompressor;
// Called when a disk image does not open; the handler leaves Retry True to
// have the image opened again.
using TOnOpenDiskImageError =
    std::function<void(TDrives& Drives, TST_DiskImage& Image, const std::string& Message, bool& Retry)>;

// What the disk-image library supplies to the drive tree at start-up, so
// that the tree opens image nodes and finds disk copies without depending on
// image code. Until it is given, no image opens and no copy is found.
struct TDiskImageServices {
    // The reader of the image whose main file is MainFile, with the files it
    // reads; raises Exception with the reader's message.
    std::function<std::unique_ptr<TAbstractDiskImageReader>(const std::string& MainFile, bool IgnoreIntegrityErrors,
                                                            std::vector<std::string>& FilesList)>
        OpenReader;
    // The copy node of the disk at Index whose first sector is Sector0; null
    // when that sector holds no disk copy.
    std::function<std::unique_ptr<TAbstractDiskCopy>(TDrives& Drives, int32_t Index, const uint8_t* Sector0)>
        FindDiskCopy;
};
void SetDiskImageServices(TDiskImageServices Services);
const TDiskImageServices& GetDiskImageServices();

// ---- sector reading ----

class TDiskStream;

// The user's answer to a read error.
enum TOnReadSectorErrorAction : int32_t { rseaAbort = 0, rseaRetry = 1, rseaIgnore = 2 };

// Asked on the reading thread, with the read lock released, when a read
// fails. DiskIndex is the item's position (-1 and Disk nullptr when the
// position itself is invalid); Sector the failing sector; CanAbort whether
// the caller passed a cancel flag. Action comes preset to rseaIgnore.
using TOnReadSectorError = std::function<void(TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                                              const std::string& ErrorMsg, bool CanAbort,
                                              TOnReadSectorErrorAction& Action)>;

// The disk streams open on a drive tree (not owned). When the tree goes, the
// streams still listed forget it, so that they read nothing afterwards.
class TDiskStreamList {
public:
    TDiskStreamList() = default;
    TDiskStreamList(const TDiskStreamList&) = delete;
    TDiskStreamList& operator=(const TDiskStreamList&) = delete;
    ~TDiskStreamList();
    void Add(TDiskStream* Stream);
    void Remove(TDiskStream* Stream);

private:
    std::mutex FLock;
    std::vector<TDiskStream*> FItems;
};

// One member of an NT 4.0 set while a row of stripes is read.
struct TStripeBank {
    bool OK = false;
    std::vector<uint8_t> Data;  // the member's stripe
};

// What one read request carries through its levels. It belongs to the
// request, not to the tree: while a read waits for the user's answer another
// thread may read through the same tree.
struct TReadRequestState {
    // A level found that the sectors asked for cannot exist (a wrapped sector
    // number, a member shorter than its set, a damaged structure): the read
    // fails as a whole instead of retrying sector by sector.
    bool Structural = false;
    // The user has been asked about this level's failure already.
    bool WasErrorReport = false;
    int32_t Nesting = 0;  // how deep reads currently nest
};

class TDrives : public TStaticRoot {
    QN_STATIC_CLASS(TDrives, TStaticRoot, CLSCD_Drives, 1, "Drives")
    TDrives() = default;
    ~TDrives() override;

    void Create(TStaticTree* AOwner) override;
    // Empties the index, then frees all children.
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    // Rebuilds the index from the loaded tree, images open at save time included.
    void OnAfterLoad() override;

    // Every property answers its empty value for a position below 0, beyond
    // the end or of a deleted entry; nothing raises.
    int32_t GetCount() const { return static_cast<int32_t>(FIndex.size()); }
    TStaticLeaf* GetItem(int32_t Index) const;
    int32_t GetItemType(int32_t Index) const;
    bool GetIsThisVolume(int32_t Index) const;
    int32_t GetItemParent(int32_t Index) const;
    int64_t GetSectorsCount(int32_t Index) const;
    int32_t GetSectorSize(int32_t Index) const;
    int32_t GetDeviceSectorSize(int32_t Index) const;
    uint32_t GetHeads(int32_t Index) const;
    uint32_t GetSectorsPerTrack(int32_t Index) const;
    uint8_t GetMediaDescriptor(int32_t Index) const;
    std::string GetFriendlyName(int32_t Index) const;
    std::string GetLocationStr(int32_t Index) const;
    std::string GetVolumesStr(int32_t Index) const;
    std::string GetSerialNumber(int32_t Index) const;
    bool GetIsRemovable(int32_t Index) const;
    bool GetHaveUserItems() const;

    TItemID GetItemIdByIndex(int32_t Index) const;
    // -1 when no item answers to Id.
    int32_t GetItemIndexById(const TItemID& Id) const;
    bool IsDeviceAvailableForRead(const TItemID& Id) const;
    // Whether a destination path would write onto item Index: DRCMP_...
    int32_t ComparePathWithDrive(const std::string& Path, int32_t Index) const;

    // Rebuilds the index in its fixed order. AdmitSavedOpenImages lists the
    // images that were open when the tree was saved.
    void CreateIndex(bool AdmitSavedOpenImages);
    // Before a new enumeration: keeps lost volumes, the RAID reconstruction,
    // the dynamic-disk nodes of the user groups and the image nodes (without
    // their children); frees the rest.
    void ClearNonUserItems();
    // Re-attaches the partitions of the user groups to the disks indexed now.
    void UpdateUserItems();
    // Takes an image and everything below it out of the index and frees it;
    // Image becomes nullptr. An image that is not a child of this tree is
    // left alone.
    void RemoveDiskImage(TST_DiskImage*& Image);

    // Fills the tree with everything the machine can read (physical drives,
    // the volumes of their partition maps, Apple RAID sets, mounted volumes),
    // writing every step to the enumeration log.
    void EnumDrives(const TOnOpenDiskImageError& OnOpenDiskImageError = nullptr);
    // Opens every image node; one that fails goes to the handler, which may
    // have it opened again, re-point it, or remove it (or others).
    void OpenDiskImages(const TOnOpenDiskImageError& OnOpenDiskImageError);
    void W2kXPHardwareEnum(TST_PhysicalDrives& Drives);

    // The enumeration log: CR LF ended text, zlib-compressed into FEnumLog
    // between EnumLogStart and EnumLogDone.
    void EnumLogStart();
    void EnumLogWriteLn(const std::string& Text);
    // "Sector: N", then the first 512 bytes of Buffer as 32 lines of hex.
    void EnumLogDumpSector(uint32_t Sector, const void* Buffer);
    void EnumLogDone();

    // Partition maps of every index item; the volumes found go to Volumes,
    // the Apple RAID members to Members.
    void GetMBRVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members);
    void GetGPTVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members);
    void GetApplePartitionMapVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members);
    // The volume of a partition whose first sectors hold a known file system;
    // nullptr when none does.
    TSL_SimpleVolume* CreateVolumeFromPartition(int32_t Index, TST_SimpleVolumes& Volumes,
                                                TAppleRAIDMembersList& Members, int64_t Start, int64_t Count,
                                                TSLPartitionScheme Scheme);
    void CheckPartitionForAppleRAID(int32_t Index, const void* FirstSector, TAppleRAIDMembersList& Members,
                                    int64_t Start, int64_t Count);
    void ProcessAppleRAIDMembers(TAppleRAIDMembersList& Members, TST_SimpleVolumes& Volumes, TST_LDMGroups& Groups);
    void CreateLDMVolumeForAppleRAIDMembers(TAppleRAIDMembersList& Members, TST_LDMGroup& Group,
                                            const std::vector<int32_t>& Set, TST_SimpleVolumes& Volumes);

    // Mounted volumes and labels.
    void WinLogicalEnum(TST_PhysicalDrives* Drives, TST_SimpleVolumes& Volumes, TST_LDMGroups& Groups);
    void Win2kXPLogicalEnum(TST_SimpleVolumes& Volumes, TST_LDMGroups& Groups);
    void W2kXPGetStorageInfo(THandle Device, TSL_SimpleVolume& Volume);
    void TryExtractVolumeLabel(int32_t Index, uint32_t Start, std::string& FSName, std::string& Label);
    bool TryExtractVolumeLabelFAT(int32_t Index, uint32_t RootSector, std::string& Label, uint32_t Count);
    // Header: the host-order MDB (THFSMasterDirectoryBlock) or volume header
    // (THFSPlusVolumeHeader).
    bool TryExtractVolumeLabelHFS(int32_t Index, bool IsHFSPlus, std::string& Label, const void* Header,
                                  int64_t VolumeStart);
    // A new image node for MainFile, neither opened nor indexed: the next
    // enumeration opens it and rebuilds the index.
    TST_DiskImage* AddDiskImage(const std::string& MainFile, bool IgnoreIntegrityErrors);
    // The RAID reconstruction child, created with this tree as owner on first
    // use. Defined by the reconstruction unit (link qn_engine_raid).
    TAbstractRAIDReconstruction* GetRAIDReconstruction();

    // Lost volumes: volumes no partition map describes, found at the cylinder
    // starts (head 0 and head 1) of the 255-head, 63-sector geometry.
    // Kinds physical drive, LDM volume, user volume, disk image, disk copy.
    bool CanScanForLostVolumes(int32_t Index) const;
    // False when the item cannot be scanned. A finished search replaces the
    // lost volumes by the ones it found; a cancelled one leaves the tree and
    // the index as they were.
    bool ScanForLostVolumes(int32_t DiskIndex, uint32_t StartSector, uint32_t EndSector, TEngineProgress OnProgress);
    // Checks one candidate sector and adds the volume it starts when it is
    // confirmed and not known yet. Cancel may be nullptr.
    void AddLostVolume(int32_t DiskIndex, uint32_t Sector, bool* Cancel, const TOnVolumeFound& OnVolumeFound);
    void ClearLostVolumes();
    int32_t GetLostVolumesCount() const;
    // Re-attaches the stored lost volumes to the disks indexed now.
    void UpdateLostVolumes();
    // Replaces the random source of the identity texts (nullptr: the
    // clock-seeded default).
    void SetLostVolumeRandom(TLostVolumeRandom Random) { FLostVolumeRandom = std::move(Random); }

    // ---- dynamic disks, NT 4.0 sets and Windows 9x disks (enumeration stages) ----
    // Reads the LDM database of every device of more than 250,000 sectors,
    // keeps the most complete copy of each disk group in Groups and links
    // the groups' partitions to the devices of the index.
    void ReadLDMGroups(TST_LDMGroups& Groups, TST_PhysicalDrives& Drives);
    // True when item Index holds an LDM private header; its dynamic
    // information is then filled, and Group holds the volumes of a complete
    // database.
    bool GetLDMInfoForPhysicalDiskOrDiskImage(int32_t Index, TST_LDMGroup& Group);
    // The sets of the NT 4.0 registry value HKEY_LOCAL_MACHINE\SYSTEM\Disk
    // "Information", as volumes of Volumes with their members linked to Drives.
    void CreateNT4FaultTolerantVolumes(TST_NT4RegistryVolumes& Volumes, TST_PhysicalDrives& Drives);
    // The disks of the Windows 9x I/O supervisor and configuration manager;
    // nothing without the I/O supervisor driver.
    void Win9xHardwareEnum(TST_PhysicalDrives& Drives);
    // ---- end of the dynamic-disk, NT 4.0 and Windows 9x stages ----

    const std::vector<TDriveIndexEntry>& GetIndex() const { return FIndex; }
    const TMemoryStream& GetEnumLog() const { return FEnumLog; }
    int32_t GetEnumLogSize() const { return FEnumLogSize; }

    // Reads Count sectors of item DriveIndex from FirstSector into Buffer
    // (Count x GetSectorSize(DriveIndex) bytes); false with LastReadError set
    // on failure. Cancel, when given, is polled while a read error waits.
    // Sectors that stay unreadable after the user's answer read as zeros;
    // ZeroFilled, when given, grows by their number.
    bool ReadSectors(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer, bool* Cancel = nullptr,
                     uint32_t* ZeroFilled = nullptr);
    // The same for the layers below and nested reads: the caller holds the
    // read lock; no single-sector fallback.
    bool InternalReadSectors(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer, bool* Cancel);
    // FirstSector and Count in device sectors of a physical drive.
    bool ReadSectors_Physical(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer);
    // Through the volume device DriveName ("C:" or a "\\?\Volume{...}" name).
    bool ReadSectors_Logical(int32_t DriveIndex, const std::string& DriveName, int64_t DriveSectorsCnt,
                             uint32_t FirstSector, uint32_t Count, void* Buffer);
    bool ReadSectors_NT4Volume(TST_NT4FTVolume& Volume, uint32_t FirstSector, uint32_t Count, void* Buffer);
    // BPS: bytes per sector by which Buffer advances.
    bool ReadSectors_LDMComponent(TST_LDMComponent& Comp, uint32_t FirstSector, uint32_t Count, uint32_t BPS,
                                  void* Buffer, bool* Cancel);
    // Count sectors of BPS bytes that start ByteOffset bytes into item
    // DiskIndex, whatever that item's own sector size: sizes that divide one
    // another go through a buffer of the item's sectors, others fail with
    // "Invalid Disk specified.". ReportSector names the failure.
    bool ReadLowerSectors(int32_t DiskIndex, uint64_t ByteOffset, uint32_t Count, uint32_t BPS, void* Buffer,
                          bool* Cancel, uint32_t ReportSector);
    void AddStream(TDiskStream* Stream);
    void ReleaseStream(TDiskStream* Stream);

    std::string LastReadError;
    uint32_t LastReadErrorSector = 0;
    std::string UsedDriveLetters;
    TOnReadSectorError OnReadSectorError;

protected:
    // Closes the device handles the read path keeps open.
    void CloseCachedDevice();
    // Marks every entry whose node is Node or lies below it INDEX_DELETED.
    void DeleteIndexEntriesOf(const TStaticLeaf& Node);

    std::vector<TDriveIndexEntry> FIndex;
    // The most recently read device; FOpenDevices holds it and the others
    // kept open, least recently read first.
    int32_t FLastFloppyIndex = -1;
    THandle FLastFloppyHandle = INVALID_HANDLE_VALUE;
    std::vector<std::pair<int32_t, THandle>> FOpenDevices;
    TDiskStreamList FStreams;
    TCriticalSection FReadSectorsLock;
    // The thread inside ReadSectors, so that a read error releases the lock
    // only where it is held.
    std::atomic<std::thread::id> FReadOwner{};
    // The state of reads that enter below ReadSectors (under the lock).
    TReadRequestState FIdleRequest;
    TMemoryStream FEnumLog;  // the zlib-compressed enumeration log
    int32_t FEnumLogSize = 0;  // uncompressed size of that log
    std::shared_ptr<TEnumLogCompressor> FEnumCStm;  // only during an enumeration

private:
    TLostVolumeRandom FLostVolumeRandom;
    // The record of the volume that starts at or around Sector, confirmed and
    // not yet in the tree; nullptr when there is none or it is known already
    // (in the tree, or among Found when that is given).
    std::unique_ptr<TSL_SimpleVolume> CheckLostVolume(int32_t DiskIndex, uint32_t Sector, bool* Cancel,
                                                      const TOnVolumeFound& OnVolumeFound,
                                                      const std::vector<std::unique_ptr<TSL_SimpleVolume>>* Found);
    bool IsKnownLostVolumeStart(int32_t DiskIndex, int64_t Start, int64_t Size,
                                const std::vector<std::unique_ptr<TSL_SimpleVolume>>* Found) const;
    void CommitLostVolumes(std::vector<std::unique_ptr<TSL_SimpleVolume>>& Volumes);
    std::string NewLostVolumeIdentity();

    const TDriveIndexEntry* Entry(int32_t Index) const;
    void Append(int32_t Kind, TStaticLeaf* Node);
    void IndexVolumesBelow(TStaticTree& Tree);
    TItemID ItemIdOf(int32_t Index, int32_t Depth) const;
    int32_t IndexOfId(const TItemID& Id, int32_t Depth) const;
    bool AvailableForRead(const TItemID& Id, int32_t Depth) const;
    uint32_t HeadsOf(int32_t Index, int32_t Depth) const;
    uint32_t SectorsPerTrackOf(int32_t Index, int32_t Depth) const;
    void AddParts(int32_t Index, TPartsArray& Parts, int32_t Depth) const;

    // The read path's steps.
    TReadRequestState& Request();
    bool DoRealign(int32_t DriveIndex) const;
    bool DoReadAligned(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer, bool* Cancel);
    bool ReadRealigned(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, uint32_t BPS, uint32_t DBPS,
                       uint8_t* Buffer, bool* Cancel);
    bool ReadThroughHandle(int32_t DriveIndex, const std::string& DeviceName, bool Cached, uint32_t FirstSector,
                           uint32_t Count, uint32_t DBPS, uint32_t Block, uint8_t* Buffer);
    // Asks OnReadSectorError with the lock released once; answers the action.
    TOnReadSectorErrorAction AskReadError(int32_t DiskIndex, TStaticLeaf* Disk, bool* Cancel);
    void SetReadError(const std::string& Msg, uint32_t Sector);
    bool ReadNT4Member(const TSL_NT4FTMember& Member, int64_t Offset, uint32_t Count, void* Buffer);
    void ReadStripeBank(TST_NT4FTVolume& Volume, int64_t Row, uint32_t VolumeFirstSector,
                        std::vector<TStripeBank>& Bank);
    bool RebuildNT4Sectors(TST_NT4FTVolume& Volume, std::vector<TStripeBank>& Bank, int32_t Target, int64_t Row,
                           uint32_t Offset, uint32_t Count, uint32_t VolumeFirstSector);
    bool ReadLDMPart(const TSL_LDMPartition& Part, int64_t Offset, uint32_t Count, uint32_t BPS, void* Buffer,
                     bool* Cancel);
};

// ---- the disk stream ----

// One item of the device index as a read-only byte stream. Reads go through
// TDrives::ReadSectors, with its lock, error handler and cancel flag.
class TDiskStream : public TStream64 {
public:
    // With Drives the stream registers itself there; without, its size is 0.
    TDiskStream(TDrives* Drives, int32_t DiskIndex);
    ~TDiskStream() override;
    TDiskStream(const TDiskStream&) = delete;
    TDiskStream& operator=(const TDiskStream&) = delete;

    // The drive tree is going: every later read answers 0.
    void ReleaseDrive() { FDrives = nullptr; }

    int64_t Read64(void* Buffer, int64_t Count) override;
    int64_t Seek64(int64_t Offset, uint16_t Origin) override;
    // Read-only: writes nothing and answers 0.
    int64_t Write64(const void* Buffer, int64_t Count) override;

    TDrives* GetDrives() const { return FDrives; }
    int32_t GetDiskIndex() const { return FDiskIndex; }
    uint32_t GetBytesPerSector() const { return FBytesPerSector; }
    // Sectors this stream's reads got as zeros because they stayed
    // unreadable (the read-error answer Ignore), over its whole life.
    int64_t GetZeroFilledSectors() const { return FZeroFilled; }

    bool* pCancel = nullptr;  // handed to every sector read

private:
    int32_t FDiskIndex;
    TDrives* FDrives;
    int64_t FOffset = 0;
    int64_t FSize = 0;
    uint32_t FBytesPerSector = 512;
    int64_t FZeroFilled = 0;
};

// Reads Count sectors of BytesPerSector bytes from sector Sector of any
// 64-bit stream into pBuffer: one read of all of them, and when that fails
// up to BadSectReadRepeat attempts per sector; a sector that stays
// unreadable is zero-filled; the answer is how many were, with those a disk
// stream's drive tree gave as zeros after the user's answer. For a disk stream,
// pCancel (when given) is its cancel flag for the call; a set flag ends the
// reads and leaves the sectors not read as the buffer held them.
uint32_t ReadSectors(TStream64& DiskStream, uint32_t Sector, int32_t BytesPerSector, int32_t Count, void* pBuffer,
                     int32_t BadSectReadRepeat, bool* pCancel);

// The persistent classes of the drive tree, in the unit's order, registered
// once.
void RegisterDrivesClasses();
