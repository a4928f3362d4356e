// Forks as run lists and in their stored form, the byte-order conversion of
// the fields each record lists (and only those), HFS dates and the text of
// the volume attribute bits.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/base/QnUtils.h"
#include "engine/hfs/QnHFS.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"

using namespace hfstest;

TEST(HFSForks, ConversionToRunLists) {
    THFSPlusForkData fork{};
    fork.logicalSize = 40000;
    fork.totalBlocks = 10;
    // The extents start at 100, 200 up to 800 and hold 4 blocks each, so all eight together cover
    // 32 blocks.
    for (int i = 0; i < 8; ++i) fork.extents[i] = TRunListRecord{uint32_t(100 * (i + 1)), 4};
    TForkStream s;
    s.RunList.push_back(TRunListRecord{1, 1});  // replaced, not appended to
    ConvertHFSPlusFork(fork, s);
    EXPECT_EQ(s.Size, 40000);
    ASSERT_EQ(s.RunList.size(), 3u) << "extents are taken until they cover the fork's blocks";
    EXPECT_EQ(s.RunList[2].LCN, 300u);
    // Two extents give 8 blocks, short of 10, so a third is taken. The count is the sum of the
    // runs taken, 12, not the fork's own 10.
    EXPECT_EQ(s.ClustersCnt, 12u);
    // The highest block is a run's start plus its length minus one: 300 + 4 - 1 = 303.
    EXPECT_EQ(ForkMaxRunListLCN(s), 303u);

    fork.totalBlocks = 1000;  // more than the eight extents hold
    ConvertHFSPlusFork(fork, s);
    EXPECT_EQ(s.RunList.size(), 8u);
    // The eight runs hold just 32 blocks, yet the count stays at the fork's 1000. The gap between
    // the two shows that part of the fork lies outside this record.
    EXPECT_EQ(s.ClustersCnt, 1000u);
    fork.totalBlocks = 0;
    ConvertHFSPlusFork(fork, s);
    EXPECT_TRUE(s.RunList.empty());
    // An empty run list yields 0, which is also a valid block number, so a caller must test for
    // emptiness separately.
    EXPECT_EQ(ForkMaxRunListLCN(s), 0u);

    // A run reaching past block 2^32 is not mistaken for a short one.
    s.RunList = {TRunListRecord{0xFFFFFFF0u, 0x20}};
    // The true last block would be 0xFFFFFFF0 + 0x20 - 1 = 0x10000000F. Cut to 32 bits that would
    // read as 0xF, so the result is held at the 32-bit maximum instead.
    EXPECT_EQ(ForkMaxRunListLCN(s), 0xFFFFFFFFu);

    const THFSExtentRecord16 hfs[3] = {{10, 5}, {0, 0}, {20, 3}};
    ConvertHFSFork(2560, hfs, s);
    EXPECT_EQ(s.Size, 2560);
    // The HFS conversion is expected to give a count of 0 although a run of 5 blocks is taken, so
    // the length of such a fork has to come from its runs.
    EXPECT_EQ(s.ClustersCnt, 0u);
    ASSERT_EQ(s.RunList.size(), 1u) << "the first empty extent ends the fork";
    EXPECT_EQ(s.RunList[0].LCN, 10u);
    EXPECT_EQ(s.RunList[0].Size, 5u);
    // The zero length ends the list, whatever the start says: block 7 with no length hides the two
    // filled extents after it.
    const THFSExtentRecord16 empty[3] = {{7, 0}, {20, 3}, {30, 3}};
    ConvertHFSFork(0, empty, s);
    EXPECT_TRUE(s.RunList.empty());
}

TEST(HFSForks, StoredForm) {
    THFSPlusForkData fork{};
    // The size needs more than 32 bits, so a field written too narrow would not survive the round
    // trip.
    fork.logicalSize = 0x123456789A;
    fork.clumpSize = 7;
    fork.totalBlocks = 9;
    for (int i = 0; i < 8; ++i) fork.extents[i] = TRunListRecord{uint32_t(i * 1000 + 1), uint32_t(i + 2)};
    TMemoryStream stream;
    StreamWrite_Fork(stream, fork);
    // 8 bytes of size, 4 of clump size, 4 of block count and eight extents of 8 bytes make 80.
    ASSERT_EQ(stream.Bytes().size(), 80u);
    EXPECT_EQ(stream.Bytes()[0], 0x9A) << "the stored form is little-endian";
    // Writing leaves the position at the end of the stream, so it has to go back before the fork
    // can be read.
    stream.Seek(0, soFromBeginning);
    THFSPlusForkData back{};
    StreamRead_Fork(stream, back);
    EXPECT_EQ(std::memcmp(&back, &fork, sizeof fork), 0);

    // One byte less than the stored form: a truncated fork must raise an error instead of
    // returning a partly filled record.
    TMemoryStream shortStream(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().begin() + 79));
    EXPECT_THROW(StreamRead_Fork(shortStream, back), EStreamError);
}

