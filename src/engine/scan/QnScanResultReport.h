// The report elements the scan result shares with the file trees: partition
// tables and boot records, and the quick-scan file-system record with its
// stored form.
#pragma once

#include <cstdint>

#include "engine/base/QnBaseClasses.h"
#include "engine/scan/QnScanResultNodes.h"

// The first and last line of a root's element: the class name, with the
// class description as its name attribute.
void WriteReportOpening(TStaticReport& Report, const TStaticLeaf& Node);
void WriteReportClosing(TStaticReport& Report, const TStaticLeaf& Node);

// "<PartitionTable>" with its sector and a <partition> for each entry whose
// end differs from its start. The file trees' volumes write it too; it is
// defined with them (engine/files), which this library links.
void WriteReport_PartitionTable(TStaticReport& Report, const TPartitionTable& PartTab);
// IsFAT32 chooses <root_cluster> over <root_entries>.
void WriteReport_FATBootRecord(TStaticReport& Report, const TFATBootRecord& Item, bool IsFAT32);
void WriteReport_NTFSBootRecord(TStaticReport& Report, const TNTFSBootRecord_& Item);

// ---- what a quick scan found of a live file system ----

enum TQSFileSystem : uint8_t { qsfsNTFS = 0, qsfsFAT32 = 1, qsfsFAT16 = 2, qsfsFAT12 = 3, qsfsAdapter = 4 };

// The seven fields after FileSystem mean different things by file system;
// the accessors name them.
struct TQSFileSystemInfo {
    uint8_t FileSystem = qsfsNTFS;  // a TQSFileSystem; a stored one may hold any byte
    uint32_t Fields[7] = {};

    // NTFS
    uint32_t& ntfsZeroLCN() { return Fields[0]; }
    uint32_t& ntfsSPC() { return Fields[1]; }
    uint32_t& ntfsTotalClusters() { return Fields[2]; }
    uint32_t& ntfsMFTSector() { return Fields[3]; }
    // FAT
    uint32_t& fatSecondCluster() { return Fields[0]; }
    uint32_t& fatSPC() { return Fields[1]; }
    uint32_t& fatFirstFAT() { return Fields[2]; }
    uint32_t& fatSecondFAT() { return Fields[3]; }
    uint32_t& fatTotalClusters() { return Fields[4]; }
    uint32_t& fatFATSize() { return Fields[5]; }
    uint32_t& fat32RootCluster() { return Fields[6]; }
    uint32_t& fatRootOffset() { return Fields[6]; }

    bool operator==(const TQSFileSystemInfo&) const = default;
};

// 32 bytes: the kind as an Int32, then the seven fields, whatever the kind.
void StreamWrite_QSInfo(TStream& Stream, const TQSFileSystemInfo& Info);
// Keeps the low byte of the stored kind.
void StreamRead_QSInfo(TStream& Stream, TQSFileSystemInfo& Info);
// The <quickScanInfo> element; a kind outside 0..4 gets only its two tags.
void WriteReport_QSInfo(TStaticReport& Report, const TQSFileSystemInfo& Info);
