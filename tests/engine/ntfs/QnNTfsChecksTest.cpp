// The structure checks, name choice, conversions and LZNT1 on small buffers
// built byte by byte: each corruption is rejected without reading outside
// the buffer (the test build runs under the address sanitizer).
#include <gtest/gtest.h>

#include <functional>

#include "NtfsTestSupport.h"
#include "engine/ntfs/QnNTfs.h"

using namespace ntfstest;

namespace {

// The device size passed to the checks. It is larger than the 80000 sectors that BootSector gives
// the volume, so a case can go past the volume and still be inside the device.
constexpr int64_t VolumeSectors = 100000;

Bytes BootSector() {
    Bytes b(512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::copy_n("NTFS    ", 8, b.begin() + 3);
    PutWord(b, 11, 512);
    b[13] = 8;
    b[21] = 0xF8;
    // 80000 sectors at 8 per cluster make 10000 clusters. The $MFT at cluster 4 and its mirror at
    // 5000 are inside, and 10000 is the first cluster outside.
    PutQWord(b, 40, 80000);
    PutQWord(b, 48, 4);
    PutQWord(b, 56, 5000);
    PutWord(b, 510, 0xAA55);
    return b;
}

// A FILE record as mkntfs writes one for a small file: a name, a resident
// value, a non-resident $DATA, a resident attribute list and an index root.
TFileRecordBuilder TypicalRecord() {
    Bytes attrList(64);
    PutWord(attrList, 4, 32);  // entry 1: no name
    PutDWord(attrList, 32, NTFS_ATTR_DATA);
    PutWord(attrList, 36, 32);
    attrList[38] = 2;  // a name of 2 characters: 26 + 4 bytes fit in 32
    // The index header starts at 16 in this value and its offsets count from there, so a first
    // entry at 16 is byte 32 of the value. That one entry of 16 bytes ends the value at 48.
    Bytes indexRoot(32 + 16);
    PutDWord(indexRoot, 0, NTFS_ATTR_FILE_NAME);
    PutDWord(indexRoot, 8, 4096);
    PutDWord(indexRoot, 16, 16);       // first entry, from the index header
    PutDWord(indexRoot, 20, 16 + 16);  // total size
    PutDWord(indexRoot, 24, 16 + 16);  // allocated size
    PutWord(indexRoot, 32 + 8, 16);
    indexRoot[32 + 12] = 2;  // the last entry
    TFileRecordBuilder b;
    // The order matters: the corruption test finds these attributes by index, 0 for the name, 1
    // for the list, 2 for $DATA and 3 for the index root. The mapping pairs describe one run of 4
    // clusters at LCN 32, which agrees with VCN 0 to 3 and 16384 bytes allocated.
    b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, NTFS_FILENAME_WIN32POSIX, u"file.txt"))
        .Resident(NTFS_ATTR_ATTRIBUTE_LIST, attrList)
        .NonResident(NTFS_ATTR_DATA, {0x11, 0x04, 0x20, 0x00}, 0, 3, 4 * 4096, 10000)
        .Resident(NTFS_ATTR_INDEX_ROOT, indexRoot, u"$I30");
    return b;
}

}  // namespace