TEST(HFSByteOrder, OnlyTheListedFieldsTurn) {
    // A pattern in which every byte differs, so that any swap shows.
    auto pattern = [](void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = uint8_t(i * 7 + 1);
    };

    THFSPlusVolumeHeader vh;
    pattern(&vh, sizeof vh);
    // The conversion works in place, so the disk-order copy has to be taken first.
    const THFSPlusVolumeHeader vhDisk = vh;
    ToIntelByteOrder(vh);
    // The unary plus passes the macro a copy of the value. The macro binds its arguments by
    // reference, which does not work for a field of a packed record.
    EXPECT_EQ(+vh.vhBlockSize, +__builtin_bswap32(vhDisk.vhBlockSize));
    EXPECT_EQ(+vh.vhEncodingsBitmap, +int64_t(__builtin_bswap64(uint64_t(vhDisk.vhEncodingsBitmap))));
    // The last of the eight extents shows that the conversion runs through the whole array.
    EXPECT_EQ(+vh.vhCatalogFile.extents[7].Size, +__builtin_bswap32(vhDisk.vhCatalogFile.extents[7].Size));
    EXPECT_EQ(+vh.vhStartupFile.logicalSize, +int64_t(__builtin_bswap64(uint64_t(vhDisk.vhStartupFile.logicalSize))));
    EXPECT_EQ(std::memcmp(vh.vhLastMountedVersion, vhDisk.vhLastMountedVersion, 4), 0);
    ToIntelByteOrder(vh);
    EXPECT_EQ(std::memcmp(&vh, &vhDisk, sizeof vh), 0) << "a second conversion restores the disk order";

    THFSMasterDirectoryBlock mdb;
    pattern(&mdb, sizeof mdb);
    const THFSMasterDirectoryBlock mdbDisk = mdb;
    ToIntelByteOrder(mdb);
    EXPECT_EQ(+mdb.drExFields.Embedded.drEmbedSigWord, +__builtin_bswap16(mdbDisk.drExFields.Embedded.drEmbedSigWord));
    EXPECT_EQ(+mdb.drCTExtRec[2].xdrNumABlks, +__builtin_bswap16(mdbDisk.drCTExtRec[2].xdrNumABlks));
    EXPECT_EQ(+mdb.drCTFlSize, +__builtin_bswap32(mdbDisk.drCTFlSize));
    EXPECT_EQ(std::memcmp(mdb.drVN, mdbDisk.drVN, sizeof mdb.drVN), 0);
    EXPECT_EQ(std::memcmp(mdb.drFndrInfo, mdbDisk.drFndrInfo, sizeof mdb.drFndrInfo), 0);

    // Driver entries past the map's own count keep their disk order.
    TAppleDriversDescriptor ddm;
    pattern(&ddm, sizeof ddm);
    // The conversion reads this count to know how far to go, so it must hold a real value in disk
    // order. The pattern would leave an arbitrary one there.
    ddm.sbDrvrCount = SwapBytes(uint16_t(2));
    const TAppleDriversDescriptor ddmDisk = ddm;
    ToIntelByteOrder(ddm);
    EXPECT_EQ(+ddm.sbDrvrCount, +2);
    EXPECT_EQ(+ddm.ddDrivers[1].ddBlock, +__builtin_bswap32(ddmDisk.ddDrivers[1].ddBlock));
    // With a count of 2, entries 0 and 1 turn, and the 59 entries from index 2 to 60 must match
    // the disk copy byte for byte.
    EXPECT_EQ(std::memcmp(&ddm.ddDrivers[2], &ddmDisk.ddDrivers[2], sizeof ddm.ddDrivers[2] * 59), 0);

    TApplePartition pm;
    pattern(&pm, sizeof pm);
    const TApplePartition pmDisk = pm;
    ToIntelByteOrder(pm);
    EXPECT_EQ(+pm.pmBootCksum, +__builtin_bswap32(pmDisk.pmBootCksum));
    EXPECT_EQ(std::memcmp(pm.pmParType, pmDisk.pmParType, sizeof pm.pmParType), 0);

    // Four-character codes, flags and reserved words stay as stored.
    THFSPlusBTCatFileRec file;
    pattern(&file, sizeof file);
    const THFSPlusBTCatFileRec fileDisk = file;
    ToIntelByteOrder(file);
    EXPECT_EQ(+file.fileID, +__builtin_bswap32(fileDisk.fileID));
    EXPECT_EQ(+file.dataFork.totalBlocks, +__builtin_bswap32(fileDisk.dataFork.totalBlocks));
    EXPECT_EQ(+file.userInfo.fdFlags, +__builtin_bswap16(fileDisk.userInfo.fdFlags));
    EXPECT_EQ(+file.userInfo.fdType, +fileDisk.userInfo.fdType);
    EXPECT_EQ(+file.flags, +fileDisk.flags);
    EXPECT_EQ(+file.reserved1, +fileDisk.reserved1);

    THFSPlusBTCatDirRec dir;
    pattern(&dir, sizeof dir);
    const THFSPlusBTCatDirRec dirDisk = dir;
    ToIntelByteOrder(dir);
    EXPECT_EQ(+dir.valence, +__builtin_bswap32(dirDisk.valence));
    EXPECT_EQ(+dir.flags, +dirDisk.flags);
    EXPECT_EQ(+dir.reserved, +dirDisk.reserved);

    THFSBTCatDirRec hfsDir;
    pattern(&hfsDir, sizeof hfsDir);
    const THFSBTCatDirRec hfsDirDisk = hfsDir;
    ToIntelByteOrder(hfsDir);
    EXPECT_EQ(+hfsDir.dirDirID, +__builtin_bswap32(hfsDirDisk.dirDirID));
    EXPECT_EQ(+hfsDir.dirFlags, +hfsDirDisk.dirFlags);
}

