// The file-tree nodes of NTFS and FAT volumes and of volumes holding only raw
// (signature-found) files. Each node keeps what is needed to show the item
// and to read its content from the drive item again, also after the tree was
// stored in a session file and loaded back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/fat/QnFATfsStructs.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesPools.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResultNodes.h"

// A date of DOS date and time words; 0 when both are 0.
TDateTime DosWordsToDateTime(uint16_t Date, uint16_t Time);

// Flag bits of the volume candidates.
constexpr uint32_t NTFS_PRT_FROM_BOOT_MASK = 3;
constexpr uint32_t NTFS_PRT_USE_MFT = 0x200;
constexpr uint32_t NTFS_PRT_USE_MFT_FILTER = 0x400;
constexpr uint32_t FAT_PRT_HAVE_BOOT_MASK = 0x1E;
constexpr uint32_t FAT_PRT_FAT16 = 0x100;
constexpr uint32_t FAT_PRT_FAT32 = 0x200;
constexpr uint32_t FAT_PRT_USE_FAT1 = 0x400;
constexpr uint32_t FAT_PRT_USE_FAT2 = 0x800;

// The largest NTFS compression unit (2^4 clusters); the format knows no other.
constexpr uint16_t NTFS_MAX_COMPRESS_BASE = 4;

// ---- TSL_NTFSFile ----

// One data stream of an NTFS file: the resident fields for a resident
// stream (NTFS_DATA_STREAM_RESIDENT), CompressBase and RealSize otherwise.
struct TNTFSDataStreamShort {
    WideString Name;  // empty for the default stream
    uint8_t Flags = 0;
    TEncodedRunList RunList;  // empty for a resident stream
    uint32_t ResOffs = 0;     // offset of the value inside the FILE record
    uint32_t Sector = 0;      // sector of the FILE record holding it
    uint16_t ResSize = 0;
    uint16_t CompressBase = 0;
    int64_t RealSize = 0;

    bool IsResident() const { return (Flags & NTFS_DATA_STREAM_RESIDENT) != 0; }
    bool operator==(const TNTFSDataStreamShort&) const = default;
};

struct TNTFSFileData {
    uint32_t Sector = 0;             // sector of the file's FILE record
    const WideChar* Name = nullptr;  // in FileNamesStorage; nullptr for no name
    uint32_t Flags = 0;              // NTFS_FILE_* bits
    std::vector<TNTFSDataStreamShort> Streams;  // the unnamed stream first when there is one
    uint16_t MTime = 0, MDate = 0, CTime = 0, CDate = 0, ATime = 0, ADate = 0;
};

class TSL_NTFSFile : public TSL_File {
    QN_STATIC_CLASS(TSL_NTFSFile, TSL_File, CLSCD_NTFSFile, 0, "NTFS File")
    QN_POOLED_CLASS(TSL_NTFSFile)
    TSL_NTFSFile() = default;
    ~TSL_NTFSFile() override;

    TDateTime GetATime() override;
    TDateTime GetCTime() override;
    TDateTime GetMTime() override;
    void GetName(WideString& Name) override;
    int64_t GetFileSize() override;
    bool GetRaw() override { return Has(NTFS_FILE_RAW_FILE); }
    bool GetDeleted() override { return !Has(NTFS_FILE_INUSE); }
    bool GetUnknown() override { return Has(NTFS_FILE_UNKNOWN); }
    bool GetSelected() override { return Has(NTFS_FILE_SELECTED); }
    bool GetCompressed() override { return Has(NTFS_FILE_COMPRESSED); }
    bool GetCrosslinkWithDeletedFile() override { return Has(NTFS_FILE_CROSSLINK_WITH_DELETED); }
    bool GetCrosslinkWithNormalFile() override { return Has(NTFS_FILE_CROSSLINK); }
    bool GetCrosslinkWithUnknownFile() override { return Has(NTFS_FILE_CROSSLINK_WITH_UNKNOWN); }
    bool GetEncrypted() override { return Has(NTFS_FILE_ENCRYPTED); }
    bool GetCorrupted() override { return Has(NTFS_FILE_HAS_CORRUPTED_STREAM); }
    void SetCorrupted() override { FData.Flags |= NTFS_FILE_HAS_CORRUPTED_STREAM; }
    int32_t GetStreamsCount() override;
    int32_t GetStreamsRealCount() override { return int32_t(FData.Streams.size()); }
    void InternalSetSelected(bool Value) override;
    void SetName(const WideString& Name) override;
    void GetDataStreamName(int32_t StreamIndex, WideString& Name) override;
    // An encrypted file answers its EFS raw backup form, never decrypted.
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                 uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                 uint32_t BytesPerSector) override;
    int64_t GetDataStreamSize(int32_t StreamIndex) override;
    void GetRealDataStreamName(int32_t StreamIndex, WideString& Name) override;
    // Raises ERangeError "Invalid compression unit" for a compressed stream
    // whose unit is larger than 16 clusters. Runs that leave the volume or
    // the disk end the content where they start.
    std::unique_ptr<TQnFileStream> GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                     uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                     uint32_t BytesPerSector) override;
    int64_t GetRealDataStreamSize(int32_t StreamIndex) override;
    void GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    uint32_t GetSector() const { return FData.Sector; }
    const TNTFSFileData& GetData() const { return FData; }
    // Sector, name, flags, times and the data streams of the reader; the
    // attribute-list and index pieces are left out.
    void InitializeFromNTFSFileClass(const TNTFSFileReader& Reader);

    // The EFS raw backup form's size for these stream records.
    static int64_t EncryptedStreamSize(const std::vector<TNTFSDataStreamShort>& Streams);