TEST(NtfsChecks, BootSector) {
    EXPECT_TRUE(IsNTFSBootRecordValid(BootSector().data(), 512, VolumeSectors));
    // Variants that must still pass. At 128 sectors per cluster the volume has only 625 clusters,
    // so the mirror has to move from 5000 to 500 to stay inside it. A volume of exactly the
    // device's size is allowed.
    const struct {
        const char* what;
        std::function<void(Bytes&)> change;
        int64_t deviceSectors;
    } cases[] = {
        {"E9 jump", [](Bytes& b) { b[0] = 0xE9, b[2] = 0; }, VolumeSectors},
        {"media F8..FF", [](Bytes& b) { b[21] = 0xFF; }, VolumeSectors},
        {"128 sectors per cluster", [](Bytes& b) { b[13] = 128, PutQWord(b, 56, 500); }, 1 << 20},
        {"volume fills the device", [](Bytes&) {}, 80000},
    };
    for (const auto& c : cases) {
        Bytes b = BootSector();
        c.change(b);
        EXPECT_TRUE(IsNTFSBootRecordValid(b.data(), 512, c.deviceSectors)) << c.what;
    }
    // Each case spoils one field of a good sector, often by the smallest step: cluster 10000 is
    // the first past the volume. Cluster 1 << 61 times 8 sectors is 1 << 64, which wraps to 0 in
    // 64 bits and would look like a place inside. A volume of ~0 sectors is -1 when read as
    // signed, which is below any device size.
    const struct {
        const char* what;
        std::function<void(Bytes&)> change;
    } bad[] = {
        {"jump", [](Bytes& b) { b[2] = 0x91; }},
        {"name", [](Bytes& b) { b[10] = 0; }},
        {"media F0", [](Bytes& b) { b[21] = 0xF0; }},
        {"sector size", [](Bytes& b) { PutWord(b, 11, 4096); }},
        {"volume past the device", [](Bytes& b) { PutQWord(b, 40, VolumeSectors + 1); }},
        {"huge volume", [](Bytes& b) { PutQWord(b, 40, ~0ull); }},
        {"0 sectors per cluster", [](Bytes& b) { b[13] = 0; }},
        {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }},
        {"255 sectors per cluster", [](Bytes& b) { b[13] = 255; }},
        {"$MFT past the volume", [](Bytes& b) { PutQWord(b, 48, 10000); }},
        {"$MFT product wraps", [](Bytes& b) { PutQWord(b, 48, 1ull << 61); }},
        {"$MFTMirr past the volume", [](Bytes& b) { PutQWord(b, 56, 10000); }},
        {"FAT size", [](Bytes& b) { PutWord(b, 22, 1); }},
        {"magic", [](Bytes& b) { b[511] = 0; }},
    };
    for (const auto& c : bad) {
        Bytes b = BootSector();
        c.change(b);
        EXPECT_FALSE(IsNTFSBootRecordValid(b.data(), 512, VolumeSectors)) << c.what;
    }
}

TEST(NtfsChecks, FileRecordAcceptedAndFixedUp) {
    const TFileRecordBuilder builder = TypicalRecord();
    // Kept as the reference: after the check has undone the fix-ups, the protected record must
    // match it again.
    const Bytes unprotected = builder.Build(false);
    Bytes rec = builder.Build();
    // The header check looks at the first sector's fix-up, so it has to run before the full check
    // puts the original words back.
    EXPECT_TRUE(IsNTFILERecordHeaderValid(rec.data(), VolumeSectors));
    ASSERT_TRUE(IsNTFILERecordValid(rec.data(), VolumeSectors, uint32_t(rec.size())));
    // Only the update sequence itself differs from the record before protection.
    for (size_t i = 0; i < rec.size(); ++i)
        if (i < 48 || i >= 48 + 6) {
            // Bytes 48 to 53 are left out of the comparison; they hold the number and the two
            // saved words, which the unprotected record has as zeros.
            EXPECT_EQ(rec[i], unprotected[i]) << i;
        }

    // A record of 4096 bytes with 8 fix-ups passes too.
    Bytes big = TFileRecordBuilder(4096).Resident(NTFS_ATTR_DATA, Bytes(3000, 7)).Build();
    EXPECT_TRUE(IsNTFILERecordValid(big.data(), VolumeSectors, uint32_t(big.size())));
    // The value runs from 96 to 3095, and 3071 is the last byte of the sixth sector. Protection
    // replaced it with the high byte of the number, so a 7 here shows that the saved word came
    // back.
    EXPECT_EQ(big[3071], 7);
}

