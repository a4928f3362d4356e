// The FILE record reader on records built byte by byte: name choice, times,
// the joining of stream pieces, the record-number vote, reads from a stream,
// lying records (the test build runs under the address sanitizer) and the
// stored forms.
#include <gtest/gtest.h>

#include "NtfsTestSupport.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfs.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "platform/Exceptions.h"

using namespace ntfstest;

namespace {

constexpr uint32_t BPS = 512;

// Runs are written {LCN, Size}. {0x20, 2} comes out as the mapping pairs 11 02 20 00, as spelt out
// in the stored-form test below.
Bytes Encoded(const TRunList& RL) {
    TEncodedRunList e;
    NTFS_EncodeRunList(RL, true, e);
    return e;
}

// A $STANDARD_INFORMATION value with all three times at T.
Bytes StandardInfo(int64_t T, uint32_t DosAttr = 0x20) {
    Bytes v(48);
    // All the 8-byte times at the start of the value get the same T, so a test using this can't
    // tell which of them a getter read.
    for (size_t at : {0, 8, 16, 24}) PutQWord(v, at, uint64_t(T));
    PutDWord(v, 32, DosAttr);
    return v;
}

// 2024-03-05 10:20:30 UTC as an NTFS time.
constexpr int64_t SomeTime = 133541076300000000;

// Goes straight to the parse without the record check, so the bytes must already have their
// fix-ups undone. The fixed sector 100 is what GetSector returns in the tests that use this.
bool Parse(TNTFSFileReader& R, const Bytes& Rec, uint32_t BytesPerSector = BPS, TNTFSAttrList* List = nullptr) {
    return R.InitFromValidNTFSFileRecord(100, BytesPerSector, Rec.data(), uint32_t(Rec.size()), List, false, false);
}

// A parsed record: the fix-ups undone the way the record check does.
Bytes Checked(const TFileRecordBuilder& B) {
    Bytes r = B.Build();
    // The check works on r in place, which is why r is returned after it. EXPECT is used because
    // ASSERT can't leave a function that returns a value.
    EXPECT_TRUE(IsNTFILERecordValid(r.data(), 100000, uint32_t(r.size())));
    return r;
}

// The fields a non-resident $DATA attribute is built from.
TNTFSReaderDataStream NonResidentPiece(uint32_t Start, uint32_t Last, TRunList Runs, int64_t RealSize = 0) {
    // Later pieces of a stream leave RealSize at 0, since the size of the joined stream comes from
    // the piece that starts at VCN 0.
    TNTFSReaderDataStream p;
    p.StartVCN = Start;
    p.LastVCN = Last;
    p.RunList = std::move(Runs);
    p.SetRealSize(RealSize);
    return p;
}

}  // namespace

TEST(NtfsFileReader, NameChoiceKeepsTheWin32NameAndItsParent) {
    struct Case {
        std::vector<std::pair<uint8_t, std::u16string>> Names;  // in record order, parent = index + 7
        std::u16string Want;
        uint32_t WantParent;
        uint8_t WantSpace;
    };
    // The Win32 name beats its DOS alias in either order, and a DOS name is used only when nothing
    // better is there. The parent shows which attribute was taken: index 1 gives 1 + 7 = 8. Inside
    // one record the parent changes along with the name, unlike in AddExtendedRecord, which keeps
    // a parent the base already has.
    const Case cases[] = {
        {{{NTFS_FILENAME_DOS, u"LONGNA~1.TXT"}, {NTFS_FILENAME_WIN32POSIX, u"long name.txt"}}, u"long name.txt", 8, 1},
        {{{NTFS_FILENAME_WIN32POSIX, u"long name.txt"}, {NTFS_FILENAME_DOS, u"LONGNA~1.TXT"}}, u"long name.txt", 7, 1},
        {{{NTFS_FILENAME_DOS, u"LONGNA~1.TXT"}}, u"LONGNA~1.TXT", 7, 2},
        {{{NTFS_FILENAME_WIN32DOS, u"short.txt"}}, u"short.txt", 7, 3},
        {{{NTFS_FILENAME_POSIX, u"Posix"}, {NTFS_FILENAME_DOS, u"POSIX~1"}}, u"Posix", 7, 0},
    };
    for (const Case& c : cases) {
        TFileRecordBuilder b;
        for (size_t i = 0; i < c.Names.size(); ++i)
            b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(uint32_t(7 + i), c.Names[i].first, c.Names[i].second));
        TNTFSFileReader r;
        ASSERT_TRUE(Parse(r, Checked(b)));
        EXPECT_EQ(r.GetName(), c.Want);
        EXPECT_EQ(r.GetParentFile(), c.WantParent);
        EXPECT_EQ(r.GetParentSeq(), 1);
        EXPECT_EQ(r.GetNameSpace(), c.WantSpace);
    }
}

