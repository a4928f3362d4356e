// Mac OS software RAID: the member headers (version 1 at the partition
// start, version 2 with its XML property list in the partition's last 4 KiB),
// the members found during an enumeration and their order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"

enum TRaidLever : int32_t { rlStripe = 0, rlMirror = 1, rlConcat = 2 };
enum TRaidVersion : int32_t { arV1 = 0, arV2 = 1 };

constexpr uint32_t APPLE_RAID_HEADER_SIZE = 4096;
constexpr int32_t APPLE_RAID_MAX_MEMBERS = 20;

// {7A077305-3DEB-4D6E-B468-E9BF6E99B2DD}, the group of the Apple RAID sets.
TGUID AppleRAIDGroupId();

// Version 1 header checks, with the partition size in sectors.
bool IsAppleRAIDHeaderV1(const void* Header, int64_t PartitionSectors);
// Version 2: signature and the two UUID texts (the 4096-byte block).
bool IsAppleRAIDHeaderV2(const void* Header);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" followed by NUL; false otherwise.
bool AppleUUIDFromText(const char* Text, size_t Size, TGUID& Value);
// Where the version 2 header starts, in sectors from the partition start;
// -1 when the sector size leaves no 4096-byte block to look in.
int64_t AppleRAIDV2BlockStart(int64_t PartitionSectors, uint32_t SectorSize);

class TAppleRAIDMember {
public:
    // Header: 4096 bytes. False when the header does not describe a usable member.
    bool Init(const void* Header, int32_t Index, int64_t PrtSectorsCount, int64_t PrtStartSector);

    int64_t GetDataStartSector() const { return FRAIDVersion == arV1 ? FPrtStartSector + 8 : FPrtStartSector; }
    int64_t GetDataSectorsCount() const { return FChunkCount * FChunkSize; }

    TRaidLever FRAIDLevel = rlStripe;
    int64_t FChunkSize = 0;  // 512-byte units
    int64_t FChunkCount = 0;
    TGUID FArrayID;
    std::u16string FArrayName;
    int64_t FMemberIndex = 0;
    int64_t FMemberCount = 0;
    TGUID FMemberID;
    TRaidVersion FRAIDVersion = arV1;
    std::vector<TGUID> FMembers;
    int64_t FMemberSequenceNumber = 0;
    bool FSpare = false;
    int64_t FPrtSectorsCount = 0;
    int64_t FPrtStartSector = 0;
    int32_t FDiskIndex = 0;

private:
    bool InitV1(const uint8_t* Header);
    bool InitV2(const uint8_t* Header);
};

// Negative, zero or positive, in the order the sets are assembled in.
int CompareAppleRAIDMembers(const TAppleRAIDMember& A, const TAppleRAIDMember& B);

class TAppleRAIDMembersList {
public:
    void Add(std::unique_ptr<TAppleRAIDMember> Member) { FItems.push_back(std::move(Member)); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TAppleRAIDMember& Member(int32_t Index) const { return *FItems[static_cast<size_t>(Index)]; }
    void Sort();

private:
    std::vector<std::unique_ptr<TAppleRAIDMember>> FItems;
};