TEST(NtfsChecks, CorruptFileRecordsRejected) {
    using R = TNTFSFileRecord;
    const TFileRecordBuilder builder = TypicalRecord();
    // In the 1024-byte record the name is at 56, the list at 168, $DATA at 256, the root at 328
    // and the end marker at 408. Resident values start 24 bytes into the name and the list, but 32
    // into the root because of its "$I30" name. The index header is 16 bytes further on, the entry
    // 32.
    const uint32_t name = builder.AttrPos(0), data = builder.AttrPos(2), root = builder.AttrPos(3), list = builder.AttrPos(1);
    // Changes made before the update sequence is applied (Protect) or after.
    const struct {
        // Several cases lie just past a limit. Base record 50000 at two sectors per record starts
        // at sector 100000, the first outside. Two sectors need three words of update sequence, so
        // a count of 2 is one short. A name of 4 characters in the second list entry ends at 26 +
        // 8 = 34, past its 32 bytes.
        const char* what;
        std::function<void(Bytes&)> change;
        // Whether the quick header check still accepts the record. Damage inside the attributes or
        // in the second sector's fix-up is left for the full check to find.
        bool headerStillValid;
        // Damage to a sector's last word has to come after protection. Made before it, the changed
        // word would be saved as ordinary content and put back, and the fix-ups would agree.
        bool afterProtect;
    } cases[] = {
        {"sign", [](Bytes& b) { b[0] = 'B'; }, false, true},
        {"update sequence over the attributes", [](Bytes& b) { PutWord(b, R::ofsAttrOffset, 50); }, false, true},
        {"used size beyond allocation", [](Bytes& b) { PutDWord(b, R::ofsRecSize, 1025); }, false, true},
        {"first attribute past the used size", [](Bytes& b) { PutDWord(b, R::ofsRecSize, 59); }, false, true},
        {"two fix-ups for two sectors", [](Bytes& b) { PutWord(b, R::ofsFixupListCount, 2); }, false, true},
        {"zero allocation", [](Bytes& b) { PutDWord(b, R::ofsAllocSize, 0), PutDWord(b, R::ofsRecSize, 0); },
         false, true},
        {"base record beyond the volume", [](Bytes& b) { PutDWord(b, R::ofsBaseFileRecord, 100000); }, false,
         true},
        {"base record times sectors beyond the volume", [](Bytes& b) { PutDWord(b, R::ofsBaseFileRecord, 50000); },
         false, true},
        {"update sequence inside the header", [](Bytes& b) { PutWord(b, R::ofsFixupPatternOffs, 40); }, false, true},
        {"first sector's fix-up", [](Bytes& b) { b[510] ^= 1; }, false, true},
        {"second sector's fix-up", [](Bytes& b) { b[1022] ^= 1; }, true, true},
        {"zero attribute length", [=](Bytes& b) { PutWord(b, data + 4, 0); }, true, false},
        {"attribute length past the record", [=](Bytes& b) { PutWord(b, root + 4, 0x2000); }, true, false},
        {"resident value past the attribute", [=](Bytes& b) { PutWord(b, name + 16, 0x400); }, true,
         false},
        {"name inside the header", [=](Bytes& b) { PutWord(b, root + 10, 20); }, true, false},
        {"mapping pairs past the attribute", [=](Bytes& b) { PutWord(b, data + 32, 0x100); }, true, false},
        {"mapping pairs inside the header", [=](Bytes& b) { PutWord(b, data + 32, 56); }, true, false},
        {"empty range with a size", [=](Bytes& b) { PutQWord(b, data + 16, 4), PutQWord(b, data + 24, 3); }, true,
         false},
        {"attribute list entry too short", [=](Bytes& b) { PutWord(b, list + 24 + 4, 20); }, true, false},
        {"attribute list entry past the value", [=](Bytes& b) { PutWord(b, list + 24 + 32 + 4, 40); }, true, false},
        {"attribute list name past the entry", [=](Bytes& b) { b[list + 24 + 32 + 6] = 4; }, true, false},
        {"index total beyond allocation", [=](Bytes& b) { PutDWord(b, root + 32 + 20, 48); }, true, false},
        {"index first entry beyond total", [=](Bytes& b) { PutDWord(b, root + 32 + 16, 40); }, true, false},
        {"index entry of length 8", [=](Bytes& b) { PutWord(b, root + 32 + 32 + 8, 8); }, true, false},
        {"index entry past the entries", [=](Bytes& b) { PutWord(b, root + 32 + 32 + 8, 24); }, true, false},
        {"no end marker", [](Bytes& b) { PutDWord(b, LE32(&b[24]) - 8, NTFS_ATTR_DATA); }, true, false},
    };
    for (const auto& c : cases) {
        Bytes rec = builder.Build(false);
        if (c.afterProtect) {
            ProtectWithFixups(rec, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);
            c.change(rec);
        } else {
            c.change(rec);
            // Protecting after the change keeps the fix-ups correct, so that the rejection comes
            // from the damaged attribute itself.
            ProtectWithFixups(rec, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);
        }
        // Called before the full check, which may change the fix-up words in the buffer.
        EXPECT_EQ(IsNTFILERecordHeaderValid(rec.data(), VolumeSectors), c.headerStillValid) << c.what;
        EXPECT_FALSE(IsNTFILERecordValid(rec.data(), VolumeSectors, uint32_t(rec.size()))) << c.what;
    }

    // A record whose allocation exceeds the buffer given is not read past it.
    Bytes rec = builder.Build();
    EXPECT_FALSE(IsNTFILERecordValid(rec.data(), VolumeSectors, 512));
    // A named resident attribute counts its name's characters as bytes.
    for (const auto& [length, valid] : {std::pair{8 + 28, true}, {8 + 27, false}}) {
        // The limit tested is 24 header bytes + 4 for the name + 8 for the value = 36. The value
        // itself lies at 24 to 31, so it fits in 35 bytes as well, and only the name's share makes
        // 35 too short.
        Bytes a(size_t(length), 0);
        PutDWord(a, 0, NTFS_ATTR_DATA);
        PutWord(a, 4, uint16_t(length));
        a[9] = 4;
        PutWord(a, 10, 24);
        PutWord(a, 16, 8);
        PutWord(a, 20, 24);
        // Raw keeps the lengths 36 and 35 as they are; Resident would round both up to 40.
        Bytes r = TFileRecordBuilder().Raw(a).Build();
        EXPECT_EQ(IsNTFILERecordValid(r.data(), VolumeSectors, uint32_t(r.size())), valid) << length;
    }
    // An empty non-resident attribute passes only with zero sizes.
    for (const auto& [allocated, valid] : {std::pair{0, true}, {4096, false}}) {
        // VCN 0 to -1 is an empty range, and the mapping pairs are just their closing zero byte.
        Bytes r = TFileRecordBuilder().NonResident(NTFS_ATTR_DATA, {0x00}, 0, -1, allocated, 0).Build();
        EXPECT_EQ(IsNTFILERecordValid(r.data(), VolumeSectors, uint32_t(r.size())), valid) << allocated;
    }
}

