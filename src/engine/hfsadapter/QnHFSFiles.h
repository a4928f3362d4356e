// The file-tree nodes of HFS and HFS+ volumes: a file with its data and
// resource forks, a folder, and one recovered volume with the geometry and
// header copies of the candidate it came from. A file's data fork is its
// default stream and its resource fork a second stream named "AFP_Resource".
//
// Fork runs are kept encoded, in allocation blocks of the volume. A block
// range that could not be found on disk is kept as a sparse run; any other
// run is stored with an explicit block offset, so that a real run at block 0
// (which holds file data on plain HFS) is never taken for a missing range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesPools.h"
#include "engine/hfs/QnHFSStructs.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/ntfs/QnNTfsStructs.h"

// Start block of a run whose blocks are not known (a hole or a missing tail
// of a fork).
constexpr uint32_t BAD_LCN = 0xFFFFFFFF;

// ---- HFS file flags ----

constexpr uint32_t HFS_FILE_CORRUPTED = 0x001;
constexpr uint32_t HFS_FILE_UNKNOWN = 0x002;
constexpr uint32_t HFS_FILE_CROSSLINK_WITH_NORMAL = 0x004;
constexpr uint32_t HFS_FILE_CROSSLINK_WITH_UNKNOWN = 0x008;
constexpr uint32_t HFS_FILE_RAW = 0x010;
constexpr uint32_t HFS_FILE_SELECTED = 0x020;
constexpr uint32_t HFS_FILE_HAS_RES_FORK = 0x040;
constexpr uint32_t HFS_FILE_DATA_SPARSE = 0x080;
constexpr uint32_t HFS_FILE_RES_SPARSE = 0x100;
// The record came from a catalog node that is no longer part of the tree.
constexpr uint32_t HFS_FILE_DELETED = 0x200;

// ---- HFS folder flags (bits 0..3; the counter-presence bits lie above) ----

constexpr uint32_t HFS_DIR_FROM_THREAD = 0x1;
constexpr uint32_t HFS_DIR_UNKNOWN = 0x2;
constexpr uint32_t HFS_DIR_ARTIFACT = 0x4;
constexpr uint32_t HFS_DIR_RAW = 0x8;
constexpr uint32_t HFS_DIR_DELETED = 0x10;  // as HFS_FILE_DELETED
// Used only while a tree is built; never kept in a node.
constexpr uint32_t HFS_DIR_MARK = 0x80000000;

// The name of the resource-fork stream.
inline constexpr char16_t HFS_RESOURCE_FORK_NAME[] = u"AFP_Resource";

// Registers the three HFS node classes; a second call does nothing.
void RegisterHFSFilesClasses();

// Encodes Fork's runs: runs at BAD_LCN as sparse runs, every other run (one
// at block 0 too) with an explicit offset. Answers whether a run was missing.
bool HFSEncodeForkRunList(const TRunList& Fork, TEncodedRunList& ERuns);
// Decodes a fork's runs; a sparse run comes back at BAD_LCN. Stops, keeping
// the runs before it, at the first entry that is not valid. Answers whether
// a run was missing.
bool HFSDecodeForkRunList(const TEncodedRunList& ERuns, TRunList& Fork);

// ---- TSL_HFSFile ----

struct THFSFileData {
    uint32_t Sector = 0;             // sector of the catalog node the record came from; 0 for a raw file
    uint32_t Flags = 0;              // HFS_FILE_* bits
    const WideChar* Name = nullptr;  // in FileNamesStorage; nullptr for no name
    uint32_t ParentID = 0;
    uint32_t FileID = 0;
    uint32_t CreateDate = 0, ContentModDate = 0, AccessDate = 0, BackupDate = 0;  // HFS dates, 0 not set
    TEncodedRunList DataForkRL, ResForkRL;
    TFileSize DataForkSize = {}, ResForkSize = {};
    uint32_t fileType = 0, fileCreator = 0;
    uint16_t finderFlags = 0, finderExFlags = 0;
    uint16_t BSDFileMode = 0;
    TBSDExtraUnion BSDExtraUnion = {};
};