TEST(HFSDates, DatesAndAttributeText) {
    // Day 0 of the date type is 1899-12-30, and 1904-01-01 comes 1462 days later.
    EXPECT_DOUBLE_EQ(HFSDateToDateTime(0), 1462.0);  // 1904-01-01
    EXPECT_DOUBLE_EQ(HFSDateToDateTime(86400 + 43200), 1463.5);
    EXPECT_EQ(DateTimeToHFSDate(1463.5), 86400 + 43200);
    // The largest 32-bit date must come back exactly, which needs rounding to the nearest second
    // and a result wider than a signed 32-bit integer.
    EXPECT_EQ(DateTimeToHFSDate(HFSDateToDateTime(0xFFFFFFFFu)), 0xFFFFFFFFll);
    // 1/256 day is exactly 337.5 seconds: ties go to the even second.
    EXPECT_EQ(DateTimeToHFSDate(1462.0 + 1.0 / 256), 338);
    // 3/256 day is 1012.5 seconds and goes down to 1012, while 337.5 above goes up to 338.
    // Rounding halves upwards would give 1013 here.
    EXPECT_EQ(DateTimeToHFSDate(1462.0 + 3.0 / 256), 1012);
    // Dates before 1904 give negative seconds and are not clamped: 1000 - 1462 = -462 days.
    EXPECT_EQ(DateTimeToHFSDate(1000.0), -(462ll * 86400));

    EXPECT_EQ(HFSVolumeAttributesToStr(0), "[]");
    // A set bit without a name adds nothing to the text, not even a separator.
    EXPECT_EQ(HFSVolumeAttributesToStr(0x4000), "[]");
    // 0x2100 splits into 0x100 and 0x2000, and the names are listed from the lowest bit up.
    EXPECT_EQ(HFSVolumeAttributesToStr(0x2100),
              "[kHFSVolumeUnmountedBit (0x00000100), kHFSVolumeJournaledBit (0x00002000)]");
    EXPECT_EQ(HFSVolumeAttributesToStr(0x8080),
              "[kHFSVolumeHardwareLockBit (0x00000080), kHFSVolumeSoftwareLockBit (0x00008000)]");
}
