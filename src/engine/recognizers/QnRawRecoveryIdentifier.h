// Signature identification: drives a chosen set of recognisers over the
// sectors of a scan with one walk of a match tree per sector, and maps
// file-name extensions to the recognisers that claim them.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "engine/base/QnUtilsStorage.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/TernaryTree.h"

// One chosen checker with the caller's object that collects its findings.
struct TFileTypeChecker {
    TRawFileChecker* Checker = nullptr;
    void* Data = nullptr;
    int32_t InternalIndex = 0;  // the record's own position, set by Prepare
};
using TFileTypeCheckers = std::vector<TFileTypeChecker>;

// One found file as the caller receives it.
struct TIdentifiedFileType {
    TRawFileChecker* Checker = nullptr;
    TRawItem Item;
    void* Data = nullptr;  // the object given to AddChecker
};

// A checker that is following a file.
struct TWatingChecker {
    int32_t Index = 0;           // position in FCheckers
    uint32_t AddedOnSector = 0;  // the sector on which it asked to go on
};

class TRawFileIdentifier {
public:
    TRawFileIdentifier() = default;
    ~TRawFileIdentifier();
    TRawFileIdentifier(const TRawFileIdentifier&) = delete;
    TRawFileIdentifier& operator=(const TRawFileIdentifier&) = delete;

    // Appends a checker unless one with the same description is already
    // chosen; answers whether it was appended. Must come before Prepare.
    bool AddChecker(TRawFileChecker* Checker, void* Data);
    // Builds both trees and prepares every checker; once, after the last AddChecker.
    void Prepare();
    // Processes one sector (sectors in increasing order; BufferSize bytes
    // readable at Buffer, at least one sector) and answers one found file, or
    // false with FileType at Item.Beginning = Sector and nothing else set. A
    // run list handed out stays valid until the next call of this or Finalize.
    bool IdentifyFileType(uint32_t Sector, const uint8_t* Buffer, int32_t BufferSize, uint32_t DiskSectorsCount,
                          uint32_t BytesPerSector, TStream64* DiskStream, TIdentifiedFileType& FileType);
    // After the last sector, until it answers false: one more found file per call.
    bool Finalize(TIdentifiedFileType& FileType);
    // The records of the checkers whose extension list holds Ext (no dot, any case).
    void FindFileTypesByExtension(const std::string& Ext, TFileTypeCheckers& FileTypes);
    void Clear();

    int32_t GetCheckersCount() const { return static_cast<int32_t>(FCheckers.size()); }
    // True when IdentifyFileType would answer false at once without asking a
    // checker: no file is pending, no checker follows one or sees every
    // sector, and no signature can start at Buffer. Most sectors are such.
    bool NothingToIdentify(const uint8_t* Buffer, int32_t BufferSize) const {
        return FPendingFiles.empty() && FWaitingCheckers.empty() && FNastyCheckers.empty() &&
               FSignaturesTree.CannotMatch(Buffer, BufferSize);
    }

private:
    void ClearFlags(TCheckerOutData& OutData);
    void PutFileToPendingFiles(const TFileTypeChecker& Record, const TRawItem& Item);
    bool TakePendingFile(TIdentifiedFileType& FileType);
    void FreeReleaseBuffers();
    void NewWaitingChecker(int32_t Index, uint32_t Sector);
    void RemoveWaitingChecker(int32_t Index);

    // A deque keeps the records where they are, so the trees can point at them.
    std::deque<TFileTypeChecker> FCheckers;
    TTernarySearchTree FSignaturesTree;
    TTernarySearchTree FExtensionsTree;
    std::vector<TFileTypeChecker*> FNastyCheckers;  // records in FCheckers, which never moves them
    std::list<TWatingChecker> FWaitingCheckers;  // the latest start first
    std::deque<TIdentifiedFileType> FPendingFiles;  // each owns its run-list copy
    TRecordsQueue FReleaseBuffers;                  // run-list copies handed out
};
