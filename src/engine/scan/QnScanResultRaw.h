// Raw-file results: one type node per file type taking part in a scan, each
// with the first clusters of FAT entries and the NTFS file records that carry
// one of the type's extensions, and the files found by their content. The
// raw-file root owns the scan's signature identification and hands it every
// scanned sector. Roots of older sessions are converted when they load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "engine/scan/QnScanResultNodes.h"

class TNTFSFileReader;

// ---- item records ----

struct TRAWFileNTFSFileRecord {
    uint32_t Sector = 0;             // the FILE record's sector
    uint8_t ClustSize = 0;           // the reader's sectors per cluster
    uint32_t FirstLCN = 0xFFFFFFFF;  // first cluster of the unnamed data; 0xFFFFFFFF: none
    template <class F> void Fields(F&& f) { f(Sector), f(ClustSize), f(FirstLCN); }
    bool operator==(const TRAWFileNTFSFileRecord&) const = default;
};

// A file found by its content. Kinds 0 and 1 keep the first sector in
// tSector and the size (0 for kind 0) in tLength; kind 2 keeps in fRunList
// the offset of its run list in its array's run store, and its size in
// tLength. Another kind keeps only Kind.
struct TRawFileListItem {
    uint8_t Kind = rikBeginningOnly;
    uint32_t tSector = 0;
    uint32_t fRunList = 0;
    int64_t tLength = 0;
    bool operator==(const TRawFileListItem&) const = default;
};

struct TSignWithLength_Old {
    uint32_t Sector = 0;
    int64_t Size = 0;
    template <class F> void Fields(F&& f) { f(Sector), f(Size); }
    bool operator==(const TSignWithLength_Old&) const = default;
};

// ---- arrays ----

