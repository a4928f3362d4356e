// The routines of the HFS unit over the on-disk records: the checks that tell
// whether a sector holds an Apple partition map, an HFS MDB, an HFS+ volume
// header or a catalog node, the key and record checks the B-tree node
// classes build on, byte-order conversion, forks as run lists, HFS dates and
// the text of the volume attribute bits.
//
// The checks take the record in disk byte order and never modify it or
// raise. BytesPerSector (B) is the sector size of the examined item and
// SectorsCount (S) its size in sectors.
#pragma once

#include <cstdint>
#include <string>

#include "engine/hfs/QnHFSStructs.h"
#include "platform/Types.h"

class TStream;

// ---- Structure checks (each reads 512 bytes, the MDB check 162) ----

bool IsAppleDriversDescriptorValid(const void* Descriptor, uint32_t BytesPerSector, int64_t SectorsCount);
bool IsApplePartitionValid(const void* Entry, int64_t SectorsCount);
bool IsHFSMDBValid(const void* MDB, uint32_t BytesPerSector, int64_t SectorsCount);
bool IsHFSPlusVolumeHeaderValid(const void* VH, uint32_t BytesPerSector, int64_t SectorsCount);

// The bytes IsHFSPlusCatalogNodeValid may read: the node descriptor and the
// 1024 bytes of records it examines after it.
constexpr size_t HFSPLUS_CATALOG_NODE_CHECK_SIZE = HFS_NODE_DESCRIPTOR_SIZE + 1024;
// A quick test whether Node (at least HFSPLUS_CATALOG_NODE_CHECK_SIZE bytes)
// starts an HFS+ catalog index or leaf node.
bool IsHFSPlusCatalogNodeValid(const void* Node, uint32_t MaxNodeNumber, int64_t SectorsCount);

// ---- Key and record checks (nothing is read at or beyond Length) ----

// Name: Length big-endian UTF-16 characters.
bool HFSPlusIsNameValid(int32_t Length, const void* Name);
bool HFSPlusIsCatKeyValid(const void* Key, int32_t Length, int32_t& KeySize);
// A catalog file record (disk order) whose key name fails the key check
// (an embedded NUL, a length past the key) but whose key length places its
// data and whose forks are intact; RecordSize its size. The node-order
// checks keep the strict key check; this one only keeps such a file.
bool HFSPlusFileRecordWithUnusableName(const void* Record, int32_t Length, int32_t& RecordSize);
// A thread record whose key is valid but whose item name is unusable.
bool HFSPlusThreadRecordWithUnusableName(const void* Record, int32_t Length, int32_t& RecordSize);
// Str: a length byte and up to 31 characters (reads 1 + length bytes).
bool HFSIsStr31Valid(const void* Str);
bool HFSIsCatKeyValid(const void* Key, bool IsIndexKey, int32_t Length, int32_t& KeySize);
bool HFSIsExtKeyValid(const void* Key, uint32_t Length, int64_t Bound);
bool HFSPlusIsExtKeyValid(const void* Key, uint32_t Length, int64_t Bound);
// One record of an HFS+ catalog leaf or index node; on true RecordSize is its
// length in bytes. Bound limits nothing here but is passed on as the node
// classes pass it; MaxNode bounds the child pointer of an index record.
bool HFSPlusCatLeafRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                 uint32_t MaxNode);
bool HFSPlusCatIndexRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                  uint32_t MaxNode);

// ---- Byte order (in place, big-endian <-> host) ----

void ToIntelByteOrder(TAppleDriversDescriptor& R);
void ToIntelByteOrder(TApplePartition& R);
void ToIntelByteOrder(THFSMasterDirectoryBlock& R);
void ToIntelByteOrder(THFSPlusVolumeHeader& R);
void ToIntelByteOrder(THFSPlusForkData& R);
void ToIntelByteOrder(TRunListRecord& R);
void ToIntelByteOrder(THFSExtentRecord16& R);
void ToIntelByteOrder(THFSBTreeNodeDescriptor& R);
void ToIntelByteOrder(THFSBTHeaderRec& R);
void ToIntelByteOrder(THFSBTCatDirRec& R);
void ToIntelByteOrder(THFSBTCatFileRec& R);
void ToIntelByteOrder(THFSBTCatThdRec& R);
void ToIntelByteOrder(THFSPlusBTCatDirRec& R);
void ToIntelByteOrder(THFSPlusBTCatFileRec& R);
void ToIntelByteOrder(THFSPlusBTCatThdRec& R);
void ToIntelByteOrder(THFSFInfo& R);
void ToIntelByteOrder(THFSFXInfo& R);
void ToIntelByteOrder(THFSDInfo& R);
void ToIntelByteOrder(THFSDXInfo& R);
void ToIntelByteOrder(THFSPlusFXInfo& R);
void ToIntelByteOrder(THFSPlusDXInfo& R);
void ToIntelByteOrder(THFSPlusBSDInfo& R);

// ---- Forks ----

// Fork in host order.
void ConvertHFSPlusFork(const THFSPlusForkData& Fork, TForkStream& Stream);
// Extents in host order.
void ConvertHFSFork(uint32_t LogicalSize, const THFSExtentRecord16 (&Extents)[3], TForkStream& Stream);
// The stored form of a fork (80 bytes); a short transfer raises EStreamError.
void StreamWrite_Fork(TStream& Stream, const THFSPlusForkData& Fork);
void StreamRead_Fork(TStream& Stream, THFSPlusForkData& Fork);
// The last allocation block the fork uses; 0 for an empty run list.
uint32_t ForkMaxRunListLCN(const TForkStream& Stream);

// ---- Dates and attributes ----

// Seconds since 1904-01-01 (local time, unconverted) and back.
TDateTime HFSDateToDateTime(uint32_t Date);
int64_t DateTimeToHFSDate(TDateTime DateTime);
std::string HFSVolumeAttributesToStr(uint16_t Attributes);