class TSL_HFSFile : public TSL_File {
    QN_STATIC_CLASS(TSL_HFSFile, TSL_File, CLSCD_HFSFile, 1, "HFS(+) File")
    QN_POOLED_CLASS(TSL_HFSFile)
    TSL_HFSFile() = default;
    ~TSL_HFSFile() override;

    TDateTime GetATime() override;
    TDateTime GetCTime() override;
    TDateTime GetMTime() override;
    TDateTime GetBackupDate();
    void GetName(WideString& Name) override;
    int64_t GetFileSize() override;
    bool GetRaw() override { return Has(HFS_FILE_RAW); }
    bool GetDeleted() override { return Has(HFS_FILE_DELETED); }
    bool GetUnknown() override { return Has(HFS_FILE_UNKNOWN); }
    bool GetSelected() override { return Has(HFS_FILE_SELECTED); }
    bool GetCompressed() override { return false; }
    bool GetCrosslinkWithDeletedFile() override { return false; }
    bool GetCrosslinkWithNormalFile() override { return Has(HFS_FILE_CROSSLINK_WITH_NORMAL); }
    bool GetCrosslinkWithUnknownFile() override { return Has(HFS_FILE_CROSSLINK_WITH_UNKNOWN); }
    bool GetEncrypted() override { return false; }
    bool GetCorrupted() override { return Has(HFS_FILE_CORRUPTED); }
    void SetCorrupted() override { FData.Flags |= HFS_FILE_CORRUPTED; }
    int32_t GetStreamsCount() override { return Has(HFS_FILE_HAS_RES_FORK) ? 2 : 1; }
    int32_t GetStreamsRealCount() override { return GetStreamsCount(); }
    void InternalSetSelected(bool Value) override;
    void SetName(const WideString& Name) override;
    void GetDataStreamName(int32_t StreamIndex, WideString& Name) override;
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                 uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                 uint32_t BytesPerSector) override;
    int64_t GetDataStreamSize(int32_t StreamIndex) override { return GetRealDataStreamSize(StreamIndex); }
    void GetRealDataStreamName(int32_t StreamIndex, WideString& Name) override;
    // Stream -1 or 0 the data fork, 1 the resource fork; missing runs read
    // as zeros. Runs that leave the volume or the disk end the content where
    // they start.
    std::unique_ptr<TQnFileStream> GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                     uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                     uint32_t BytesPerSector) override;
    int64_t GetRealDataStreamSize(int32_t StreamIndex) override;
    // The run list is in blocks with LCN 0 for a missing run (as every
    // stream information is); sfSparse tells that there is one.
    void GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    uint32_t GetFileId() const { return FData.FileID; }
    uint32_t GetParentId() const { return FData.ParentID; }
    uint32_t GetSector() const { return FData.Sector; }
    uint32_t GetfileType() const { return FData.fileType; }
    uint32_t GetfileCreator() const { return FData.fileCreator; }
    uint16_t GetfinderFlags() const { return FData.finderFlags; }
    uint16_t GetfinderExFlags() const { return FData.finderExFlags; }
    const THFSFileData& GetData() const { return FData; }
    // The whole flags word; the files processing sets cross-link marks.
    uint32_t GetFlags() const { return FData.Flags; }
    void SetFlags(uint32_t Value) { FData.Flags = Value; }

    // Fills the node from a temporary file record of the files processing
    // (fSector, fFlags, fKeyName, fParentID, fFileID, the four dates,
    // fDataFork, fResFork, ffileType, ffileCreator, ffinderFlags,
    // ffinderExFlags, fBSDFileMode, fBSDExtraUnion).
    template <class TFileRecord>
    void InitializeFromTempFileRecord(const TFileRecord& FR) {
        FData.Sector = FR.fSector;
        FData.Flags = FR.fFlags;
        SetName(FR.fKeyName != nullptr ? WideString(FR.fKeyName) : WideString());
        FData.ParentID = FR.fParentID;
        FData.FileID = FR.fFileID;
        FData.CreateDate = FR.fCreateDate;
        FData.ContentModDate = FR.fContentModDate;
        FData.AccessDate = FR.fAccessDate;
        FData.BackupDate = FR.fBackupDate;
        FData.fileType = FR.ffileType;
        FData.fileCreator = FR.ffileCreator;
        FData.finderFlags = FR.ffinderFlags;
        FData.finderExFlags = FR.ffinderExFlags;
        FData.BSDFileMode = FR.fBSDFileMode;
        FData.BSDExtraUnion = FR.fBSDExtraUnion;
        SetForks(FR.fDataFork, FR.fResFork);
    }
    // The forks of a file record; runs at BAD_LCN become missing runs.
    void SetForks(const TForkStream& DataFork, const TForkStream& ResFork);