// Data of Add: the TNTFSFileReader of the record.
class TSL_RAWFilesNTFSFilesArray : public TSL_FieldsArray<TRAWFileNTFSFileRecord> {
    QN_STATIC_CLASS(TSL_RAWFilesNTFSFilesArray, TSL_FieldsArray<TRAWFileNTFSFileRecord>,
                    CLSCD_RawFilesNTFSFilesArray, 0, "NTFS Files Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

// Data of Add: a TRawItem. The run lists of the kind-2 items lie one after
// another in one store, each as its count and then (OffsetInFile, Sector,
// Count) triples, as the recognisers gave them.
class TSL_RawFilesListArray : public TSL_ItemsArray<TRawFileListItem> {
    QN_STATIC_CLASS(TSL_RawFilesListArray, TSL_ItemsArray<TRawFileListItem>, CLSCD_RawFilesListArray, 1,
                    "Raw Files List Array")
    // The sort key: the first sector, for kind 2 that of the first run.
    uint32_t GetItemSector(const TRawFileListItem& Item) const;
    uint32_t GetSector(int32_t Index) const override { return GetItemSector(FItems[size_t(Index)]); }
    uint32_t GetFirstSector() const override { return FItems.empty() ? 0 : GetItemSector(FItems.front()); }
    uint32_t GetLastSector() const override { return FItems.empty() ? 0 : GetItemSector(FItems.back()); }
    // The runs of a kind-2 item of this array.
    std::vector<TRawItemRunListRecord> GetRuns(const TRawFileListItem& Item) const;

    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    // Appends Item with the given runs (used for kind 2).
    void AddItem(const TRawFileListItem& Item, const TRawItemRunListRecord* Runs, int32_t RunsCount);
    // Records are exchanged only inside one array; a sort across arrays
    // goes through SortArrays, which moves the runs with their items.
    bool SortArrays(const std::vector<TSL_Array*>& Arrays) const override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;

    const std::vector<uint32_t>& Runs() const { return FRuns; }

private:
    void Clear();
    std::vector<uint32_t> FRuns;
};

// Data of Add: the Int64 size.
class TSL_RawFileSignaturesWithLengthArray_Old : public TSL_FieldsArray<TSignWithLength_Old> {
    QN_STATIC_CLASS(TSL_RawFileSignaturesWithLengthArray_Old, TSL_FieldsArray<TSignWithLength_Old>,
                    CLSCD_RawFileSignaturesWithLengthArray_Old, 0, "RAW files array (have length) old")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
};

// ---- roots ----

QN_SCAN_ROOT(TSR_RawFileFATClusters, TSR_DPSectors, CLSCD_RawFileFATClusters, "FAT Clusters", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_RawFileNTFSFiles, TSR_Nodes, CLSCD_RawFilesNTFSFiles, "NTFS Files", TSL_RAWFilesNTFSFilesArray)
QN_SCAN_ROOT(TSR_RawFilesList, TSR_Nodes, CLSCD_RawFilesList, "Files List", TSL_RawFilesListArray)

// Roots of older sessions; on load their arrays become files-list arrays.
class TSR_RawFileSignatures_Old : public TSR_RawFilesList {
    QN_STATIC_CLASS(TSR_RawFileSignatures_Old, TSR_RawFilesList, CLSCD_RawFileSignatures_Old, 0,
                    "File Signatures Old")
    void OnAfterLoad() override;
};
class TSR_RawFileSignatures_WithLength_Old : public TSR_RawFilesList {
    QN_STATIC_CLASS(TSR_RawFileSignatures_WithLength_Old, TSR_RawFilesList, CLSCD_RawFileSignatures_WithLength_Old,
                    0, "RAW files (have length) Old")
    void OnAfterLoad() override;
};

class TSR_RawFileType : public TStaticRoot {
    QN_STATIC_CLASS(TSR_RawFileType, TStaticRoot, CLSCD_RawFileType, 2, "RAW File Type")
    // Copies the checker's texts and flags and creates the three roots.
    void InitFromChecker(TRawFileChecker& Checker);

    void AddItem(uint32_t Sector, uint32_t BytesPerSector, const TRawItem* Item);
    // Entry: a 32-byte FAT directory entry; its first cluster is kept.
    void AddFATFileDescriptor(uint32_t BytesPerSector, const uint8_t* Entry);
    void AddNTFSFile(uint32_t Sector, uint32_t BytesPerSector, const TNTFSFileReader& Reader);
    // The registered checker of this type's description; nullptr when none is.
    TRawFileChecker* RawFileChecker();
    TSR_RawFilesList* SignaturesList() const { return FSignatures; }

    int32_t InsertChild(TStaticLeaf* AChild) override;
    void RemoveChild(TStaticLeaf* AChild) override;
    void OnAfterLoad() override;
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    std::string FDescription, FExtList, FCommonExt;
    bool FForRecovery = false, FForAnalysis = false, FFileIdentifier = false;

private:
    TSR_RawFilesList* FSignatures = nullptr;
    TRawFileChecker* FChecker = nullptr;
};

class TSR_RawFiles : public TStaticRoot {
    QN_STATIC_CLASS(TSR_RawFiles, TStaticRoot, CLSCD_RawFiles, 0, "RAW Files")
    ~TSR_RawFiles() override;

    // One type for every registered checker not for recovery (registry
    // order), then one for each of Checkers that is (given order).
    void CreateFileTypes(const TRawFilesCheckersArray& Checkers);
    // Offers one scanned sector to the identification; a found file goes to
    // its type, and Counter counts those of identifying types. Answers
    // whether a file was found.
    bool CheckBufferAndAdd(uint32_t Sector, uint32_t BytesPerSector, int32_t& Counter, TStream64* DiskStream,
                           uint32_t DiskSectors, int32_t BufferSize, const uint8_t* Buffer);
    // The files the checkers were still following at the end of the scan.
    void Finalize(uint32_t BytesPerSector, int32_t& Counter);
    // Whether a type took the 32-byte FAT directory entry by its extension.
    bool CheckFATFileExtension(uint32_t BytesPerSector, const uint8_t* Entry);
    bool CheckNTFSFileExtension(uint32_t Sector, uint32_t BytesPerSector, const TNTFSFileReader& Reader);
    void Clear() override;
    void WriteReport(TStaticReport& Report) override;

    TRawFileIdentifier* GetIdentifier() const { return FIdentifier.get(); }

private:
    void AddFound(TIdentifiedFileType& Found, uint32_t BytesPerSector, int32_t& Counter);
    std::unique_ptr<TRawFileIdentifier> FIdentifier;
};

// The extension of a file name without its dot: what follows the last '.'
// when no '\' or ':' comes after it; empty otherwise.
WideString ExtractFileExt_NoPeriod(const WideString& Name);
