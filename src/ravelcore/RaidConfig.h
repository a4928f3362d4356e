// The library's own form of a RAID configuration: the header words and the
// 32 member entries, with the members' run-time data of the volume.
#pragma once

#include <cstdint>
#include <vector>

namespace ravelcore {

inline constexpr uint32_t RAID_MEMBERS = 32;
// The level of no configuration (after the drive list was built).
inline constexpr uint32_t RAID_LEVEL_NONE = 255;

// One member: the drive, its state and its area, and what the volume keeps
// while reading RAID 5 rows.
struct tag_raidmember {
    uint32_t driveId = 0;        // drive slot + 1; 0 no drive
    uint32_t state = 0;          // 0 undefined, 1 operable, 2 not operable, 3 read errors, 4 removed
    uint8_t inUse = 0;           // marks members while detection enumerates orders
    uint32_t failed = 0;         // the member's strip of the current row was not read in full
    int64_t startOffset = 0;     // byte position of the member's data on the drive
    int64_t length = 0;          // 512-byte sectors
    int32_t dataIndex = 0;       // logical strip in the current RAID 5 row; -1 parity
    int64_t rowPosition = 0;     // byte position of that strip on the drive
    int64_t rowSize = 0;         // bytes of that strip
    uint32_t stripBufferSize = 0;
    std::vector<uint8_t> stripBuffer;  // the member's last strip read
    int64_t cachedPosition = -1;       // which strip the buffer holds; -1 none
    int64_t cachedSize = -1;
};

struct tag_raidconfig {
    uint32_t level = 0;          // 0 single drive, 1 RAID 0, 2 RAID 1, 6 RAID 5; 255 none
    uint32_t type = 0;           // 1 drive areas, 2 whole drives
    uint32_t memberCount = 0;
    uint32_t stripSize = 0;      // bytes
    uint32_t raid5Layout = 0;    // 1 to 6
    uint32_t raid5Delay = 0;     // rows per parity position of layouts 3 and 6
    tag_raidmember members[RAID_MEMBERS];
};

}  // namespace ravelcore
