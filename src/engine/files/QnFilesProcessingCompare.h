// The orderings the file processors sort and search their working lists
// with. Each answers -1, 0 or 1 in the form the quick sort and the binary
// search of QnUtils take (TOnCompareItems). A routine that compares a number
// with an item takes the number itself in the first pointer's place, as the
// binary search hands its Value on.
#pragma once

#include <cstdint>

// Two TNTFSFileReader: MFT record number, ascending.
int32_t CompareNTFSReaders_SelfNo(void* Item1, void* Item2);
// Two readers: record number of the parent folder, ascending.
int32_t CompareNTFSReaders_ParentFile(void* Item1, void* Item2);
// Two readers: base record, then its sequence number, then a folder before a
// file.
int32_t CompareNTFSReaders_BaseFile(void* Item1, void* Item2);
// A record number and a reader.
int32_t CompareSelfNoWithNTFSReader(void* SelfNo, void* Reader);
// Two TRAWFilesSearchIndex: first sector of their current raw item.
int32_t CompareRawSearchIndex_Sector(void* Item1, void* Item2);
// A cluster number and a TFATFolderReader: the folder's main cluster.
int32_t CompareClusterWithFATFolder(void* Cluster, void* Folder);
// Two TFATFolderReader: parent cluster, ascending.
int32_t CompareFATFolders_ParentCluster(void* Item1, void* Item2);
// A cluster number and a TFATFolderReader: the folder's parent cluster.
int32_t CompareClusterWithFATFolderParent(void* Cluster, void* Folder);
// Two TFATFileDescriptor: cluster ascending, then length descending.
int32_t CompareFATDescriptors_Cluster(void* Item1, void* Item2);
// An entry of a sector list the NTFS processor searches: its first 32-bit
// number, the entry's sector.
uint32_t GetFindSectRecordSector(const void* Entry);