TEST(NtfsChecks, IndexBuffers) {
    // One entry without a child, one with child VCN 3, and a closing entry with child VCN 4, the
    // highest VCN in the buffer.
    const std::vector<Bytes> entries = {IndexEntry(70, u"a.txt"), IndexEntry(71, u"b.txt", 3), LastIndexEntry(4)};
    Bytes good = BuildIndxBuffer(2, entries);
    ASSERT_TRUE(IsNTINDXBufferValid(good.data(), 8, uint32_t(good.size())));
    // The first entry is at 64. The span may be generous, because the walk stops at the closing
    // entry.
    EXPECT_EQ(IndexEntryNames(good, 64, 4000), (std::vector<std::u16string>{u"a.txt", u"b.txt"}));

    const struct {
        const char* what;
        std::vector<Bytes> entries;
        std::function<void(Bytes&)> change;
        // An exclusive limit for the buffer's own VCN and those of the children: 2 refuses the
        // buffer at VCN 2, and 4 lets it pass but refuses the last entry's child 4. The other
        // cases use 8, so that no VCN is the reason for the rejection.
        int64_t maxVcn;
    } cases[] = {
        {"buffer VCN", entries, [](Bytes&) {}, 2},
        {"child VCN", entries, [](Bytes&) {}, 4},
        {"sign", entries, [](Bytes& b) { b[0] = 'X'; }, 8},
        {"update sequence over the entries", entries, [](Bytes& b) { PutDWord(b, 24, 10); }, 8},
        {"used size beyond allocation", entries, [](Bytes& b) { PutDWord(b, 28, 5000); }, 8},
        {"allocation of 130 sectors", entries, [](Bytes& b) { PutDWord(b, 32, 130 * 512); }, 8},
        {"allocation below a sector", entries, [](Bytes& b) { PutDWord(b, 32, 100), PutDWord(b, 28, 90); }, 8},
        {"entry of length 0", entries, [](Bytes& b) { PutWord(b, 64 + 8, 0); }, 8},
        {"entry past the used size", entries, [](Bytes& b) { PutWord(b, 64 + 8, 4000); }, 8},
        {"no entries", {}, [](Bytes&) {}, 8},
    };
    for (const auto& c : cases) {
        // Built without protection and protected after the change, so that the fix-ups are right
        // and cannot be what rejects the buffer. Where the allocation is set to 100, the used size
        // goes down to 90 with it, so that it does not exceed the allocation.
        Bytes b = BuildIndxBuffer(2, c.entries, false);
        c.change(b);
        ProtectWithFixups(b, 40, 8, 0x0C0D);
        EXPECT_FALSE(IsNTINDXBufferValid(b.data(), c.maxVcn, uint32_t(b.size()))) << c.what;
    }
    Bytes b = BuildIndxBuffer(2, entries);
    // Byte 4095 is the high byte of the number at the end of the eighth sector, so this shows that
    // the check reaches the last one.
    b[4095] ^= 1;
    EXPECT_FALSE(IsNTINDXBufferValid(b.data(), 8, uint32_t(b.size()))) << "fix-up of the last sector";
    // Allocation beyond the buffer given: not read past it.
    b = BuildIndxBuffer(2, entries);
    EXPECT_FALSE(IsNTINDXBufferValid(b.data(), 8, 2048));
}

