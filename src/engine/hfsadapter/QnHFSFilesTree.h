// The last steps of an HFS files build, over the temporary records the
// reading steps leave in the adapter's partitions: the folder tree linked
// by catalog node IDs (with cycles cut and lost items gathered under "Lost
// Files"), the cross-link marks, the raw files found by content, and the
// volume nodes under the files root.
//
// Every walk of the folder tree keeps its own stack, so a damaged catalog
// that chains folders very deeply costs memory, never the call stack.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSFilesProcessing.h"

class TScanResult;
class TSR_RawFiles;

// Lost files go into made-up folders of at most this many files.
constexpr int32_t HFS_LOST_FILES_PER_FOLDER = 300;

// The linked-record operations of the tree.
void PutFile(THFSDirRecord* Dir, THFSFileRecord* File);
void PutDir(THFSDirRecord* Dir, THFSDirRecord* Child);
void DetachDir(THFSDirRecord* Dir);
// Sets HFS_DIR_MARK on Dir and every folder below it.
void MarkFolders(THFSDirRecord* Dir);
// Everything below an unknown folder becomes unknown, and so does every
// file whose record is unknown.
void SetUnknownFlag(THFSDirRecord* Dir, bool Unknown);

class THFSTreeBuilder {
public:
    // OnProgress may be empty; Cancel is read after every report.
    THFSTreeBuilder(THFSFilesFSAdapter& Adapter, TFiles* Files, const TEngineProgress& OnProgress, bool& Cancel);

    // The four steps over all partitions, in this order; each reports with
    // its code at CurPos plus its progress and adds its share of Max to
    // CurPos when it ends. A set Cancel ends a step early.
    void BuildTree(int64_t& CurPos, int64_t Max);
    void SearchCrosslinks(int64_t& CurPos, int64_t Max);
    void ProcessRawFiles(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max);
    // The same over a raw-files root of a scan whose sectors have
    // BytesPerSector bytes.
    void ProcessRawFiles(TStream64& DiskStream, TSR_RawFiles* RawFiles, uint32_t BytesPerSector, int64_t& CurPos,
                         int64_t Max);
    void CreateStaticNodes(int64_t& CurPos, int64_t Max);

    // Answers true when Cluster is the first block of a catalogued file's
    // data fork, with that file's extension (dot included) in Extension.
    bool IsStartClusterOfFile(uint32_t Cluster, std::string& Extension) const;

private:
    // Reports Position with Code; true when the step is to stop.
    bool Report(int32_t Code, int64_t Position, int64_t Max);
    void BuildPartitionTree(THFSFilesPartition& P, int64_t Base, double K, int64_t& Done, int64_t Max);
    THFSDirRecord* NewDir(THFSFilesPartition& P, const WideString& Name, uint32_t DirId, uint32_t Flags,
                          bool Unknown);
    THFSDirRecord* CreateUnknownDir(THFSFilesPartition& P, THFSDirRecord*& LostDir, uint32_t DirId,
                                    int32_t& UnknownDirNo);
    void SetName(THFSDirRecord* Dir, const WideString& Name);
    void SearchPartitionCrosslinks(THFSFilesPartition& P);
    void PlaceRawFiles(THFSFilesPartition& P, TStream64& DiskStream, TSR_RawFiles* RawFiles,
                       uint32_t BytesPerSector);
    void CreatePartitionNodes(THFSFilesPartition& P);

    THFSFilesFSAdapter& FAdapter;
    TFiles* FFiles;
    TEngineProgress FOnProgress;
    bool& FCancel;
    // The data-fork starts of the catalogued files while raw files are
    // placed, ordered by block.
    THFSFileRecords FFileClusters;
    // The raw placement's progress: its part of the raw-files share.
    int64_t FRawBase = 0;
    double FRawK = 0;
    int64_t FRawMax = 0;
    // Node creation's progress.
    int64_t FNodesBase = 0;
    int64_t FNodesDone = 0;
    double FNodesK = 0;
    int64_t FNodesMax = 0;
};