TEST(NtfsFileReader, HeaderTimesAndFlags) {
    TFileRecordBuilder b;
    // Header flags 3 are the two bits for in use (1) and folder (2).
    b.Flags(3)
        .Resident(NTFS_ATTR_STANDARD_INFORMATION, StandardInfo(SomeTime, 0x21))
        .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"dir"));
    Bytes rec = Checked(b);
    // These fields are patched after the check and go straight to the parse. The number stored
    // here counts because the header is the newer form; the voting tests below move the update
    // sequence to offset 42 to make the reader do without it.
    PutDWord(rec, TNTFSFileRecord::ofsXPMFTRecordNumber, 42);
    PutWord(rec, TNTFSFileRecord::ofsSequenceNumber, 9);
    TNTFSFileReader r;
    ASSERT_TRUE(Parse(r, rec));
    EXPECT_EQ(r.GetSector(), 100u);
    EXPECT_EQ(r.GetSeqNumber(), 9);
    EXPECT_EQ(r.GetSelfNo(), 42u);
    // 1024 bytes are two sectors of 512.
    EXPECT_EQ(r.GetFileRecSize(), 2);
    // The DOS attributes from $STANDARD_INFORMATION, here 0x21, sit in the top byte of the flags,
    // above the reader's own bits.
    EXPECT_EQ(r.GetFlags(), NTFS_FILE_INUSE | NTFS_FILE_FOLDER | (0x21u << 24));
    EXPECT_TRUE(r.GetFolder());
    EXPECT_FALSE(r.GetDeleted());
    // TZ=UTC: 2024-03-05 10:20:30.
    const uint16_t date = ((2024 - 1980) << 9) | (3 << 5) | 5, time = (10 << 11) | (20 << 5) | 15;
    // 30 seconds are stored as 15, because DOS time counts in steps of two seconds.
    EXPECT_EQ(r.GetMDate(), date);
    EXPECT_EQ(r.GetMTime(), time);
    EXPECT_EQ(r.GetCDate(), date);
    EXPECT_EQ(r.GetADate(), date);
    EXPECT_EQ(r.GetATime(), time);

    // Deleted has no bit of its own: it is the in-use bit turned round. That is why it is tested
    // apart from the table below, where setting a property sets its bit.
    r.SetDeleted(true);
    EXPECT_TRUE(r.GetDeleted());
    EXPECT_EQ(r.GetFlags() & NTFS_FILE_INUSE, 0u);
    // Each row holds a setter, its getter and the flag bit behind them. Every property is switched
    // on and off again, so a getter tied to the wrong bit fails in one of the two steps.
    for (auto [set, get, flag] :
         std::initializer_list<std::tuple<void (TNTFSFileReader::*)(bool), bool (TNTFSFileReader::*)() const, uint32_t>>{
             {&TNTFSFileReader::SetUnknown, &TNTFSFileReader::GetUnknown, NTFS_FILE_UNKNOWN},
             {&TNTFSFileReader::SetMarked, &TNTFSFileReader::GetMarked, NTFS_FILE_MARKED},
             {&TNTFSFileReader::SetRawFile, &TNTFSFileReader::GetRawFile, NTFS_FILE_RAW_FILE},
             {&TNTFSFileReader::SetUnnamed, &TNTFSFileReader::GetUnnamed, NTFS_FILE_UNNAMED},
             {&TNTFSFileReader::SetCrosslink, &TNTFSFileReader::GetCrosslink, NTFS_FILE_CROSSLINK},
             {&TNTFSFileReader::SetCrosslinkWithUnknown, &TNTFSFileReader::GetCrosslinkWithUnknown,
              NTFS_FILE_CROSSLINK_WITH_UNKNOWN},
             {&TNTFSFileReader::SetCrosslinkWithDeleted, &TNTFSFileReader::GetCrosslinkWithDeleted,
              NTFS_FILE_CROSSLINK_WITH_DELETED},
             {&TNTFSFileReader::SetFolder, &TNTFSFileReader::GetFolder, NTFS_FILE_FOLDER}}) {
        (r.*set)(true);
        EXPECT_TRUE((r.*get)());
        EXPECT_NE(r.GetFlags() & flag, 0u);
        (r.*set)(false);
        EXPECT_FALSE((r.*get)());
        EXPECT_EQ(r.GetFlags() & flag, 0u);
    }
}

TEST(NtfsFileReader, ExtensionRecordsMergeIntoTheBase) {
    TNTFSFileReader base;
    ASSERT_TRUE(Parse(base, Checked(TFileRecordBuilder()
                                        .Resident(NTFS_ATTR_STANDARD_INFORMATION, StandardInfo(SomeTime))
                                        .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 2, u"BASE~1")))));
    // Kept as the times to expect after the merges, and as what the extension's own
    // $STANDARD_INFORMATION must give further down.
    const uint16_t m = base.GetMTime(), md = base.GetMDate();

    // No name and no $STANDARD_INFORMATION: the base keeps its name and times.
    TNTFSFileReader bare;
    ASSERT_TRUE(Parse(bare, Checked(TFileRecordBuilder().NonResident(NTFS_ATTR_DATA, Encoded({{50, 2}}), 2, 3,
                                                                     0, 0))));
    // Merging only collects the piece with VCNs 2..3. Joining and filling of gaps is left to
    // CustomizeDataStreams, so the count is simply one more.
    base.AddExtendedRecord(bare);
    EXPECT_EQ(base.GetName(), u"BASE~1");
    EXPECT_EQ(base.GetMTime(), m);
    EXPECT_EQ(base.GetMDate(), md);
    EXPECT_EQ(base.GetDataStreamsCount(), 1);

    // A Win32 name in the extension record wins over the DOS name.
    TNTFSFileReader named;
    ASSERT_TRUE(Parse(named, Checked(TFileRecordBuilder().Resident(NTFS_ATTR_FILE_NAME,
                                                                    FileNameValue(9, 1, u"base name")))));
    // The parent in this name is 9, yet the base keeps 5: across records a better name replaces
    // the name and its name space but not the parent.
    base.AddExtendedRecord(named);
    EXPECT_EQ(base.GetName(), u"base name");
    EXPECT_EQ(base.GetNameSpace(), 1);
    EXPECT_EQ(base.GetParentFile(), 5u);  // already set by the base

    // Times come from the extension only where the base has none.
    TNTFSFileReader noTimes, withTimes;
    ASSERT_TRUE(Parse(withTimes, Checked(TFileRecordBuilder().Resident(NTFS_ATTR_STANDARD_INFORMATION,
                                                                        StandardInfo(SomeTime)))));
    // A reader that never parsed a record has no times, so it takes over those of the extension.
    noTimes.AddExtendedRecord(withTimes);
    EXPECT_EQ(noTimes.GetMTime(), m);
    EXPECT_EQ(noTimes.GetADate(), md);
}