private:
    bool Has(uint32_t Flag) const { return (FData.Flags & Flag) != 0; }
    // -1 selects the first stream without a name; nullptr when nothing is selected.
    const TNTFSDataStreamShort* SelectStream(int32_t StreamIndex) const;
    std::unique_ptr<TQnFileStream> OpenStream(const TNTFSDataStreamShort& S, const WideString& StreamName,
                                              TStream64* DiskStream, bool OwnDiskStream, uint32_t ZeroLCN,
                                              uint32_t SectorsPerCluster, uint32_t TotalClusters,
                                              uint32_t BytesPerSector);
    // The geometry of the file's volume, else the arguments.
    void Geometry(uint32_t& ZeroLCN, uint32_t& SectorsPerCluster, uint32_t& TotalClusters);

    TNTFSFileData FData;
};

// ---- TST_NTFSFolder ----

struct TNTFSFolderData {
    uint32_t Sector = 0;
    const WideChar* Name = nullptr;  // in FileNamesStorage
    uint32_t Flags = 0;              // NTFS_FILE_* bits 0..15, counter-presence bits 20..23
    uint16_t MTime = 0, MDate = 0, CTime = 0, CDate = 0, ATime = 0, ADate = 0;
};

class TST_NTFSFolder : public TST_Folder {
    QN_STATIC_CLASS(TST_NTFSFolder, TST_Folder, CLSCD_NTFSFolder, 0, "NTFS Folder")
    QN_POOLED_CLASS(TST_NTFSFolder)
    TST_NTFSFolder() = default;
    ~TST_NTFSFolder() override;

    uint32_t GetFlags() override { return FData.Flags; }
    uint32_t GetSector() override { return FData.Sector; }
    // Raises EInvalidCast when the folder's root is not an NTFS volume.
    uint32_t GetCluster() override;
    TDateTime GetATime() override;
    TDateTime GetCTime() override;
    TDateTime GetMTime() override;
    void GetName(WideString& Name) override;
    bool GetRaw() override { return (FData.Flags & NTFS_FILE_RAW_FILE) != 0; }
    bool GetDeleted() override { return (FData.Flags & NTFS_FILE_INUSE) == 0; }
    bool GetUnknown() override { return (FData.Flags & NTFS_FILE_UNKNOWN) != 0; }
    void SetName(const WideString& Name) override;
    void SetFlags(uint32_t Value) override { FData.Flags = Value; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    const TNTFSFolderData& GetData() const { return FData; }
    void InitializeFromNTFSFileClass(const TNTFSFileReader& Reader);

private:
    TNTFSFolderData FData;
};

// ---- TSR_NTFSVolume, TSR_RAWVolume ----

class TSR_NTFSVolume : public TSR_Volume {
    QN_STATIC_CLASS(TSR_NTFSVolume, TSR_Volume, CLSCD_NTFSVolume, 0, "NTFS Volume")
    TSR_NTFSVolume() = default;

    bool GetEncryptedFilesSelected() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    bool GetHaveBootRecord() const { return (FFlags & NTFS_PRT_FROM_BOOT_MASK) != 0; }
    bool GetUseMFT() const { return (FFlags & NTFS_PRT_USE_MFT) != 0; }
    bool GetUseMFTasFilesFilter() const { return (FFlags & NTFS_PRT_USE_MFT_FILTER) != 0; }

