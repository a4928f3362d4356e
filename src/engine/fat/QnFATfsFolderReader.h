// TFATFolderReader: one FAT folder read cluster by cluster, its entries
// parsed into TFATFileDescriptor records and long names joined across the
// clusters. The FAT processor and the virtual FAT build the folder tree from
// these readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/fat/QnFATfsStructs.h"
#include "platform/Types.h"

// How the reader gets folder clusters off the drive item. The drive layer
// plugs in its sector read (one try per bad sector, an unreadable sector read
// as zeros, reads stopped once *pCancel is set); TFATStreamSectorReader does
// the same over any TStream64.
class TFATSectorReader {
public:
    virtual ~TFATSectorReader() = default;
    virtual void ReadSectors(uint32_t Sector, uint32_t BytesPerSector, bool* pCancel, void* pBuffer,
                             uint32_t Count) = 0;
};

// Sector reads over a TStream64 of the drive item (not owned): the whole run
// first, then sector by sector with unreadable sectors as zeros.
class TFATStreamSectorReader : public TFATSectorReader {
public:
    explicit TFATStreamSectorReader(TStream64* DiskStream) : FStream(DiskStream) {}
    void ReadSectors(uint32_t Sector, uint32_t BytesPerSector, bool* pCancel, void* pBuffer, uint32_t Count) override;

private:
    TStream64* FStream;
};

class TFATFolderReader {
public:
    TFATFolderReader() = default;
    ~TFATFolderReader();
    TFATFolderReader(const TFATFolderReader&) = delete;
    TFATFolderReader& operator=(const TFATFolderReader&) = delete;

    // An artefact folder of one empty cluster record, standing for a folder
    // whose first cluster was not read.
    void InitializeAsCluster(uint32_t Cluster, uint32_t Sector);

    // Reads SectorsPerCluster sectors from Sector and parses them as the
    // cluster Cluster. True when a usable short entry was found or the
    // cluster is a folder's first cluster; false without a record when the
    // buffer cannot be had or the read was cancelled.
    bool InitializeFromStream(uint32_t Sector, TFATSectorReader& DiskStream, uint32_t Cluster,
                              uint32_t SectorsPerCluster, uint32_t TotalClusters, uint32_t BytesPerSector,
                              bool CheckDates, bool CheckTimes, bool ReadWholeCluster, bool* Cancel);
    bool InitializeFromStream(uint32_t Sector, TStream64* DiskStream, uint32_t Cluster, uint32_t SectorsPerCluster,
                              uint32_t TotalClusters, uint32_t BytesPerSector, bool CheckDates, bool CheckTimes,
                              bool ReadWholeCluster, bool* Cancel);
    // The parse of one cluster already in memory (Size bytes; the buffer is
    // modified where deleted names are examined).
    bool InitializeFromBuffer(uint8_t* Buffer, uint32_t Size, uint32_t Sector, uint32_t Cluster,
                              uint32_t SectorsPerCluster, uint32_t TotalClusters, uint32_t BytesPerSector,
                              bool CheckDates, bool CheckTimes, bool ReadWholeCluster);

    // Moves every cluster record of Other to the end of this reader and joins
    // long names that run across the clusters.
    void AddMeatClusters(TFATFolderReader* Other);
    bool AssignFolderPropertiesFromFileDescriptor(const TFATFileDescriptor& D);
    void AssignFolderDescriptorsToChildrens(uint32_t TotalClusters);
    void DeleteAllNonFileFileDescriptors();
    // Takes ownership of D.
    void AddFileDescriptor(TFATFileDescriptor* D);
    void TransfereFileDescriptorsToFolder(TFATFolderReader* Target);

    void SetParent(TFATFolderReader* P);
    TFATFolderReader* GetParent() const { return FParent; }

    uint32_t GetSector() const { return FSector; }
    uint32_t GetMainCluster() const;
    uint32_t GetParentCluster() const { return FParentCluster; }
    void SetParentCluster(uint32_t Value) { FParentCluster = Value; }
    bool GetFolder() const;
    int32_t GetFileDescriptorsCount() const;
    // Nil beyond the end. Walks the cluster records: use
    // ForEachFileDescriptor to visit them all.
    TFATFileDescriptor* GetFileDescriptor(int32_t Index) const;
    // Every descriptor in order, in one pass over the cluster records.
    template <class TFn>
    void ForEachFileDescriptor(TFn&& Fn) const {
        for (const auto& r : FClusters)
            for (TFATFileDescriptor* d : r->Files) Fn(d);
    }
    int32_t GetClustersCount() const { return int32_t(FClusters.size()); }
    uint32_t GetClusters(int32_t Index) const;
    const TClusterRecord* GetClusterRecord(int32_t Index) const;
    int32_t GetChildrensCount() const { return int32_t(FChildrens.size()); }
    TFATFolderReader* GetChildrens(int32_t Index) const;

    bool GetMarked() const { return FFlags & FAT_FOLDER_MARKED; }
    bool GetArtefact() const { return FFlags & FAT_FOLDER_ARTEFACT; }
    bool GetUnknown() const { return FFlags & FAT_FOLDER_UNKNOWN; }
    bool GetDeleted() const { return FFlags & FAT_FOLDER_DELETED; }
    bool GetRawFolder() const { return FFlags & FAT_FOLDER_RAW; }
    // On this reader and all its descendants.
    void SetMarked(bool Value);
    void SetArtefact(bool Value) { SetFlag(FAT_FOLDER_ARTEFACT, Value); }
    void SetUnknown(bool Value) { SetFlag(FAT_FOLDER_UNKNOWN, Value); }
    void SetDeleted(bool Value) { SetFlag(FAT_FOLDER_DELETED, Value); }
    void SetRawFolder(bool Value) { SetFlag(FAT_FOLDER_RAW, Value); }

    const WideString& GetName() const { return FName; }
    void SetName(const WideString& Value) { FName = Value; }
    uint32_t GetFlags() const { return FFlags; }
    void SetFlags(uint32_t Value) { FFlags = Value; }
    uint16_t GetMTime() const { return FMTime; }
    uint16_t GetMDate() const { return FMDate; }
    uint16_t GetCTime() const { return FCTime; }
    uint16_t GetCDate() const { return FCDate; }
    uint16_t GetADate() const { return FADate; }

    // The processor and the virtual FAT of this unit work on the fields
    // directly, as the folder under construction.
    uint32_t FSector = 0;
    WideString FName;
    uint32_t FParentCluster = 0;  // 0xFFFFFFFF when no parent cluster could be chosen
    TFATFolderReader* FParent = nullptr;
    uint32_t FFlags = 0;
    uint16_t FMTime = 0, FMDate = 0, FCTime = 0, FCDate = 0, FADate = 0;
    std::vector<std::unique_ptr<TClusterRecord>> FClusters;
    std::vector<TFATFolderReader*> FChildrens;  // not owned
    bool FHaveFirstLFNs = false;
    bool FHaveLastLFNs = false;
    bool FHaveFileDesc = false;

private:
    void SetFlag(uint32_t Flag, bool Value) { FFlags = Value ? (FFlags | Flag) : (FFlags & ~Flag); }
    bool JoinLongNames();
    void JoinRemovedLongNames(size_t FirstNew);
    void RecomputeReaderFlags();
};