TEST(NtfsFileReader, ClusterSizeLearntFromTheDataAttribute) {
    struct Case {
        int64_t Allocated;
        int64_t LastVcn;
        uint8_t Want;
    };
    // The size is allocated bytes / clusters / 512. 40960 over 10 clusters gives 4096, so 8
    // sectors, and 12288 over 3 gives the same. 40960 over 3 doesn't divide evenly, and 393216
    // over 3 gives 256 sectors, more than the byte that holds the result can take; both leave 0
    // for unknown.
    for (const Case c : {Case{40960, 9, 8}, Case{40960, 2, 0}, Case{4096 * 3, 2, 8}, Case{512 * 3 * 256, 2, 0}}) {
        TNTFSFileReader r;
        ASSERT_TRUE(Parse(r, Checked(TFileRecordBuilder().NonResident(
                                 NTFS_ATTR_DATA, Encoded({{100, uint32_t(c.LastVcn + 1)}}), 0, c.LastVcn,
                                 c.Allocated, c.Allocated))));
        EXPECT_EQ(r.GetClustSize(), c.Want) << c.Allocated << " over " << c.LastVcn + 1;
    }
}

// The pieces of one record's streams as CustomizeDataStreams joins them:
// SectPerClust 8, 512-byte sectors, 1000 clusters.
TEST(NtfsFileReader, PiecesJoinAndAreCheckedAgainstTheVolume) {
    // The flags of a stream that the join had to complete, either with a hole for clusters no
    // piece describes or with a size for clusters that came without one.
    constexpr uint8_t Padded = NTFS_DATA_STREAM_CORRUPTED | NTFS_DATA_STREAM_SPARSE;
    struct Case {
        const char* What;
        std::vector<TNTFSReaderDataStream> Pieces;
        bool Answer;
        TRunList WantRuns;
        uint32_t WantLast;
        uint8_t WantFlags;
        int64_t WantSize;
    };
    // In the first case the pieces are out of order, so they are sorted by VCN and the gap 10..14
    // becomes the hole {0, 5}. 20000 bytes need 5 clusters of 4096, so three clusters get a hole
    // of two and the last VCN moves from 2 to 4. With 1000 clusters, 990 + 10 just fits and 991 +
    // 10 doesn't. Three clusters for VCNs 0..1 stretch the last VCN to 2 and are marked corrupted
    // but not sparse. A size of 0 over two clusters becomes 8192.
    const Case cases[] = {
        {"0..9 and 15..19 over a 5-cluster hole",
         {NonResidentPiece(15, 19, {{300, 5}}), NonResidentPiece(0, 9, {{100, 10}}, 20 * 4096)},
         true,
         {{100, 10}, {0, 5}, {300, 5}},
         19,
         Padded,
         20 * 4096},
        {"StartVCN 4 and nothing before", {NonResidentPiece(4, 5, {{100, 2}}, 6 * 4096)}, true,
         {{0, 4}, {100, 2}}, 5, Padded, 6 * 4096},
        {"RealSize 20000 over 3 clusters", {NonResidentPiece(0, 2, {{100, 3}}, 20000)}, true,
         {{100, 3}, {0, 2}}, 4, Padded, 20000},
        {"a run ending at TotalClusters", {NonResidentPiece(0, 9, {{990, 10}}, 40960)}, true, {{990, 10}}, 9, 0,
         40960},
        {"a run one cluster past it", {NonResidentPiece(0, 9, {{991, 10}}, 40960)}, false, {{991, 10}}, 9, 0,
         40960},
        {"a run starting past it", {NonResidentPiece(0, 0, {{1000, 1}}, 4096)}, false, {{1000, 1}}, 0, 0, 4096},
        {"a piece overlapping the one before is dropped",
         {NonResidentPiece(0, 3, {{100, 4}}, 4 * 4096), NonResidentPiece(2, 3, {{200, 2}})},
         true,
         {{100, 4}},
         3,
         0,
         4 * 4096},
        {"more runs than VCNs", {NonResidentPiece(0, 1, {{100, 3}}, 8192)}, true, {{100, 3}}, 2,
         NTFS_DATA_STREAM_CORRUPTED, 8192},
        {"a size of 0 with clusters", {NonResidentPiece(0, 1, {{100, 2}}, 0)}, true, {{100, 2}}, 1, Padded,
         2 * 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TFileRecordBuilder b;
        // Each piece becomes a $DATA attribute of its own, with its size given as both the
        // allocated and the real size. The parse keeps them apart, so before the join there are as
        // many streams as pieces.
        for (const TNTFSReaderDataStream& p : c.Pieces)
            b.NonResident(NTFS_ATTR_DATA, Encoded(p.RunList), p.StartVCN, p.LastVCN, p.GetRealSize(),
                          p.GetRealSize());
        TNTFSFileReader r;
        ASSERT_TRUE(Parse(r, Checked(b)));
        ASSERT_EQ(r.GetDataStreamsCount(), int32_t(c.Pieces.size()));

        // In these cases false means only that a run passes the end of the volume. A stream that
        // was filled up still answers true, and a run outside the volume is reported but left in
        // the list uncut.
        EXPECT_EQ(r.CustomizeDataStreams(1000, 8, BPS), c.Answer);
        ASSERT_EQ(r.GetDataStreamsCount(), 1);
        const TNTFSReaderDataStream got = r.GetDataStreams(0);
        EXPECT_EQ(got.RunList, c.WantRuns);
        EXPECT_EQ(got.StartVCN, 0u);
        EXPECT_EQ(got.LastVCN, c.WantLast);
        EXPECT_EQ(got.Flags, c.WantFlags);
        EXPECT_EQ(got.GetRealSize(), c.WantSize);
        // The marks on the stream must also appear in the flags of the whole record, which can be
        // read without going through the streams.
        EXPECT_EQ((r.GetFlags() & NTFS_FILE_HAS_CORRUPTED_STREAM) != 0,
                  (c.WantFlags & NTFS_DATA_STREAM_CORRUPTED) != 0);
        EXPECT_EQ((r.GetFlags() & NTFS_FILE_SPARSE) != 0, (c.WantFlags & NTFS_DATA_STREAM_SPARSE) != 0);
    }
}

TEST(NtfsFileReader, AnEmptyAttributeStaysEmpty) {
    // mkntfs and Windows write an empty non-resident stream as last VCN -1,
    // sizes 0 and no mapping pairs.
    TNTFSFileReader r;
    // The single byte 0 is the end mark of the mapping pairs. A last VCN of -1 must not be taken
    // as a huge unsigned cluster number, or the join would pad the stream with a hole of that
    // length and mark it corrupted.
    ASSERT_TRUE(Parse(r, Checked(TFileRecordBuilder().NonResident(NTFS_ATTR_DATA, {0}, 0, -1, 0, 0))));
    EXPECT_TRUE(r.CustomizeDataStreams(1000, 8, BPS));
    ASSERT_EQ(r.GetDataStreamsCount(), 1);
    const TNTFSReaderDataStream p = r.GetDataStreams(0);
    EXPECT_TRUE(p.RunList.empty());
    EXPECT_EQ(p.GetRealSize(), 0);
    EXPECT_EQ(p.Flags, 0);
    EXPECT_EQ(r.GetFlags() & (NTFS_FILE_HAS_CORRUPTED_STREAM | NTFS_FILE_SPARSE), 0u);
    EXPECT_EQ(r.GetTotalSize(), 0);
}

TEST(NtfsFileReader, ResidentDataOnLargeSectors) {
    // A 1024-byte record on a 4096-byte-sector drive takes one sector.
    const Bytes value(300, 0x5A);
    const Bytes rec = Checked(TFileRecordBuilder().Resident(NTFS_ATTR_DATA, value));
    TNTFSFileReader r;
    ASSERT_TRUE(Parse(r, rec, 4096));
    // 1024 / 4096 is rounded up, since a record takes at least one whole sector.
    EXPECT_EQ(r.GetFileRecSize(), 1);
    ASSERT_EQ(r.GetDataStreamsCount(), 1);
    const TNTFSReaderDataStream p = r.GetDataStreams(0);
    EXPECT_EQ(p.Flags, NTFS_DATA_STREAM_RESIDENT);
    EXPECT_EQ(p.GetResSize(), 300);
    EXPECT_EQ(p.GetSector(), 100u);
    // ResOffs counts from the start of the record, not from the start of the attribute.
    EXPECT_TRUE(std::equal(value.begin(), value.end(), rec.begin() + p.GetResOffs()));
    EXPECT_TRUE(r.CustomizeDataStreams(1000, 1, 4096));

    // On 512-byte sectors the same record is 2 sectors; a value said to lie
    // past them fails the check but is kept.
    TNTFSFileReader r512;
    ASSERT_TRUE(Parse(r512, rec));
    EXPECT_EQ(r512.GetFileRecSize(), 2);
    EXPECT_TRUE(r512.CustomizeDataStreams(1000, 8, BPS));
    // The parse refuses a value that lies outside its attribute, so the bad offset has to be put
    // in through the stored form. With ResOffs 1000 the 300 bytes end at 1300, past the 1024 bytes
    // of the record.
    TMemoryStream64 s;
    r512.SaveToStream(s);
    // A reference to the stream's own bytes, so the patch below changes what LoadFromStream reads.
    Bytes& b = s.Bytes();
    // The last piece's ResOffs sits 8 bytes before the end of the stream.
    PutWord(b, b.size() - 8, 1000);
    // Saving left the position at the end, so it has to go back to the start before loading.
    s.SetPosition(0);
    TNTFSFileReader moved;
    moved.LoadFromStream(s);
    EXPECT_FALSE(moved.CustomizeDataStreams(1000, 8, BPS));
    EXPECT_EQ(moved.GetDataStreamsCount(), 1);
}

TEST(NtfsFileReader, StreamsSortedByKindNameAndVcn) {
    // The attributes are added out of order on purpose, with the two pieces of "zz" at opposite
    // ends of the record. Only sorting can bring them together for the join.
    TFileRecordBuilder b;
    b.NonResident(NTFS_ATTR_DATA, Encoded({{60, 1}}), 0, 0, 4096, 100, u"zz")
        .NonResident(NTFS_ATTR_INDEX_ALLOCATION, Encoded({{70, 1}}), 0, 0, 4096, 4096, u"$I30")
        .NonResident(NTFS_ATTR_DATA, Encoded({{50, 1}}), 0, 0, 4096, 100)
        .Resident(NTFS_ATTR_DATA, Bytes(10, 1), u"res")
        .NonResident(NTFS_ATTR_LOGGED_UTILITY_STREAM, Encoded({{80, 1}}), 0, 0, 4096, 100, u"$EFS")
        .NonResident(NTFS_ATTR_DATA, Encoded({{61, 1}}), 1, 1, 4096, 100, u"zz");
    TNTFSFileReader r;
    ASSERT_TRUE(Parse(r, Checked(b)));
    EXPECT_TRUE(r.CustomizeDataStreams(1000, 8, BPS));
    std::vector<std::pair<std::u16string, uint8_t>> got;
    for (int32_t i = 0; i < r.GetDataStreamsCount(); ++i)
        got.emplace_back(r.GetDataStreams(i).Name, r.GetDataStreams(i).Flags);
    // Resident streams come first, then the others by name: the empty name, then those starting
    // with "$", then "zz". Data, index and logged streams are mixed by name and not grouped by
    // type.
    const std::vector<std::pair<std::u16string, uint8_t>> want = {
        {u"res", NTFS_DATA_STREAM_RESIDENT},
        {u"", 0},
        {u"$EFS", NTFS_DATA_STREAM_EFS_KEY},
        {u"$I30", NTFS_DATA_STREAM_INDEX_ALLOCATION},
        {u"zz", 0}};
    EXPECT_EQ(got, want);
    // The runs touch each other, 60 and then 61, yet stay two entries: joining appends runs and
    // does not melt neighbours into one.
    EXPECT_EQ(r.GetDataStreams(4).RunList, (TRunList{{60, 1}, {61, 1}}));
    TRunList index;
    r.GetIndexBuffersRunList(index);
    EXPECT_EQ(index, (TRunList{{70, 1}}));
    // In the order of the list above: "res", the unnamed stream, $EFS, $I30 and "zz". "zz" counts
    // once with the size from its first piece, although both pieces carry 100.
    EXPECT_EQ(r.GetTotalSize(), 10 + 100 + 100 + 4096 + 100);
}

TEST(NtfsFileReader, OwnRecordNumberVotedFromListsAndIndexKeys) {
    // A resident attribute list: entries of this record's own types vote.
    auto entry = [](Bytes& L, uint32_t Type, uint32_t Record) {
        const size_t at = L.size();
        L.resize(at + 32);
        PutDWord(L, at, Type);
        PutWord(L, at + 4, 32);
        PutDWord(L, at + 16, Record);
    };
    // Votes in order: 30, 20, 20, none for 99, then 30. The winner 20 is both the lower number and
    // the first to reach two votes, so this test doesn't show which of the two settles a tie.
    Bytes list;
    entry(list, NTFS_ATTR_STANDARD_INFORMATION, 30);
    entry(list, NTFS_ATTR_ATTRIBUTE_LIST, 20);  // the list naming itself
    entry(list, NTFS_ATTR_FILE_NAME, 20);
    entry(list, NTFS_ATTR_DATA, 99);  // held elsewhere: this record has no $DATA
    entry(list, NTFS_ATTR_FILE_NAME, 30);
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_STANDARD_INFORMATION, StandardInfo(SomeTime))
        .Resident(NTFS_ATTR_ATTRIBUTE_LIST, list)
        .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"f"));
    // The offset is changed only after the check, because the check needs the true place of the
    // update sequence to undo the fix-ups.
    Bytes rec = Checked(b);
    PutWord(rec, TNTFSFileRecord::ofsFixupPatternOffs, 42);  // an older header without the number
    TNTFSFileReader r;
    TNTFSAttrList got;
    ASSERT_TRUE(Parse(r, rec, BPS, &got));
    // The caller gets all the entries of the list, including the $DATA one that had no vote.
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], (TNTFSFileAttr{NTFS_ATTR_ATTRIBUTE_LIST, 20}));
    EXPECT_EQ(r.GetSelfNo(), 20u);  // 20 and 30 tie at two votes each
    EXPECT_NE(r.GetFlags() & NTFS_FILE_HAS_ATTRLIST, 0u);

    // A folder's index keys name the folder as their parent.
    Bytes root(32);
    PutDWord(root, 0, NTFS_ATTR_FILE_NAME);
    PutDWord(root, 16, 16);
    for (const char16_t* name : {u"a.txt", u"b.txt"}) {
        // The 7 is the record the entry points to. It must not be mistaken for the folder's
        // number, which stands in the key as the parent reference.
        const Bytes e = IndexEntry(7, name);
        Bytes key = e;
        PutDWord(key, 16, 64);  // the key's parent reference
        root.insert(root.end(), key.begin(), key.end());
    }
    // The closing entry has no key and so no vote; the two names agree on 64.
    const Bytes last = LastIndexEntry();
    root.insert(root.end(), last.begin(), last.end());
    PutDWord(root, 20, uint32_t(root.size() - 16));
    PutDWord(root, 24, uint32_t(root.size() - 16));
    Bytes folder = Checked(TFileRecordBuilder().Flags(3).Resident(NTFS_ATTR_INDEX_ROOT, root, u"$I30"));
    PutWord(folder, TNTFSFileRecord::ofsFixupPatternOffs, 42);
    TNTFSFileReader f;
    ASSERT_TRUE(Parse(f, folder));
    EXPECT_EQ(f.GetSelfNo(), 64u);
}