private:
    bool Has(uint32_t Flag) const { return (FData.Flags & Flag) != 0; }
    TDateTime Date(uint32_t HFSDate) const;

    THFSFileData FData;
};

// ---- TST_HFSFolder ----

struct THFSFolderData {
    uint32_t Sector = 0;             // sector of the catalog node holding the folder record or thread
    uint32_t Flags = 0;              // HFS_DIR_* bits 0..3, counter-presence bits 20..23
    const WideChar* Name = nullptr;  // in FileNamesStorage
    uint32_t ParentID = 0;
    uint32_t DirID = 0;
    uint32_t CreateDate = 0, ContentModDate = 0, AccessDate = 0, BackupDate = 0;
    uint16_t finderFlags = 0, finderExFlags = 0;
    uint16_t BSDFileMode = 0;
    TBSDExtraUnion BSDExtraUnion = {};
};

class TST_HFSFolder : public TST_Folder {
    QN_STATIC_CLASS(TST_HFSFolder, TST_Folder, CLSCD_HFSFolder, 1, "HFS(+) Folder")
    QN_POOLED_CLASS(TST_HFSFolder)
    TST_HFSFolder() = default;
    ~TST_HFSFolder() override;

    uint32_t GetFlags() override { return FData.Flags; }
    uint32_t GetSector() override { return FData.Sector; }
    // Raises EInvalidCast when the folder's root is not an HFS volume.
    uint32_t GetCluster() override;
    TDateTime GetATime() override;
    TDateTime GetCTime() override;
    TDateTime GetMTime() override;
    TDateTime GetBackupDate();
    void GetName(WideString& Name) override;
    bool GetRaw() override { return (FData.Flags & HFS_DIR_RAW) != 0; }
    bool GetDeleted() override { return (FData.Flags & HFS_DIR_DELETED) != 0; }
    bool GetUnknown() override { return (FData.Flags & HFS_DIR_UNKNOWN) != 0; }
    void SetName(const WideString& Name) override;
    void SetFlags(uint32_t Value) override { FData.Flags = Value; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    uint32_t GetFolderId() const { return FData.DirID; }
    uint32_t GetParentId() const { return FData.ParentID; }
    uint16_t GetfinderFlags() const { return FData.finderFlags; }
    uint16_t GetfinderExFlags() const { return FData.finderExFlags; }
    const THFSFolderData& GetData() const { return FData; }

    // Fills the node from a temporary folder record (dSector, dFlags,
    // dKeyName, dParentID, dDirID, the four dates, dfinderFlags,
    // dfinderExFlags, dBSDFileMode, dBSDExtraUnion); HFS_DIR_MARK is dropped.
    template <class TDirRecord>
    void InitializeFromTempFolderRecord(const TDirRecord& F) {
        FData.Sector = F.dSector;
        FData.Flags = F.dFlags & ~HFS_DIR_MARK;
        SetName(F.dKeyName != nullptr ? WideString(F.dKeyName) : WideString());
        FData.ParentID = F.dParentID;
        FData.DirID = F.dDirID;
        FData.CreateDate = F.dCreateDate;
        FData.ContentModDate = F.dContentModDate;
        FData.AccessDate = F.dAccessDate;
        FData.BackupDate = F.dBackupDate;
        FData.finderFlags = F.dfinderFlags;
        FData.finderExFlags = F.dfinderExFlags;
        FData.BSDFileMode = F.dBSDFileMode;
        FData.BSDExtraUnion = F.dBSDExtraUnion;
    }

private:
    TDateTime Date(uint32_t HFSDate) const;

    THFSFolderData FData;
};

// ---- TSR_HFSVolume ----

class TSR_HFSVolume : public TSR_Volume {
    QN_STATIC_CLASS(TSR_HFSVolume, TSR_Volume, CLSCD_HFSVolume, 0, "HFS(+) Volume")
    TSR_HFSVolume() = default;