TEST(NtfsChecks, LogFilePages) {
    EXPECT_TRUE(IsNTRSTRRecordValid(BuildRstrSector().data()));
    EXPECT_TRUE(IsNTRCRDRecordValid(BuildRcrdSector().data()));
    // A record page with correct fix-ups is still no restart page: the signature has to match too.
    EXPECT_FALSE(IsNTRSTRRecordValid(BuildRcrdSector().data()));
    // Spoils the restart area's offset, the sector's fix-up, and the length of the update
    // sequence: 60 words from 0x1E would run to 0x96, far over the restart area at 0x30.
    for (const auto& change : std::vector<std::function<void(Bytes&)>>{
             [](Bytes& b) { PutWord(b, 24, 101); }, [](Bytes& b) { b[510] ^= 1; },
             [](Bytes& b) { PutWord(b, 6, 60); }}) {
        Bytes r = BuildRstrSector();
        change(r);
        EXPECT_FALSE(IsNTRSTRRecordValid(r.data()));
    }
    Bytes r = BuildRcrdSector();
    // The sector holds zeros at 0x70, so the number read there differs from the 0x0004 at its end.
    PutWord(r, 4, 0x70);
    EXPECT_FALSE(IsNTRCRDRecordValid(r.data()));
}

TEST(NtfsChecks, RecordNameChoiceAndSystemFiles) {
    const struct {
        // The names in record order, which matters in some cases. A DOS name is passed over
        // wherever it stands, and a record with only DOS names is no system file. The first
        // WIN32POSIX name decides, even when it is empty. A POSIX name takes the place of an
        // earlier WIN32DOS one. With namespace 7, "$Boot" is found although "$Bo" comes first.
        std::vector<std::pair<uint8_t, std::u16string>> names;
        bool system;
    } cases[] = {
        {{{NTFS_FILENAME_DOS, u"QUOTA~1"}, {NTFS_FILENAME_WIN32POSIX, u"$Quota"}}, true},
        {{{NTFS_FILENAME_WIN32POSIX, u"$Quota"}, {NTFS_FILENAME_DOS, u"QUOTA~1"}}, true},
        {{{NTFS_FILENAME_POSIX, u"$Quota"}, {NTFS_FILENAME_DOS, u"FILE"}}, true},
        {{{NTFS_FILENAME_DOS, u"$MFT"}, {NTFS_FILENAME_DOS, u"X"}}, false},
        {{{NTFS_FILENAME_WIN32POSIX, u"$Quota"}, {NTFS_FILENAME_WIN32POSIX, u"other"}}, true},
        {{{NTFS_FILENAME_WIN32POSIX, u"$quota"}}, false},
        {{{NTFS_FILENAME_WIN32DOS, u"."}}, true},
        {{{NTFS_FILENAME_WIN32DOS, u"$Boot"}, {NTFS_FILENAME_POSIX, u"x"}}, false},
        {{{NTFS_FILENAME_WIN32POSIX, u""}, {NTFS_FILENAME_POSIX, u"$Boot"}}, false},
        {{{7, u"$Bo"}, {7, u"$Boot"}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        TFileRecordBuilder b;
        for (const auto& [space, name] : c.names) b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, space, name));
        Bytes rec = b.Build();
        // This also undoes the fix-ups before the names are read. The attributes start at 56, so
        // the size of 60 used further down leaves just the 4-byte type of the first one.
        ASSERT_TRUE(IsNTFILERecordValid(rec.data(), VolumeSectors, uint32_t(rec.size())));
        EXPECT_EQ(IsNTFSSystemFileRecord(rec.data(), int32_t(rec.size())), c.system)
            << (c.names.empty() ? "none" : std::string(c.names[0].second.begin(), c.names[0].second.end()));
        // A size that cuts the record before the names finds none.
        EXPECT_FALSE(IsNTFSSystemFileRecord(rec.data(), 60));
    }
    // The lookup ignores case, unlike the record check above, which refuses "$quota".
    EXPECT_EQ(GetNTFSSystemFileIndex(u"$mftmirr"), 1);
    EXPECT_EQ(GetNTFSSystemFileIndex(u"."), 5);
    EXPECT_EQ(GetNTFSSystemFileIndex(u"$Extend"), 11);
    // 255 means that the name has no fixed record number. "$Quota" is one of these, although a
    // record with that name counts as a system file above.
    EXPECT_EQ(GetNTFSSystemFileIndex(u"$Quota"), 255);
    EXPECT_EQ(GetNTFSSystemFileIndex(u""), 255);
}