TEST(NtfsFileReader, OwnRecordNumberFromANonResidentAttributeList) {
    // The list lies in cluster 3 (2 sectors per cluster, cluster 0 at sector
    // 10): two entries for the base record 12, one for 40.
    Bytes list;
    // Only the types this record holds itself have a vote, $STANDARD_INFORMATION and $FILE_NAME.
    // That gives 12 two votes and 41 one, while the $DATA entry for 40 is left out.
    for (auto [type, record] : {std::pair{NTFS_ATTR_STANDARD_INFORMATION, 12u}, {NTFS_ATTR_DATA, 40u},
                                {NTFS_ATTR_FILE_NAME, 12u}, {NTFS_ATTR_FILE_NAME, 41u}}) {
        const size_t at = list.size();
        list.resize(at + 32);
        PutDWord(list, at, type);
        PutWord(list, at + 4, 32);
        PutDWord(list, at + 16, record);
    }
    Bytes disk(512 * 40);
    // Cluster 3 starts at sector 10 + 3 * 2 = 16, which is byte 8192.
    std::copy(list.begin(), list.end(), disk.begin() + (10 + 3 * 2) * 512);
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_STANDARD_INFORMATION, StandardInfo(SomeTime))
        .NonResident(NTFS_ATTR_ATTRIBUTE_LIST, Encoded({{3, 1}}), 0, 0, 1024, int64_t(list.size()))
        .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"f"));
    Bytes rec = Checked(b);
    PutWord(rec, TNTFSFileRecord::ofsFixupPatternOffs, 42);
    TNTFSFileReader r;
    ASSERT_TRUE(Parse(r, rec));
    // The parse sees only where the list lies, not its content. It notes this in the flags and
    // keeps the list as a piece, so that the number can be looked up later with a stream at hand.
    EXPECT_EQ(r.GetFlags() & (NTFS_FILE_HAS_ATTRLIST | NTFS_FILE_NONRESIDENT_ATTRLIST),
              NTFS_FILE_HAS_ATTRLIST | NTFS_FILE_NONRESIDENT_ATTRLIST);
    ASSERT_EQ(r.GetDataStreamsCount(), 1);
    const TNTFSReaderDataStream p = r.GetDataStreams(0);
    EXPECT_EQ(p.Flags, NTFS_DATA_STREAM_ATTRLIST);
    // The record's own attribute types, divided by 16 and packed one to a byte from the lowest up:
    // 0x10 gives 01 and 0x30 gives 03. They are kept so that the later search still knows which
    // list entries may vote.
    EXPECT_EQ(p.GetInwardAttrs(), 0x0301u);  // $STANDARD_INFORMATION, $FILE_NAME
    EXPECT_EQ(p.GetAttrSize(), list.size());
    EXPECT_EQ(r.GetTotalSize(), int64_t(list.size()));

    TMemoryStream64 stream(disk);
    // With cancel already set the search gives up and leaves the number at 0.
    bool cancel = true;
    r.SearchSelfNoInNonResidentAttrList(10, 2, stream, &cancel, BPS);
    EXPECT_EQ(r.GetSelfNo(), 0u);
    cancel = false;
    // The first two arguments are the sector of cluster 0 and the sectors per cluster. The search
    // has to run before CustomizeDataStreams, because it needs the list piece that the join throws
    // away.
    r.SearchSelfNoInNonResidentAttrList(10, 2, stream, &cancel, BPS);
    EXPECT_EQ(r.GetSelfNo(), 12u);
    // The list piece is dropped once the streams are joined.
    EXPECT_TRUE(r.CustomizeDataStreams(1000, 2, BPS));
    EXPECT_EQ(r.GetDataStreamsCount(), 0);
}