    bool GetEncryptedFilesSelected() override { return false; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    void InitializeFromHFSPartition(TSR_HFSPartition& Prt);

    THFSPartitionType GetFSType() const { return FFSType; }
    std::string GetFSTypeStr() const { return FFSType == ptHFSPlus ? "HFS+" : "HFS"; }
    uint32_t GetCreationDate() const { return FCreationDate; }
    uint32_t GetZeroLCN() const { return FZeroLCN; }
    uint32_t GetSectorsPerCluster() const { return FSPC; }
    uint32_t GetTotalClusters() const { return FTotalClusters; }
    int32_t GetJournalMatch() const { return FJournalCount; }
    int32_t GetBTreeMatch() const { return FBtreeCount; }
    uint32_t GetFilesMatch() const { return FFilesMatch; }
    bool GetTakeFilesFromBTreeOnly() const { return FFilesFRomBTReeOnly; }
    const THFSMDBRecord& GetWrapperMDB() const { return FWrapperMDB; }
    const TApplePartitionSRRecord& GetPartitionRecord() const { return FPartitionRecord; }
    const THFSMDBRecord& GetFirstMDB() const { return FFirstMDB; }
    const THFSMDBRecord& GetLastMDB() const { return FLastMDB; }
    const THFSPlusVHRecord& GetFirstVH() const { return FFirstVH; }
    const THFSPlusVHRecord& GetLastVH() const { return FLastVH; }
    uint32_t GetMaxFileLCN() const { return FMaxFileLCN; }
    uint32_t GetMinVolumeSize() const { return FMinVolumeSize; }
    uint32_t GetVolumeSize_Boot() const { return FVolumeSize_Boot; }
    uint32_t GetVolumeSize_PrtTab() const { return FVolumeSize_PrtTab; }
    uint32_t GetVolumeSize_WrapperMDB() const { return FVolumeSize_WrapperMDB; }
    THFSPrtValidItems GetValidItems() const;

    bool FFilesFRomBTReeOnly = false;
    uint32_t FZeroLCN = 0;  // drive-item sector of allocation block 0
    uint32_t FTotalClusters = 0;
    uint32_t FFilesMatch = 0;
    uint32_t FSPC = 0;  // sectors per allocation block
    uint32_t FCreationDate = 0;
    int32_t FJournalCount = 0;
    int32_t FBtreeCount = 0;
    TApplePartitionSRRecord FPartitionRecord;
    THFSMDBRecord FLastMDB, FFirstMDB, FWrapperMDB;
    THFSPartitionType FFSType = ptHFS;
    THFSPlusVHRecord FLastVH, FFirstVH;
    uint32_t FMaxFileLCN = 0;
    uint32_t FMinVolumeSize = 0;
    uint32_t FVolumeSize_PrtTab = 0;
    uint32_t FVolumeSize_WrapperMDB = 0;
    uint32_t FVolumeSize_Boot = 0;
};