TEST(NtfsChecks, UpCaseIdentityPiece) {
    Bytes s(512);
    // One sector holds 256 entries of the table, here each mapped to itself: 0x4200 to 0x42FF. The
    // piece number is the high byte they share, 0x42.
    for (uint16_t j = 0; j < 256; ++j) PutWord(s, 2 * j, uint16_t(0x4200 + j));
    uint16_t piece = 0;
    EXPECT_TRUE(IsUpCaseTablePart(s.data(), piece));
    EXPECT_EQ(piece, 0x42);
    // Entry 10 should be 0x420A; a single wrong entry is enough to refuse the sector.
    PutWord(s, 20, 0x4200);
    EXPECT_FALSE(IsUpCaseTablePart(s.data(), piece));
    // No piece of the table is zeros; one non-zero byte anywhere takes the
    // sector off the quick path for zeros.
    EXPECT_FALSE(IsUpCaseTablePart(Bytes(512).data(), piece));
    Bytes identity0(512);
    // The first entry is 0 here, so zeros at the start of a sector must not be enough to refuse
    // it.
    for (uint16_t j = 0; j < 256; ++j) PutWord(identity0, 2 * j, j);
    EXPECT_TRUE(IsUpCaseTablePart(identity0.data(), piece));
    EXPECT_EQ(piece, 0);
    EXPECT_FALSE(IsAttrDefTablePart(Bytes(512).data()));
}