namespace {

// Counts the calls of CountingRead. It is shared by the whole file, so it is set back to 0 before
// each read that is measured.
int ReadCalls = 0;
// Takes the place of the sector reader for one test, counting calls and reading from the stream.
// When the stream ends too early the whole buffer is cleared, so the reader sees zeros and not
// what was in memory before.
void CountingRead(TStream64& S, uint32_t Sector, int32_t BytesPerSector, int32_t Count, void* Buffer, int32_t,
                  bool*) {
    ++ReadCalls;
    S.Seek64(int64_t(Sector) * BytesPerSector, soFromBeginning);
    const int64_t n = int64_t(Count) * BytesPerSector;
    if (S.Read64(Buffer, n) != n) std::fill_n(static_cast<uint8_t*>(Buffer), n, 0);
}

}  // namespace

TEST(NtfsFileReader, InitFromStreamReadsTheRecordOnce) {
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"on disk")).NonResident(NTFS_ATTR_DATA, Encoded({{20, 2}}),
                                                                                0, 1, 8192, 5000);
    // Built without the check, so the fix-ups are still in place as on a disk. InitFromStream does
    // the check itself.
    const Bytes rec = b.Build();
    Bytes disk(512 * 64);
    std::copy(rec.begin(), rec.end(), disk.begin() + 8 * 512);
    // The hook belongs to no single reader, so it stays in force until the call with nullptr at
    // the end of the test.
    SetNTFSReadSectorsProc(CountingRead);

    TMemoryStream64 stream(disk);
    TNTFSFileReader r;
    // Starts with an entry in it to show that the list is emptied when the record has no attribute
    // list.
    TNTFSAttrList list{{1, 2}};
    ReadCalls = 0;
    ASSERT_TRUE(r.InitFromStream(8, BPS, stream, &list, true, nullptr, false));
    // One read to see the header and a second one once the signature and the record size in it
    // have been accepted.
    EXPECT_EQ(ReadCalls, 2);
    EXPECT_EQ(r.GetName(), u"on disk");
    EXPECT_EQ(r.GetSector(), 8u);
    EXPECT_TRUE(list.empty());
    // The true passed above asks for the allocated size, so this is 8192 and not the real size
    // 5000. The other calls in this file pass false.
    EXPECT_EQ(r.GetDataStreams(0).GetRealSize(), 8192);  // the allocated size

    // Failures leave the reader as it was.
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        int Reads;
    };
    // Offset 28 holds the allocated record size, which must lie between one sector and 128
    // sectors. A bad signature or size is found in the header, so the second read never happens.
    // The last two bytes of a sector take part in the update sequence; flipping a bit at 1022 is
    // noticed only after the whole record is in.
    const Case cases[] = {
        {"no FILE signature", [](Bytes& d) { d[8 * 512] = 'X'; }, 1},
        {"AllocSize 128 x BPS + 1", [](Bytes& d) { PutDWord(d, 8 * 512 + 28, 128 * 512 + 1); }, 1},
        {"AllocSize below one sector", [](Bytes& d) { PutDWord(d, 8 * 512 + 28, 511); }, 1},
        {"a broken update sequence", [](Bytes& d) { d[8 * 512 + 1022] ^= 1; }, 2},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the faults don't add up.
        Bytes bad = disk;
        c.Damage(bad);
        TMemoryStream64 s(bad);
        ReadCalls = 0;
        EXPECT_FALSE(r.InitFromStream(8, BPS, s, nullptr, false, nullptr, false)) << c.What;
        EXPECT_EQ(ReadCalls, c.Reads) << c.What;
        // The name still comes from the good read above, so a failed read must not clear or half
        // fill the reader.
        EXPECT_EQ(r.GetName(), u"on disk") << c.What;
    }
    bool cancel = true;
    EXPECT_FALSE(r.InitFromStream(8, BPS, stream, nullptr, false, &cancel, false));
    // Sector 1000 lies far past the 64 sectors of the disk. CountingRead then delivers zeros, and
    // the record is turned down for want of a signature.
    TNTFSFileReader past;
    EXPECT_FALSE(past.InitFromStream(1000, BPS, stream, nullptr, false, nullptr, false));
    SetNTFSReadSectorsProc(nullptr);
}

