// The Logical Disk Manager database of Windows dynamic disks: the private
// header (PRIVHEAD), the database header (VMDB) and the VBLK records, their
// checks and parse, and the reading of one disk's database into a
// TST_LDMGroup tree.
//
// On disk every number is big-endian. The parse routines take raw bytes and
// answer the fields in host order; every offset, length and count read from
// the disk is checked against the bytes actually held before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"

// ---- layouts ----

constexpr size_t LDM_PRIVHEAD_SIZE = 391;
constexpr size_t LDM_VMDB_SIZE = 197;
constexpr size_t LDM_VBLK_HEADER_SIZE = 16;
constexpr size_t LDM_VBLK_DATA_HEADER_SIZE = 8;

// VBLK record types.
constexpr uint8_t LDM_VBLK_VOLUME = 0x51;
constexpr uint8_t LDM_VBLK_COMPONENT = 0x32;
constexpr uint8_t LDM_VBLK_PARTITION = 0x33;
constexpr uint8_t LDM_VBLK_DISK_TEXT = 0x34;   // disk GUID as text
constexpr uint8_t LDM_VBLK_DISK_BINARY = 0x44; // disk GUID as 16 bytes
constexpr uint8_t LDM_VBLK_DISKGROUP_3 = 0x35;
constexpr uint8_t LDM_VBLK_DISKGROUP_4 = 0x45;

// Devices with this many sectors or fewer are not searched for a database.
constexpr int64_t LDM_MIN_DEVICE_SECTORS = 250000;

// The private header, fields in host order.
struct TPrivHeadStructure {
    uint64_t Timestamp = 0;
    std::string DiskID_GUID;
    std::string HostID_GUID;
    std::string GroupID_GUID;
    std::string GroupID_Name;
    int64_t LogicalDiskStart = 0;
    int64_t LogicalDiskSize = 0;
    int64_t ConfigurationStart = 0;
    int64_t ConfigurationSize = 0;
    int64_t NumberOfTOCs = 0;
    int64_t TOCSize = 0;
    uint32_t NumberOfConfigs = 0;
    uint32_t NumberOfLogs = 0;
    int64_t SizeOfConfig = 0;
    int64_t SizeOfLog = 0;
    uint32_t DiskSignature = 0;
};

// The database header, fields in host order.
struct TVMDBStructure {
    uint32_t LastVBLKSequenceNumber = 0;
    uint32_t VBLKSize = 0;
    uint32_t FirstVBLKOffset = 0;
    std::string DiskGroupID_GUID;
};

struct TVBLKHeader {
    uint32_t SequenceNumber = 0;
    uint32_t GroupNumber = 0;
    uint16_t RecordNumber = 0;
    uint16_t NumberOfRecords = 0;
};

// One kept VBLK block: its header and its data part.
struct TDiskVBLK {
    TVBLKHeader Header;
    std::vector<uint8_t> Data;
};

// The records of one disk's database.
struct TLDMRecords {
    std::vector<TVBLKVolume> Volumes;
    std::vector<TVBLKComponent> Components;
    std::vector<TVBLKPartition> Partitions;
    std::vector<TVBLKDisk> Disks;
};

// ---- GUIDs ----

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to 16 bytes: the first three groups
// little-endian, groups 4 and 5 as one 64-bit value least significant byte
// first. Raises EConvertError "Error - GUID not valid" for anything else.
TGUID LDMGUIDFromText(const std::string& Text);
// Bytes 8-15, then 6-7, then 4-5, then 0-3.
TGUID LDMSwapGUIDFields(const TGUID& Value);
// 16 bytes read from the end backwards (the stored form of binary GUIDs).
TGUID LDMGUIDFromReversedBytes(const uint8_t* Bytes);

// ---- checks and parse ----

// Size bytes at Buffer; DeviceSectors the device's sector count. On True the
// header's fields in host order are in Head.
bool IsPrivHeadValid(const uint8_t* Buffer, size_t Size, int64_t DeviceSectors, TPrivHeadStructure& Head);
bool IsVMDBValid(const uint8_t* Buffer, size_t Size, int64_t DeviceSectors, TVMDBStructure& Head);
// Record at Data[Start]: its data size and every field of its type end
// inside the record and inside Data.
bool IsVBLKRecordValid(const std::vector<uint8_t>& Data, size_t Start);
// Parses the record at Data[Start] into the list of its type; False when it
// is not valid or of a type that is not kept.
bool ParseVBLKRecord(const std::vector<uint8_t>& Data, size_t Start, TLDMRecords& Records);

void DynInfoFromPrivHead(const TPrivHeadStructure& Head, TGUID& GroupId, std::string& GroupName,
                         TDynamicInfo& Info);

// ---- one disk's database ----

// Reads Count sectors from First into Buffer; False when they do not read.
using TLDMSectorReader = std::function<bool(uint32_t First, uint32_t Count, void* Buffer)>;
// One line of the enumeration log.
using TLDMLog = std::function<void(const std::string& Line)>;

// The kept blocks in group, record order; False when a group has a gap, a
// repeat or too few blocks.
bool CheckVBLKFragments(std::vector<TDiskVBLK>& Blocks);

// Reads the database of one device (SectorsCount sectors of SectorSize
// bytes) through Read. True when a private header was found: Info is then
// filled, and Group holds the volumes when the database was complete.
bool ReadLDMDiskDatabase(const TLDMSectorReader& Read, int64_t SectorsCount, int32_t SectorSize,
                         TDynamicInfo& Info, TST_LDMGroup& Group, const TLDMLog& Log = {});

// Volumes + components + partitions of a group.
int32_t LDMGroupSize(const TST_LDMGroup& Group);
// Adds a group read from one device to the container: a group with the same
// GroupId is replaced only by a larger one.
void AddLDMGroup(TST_LDMGroups& Groups, std::unique_ptr<TST_LDMGroup> Group, const TLDMLog& Log = {});
// Orders the partitions, links them to the devices of Drives' index and
// works out Good and AllDisksFound.
void LinkLDMGroups(const TDrives& Drives, TST_LDMGroups& Groups, const TLDMLog& Log = {});
// The dynamic information an index entry carries, nullptr for kinds that carry none.
TDynamicInfo* DynamicInfoOfEntry(const TDriveIndexEntry& Entry);