TEST(NtfsConversions, TimesSizesAndWideStrings) {
    // Both start at 1, so that a result of 0 shows that the call wrote it.
    uint16_t date = 1, time = 1;
    NTFSTimeToDosDateTime(date, time, 0, 0);
    // 0x0021 is 1 January 1980, the earliest DOS date: time 0 lies in 1601 and is raised to it.
    EXPECT_EQ(date, 0x0021);
    EXPECT_EQ(time, 0);
    NTFSTimeToDosDateTime(date, time, INT64_MAX, 0);
    // The other end of the range: 0xEF9A unpacks to year 1980 + 119, month 12, day 26.
    EXPECT_EQ(date, 0xEF9A);
    EXPECT_EQ(time, 0);
    // 2024-06-01 12:34:56 UTC, shown one hour later with a bias of -60.
    const int64_t t = DateTimeToNTFSTime(45444.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0);
    // Day 45444 counts from 30 December 1899, which is 109205 days after the start of 1601. The
    // sum of 154649 days and 45296 seconds is 13361718896 seconds, stored in units of 100 ns.
    EXPECT_EQ(t, 133617188960000000);
    NTFSTimeToDosDateTime(date, time, t, -60);
    EXPECT_EQ(date, (44 << 9) | (6 << 5) | 1);
    // The bias is in minutes and is subtracted, so -60 turns 12 into 13 hours. DOS time counts
    // seconds in twos, so 56 is stored as 28.
    EXPECT_EQ(time, (13 << 11) | (34 << 5) | 28);
    EXPECT_DOUBLE_EQ(NTFSTimeToDateTime(0, 0), -109205.0);
    // A bias of 1440 minutes moves the result back one whole day, to 45443. The tolerance of 1e-9
    // days is about 0.09 ms.
    EXPECT_NEAR(NTFSTimeToDateTime(t, 1440), 45443.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0, 1e-9);

    TFileSize size{};
    Int64ToFileSize(size, 0x123456789ABCDEF0);
    // TFileSize keeps the low 48 bits, so the top 0x1234 is lost.
    EXPECT_EQ(FileSizeToInt64(size), 0x56789ABCDEF0);

    char16_t* p = nullptr;
    AssignWideString(p, WideString(u"name"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WideString(p), u"name");
    // The copy has to be made before the old buffer is released, since the source lies inside it.
    AssignWideString(p, p + 1, 2);  // a source inside the old buffer
    EXPECT_EQ(WideString(p), u"am");
    const char16_t withZero[] = {u'a', 0, u'b'};
    // With an explicit length a zero is copied like any other character and does not end the
    // string.
    AssignWideString(p, withZero, 2);
    EXPECT_EQ(p[0], u'a');
    EXPECT_EQ(p[1], 0);
    AssignWideString(p, u"");
    // An empty string is represented by a null pointer and not by a buffer holding just a
    // terminator; a length of 0 gives the same.
    EXPECT_EQ(p, nullptr);
    AssignWideString(p, u"x", 0);
    EXPECT_EQ(p, nullptr);
    ReleaseWideString(p);
}

TEST(NtfsLZNT1, DecompressesAndRejectsDamage) {
    // "abc", then 6 bytes from 3 back: offset and length split 4:12 at 3 bytes in.
    const Bytes chunk = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
    // The header 0xB005 announces 5 + 1 bytes of compressed data. Bit 3 of the flags 0x08 marks
    // the fourth token as a back-reference. That token is 0x2003: its top 4 bits give 2 + 1 = 3
    // bytes back, the low 12 give 3 + 3 = 6 bytes. The source overlaps the bytes being written, so
    // the copy must run byte by byte.
    Bytes out(9, 0xEE);
    EXPECT_TRUE(NTFS_decompress(chunk.data(), out.data(), uint32_t(chunk.size()), 9));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabc");
    // Two chunks: the second's output follows the first's.
    Bytes two = chunk;
    two.insert(two.end(), {0x02, 0xB0, 0x00, 'x', 'y'});
    // One byte more than wanted; it must keep its 0xEE, which shows that nothing is written past
    // the size asked for.
    out.assign(12, 0xEE);
    EXPECT_TRUE(NTFS_decompress(two.data(), out.data(), uint32_t(two.size()), 11));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 11), "abcabcabcxy");
    EXPECT_EQ(out[11], 0xEE);

    // A stored chunk gives just the bytes wanted.
    Bytes stored = {0xFF, 0x3F};
    // The header 0x3FFF has its top bit clear, so 0xFFF + 1 = 4096 bytes follow as they are. The
    // test wants only 100 of them.
    for (int i = 0; i < 4096; ++i) stored.push_back(uint8_t(i * 7));
    out.assign(200, 0xEE);
    EXPECT_TRUE(NTFS_decompress(stored.data(), out.data(), uint32_t(stored.size()), 100));
    EXPECT_EQ(out[99], uint8_t(99 * 7));
    EXPECT_EQ(out[100], 0xEE);

    // The good chunk fails too when 10 bytes are wanted, because it yields only 9. In the second
    // case the first token already refers back, with no output before it to copy from.
    const struct {
        const char* what;
        Bytes src;
        int32_t want;
    } bad[] = {
        {"input ends first", chunk, 10},
        {"back-reference first", {0x02, 0xB0, 0x01, 0x03, 0x20}, 5},
        {"token past the input", {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03}, 9},
        {"header only", {0x05}, 9},
        {"stored chunk cut short", {0xFF, 0x3F, 1, 2, 3}, 100},
    };
    for (const auto& c : bad) {
        // 200 bytes are more than any case wants, so a wrongly accepted input still writes inside
        // the buffer.
        out.assign(200, 0);
        EXPECT_FALSE(NTFS_decompress(c.src.data(), out.data(), uint32_t(c.src.size()), c.want)) << c.what;
    }
    // A copy from before the output's start is skipped and leaves those bytes.
    const Bytes before = {0x04, 0xB0, 0x02, 'a', 0x03, 0xF0, 'b'};
    // The token 0xF003 goes 16 bytes back for 6 bytes when only one has been written. Its 6 bytes
    // still count as output, so 'b' lands at 7 and the bytes 1 to 6 keep the fill value.
    out.assign(8, 0xEE);
    EXPECT_TRUE(NTFS_decompress(before.data(), out.data(), uint32_t(before.size()), 8));
    EXPECT_EQ(out, (Bytes{'a', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 'b'}));
}