TEST(NtfsFileReader, VolumeLabelInsteadOfTheName) {
    const std::u16string label = u"RESCUE";
    // The label is stored as plain UTF-16 without a length or a closing zero, so "RESCUE" takes 12
    // bytes and its length follows from the value's size.
    Bytes value(2 * label.size());
    for (size_t i = 0; i < label.size(); ++i) PutWord(value, 2 * i, label[i]);
    const Bytes rec = Checked(TFileRecordBuilder()
                                  .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 3, u"$Volume"))
                                  .Resident(NTFS_ATTR_VOLUME_NAME, value));
    TNTFSFileReader asFile, asLabel;
    ASSERT_TRUE(Parse(asFile, rec));
    EXPECT_EQ(asFile.GetName(), u"$Volume");
    // The last argument asks for the volume label. The label takes the place of the name and gets
    // name space 1, whatever the name space of "$Volume", here 3.
    ASSERT_TRUE(asLabel.InitFromValidNTFSFileRecord(0, BPS, rec.data(), uint32_t(rec.size()), nullptr, false, true));
    EXPECT_EQ(asLabel.GetName(), label);
    EXPECT_EQ(asLabel.GetNameSpace(), 1);
}

// Records whose fields point outside themselves, given straight to the parse
// as the record check would never let them through: the parse answers false
// or skips the field, and reads nothing outside the buffer.
TEST(NtfsFileReader, LyingRecordsReadNothingOutside) {
    const TFileRecordBuilder good = TFileRecordBuilder()
                                        .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"name"))
                                        .NonResident(NTFS_ATTR_DATA, Encoded({{20, 2}}), 0, 1, 8192, 5000, u"s");
    // Positions of the two attributes in the record, so the cases can address header fields as
    // attribute start plus offset: 4 is the length, 9 and 10 the name's length and offset, 16 and
    // 20 a resident value's length and offset, 32 the offset of the mapping pairs.
    const uint32_t name = good.AttrPos(0), data = good.AttrPos(1);
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        bool Answer;
    };
    // The rule behind the answers: when an attribute, its value or its mapping pairs can't be
    // located, the parse gives up with false. When only a name or the runs themselves are spoilt,
    // it goes on and answers true. 0x3F0 is 1008, more than any attribute here is long.
    const Case cases[] = {
        {"attribute length past the record", [&](Bytes& r) { PutWord(r, data + 4, 2000); }, false},
        {"attribute length 0", [&](Bytes& r) { PutWord(r, data + 4, 0); }, false},
        {"value offset past the attribute", [&](Bytes& r) { PutWord(r, name + 20, 0x3F0); }, false},
        {"value length past the attribute", [&](Bytes& r) { PutWord(r, name + 16, 0x3F0); }, false},
        {"name offset past the attribute", [&](Bytes& r) { PutWord(r, data + 10, 0x3F0); }, true},
        {"name length past the attribute", [&](Bytes& r) { r[data + 9] = 255; }, true},
        {"mapping pairs past the attribute", [&](Bytes& r) { PutWord(r, data + 32, 0x3F0); }, false},
        {"mapping pairs running off the attribute", [&](Bytes& r) {
             r[data + 72] = 0x48;  // eight bytes of offset where two are left
         }, true},
        {"file name length past its value", [&](Bytes& r) { r[name + 24 + 64] = 200; }, true},
        {"no end marker", [&](Bytes& r) {
             // Filling the rest of the record with 0x70 overwrites the end marker. Wherever the
             // walk lands it finds an attribute of type 0x70 that claims 112 bytes, until the
             // record runs out.
             const uint32_t end = data + uint32_t(LE16(&r[data + 4]));
             for (uint32_t i = end; i < 1024 - 8; i += 4) PutDWord(r, i, 0x70);
         }, false},
        {"attribute offset past the record", [&](Bytes& r) { PutWord(r, 20, 1022); }, false},
    };
    for (const Case& c : cases) {
        Bytes rec = good.Build(false);
        c.Damage(rec);
        // Exactly as many bytes as the record, so that any read past it is caught.
        std::vector<uint8_t> exact(rec.begin(), rec.end());
        TNTFSFileReader r;
        EXPECT_EQ(r.InitFromValidNTFSFileRecord(0, BPS, exact.data(), uint32_t(exact.size()), nullptr, false, false),
                  c.Answer)
            << c.What;
        // Run for the refused records too, as joining whatever was parsed up to the fault must not
        // read outside either. Its answer doesn't matter here.
        r.CustomizeDataStreams(1000, 8, BPS);
    }
    // A buffer shorter than the record's own sizes.
    const Bytes rec = good.Build(false);
    // 47 and 48 lie on either side of a complete header; 100 and 200 cut the record further on.
    // The record's own size still says more than the buffer holds, so all of them must be refused.
    for (uint32_t size : {0u, 47u, 48u, 100u, 200u}) {
        std::vector<uint8_t> part(rec.begin(), rec.begin() + size);
        TNTFSFileReader r;
        EXPECT_FALSE(r.InitFromValidNTFSFileRecord(0, BPS, part.data(), size, nullptr, false, false)) << size;
    }
}