    // Any candidate with the NTFS candidate's fields (FZeroLCN, FSectPerClust,
    // FTotalClusters, FMFT, FBoot and the five weights) and the generic ones.
    template <class TPartition>
    void InitializeFromNTFSPartition(TPartition& Prt) {
        InitializeFromPartition(Prt);
        FZeroLCN = Prt.FZeroLCN;
        FSectPerCluster = Prt.FSectPerClust;
        FTotalClusters = Prt.FTotalClusters;
        FMFT = Prt.FMFT;
        FBoot = Prt.FBoot;
        FLogWeight = Prt.FLogWeight;
        FAttrDefWeight = Prt.FAttrDefWeight;
        FUpCaseWeight = Prt.FUpCaseWeight;
        FFoldersWeight = Prt.FFoldersWeight;
        FFilesWeight = Prt.FFilesWeight;
    }

    uint32_t FZeroLCN = 0;  // drive-item sector of cluster 0
    uint32_t FSectPerCluster = 0;
    uint32_t FTotalClusters = 0;
    uint32_t FMFT = 0;  // sector where the $MFT starts, 0 when unknown
    TNTFSBootRecord_ FBoot;
    uint32_t FLogWeight = 0, FAttrDefWeight = 0, FUpCaseWeight = 0, FFoldersWeight = 0, FFilesWeight = 0;
};

class TSR_RAWVolume : public TSR_NTFSVolume {
    QN_STATIC_CLASS(TSR_RAWVolume, TSR_NTFSVolume, CLSCD_RAWVolume, 0, "RAW Volume")
    TSR_RAWVolume() = default;

    void WriteReport(TStaticReport& Report) override;
};

// ---- TSL_FATFile ----

struct TFATFileData {
    WideString Name;
    uint16_t Flags = 0;  // DOS attributes in bits 0..6, FAT_FILE_* above
    uint16_t MTime = 0, MDate = 0, CTime = 0, CDate = 0, ADate = 0;
    uint32_t FileSize = 0;
    TEncodedRunList RunList;  // FAT clusters; holes as sparse runs
};

class TSL_FATFile : public TSL_File {
    QN_STATIC_CLASS(TSL_FATFile, TSL_File, CLSCD_FATFile, 0, "FAT File")
    QN_POOLED_CLASS(TSL_FATFile)
    TSL_FATFile() = default;

    TDateTime GetATime() override { return DosWordsToDateTime(FData.ADate, 0); }
    TDateTime GetCTime() override { return DosWordsToDateTime(FData.CDate, FData.CTime); }
    TDateTime GetMTime() override { return DosWordsToDateTime(FData.MDate, FData.MTime); }
    void GetName(WideString& Name) override { Name = FData.Name; }
    int64_t GetFileSize() override { return FData.FileSize; }
    bool GetRaw() override { return Has(FAT_FILE_RAW); }
    bool GetDeleted() override { return Has(FAT_FILE_DELETED); }
    bool GetUnknown() override { return Has(FAT_FILE_UNKNOWN); }
    bool GetSelected() override { return Has(FAT_FILE_SELECTED); }
    bool GetCompressed() override { return false; }
    bool GetCrosslinkWithDeletedFile() override { return false; }
    bool GetCrosslinkWithNormalFile() override { return false; }
    bool GetCrosslinkWithUnknownFile() override { return Has(FAT_FILE_DISK_FAT_XLINK | FAT_FILE_FIRST_CLUST_XLINK); }
    bool GetEncrypted() override { return false; }
    bool GetCorrupted() override { return Has(FAT_FILE_CORRUPTED); }
    void SetCorrupted() override { FData.Flags |= FAT_FILE_CORRUPTED; }
    int32_t GetStreamsCount() override { return 1; }
    int32_t GetStreamsRealCount() override { return 1; }
    void InternalSetSelected(bool Value) override;
    void SetName(const WideString& Name) override { FData.Name = Name; }
    void GetDataStreamName(int32_t, WideString& Name) override { Name = FData.Name; }
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                 uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                 uint32_t BytesPerSector) override;
    int64_t GetDataStreamSize(int32_t) override { return FData.FileSize; }
    void GetRealDataStreamName(int32_t, WideString& Name) override { Name.clear(); }
    // Clusters outside the volume's data area or the disk end the content
    // where they start.
    std::unique_ptr<TQnFileStream> GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream, bool OwnDiskStream,
                                                     uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                     uint32_t BytesPerSector) override;
    int64_t GetRealDataStreamSize(int32_t) override { return FData.FileSize; }
    void GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    const TFATFileData& GetData() const { return FData; }
    void InitializeFromFATFileDescriptor(const TFATFileDescriptor& D);