// One reader with a name, a resident, a non-resident and an attribute-list
// piece, as its stored bytes.
TEST(NtfsFileReader, StoredFormBytesAndRoundTrip) {
    TNTFSFileReader r;
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"Ab"))
        .Resident(NTFS_ATTR_DATA, Bytes(3, 7), u"r")
        .NonResident(NTFS_ATTR_DATA, Encoded({{0x20, 2}}), 0, 1, 8192, 0x010203040506)
        .NonResident(NTFS_ATTR_ATTRIBUTE_LIST, Encoded({{0x30, 1}}), 0, 0, 4096, 64);
    Bytes rec = Checked(b);
    // Without a stored number, and with a list that isn't in the record, nothing can vote, so
    // SelfNo is written as 0.
    PutWord(rec, TNTFSFileRecord::ofsFixupPatternOffs, 42);
    PutWord(rec, TNTFSFileRecord::ofsSequenceNumber, 0x0102);
    // The sector, like the sequence number and the real size, has a different value in each byte,
    // so a wrong byte order or width would show. CustomizeDataStreams isn't called, as it would
    // drop the list piece and fill up the stream.
    ASSERT_TRUE(r.InitFromValidNTFSFileRecord(0x11223344, BPS, rec.data(), uint32_t(rec.size()), nullptr, false,
                                              false));
    TMemoryStream64 s;
    r.SaveToStream(s);
    // The value starts 32 bytes into the attribute: 24 bytes of resident header and the one-letter
    // name padded to 8.
    const uint16_t resOffs = uint16_t(b.AttrPos(1) + 32);
    // A name starts with its length, negative for the one-byte form: -2 for "Ab", -1 for "r", 0
    // for no name. Each piece is then a flag byte, StartVCN, LastVCN, the length of the encoded
    // runs and the runs. Eight bytes follow whose meaning depends on the kind: offset, sector and
    // size for a resident value, two bytes and a six-byte size for a non-resident stream,
    // InwardAttrs and AttrSize for an attribute list.
    const Bytes want = {
        0x44, 0x33, 0x22, 0x11,  // Sector
        0x08,                    // ClustSize: 8192 bytes over VCNs 0..1, before the list was met
        0x02,                    // FileRecSize
        0x02, 0x01,              // SeqNumber
        0x01,                    // NameSpace
        0x0D, 0x00, 0x00, 0x00,  // Flags: in use, non-resident attribute list
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // times
        0x00, 0x00, 0x00, 0x00,  // SelfNo
        0x00, 0x00, 0x00, 0x00,  // BASE_File
        0x00, 0x00,              // BASE_Seq
        0x05, 0x00, 0x00, 0x00,  // ParentFile
        0x01, 0x00,              // ParentSeq
        0xFE, 0xFF, 0xFF, 0xFF, 'A', 'b',  // Name, one-byte form
        0x03, 0x00, 0x00, 0x00,            // pieces
        // resident "r"
        0xFF, 0xFF, 0xFF, 0xFF, 'r', 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, uint8_t(resOffs),
        uint8_t(resOffs >> 8), 0x44, 0x33, 0x22, 0x11, 3, 0,
        // non-resident: runs (0x20, 2) as 11 02 20 00
        0, 0, 0, 0, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x11, 0x02, 0x20, 0x00, 0, 0, 0x06, 0x05, 0x04, 0x03,
        0x02, 0x01,
        // attribute list: InwardAttrs $FILE_NAME, $DATA, $DATA; AttrSize 64
        0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x11, 0x01, 0x30, 0x00, 0x03, 0x08, 0x08, 0x00,
        64, 0, 0, 0};
    EXPECT_EQ(s.Bytes(), want);

    s.SetPosition(0);
    TNTFSFileReader back;
    // Gives the reader an old name, so the test also shows that loading replaces what was there.
    back.SetName(u"old");
    back.LoadFromStream(s);
    TMemoryStream64 again;
    back.SaveToStream(again);
    EXPECT_EQ(again.Bytes(), want);
    EXPECT_EQ(back.GetName(), u"Ab");
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(back.GetDataStreams(i), r.GetDataStreams(i));

    // Every cut short of the whole fails with the stream's message.
    for (size_t cut = 0; cut < want.size(); ++cut) {
        TMemoryStream64 part(Bytes(want.begin(), want.begin() + long(cut)));
        TNTFSFileReader p;
        try {
            p.LoadFromStream(part);
            ADD_FAILURE() << "no error at " << cut;
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Read Error");
        }
    }
    // A piece count far past the bytes left.
    Bytes huge = want;
    // The count lies at byte 47: 13 bytes up to NameSpace and Flags, 12 of times, 16 from SelfNo
    // to ParentSeq and 6 for the name. Loading must end in a read error and not try to make room
    // for two thousand million pieces first.
    PutDWord(huge, 47, 0x7FFFFFFF);
    TMemoryStream64 hs(huge);
    EXPECT_THROW(back.LoadFromStream(hs), EReadError);

    // The single-piece form keeps the eight shape bytes whatever the shape.
    for (int32_t i = 0; i < 3; ++i) {
        TMemoryStream64 one;
        StreamWriteReaderDataStream(one, r.GetDataStreams(i));
        one.SetPosition(0);
        TNTFSReaderDataStream p;
        StreamReadReaderDataStream(one, p);
        EXPECT_EQ(p, r.GetDataStreams(i));
        // Reading must use up exactly what was written, or a piece following in the same stream
        // would start at the wrong byte.
        EXPECT_EQ(one.GetPosition(), one.GetSize());
    }
}

TEST(NtfsFileReader, RawFilesAndTreeLinks) {
    TNTFSFileReader raw;
    // Fills a reader without any record: one unnamed piece with the given runs and flags, and a
    // size that is taken as it stands.
    raw.InitFromData(77, NTFS_FILE_RAW_FILE, 10000, {{5, 3}}, NTFS_DATA_STREAM_SPARSE);
    EXPECT_EQ(raw.GetSector(), 77u);
    EXPECT_TRUE(raw.GetRawFile());
    ASSERT_EQ(raw.GetDataStreamsCount(), 1);
    EXPECT_EQ(raw.GetDataStreams(0).RunList, (TRunList{{5, 3}}));
    EXPECT_EQ(raw.GetDataStreams(0).Flags, NTFS_DATA_STREAM_SPARSE);
    EXPECT_EQ(raw.GetTotalSize(), 10000);
    // Filled beforehand to show that the list is cleared when there is no index, and not left as
    // it was.
    TRunList none{{1, 1}};
    raw.GetIndexBuffersRunList(none);
    EXPECT_TRUE(none.empty());

    TNTFSFileReader dir, a, b;
    // Linking works on both sides: the child enters the list and gets dir as its parent. A null is
    // ignored. Node b is still linked when the test ends and is destroyed before dir, so dir must
    // not delete or touch its nodes on destruction.
    dir.AddSubNode(&a);
    dir.AddSubNode(&b);
    dir.AddSubNode(nullptr);
    EXPECT_EQ(dir.GetSubNodesCount(), 2);
    EXPECT_EQ(a.GetParent(), &dir);
    dir.RemoveSubNode(&a);
    EXPECT_EQ(dir.GetSubNodesCount(), 1);
    EXPECT_EQ(dir.GetSubNodes(0), &b);
    EXPECT_EQ(a.GetParent(), nullptr);
    // SetParent changes only the child's side, so a has a parent here that doesn't list it.
    a.SetParent(&dir);
    dir.RemoveSubNode(&a);  // not linked: only the parent goes
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(dir.GetSubNodesCount(), 1);
    raw.SetName(u"");
    // An empty name gives a null pointer and not a pointer to an empty string, so callers have to
    // check before using it.
    EXPECT_EQ(raw.GetPWCName(), nullptr);
}