private:
    bool Has(uint16_t Flag) const { return (FData.Flags & Flag) != 0; }

    TFATFileData FData;
};

// ---- TST_FATFolder ----

struct TFATFolderData {
    uint32_t Sector = 0;  // first sector of the folder's first cluster
    WideString Name;
    uint32_t Flags = 0;  // DOS attributes, FAT_FOLDER_* bits, counter-presence bits 20..23
    uint16_t MTime = 0, MDate = 0, CTime = 0, CDate = 0, ADate = 0;
};

class TST_FATFolder : public TST_Folder {
    QN_STATIC_CLASS(TST_FATFolder, TST_Folder, CLSCD_FATFolder, 0, "FAT Folder")
    QN_POOLED_CLASS(TST_FATFolder)
    TST_FATFolder() = default;

    uint32_t GetFlags() override { return FData.Flags; }
    uint32_t GetSector() override { return FData.Sector; }
    // Raises EInvalidCast when the folder's root is not a FAT volume.
    uint32_t GetCluster() override;
    TDateTime GetATime() override { return DosWordsToDateTime(FData.ADate, 0); }
    TDateTime GetCTime() override { return DosWordsToDateTime(FData.CDate, FData.CTime); }
    TDateTime GetMTime() override { return DosWordsToDateTime(FData.MDate, FData.MTime); }
    void GetName(WideString& Name) override { Name = FData.Name; }
    bool GetRaw() override { return (FData.Flags & FAT_FOLDER_RAW) != 0; }
    bool GetDeleted() override { return (FData.Flags & FAT_FOLDER_DELETED) != 0; }
    bool GetUnknown() override { return (FData.Flags & FAT_FOLDER_UNKNOWN) != 0; }
    void SetName(const WideString& Name) override { FData.Name = Name; }
    void SetFlags(uint32_t Value) override { FData.Flags = Value; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    const TFATFolderData& GetData() const { return FData; }
    // The folder's own fields and one new file child per file descriptor of
    // the reader; sub-folders are the processor's to add.
    void InitializeFromFATFolderReader(const TFATFolderReader& R);

private:
    TFATFolderData FData;
};

// ---- TSR_FATVolume ----

class TSR_FATVolume : public TSR_Volume {
    QN_STATIC_CLASS(TSR_FATVolume, TSR_Volume, CLSCD_FATVolume, 0, "FAT Volume")
    TSR_FATVolume() = default;

    bool GetEncryptedFilesSelected() override { return false; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    bool GetHaveBootRecord() const { return (FFlags & FAT_PRT_HAVE_BOOT_MASK) != 0; }
    std::string GetFileSystemStr() const;
    bool GetUseFirstFAT() const { return (FFlags & FAT_PRT_USE_FAT1) != 0 && FFirstFat != 0; }
    bool GetUseSecondFAT() const { return (FFlags & FAT_PRT_USE_FAT2) != 0 && FSecondFat != 0; }

    // Any candidate with the FAT candidate's fields (FSectPerClust,
    // FSecondClust, FFirstFat, FSecondFat, FFatSize, FTotalClusters, FBoot and
    // the two weights) and the generic ones.
    template <class TPartition>
    void InitializeFromFATPartition(TPartition& Prt, uint32_t FAT1Errors, uint32_t FAT2Errors) {
        InitializeFromPartition(Prt);
        FSectorsPerCluster = Prt.FSectPerClust;
        FSecondCluster = Prt.FSecondClust;
        FFAT1ErrorsCount = FAT1Errors;
        FFAT2ErrorsCount = FAT2Errors;
        FFirstFat = Prt.FFirstFat;
        FSecondFat = Prt.FSecondFat;
        FFatSize = Prt.FFatSize;
        FTotalClusters = Prt.FTotalClusters;
        FBoot = Prt.FBoot;
        FFoldersWeight = Prt.FFoldersWeight;
        FFilesWeight = Prt.FFilesWeight;
    }

    uint32_t FSectorsPerCluster = 0;
    uint32_t FSecondCluster = 0;  // drive-item sector of cluster 2, the start of the data area
    uint32_t FFAT1ErrorsCount = 0, FFAT2ErrorsCount = 0;
    uint32_t FFirstFat = 0, FSecondFat = 0;  // 0 when not found
    uint32_t FFatSize = 0;                   // sectors of one FAT
    uint32_t FTotalClusters = 0;             // entries of one FAT
    TFATBootRecord FBoot;
    uint32_t FFoldersWeight = 0, FFilesWeight = 0;
};
