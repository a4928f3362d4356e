// The NTFS, FAT and raw tree nodes: their stored forms byte by byte, the
// answers of the node operations, reading content over small disks in
// memory (also when the node lies about where its data is), and the EFS raw
// form's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/QnStreams64.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "platform/Exceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stored form, field by field, as the tree stream writes it.
class TGolden {
public:
    // The four number writers differ only in width and leave the byte order to Le.
    TGolden& I32(uint32_t v) { return Le(v, 4); }
    TGolden& W16(uint16_t v) { return Le(v, 2); }
    TGolden& I64(uint64_t v) { return Le(v, 8); }
    TGolden& B(uint8_t v) { return Le(v, 1); }
    TGolden& Wide(const std::u16string& s) {
        const bool narrow = std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 256; });
        I32(narrow ? uint32_t(-int32_t(s.size())) : uint32_t(s.size()));
        for (char16_t c : s) narrow ? B(uint8_t(c)) : W16(c);
        return *this;
    }
    TGolden& Raw(const Bytes& b) {
        FBytes.insert(FBytes.end(), b.begin(), b.end());
        return *this;
    }
    // The counters block of a folder without counters.
    TGolden& NoCounters() { return I32(0); }
    const Bytes& Get() const { return FBytes; }

private:
    // Appends the low n bytes, lowest first, and drops the rest: 0x200 in 4 bytes becomes 00 02 00
    // 00. Negative values arrive already cast to unsigned, so they are stored in two's complement.
    TGolden& Le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) FBytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes FBytes;
};

// Writes just this node's own data, with no tree around it, so that the result can be compared
// with a TGolden.
Bytes Saved(TStaticLeaf& Node) {
    TMemoryStream64 s;
    Node.SaveToStream(s);
    return s.Bytes();
}

// Loads a lone node from bytes made by hand. The position check catches a form that reads too
// little as well as one that wants more; a load that merely compared fields would miss trailing
// bytes.
template <class T>
std::unique_ptr<T> Loaded(const Bytes& B) {
    auto node = NewStatic<T>();
    TMemoryStream64 s(B);
    node->LoadFromStream(s, [](const TStaticClass&) -> uint16_t { return 0; });
    EXPECT_EQ(s.GetPosition(), int64_t(B.size())) << "the whole stored form is read";
    return node;
}

// Stops at the first read that delivers nothing, so for a node whose runs lead outside the disk it
// returns the part that could be read instead of failing.
Bytes ReadAll(TStream64& S) {
    Bytes out, buf(4096);
    S.Seek64(0, soFromBeginning);
    for (int64_t n; (n = S.Read64(buf.data(), int64_t(buf.size()))) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// A disk of Sectors 512-byte sectors whose every byte tells its sector.
Bytes DiskBytes(uint32_t Sectors) {
    // The step of 251 does not divide 512, so neighbouring sectors differ in more than a constant:
    // sector 10 starts with 70 + 100 = 170 and sector 11 with 77 + 110 = 187. Sums wrap at 256.
    Bytes b(size_t(Sectors) * 512);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i / 512) * 7 + i % 251);
    return b;
}

// Both numbers count sectors: Slice(disk, 10, 2) is bytes 5120 to 6143. Nothing is checked here,
// so the range must lie inside the disk.
Bytes Slice(const Bytes& Disk, uint64_t Sector, uint64_t Count) {
    return Bytes(Disk.begin() + long(Sector * 512), Disk.begin() + long((Sector + Count) * 512));
}

// Runs are pairs of first cluster and length. Sparse tells the encoder that cluster 0 marks a
// hole; on NTFS cluster 0 is also a real cluster, so the runs alone cannot say it.
TEncodedRunList Encode(const TRunList& Runs, bool Sparse = false) {
    TEncodedRunList e;
    NTFS_EncodeRunList(Runs, Sparse, e);
    return e;
}

// The sparse flag also picks the run list encoding, so the two agree. Size is taken as given and
// not compared with the runs, which lets a test describe a stream that claims more than it has.
// CompressBase is a power of two: 4 means units of 16 clusters.
TNTFSDataStreamShort NonResident(const std::u16string& Name, const TRunList& Runs, int64_t Size, uint8_t Flags = 0,
                                 uint16_t CompressBase = 0) {
    TNTFSDataStreamShort s;
    s.Name = Name;
    s.Flags = Flags;
    s.RunList = Encode(Runs, (Flags & NTFS_DATA_STREAM_SPARSE) != 0);
    s.RealSize = Size;
    s.CompressBase = CompressBase;
    return s;
}

// A resident value is found by the sector of its file record and its offset inside that record.
// The run list stays empty, and the resident flag is added whatever Flags holds.
TNTFSDataStreamShort Resident(const std::u16string& Name, uint32_t Sector, uint32_t Offs, uint16_t Size,
                              uint8_t Flags = 0) {
    TNTFSDataStreamShort s;
    s.Name = Name;
    s.Flags = uint8_t(Flags | NTFS_DATA_STREAM_RESIDENT);
    s.Sector = Sector;
    s.ResOffs = Offs;
    s.ResSize = Size;
    return s;
}

// An NTFS file (with its streams given through the stored form) in a root
// folder of a volume of TotalClusters clusters of SPC sectors from sector 0.
struct TNtfsTree {
    // Volume owns the whole tree. Root and File point into it and are valid only as long as it
    // lives.
    std::unique_ptr<TSR_NTFSVolume> Volume = NewStatic<TSR_NTFSVolume>();
    TST_NTFSFolder* Root = nullptr;
    TSL_NTFSFile* File = nullptr;

    TNtfsTree(uint32_t TotalClusters, uint32_t SPC, uint32_t Flags, const std::vector<TNTFSDataStreamShort>& Streams,
              const std::u16string& Name = u"f.bin") {
        // The cluster size and count belong to the volume, and the file's content is placed and
        // bounded by them. A test that wants a run to end outside the volume therefore only has to
        // pass a small TotalClusters.
        Volume->FSectPerCluster = SPC;
        Volume->FTotalClusters = TotalClusters;
        Root = NewStaticChild<TST_NTFSFolder>(*Volume);
        Root->SetFlags(NTFS_FILE_INUSE | NTFS_FILE_FOLDER);
        Volume->UpdatePointers();
        File = NewStaticChild<TSL_NTFSFile>(*Root);
        SetStreams(*File, Flags, Streams, Name);
    }

    // Gives a node its streams by writing a stored form by hand and loading it. That way a test
    // can set streams no reader would produce. The fields are the sector, the name, the flags, six
    // date words and the record count, so a change of the stored layout has to be followed here
    // too.
    static void SetStreams(TSL_NTFSFile& F, uint32_t Flags, const std::vector<TNTFSDataStreamShort>& Streams,
                           const std::u16string& Name) {
        TGolden g;
        g.I32(0).Wide(Name).I32(Flags);
        for (int i = 0; i < 6; ++i) g.W16(0);
        g.I32(uint32_t(Streams.size()));
        for (const TNTFSDataStreamShort& s : Streams) {
            // The run list's length is written for resident records as well, where it is 0.
            g.Wide(s.Name).B(s.Flags).I32(uint32_t(s.RunList.size())).Raw(s.RunList);
            // Both branches are 10 bytes long, 4 + 4 + 2 and 8 + 2, so a mix-up would not show in
            // the length, only in the values.
            if (s.IsResident())
                g.I32(s.ResOffs).I32(s.Sector).W16(s.ResSize);
            else
                g.I64(uint64_t(s.RealSize)).W16(s.CompressBase);
        }
        TMemoryStream64 m(g.Get());
        F.LoadFromStream(m, [](const TStaticClass&) -> uint16_t { return 0; });
    }
};

// A FILE record of 1024 bytes at sector 3 of a 16-sector disk whose
// allocated size is 1024 and whose bytes from 600 on count up.
Bytes DiskWithRecord() {
    Bytes disk(16 * 512, 0);
    Bytes rec(1024, 0);
    std::memcpy(rec.data(), "FILE", 4);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) rec[at + i] = uint8_t(v >> (8 * i));
    };
    // These are the header fields of a FILE record: the update sequence at 48 with 3 words, one
    // for the number and one per sector, the first attribute at 56, 700 bytes in use and 1024
    // allocated.
    put(4, 48, 2), put(6, 3, 2), put(20, 56, 2), put(24, 700, 4), put(28, 1024, 4);
    put(48, 0x0101, 2), put(50, rec[510] | rec[511] << 8, 2), put(52, 0, 2);
    for (size_t i = 600; i < 1024; ++i) rec[i] = uint8_t(i);
    // The update sequence over both sectors.
    put(50, rec[510] | rec[511] << 8, 2), put(52, rec[1022] | rec[1023] << 8, 2);
    // This must follow the saving of the originals at 50 and 52, since it overwrites them with the
    // sequence number. A reader puts them back: bytes 1022 and 1023 become 254 and 255 again, and
    // the test of resident values past the record relies on that.
    put(510, 0x0101, 2), put(1022, 0x0101, 2);
    std::copy(rec.begin(), rec.end(), disk.begin() + 3 * 512);
    return disk;
}

}  // namespace

// ---- stored forms ----

TEST(FileSystemNodes, StoredFormsAreByteExactAndLoadBack) {
    // NTFS file: a name above U+00FF, a 0-byte resident stream and a
    // non-resident one, which stores RealSize before CompressBase.
    auto f = NewStatic<TSL_NTFSFile>();
    // The second size needs more than 32 bits, so storing it in a shorter field would show. Its
    // run list has 4 clusters at 100 followed by a hole of 2.
    const std::vector<TNTFSDataStreamShort> streams = {
        Resident(u"", 77, 0x98, 0), NonResident(u"z\u4E2D", {{100, 4}, {0, 2}}, 0x123456789, NTFS_DATA_STREAM_SPARSE)};
    TNtfsTree::SetStreams(*f, NTFS_FILE_INUSE | NTFS_FILE_SELECTED, streams, u"\u0416\u0436.txt");
    TGolden nf;
    nf.I32(0).Wide(u"\u0416\u0436.txt").I32(NTFS_FILE_INUSE | NTFS_FILE_SELECTED);
    for (int i = 0; i < 6; ++i) nf.W16(0);
    nf.I32(2);
    // The resident record in full: empty name, flag byte, run list length 0, then the offset
    // before the sector, and the size last.
    nf.Wide(u"").B(NTFS_DATA_STREAM_RESIDENT).I32(0).I32(0x98).I32(77).W16(0);
    nf.Wide(u"z\u4E2D").B(NTFS_DATA_STREAM_SPARSE).I32(uint32_t(streams[1].RunList.size())).Raw(streams[1].RunList);
    nf.I64(0x123456789).W16(0);
    EXPECT_EQ(Saved(*f), nf.Get());
    auto f2 = Loaded<TSL_NTFSFile>(nf.Get());
    EXPECT_EQ(f2->GetData().Streams, streams);
    EXPECT_EQ(f2->GetRealDataStreamSize(DEFAULT_STREAM), 0);
    WideString name;
    // A stream's full name is the file's name, a colon and the stream's own name.
    f2->GetDataStreamName(1, name);
    EXPECT_EQ(name, u"\u0416\u0436.txt:z\u4E2D");

    // NTFS folder.
    auto d = NewStatic<TST_NTFSFolder>();
    TGolden nd;
    nd.I32(1234).Wide(u"\u00E9t\u0101").I32(NTFS_FILE_INUSE | NTFS_FILE_FOLDER);
    for (uint16_t w : {1, 2, 3, 4, 5, 6}) nd.W16(w);
    nd.NoCounters();
    d = Loaded<TST_NTFSFolder>(nd.Get());
    d->GetName(name);
    EXPECT_EQ(name, u"\u00E9t\u0101");
    EXPECT_EQ(d->GetSector(), 1234u);
    EXPECT_EQ(Saved(*d), nd.Get());

    // FAT file: six Words from Flags, then the size and the run list.
    TFATFileDescriptor desc;
    desc.Name = u"\u65E5\u672C.doc";
    desc.Attr = 0x20 | FAT_FILE_DELETED;
    desc.MTime = 1, desc.MDate = 2, desc.CTime = 3, desc.CDate = 4, desc.ADate = 5;
    desc.Length = 9000;
    // The middle run is a hole. A FAT file's runs are stored in the sparse encoding, and the
    // sparse flag is expected back with them.
    desc.RunList = {{5, 1}, {0, 1}, {9, 1}};
    auto ff = NewStatic<TSL_FATFile>();
    ff->InitializeFromFATFileDescriptor(desc);
    const TEncodedRunList fr = Encode(desc.RunList, true);
    TGolden gf;
    gf.Wide(desc.Name).W16(desc.Attr).W16(1).W16(2).W16(3).W16(4).W16(5).I32(9000).I32(uint32_t(fr.size())).Raw(fr);
    EXPECT_EQ(Saved(*ff), gf.Get());
    auto ff2 = Loaded<TSL_FATFile>(gf.Get());
    TStreamInfo info;
    ff2->GetRealDataStreamInfo(0, info);
    EXPECT_EQ(info.RunList, desc.RunList);
    EXPECT_EQ(info.Flags, StreamFlagBit(sfSparse));
    EXPECT_EQ(info.RealSize, 9000);
    EXPECT_TRUE(ff2->GetDeleted());

    // FAT folder: five Words.
    TGolden gd;
    gd.I32(4000).Wide(u"\u0100bc").I32(0x10 | FAT_FOLDER_DELETED);
    for (uint16_t w : {7, 8, 9, 10, 11}) gd.W16(w);
    gd.NoCounters();
    auto fd = Loaded<TST_FATFolder>(gd.Get());
    EXPECT_TRUE(fd->GetDeleted());
    EXPECT_EQ(Saved(*fd), gd.Get());

    // Volumes: the generic volume's data, then their own.
    auto nv = NewStatic<TSR_NTFSVolume>();
    nv->FPartitionNumber = 2, nv->FVolumeStart = 63, nv->FRank = 0.5;
    TMemoryStream64 base;
    // The qualified call bypasses the override and writes only what all volumes share. It runs
    // after the three shared fields are set, and its bytes open both the NTFS and the FAT form
    // below; that is why the FAT volume gets the same three values.
    nv->TSR_Volume::SaveToStream(base);
    const Bytes volumeBase = base.Bytes();
    nv->FZeroLCN = 63, nv->FSectPerCluster = 8, nv->FTotalClusters = 1000, nv->FMFT = 95;
    nv->FLogWeight = 1, nv->FAttrDefWeight = 2, nv->FUpCaseWeight = 3, nv->FFoldersWeight = 4, nv->FFilesWeight = 5;
    nv->FBoot = {63, 8, 8000, 4, 500, 0xF6, 1, -2};
    TGolden gv;
    gv.Raw(volumeBase).I32(63).I32(8).I32(1000).I32(95).I32(1).I32(2).I32(3).I32(4).I32(5);
    gv.I32(63).B(8).I64(8000).I64(4).I64(500).I32(0xF6).I32(1).I64(uint64_t(-2));
    EXPECT_EQ(Saved(*nv), gv.Get());
    // The bytes of an NTFS volume load as a raw volume, so the two classes must keep one layout.
    auto raw = Loaded<TSR_RAWVolume>(gv.Get());
    EXPECT_EQ(raw->FBoot, nv->FBoot);
    EXPECT_EQ(raw->FRank, 0.5);
    EXPECT_EQ(raw->FMFT, 95u);

    auto fv = NewStatic<TSR_FATVolume>();
    fv->FPartitionNumber = 2, fv->FVolumeStart = 63, fv->FRank = 0.5;
    // The values 1 to 10 follow the order in which the fields are stored, which lets a plain loop
    // write the expected bytes and makes any swapped pair visible.
    fv->FFirstFat = 1, fv->FSecondFat = 2, fv->FFatSize = 3, fv->FFAT1ErrorsCount = 4, fv->FFAT2ErrorsCount = 5;
    fv->FSectorsPerCluster = 6, fv->FSecondCluster = 7, fv->FTotalClusters = 8, fv->FFoldersWeight = 9;
    fv->FFilesWeight = 10;
    fv->FBoot = {11, 12, 13, 0x80000200, 15, 2, 17, 0xDEADBEEF};
    TGolden gfv;
    gfv.Raw(volumeBase);
    for (uint32_t v = 1; v <= 10; ++v) gfv.I32(v);
    gfv.I32(11).B(12).W16(13).I32(0x80000200).I32(15).B(2).I32(17).I32(0xDEADBEEF);
    EXPECT_EQ(Saved(*fv), gfv.Get());
    auto fv2 = Loaded<TSR_FATVolume>(gfv.Get());
    EXPECT_EQ(fv2->FBoot, fv->FBoot);
    EXPECT_EQ(Saved(*fv2), gfv.Get());
}

// The count promises 0x7FFFFFFF records, but the data ends inside the first one, after its name,
// flags and run list length. The load has to fail with a read error and leave the old name and the
// old stream in place, so nothing may be taken over before all of it has been read.
TEST(FileSystemNodes, StoredStreamRecordsThatRunShortAreRefused) {
    auto f = NewStatic<TSL_NTFSFile>();
    TNtfsTree::SetStreams(*f, NTFS_FILE_INUSE, {NonResident(u"", {{1, 1}}, 10)}, u"keep");
    TGolden g;
    g.I32(0).Wide(u"new").I32(0);
    for (int i = 0; i < 6; ++i) g.W16(0);
    g.I32(0x7FFFFFFF);  // more records than the stream holds
    g.Wide(u"").B(0).I32(0);
    TMemoryStream64 m(g.Get());
    EXPECT_THROW(f->LoadFromStream(m, [](const TStaticClass&) -> uint16_t { return 0; }), EReadError);
    WideString name;
    f->GetName(name);
    EXPECT_EQ(name, u"keep");
    EXPECT_EQ(f->GetStreamsRealCount(), 1);
}

// ---- operations ----

TEST(FileSystemNodes, NTFSFileAnswers) {
    // Only a named stream: the unnamed one is empty, the named one carries
    // the file's size and its name.
    TNtfsTree t(100, 1, NTFS_FILE_INUSE, {NonResident(u"ads", {{10, 2}}, 700)});
    TSL_NTFSFile& f = *t.File;
    Bytes disk = DiskBytes(100);
    // With no unnamed record there is still an answer: an empty stream that carries the file's
    // name.
    auto unnamed = f.GetRealDataStream(DEFAULT_STREAM, new TMemoryStream64(disk), true, 0, 0, 512);
    EXPECT_EQ(unnamed->GetSize(), 0);
    EXPECT_EQ(unnamed->GetStreamName(), u"f.bin");
    WideString name;
    f.GetDataStreamName(0, name);
    EXPECT_EQ(name, u"f.bin:ads");
    f.GetDataStreamName(DEFAULT_STREAM, name);
    EXPECT_EQ(name, u"f.bin");
    EXPECT_EQ(f.GetFileSize(), 700);
    EXPECT_EQ(f.GetStreamsCount(), 1);
    auto named = f.GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512);
    EXPECT_EQ(named->GetStreamName(), u"f.bin:ads");
    // Of the two clusters only 700 bytes belong to the stream: all of sector 10 and 188 bytes of
    // sector 11.
    Bytes want = Slice(disk, 10, 2);
    want.resize(700);
    EXPECT_EQ(ReadAll(*named), want);
    // An index beyond the last stream gives an empty stream, not an exception.
    EXPECT_EQ(f.GetDataStream(5, new TMemoryStream64(disk), true, 0, 0, 512)->GetSize(), 0);

    // The flag bits and what they answer.
    struct TCase {
        uint32_t Flag;
        bool (TSL_NTFSFile::*Get)();
    };
    const TCase cases[] = {{NTFS_FILE_RAW_FILE, &TSL_NTFSFile::GetRaw},
                           {NTFS_FILE_UNKNOWN, &TSL_NTFSFile::GetUnknown},
                           {NTFS_FILE_SELECTED, &TSL_NTFSFile::GetSelected},
                           {NTFS_FILE_COMPRESSED, &TSL_NTFSFile::GetCompressed},
                           {NTFS_FILE_ENCRYPTED, &TSL_NTFSFile::GetEncrypted},
                           {NTFS_FILE_HAS_CORRUPTED_STREAM, &TSL_NTFSFile::GetCorrupted},
                           {NTFS_FILE_CROSSLINK, &TSL_NTFSFile::GetCrosslinkWithNormalFile},
                           {NTFS_FILE_CROSSLINK_WITH_DELETED, &TSL_NTFSFile::GetCrosslinkWithDeletedFile},
                           {NTFS_FILE_CROSSLINK_WITH_UNKNOWN, &TSL_NTFSFile::GetCrosslinkWithUnknownFile}};
    for (const TCase& c : cases) {
        auto g = NewStatic<TSL_NTFSFile>();
        TNtfsTree::SetStreams(*g, NTFS_FILE_INUSE, {}, u"g");
        EXPECT_FALSE(((*g).*c.Get)()) << c.Flag;
        TNtfsTree::SetStreams(*g, NTFS_FILE_INUSE | c.Flag, {}, u"g");
        EXPECT_TRUE(((*g).*c.Get)()) << c.Flag;
    }
    EXPECT_FALSE(f.GetDeleted());
    f.InternalSetSelected(true);
    EXPECT_TRUE(f.GetSelected());
    auto gone = NewStatic<TSL_NTFSFile>();
    // Without the in-use flag the file counts as deleted. It still reports one stream although it
    // has no record, because the empty unnamed stream is counted.
    TNtfsTree::SetStreams(*gone, 0, {}, u"g");
    EXPECT_TRUE(gone->GetDeleted());
    EXPECT_EQ(gone->GetStreamsCount(), 1);
    EXPECT_EQ(gone->GetStreamsRealCount(), 0);
    EXPECT_EQ(gone->GetFileSize(), 0);

    // Dates: 0 when both words are 0.
    EXPECT_EQ(f.GetMTime(), 0);
    TGolden g;
    g.I32(0).Wide(u"d").I32(1);
    for (uint16_t w : {0x6000, 0x5A21, 0, 0x5A21, 0, 0}) g.W16(w);  // MTime MDate CTime CDate ATime ADate
    g.I32(0);
    auto dated = Loaded<TSL_NTFSFile>(g.Get());
    EXPECT_EQ(dated->GetMTime(), FATDateTimeToDateTime(0x5A21, 0x6000));
    // A date without a time is still a date, at midnight. Only the access pair, where both words
    // are 0, gives 0.
    EXPECT_EQ(dated->GetCTime(), FATDateTimeToDateTime(0x5A21, 0));
    EXPECT_EQ(dated->GetATime(), 0);
}

TEST(FileSystemNodes, NTFSFileFromReaderPutsTheUnnamedStreamFirst) {
    using namespace ntfstest;
    // Named, index, unnamed, named: the index piece is left out and the
    // unnamed stream swaps places with the first record.
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 1, u"\u00FCber\u4E00.txt"));
    b.Resident(NTFS_ATTR_DATA, Bytes(5, 'a'), u"one");
    b.NonResident(NTFS_ATTR_INDEX_ALLOCATION, {0x11, 0x01, 0x20, 0x00}, 0, 0, 4096, 4096, u"$I30");
    b.Resident(NTFS_ATTR_DATA, Bytes(7, 'b'), u"two");
    // The run bytes say one length byte and one position byte: 2 clusters at 0x30, then the end
    // mark. That is the run list checked below.
    b.NonResident(NTFS_ATTR_DATA, {0x11, 0x02, 0x30, 0x00}, 0, 1, 8192, 5000);
    Bytes rec = b.Build();
    TNTFSFileReader r;
    ASSERT_TRUE(r.InitFromValidNTFSFileRecord(40, 512, rec.data(), uint32_t(rec.size()), nullptr, false, false));
    TNtfsTree t(1000, 8, 0, {});
    t.File->InitializeFromNTFSFileClass(r);
    const auto& s = t.File->GetData().Streams;
    // Before the swap the records are one, two, unnamed. Exchanging the first with the unnamed one
    // gives unnamed, two, one, so the order of the named streams changes.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Name, u"");
    EXPECT_EQ(s[0].RealSize, 5000);
    TStreamInfo info;
    t.File->GetRealDataStreamInfo(0, info);
    EXPECT_EQ(info.RunList, (TRunList{{0x30, 2}}));
    // Swapped with the first record, the others where they were.
    EXPECT_EQ(s[1].Name, u"two");
    EXPECT_EQ(s[2].Name, u"one");
    EXPECT_TRUE(s[2].IsResident());
    EXPECT_EQ(s[2].ResSize, 5);
    // A resident value lies in the file record, so its sector is the one the record was read from.
    EXPECT_EQ(s[2].Sector, 40u);
    EXPECT_EQ(t.File->GetSector(), 40u);
    WideString name;
    t.File->GetName(name);
    EXPECT_EQ(name, u"\u00FCber\u4E00.txt");
    // The file's size is the sum over all its streams, not the unnamed one alone.
    EXPECT_EQ(t.File->GetFileSize(), 5000 + 7 + 5);
    t.File->GetRealDataStreamInfo(2, info);
    EXPECT_EQ(info.Flags, StreamFlagBit(sfResident));
    EXPECT_EQ(info.ResSize, 5);

    // A folder from a reader of a raw folder becomes its volume's raw root.
    auto v = NewStatic<TSR_NTFSVolume>();
    auto* folder = NewStaticChild<TST_NTFSFolder>(*v);
    // A new folder is taken as the root at once. Marked as raw, it moves to the other pointer
    // during initialization, without a call to UpdatePointers.
    EXPECT_EQ(v->GetRootFolder(), folder);
    r.SetRawFile(true);
    folder->InitializeFromNTFSFileClass(r);
    EXPECT_EQ(v->GetRootFolder(), nullptr);
    EXPECT_EQ(v->GetRawRoot(), folder);
    folder->GetName(name);
    EXPECT_EQ(name, u"\u00FCber\u4E00.txt");
}

TEST(FileSystemNodes, FATAnswersAndFolderClusters) {
    auto v = NewStatic<TSR_FATVolume>();
    v->FSecondCluster = 100, v->FSectorsPerCluster = 4, v->FTotalClusters = 50;
    auto* root = NewStaticChild<TST_FATFolder>(*v);
    v->UpdatePointers();
    TGolden g;
    // Sector 99 lies just before the data area at 100, which is where a fixed FAT12/16 root would
    // be; such a folder has cluster 0.
    g.I32(99).Wide(u"r").I32(0x10);
    for (int i = 0; i < 5; ++i) g.W16(0);
    g.NoCounters();
    TMemoryStream64 m(g.Get());
    root->LoadFromStream(m, [](const TStaticClass&) -> uint16_t { return 0; });
    EXPECT_EQ(root->GetCluster(), 0u) << "before the data area";
    // The cluster is (sector - 100) / 4 + 2, rounded down: 103 still gives 2 and 104 gives 3.
    for (auto [sector, cluster] : {std::pair{100u, 2u}, {103u, 2u}, {104u, 3u}}) {
        g = TGolden();
        g.I32(sector).Wide(u"r").I32(0x10);
        for (int i = 0; i < 5; ++i) g.W16(0);
        g.NoCounters();
        TMemoryStream64 m2(g.Get());
        root->LoadFromStream(m2, [](const TStaticClass&) -> uint16_t { return 0; });
        EXPECT_EQ(root->GetCluster(), cluster) << sector;
    }
    auto loose = NewStatic<TST_FATFolder>();
    // The cluster is worked out from the volume's layout, so a folder without a volume above it
    // cannot answer and throws.
    EXPECT_THROW(loose->GetCluster(), EInvalidCast);
    auto ntfsLoose = NewStatic<TST_NTFSFolder>();
    EXPECT_THROW(ntfsLoose->GetCluster(), EInvalidCast);

    // Access date with time 00:00:00; no access date: 0; cross-links.
    TFATFileDescriptor d;
    d.Name = u"a.txt", d.Length = 3, d.ADate = 0x5A21, d.MDate = 0x5A21, d.MTime = 0x6000;
    // A shared first cluster does not tell what kind of file shares it, so it is reported as a
    // cross-link with an unknown file.
    d.Attr = FAT_FILE_FIRST_CLUST_XLINK;
    auto* f = NewStaticChild<TSL_FATFile>(*root);
    f->InitializeFromFATFileDescriptor(d);
    EXPECT_EQ(f->GetATime(), FATDateTimeToDateTime(0x5A21, 0));
    EXPECT_EQ(f->GetMTime(), FATDateTimeToDateTime(0x5A21, 0x6000));
    EXPECT_EQ(f->GetCTime(), 0);
    EXPECT_TRUE(f->GetCrosslinkWithUnknownFile());
    EXPECT_FALSE(f->GetCrosslinkWithNormalFile());
    WideString name;
    // A FAT file has just one stream. The index is ignored, and the stream's own name is empty.
    f->GetDataStreamName(7, name);
    EXPECT_EQ(name, u"a.txt");
    f->GetRealDataStreamName(0, name);
    EXPECT_EQ(name, u"");
    // No clusters yet and size 3: the run list holds nothing to read.
    Bytes disk = DiskBytes(400);
    // The length decides how much is delivered, even with no run behind it. The reverse follows:
    // with length 0 the file is empty although it has a cluster.
    EXPECT_EQ(ReadAll(*f->GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512)).size(), 3u);
    d.Length = 0;
    d.RunList = {{2, 1}};
    f->InitializeFromFATFileDescriptor(d);
    EXPECT_EQ(f->GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512)->GetSize(), 0);
    // Cluster 2 is the data area's first sector; holes read as zeros.
    d.Length = 3 * 2048 - 10;
    d.RunList = {{3, 1}, {0, 1}, {2, 1}};
    f->InitializeFromFATFileDescriptor(d);
    Bytes want = Slice(disk, 104, 4);
    want.resize(2 * 2048, 0);
    const Bytes c2 = Slice(disk, 100, 4);
    want.insert(want.end(), c2.begin(), c2.end() - 10);
    EXPECT_EQ(ReadAll(*f->GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512)), want);
    // A data area closer to the disk start than two clusters.
    v->FSecondCluster = 5;
    EXPECT_EQ(ReadAll(*f->GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512)).size(), want.size());
    d.RunList = {{2, 1}};
    d.Length = 2048;
    f->InitializeFromFATFileDescriptor(d);
    EXPECT_EQ(ReadAll(*f->GetDataStream(0, new TMemoryStream64(disk), true, 0, 0, 512)), Slice(disk, 5, 4));
}

TEST(FileSystemNodes, VolumeQueriesAndReports) {
    // Joins the report lines from the second on, so the expected texts can span several lines and
    // the first line does not matter.
    auto text = [](TStaticLeaf& V) {
        TStaticReport r;
        V.WriteReport(r);
        std::string all;
        for (size_t i = 1; i < r.Strings().size(); ++i) all += r.Strings()[i] + "\n";
        return all;
    };
    auto nv = NewStatic<TSR_NTFSVolume>();
    nv->FZeroLCN = 63, nv->FSectPerCluster = 8, nv->FTotalClusters = 1000, nv->FLogWeight = 7;
    std::string s = text(*nv);
    // The tag is left out as long as FMFT is 0 and appears between the clusters and the weights
    // once it is set.
    EXPECT_EQ(s.find("<MFTSector>"), std::string::npos);
    EXPECT_NE(s.find("<NTFSVolume>\n<ZeroLCN>63</ZeroLCN>\n<SectorsPerCluster>8</SectorsPerCluster>\n"
                     "<TotalClusters>1000</TotalClusters>\n<LogFileWight>7</LogFileWight>\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("<FilesWeight>0</FilesWeight>\n<Volume>"), std::string::npos);
    EXPECT_TRUE(s.ends_with("</Volume>\n</NTFSVolume>\n"));
    nv->FMFT = 95;
    EXPECT_NE(text(*nv).find("<TotalClusters>1000</TotalClusters>\n<MFTSector>95</MFTSector>\n"), std::string::npos);
    auto raw = NewStatic<TSR_RAWVolume>();
    s = text(*raw);
    // A raw volume's report is the NTFS report with one more tag around it.
    EXPECT_TRUE(s.starts_with("<RAWVolume>\n<NTFSVolume>\n")) << s;
    EXPECT_TRUE(s.ends_with("</NTFSVolume>\n</RAWVolume>\n"));

    auto fv = NewStatic<TSR_FATVolume>();
    fv->FSecondFat = 40, fv->FFAT2ErrorsCount = 3;
    s = text(*fv);
    // A FAT is reported only when its sector is not 0. Its error count goes with it, even when
    // that is 0, as the first FAT shows below.
    EXPECT_EQ(s.find("<FirstFAT>"), std::string::npos);
    EXPECT_NE(s.find("<TotalClusters>0</TotalClusters>\n<SecondFAT>40</SecondFAT>\n<SecondFATErrors>3</SecondFATErrors>"
                     "\n<FATSizeSectors>"),
              std::string::npos)
        << s;
    fv->FFirstFat = 20;
    EXPECT_NE(text(*fv).find("<FirstFAT>20</FirstFAT>\n<FirstFATErrors>0</FirstFATErrors>\n<SecondFAT>"),
              std::string::npos);

    // FAT32 wins when both kind flags are set, and neither means FAT 12. Both FAT sectors are
    // nonzero by now, so the use of each FAT depends on the flags alone.
    const struct {
        uint32_t Flags;
        const char* Kind;
        bool Boot, Fat1, Fat2;
    } fat[] = {{0, "FAT 12", false, false, false},
               {FAT_PRT_FAT16 | 4, "FAT 16", true, false, false},
               {FAT_PRT_FAT32 | FAT_PRT_FAT16 | FAT_PRT_USE_FAT1, "FAT 32", false, true, false},
               {FAT_PRT_USE_FAT2 | 0x10, "FAT 12", true, false, true}};
    for (const auto& c : fat) {
        fv->FFlags = c.Flags;
        EXPECT_EQ(fv->GetFileSystemStr(), c.Kind) << c.Flags;
        EXPECT_EQ(fv->GetHaveBootRecord(), c.Boot) << c.Flags;
        EXPECT_EQ(fv->GetUseFirstFAT(), c.Fat1) << c.Flags;
        EXPECT_EQ(fv->GetUseSecondFAT(), c.Fat2) << c.Flags;
    }
    // The boot record is reported, between the weights and the volume, only
    // when the volume has one.
    fv->FFlags = FAT_PRT_FAT16 | 4;
    fv->FBoot.Sector = 63;
    EXPECT_NE(text(*fv).find("<FilesWeight>0</FilesWeight>\n<BootRecord>\n<sector>63</sector>"), std::string::npos);
    nv->FFlags = 2;
    nv->FBoot.Sector = 2048;
    EXPECT_NE(text(*nv).find("<FilesWeight>0</FilesWeight>\n<BootRecord>\n<sector>2048</sector>"), std::string::npos);
    // The boot sector number is still 2048 here, so it is the flags that decide whether the record
    // is reported, not its content.
    nv->FFlags = 0;
    EXPECT_EQ(text(*nv).find("<BootRecord>"), std::string::npos);
    fv->FFlags = FAT_PRT_USE_FAT1;
    EXPECT_EQ(text(*fv).find("<BootRecord>"), std::string::npos);
    // The flag alone is not enough: a first FAT at sector 0 is not in use even when the flag asks
    // for it.
    fv->FFirstFat = 0;
    EXPECT_FALSE(fv->GetUseFirstFAT());
    // Using the MFT as a filter for files is a separate answer and does not count as using the
    // MFT.
    nv->FFlags = 2 | NTFS_PRT_USE_MFT_FILTER;
    EXPECT_TRUE(nv->GetHaveBootRecord());
    EXPECT_FALSE(nv->GetUseMFT());
    EXPECT_TRUE(nv->GetUseMFTasFilesFilter());

    // Encrypted and checked files: only an NTFS volume with a root folder has any.
    EXPECT_FALSE(nv->GetEncryptedFilesSelected());
    TNtfsTree t(10, 1, NTFS_FILE_INUSE | NTFS_FILE_ENCRYPTED, {});
    t.File->SetSelected(true);
    t.Root->UpdateSizeCounters();
    EXPECT_TRUE(t.Volume->GetEncryptedFilesSelected());
    EXPECT_FALSE(fv->GetEncryptedFilesSelected());
}

TEST(FileSystemNodes, VolumesFromCandidates) {
    // A local type can be passed because the initializer is a template: it needs members of these
    // names, not a certain class. Renaming a member that the initializer reads breaks the build
    // here.
    struct TCandidate {
        int32_t FPartitionNumber = 3;
        uint32_t FFlags = 0x201;
        TPartitionTable FPartTab{1, 2, 3, 4, 5, 6, 7, 8, 9};
        uint32_t FVolumeStart = 63, FVolumeSize = 8000;
        uint32_t FZeroLCN = 63, FSectPerClust = 8, FTotalClusters = 1000, FMFT = 95;
        TNTFSBootRecord_ FBoot{63, 8, 8000, 4, 500, 0xF6, 1, 77};
        uint32_t FLogWeight = 1, FAttrDefWeight = 2, FUpCaseWeight = 3, FFoldersWeight = 4, FFilesWeight = 5;
        double GetRank() { return 0.25; }
    } n;
    auto nv = NewStatic<TSR_RAWVolume>();
    nv->InitializeFromNTFSPartition(n);
    EXPECT_EQ(nv->FPartitionNumber, 3);
    EXPECT_EQ(nv->FPartTab, n.FPartTab);
    EXPECT_EQ(nv->FRank, 0.25);
    EXPECT_EQ(nv->FSectPerCluster, 8u);
    EXPECT_EQ(nv->FMFT, 95u);
    EXPECT_EQ(nv->FBoot, n.FBoot);
    EXPECT_EQ(nv->FFilesWeight, 5u);
    // This follows from the candidate's flags, so it shows that they were taken over too.
    EXPECT_TRUE(nv->GetUseMFT());

    struct TFatCandidate {
        int32_t FPartitionNumber = 1;
        uint32_t FFlags = FAT_PRT_FAT32;
        TPartitionTable FPartTab;
        uint32_t FVolumeStart = 2048, FVolumeSize = 70000;
        uint32_t FSectPerClust = 1, FSecondClust = 3000, FFirstFat = 2080, FSecondFat = 2600, FFatSize = 520;
        uint32_t FTotalClusters = 66000;
        TFATBootRecord FBoot{2048, 1, 32, 2, 520, 2, 70000, 0x1234ABCD};
        uint32_t FFoldersWeight = 6, FFilesWeight = 7;
        double GetRank() { return 1.5; }
    } f;
    auto fv = NewStatic<TSR_FATVolume>();
    // The error counts are no members of the candidate and come as separate arguments; 11 and 12
    // differ so that a swap would show.
    fv->InitializeFromFATPartition(f, 11, 12);
    EXPECT_EQ(fv->FSecondCluster, 3000u);
    EXPECT_EQ(fv->FSectorsPerCluster, 1u);
    EXPECT_EQ(fv->FFAT1ErrorsCount, 11u);
    EXPECT_EQ(fv->FFAT2ErrorsCount, 12u);
    EXPECT_EQ(fv->FFatSize, 520u);
    EXPECT_EQ(fv->FBoot, f.FBoot);
    EXPECT_EQ(fv->FVolumeStart, 2048u);
    EXPECT_EQ(fv->GetFileSystemStr(), "FAT 32");
}

// ---- EFS ----

TEST(FileSystemNodes, EncryptedFileAnnouncesTheSizeItsRawFormDelivers) {
    Bytes disk = DiskBytes(400);
    const uint32_t enc = NTFS_FILE_INUSE | NTFS_FILE_ENCRYPTED;
    const std::vector<std::vector<TNTFSDataStreamShort>> cases = {
        // Unnamed, named, a compressed and a resident stream beside the key.
        {NonResident(u"", {{10, 3}}, 1000), NonResident(u"s", {{20, 140}}, 70000),
         NonResident(u"c", {{200, 16}}, 8192, NTFS_DATA_STREAM_COMPRESSED, 4), Resident(u"r", 3, 0x100, 40),
         NonResident(u"$EFS", {{300, 2}}, 700, NTFS_DATA_STREAM_EFS_KEY)},
        // A resident key and a data stream of 0 bytes.
        {NonResident(u"", {}, 0), Resident(u"$EFS", 3, 0x200, 300, NTFS_DATA_STREAM_EFS_KEY)},
        // No key, no data stream.
        {},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TNtfsTree t(400, 1, enc, cases[i]);
        const int64_t announced = t.File->GetDataStreamSize(DEFAULT_STREAM);
        EXPECT_EQ(t.File->GetFileSize(), announced);
        // All streams of an encrypted file are packed into one raw form, so it shows a single
        // stream with the file's plain name.
        EXPECT_EQ(t.File->GetStreamsCount(), 1);
        WideString name;
        t.File->GetDataStreamName(0, name);
        EXPECT_EQ(name, u"f.bin");
        auto raw = t.File->GetDataStream(DEFAULT_STREAM, new TMemoryStream64(disk), true, 0, 0, 512);
        EXPECT_EQ(raw->GetSize(), announced);
        EXPECT_EQ(int64_t(ReadAll(*raw).size()), announced);
    }
    // The data part of the first case: 1000 and 70000 bytes in 512-byte
    // blocks, 70000 across two 64 KiB blocks, each block with its header.
    const int64_t expected = 66 + 700 + (1024 + 512) + (65536 + 512 + (70144 - 65536) + 512);
    EXPECT_EQ(TSL_NTFSFile::EncryptedStreamSize(cases[0]), expected);
}

// ---- lying nodes ----

TEST(FileSystemNodes, LyingNodesReadWhatExistsAndThenFail) {
    const Bytes disk = DiskBytes(64);
    // Each call opens the disk anew, so no position is carried from one read to the next.
    auto readAll = [&](TSL_File& f, int32_t index = DEFAULT_STREAM) {
        return ReadAll(*f.GetDataStream(index, new TMemoryStream64(disk), true, 0, 0, 512));
    };
    // Clusters of one sector; the volume ends at cluster 40, the disk at 64.
    {
        SCOPED_TRACE("a run past the volume");
        // Clusters 38 and 39 are the last of the volume. 40 and 41 are on the disk but outside the
        // volume, so four of the six sectors are read.
        TNtfsTree t(40, 1, NTFS_FILE_INUSE, {NonResident(u"", {{5, 2}, {38, 4}}, 6 * 512)});
        Bytes want = Slice(disk, 5, 2);
        const Bytes in = Slice(disk, 38, 2);
        want.insert(want.end(), in.begin(), in.end());
        EXPECT_EQ(readAll(*t.File), want);
        auto s = t.File->GetDataStream(DEFAULT_STREAM, new TMemoryStream64(disk), true, 0, 0, 512);
        Bytes buf(6 * 512);
        // ReadBuffer wants the full count and throws where ReadAll settles for less, so a short
        // file cannot pass for a whole one.
        EXPECT_THROW(s->ReadBuffer(buf.data(), int32_t(buf.size())), EReadError);
    }
    {
        SCOPED_TRACE("a run past the disk, no volume");
        auto f = NewStatic<TSL_NTFSFile>();
        TNtfsTree::SetStreams(*f, NTFS_FILE_INUSE, {NonResident(u"", {{62, 5}}, 5 * 512, NTFS_DATA_STREAM_SPARSE)},
                              u"x");
        // With no volume only the disk sets a limit: sectors 62 and 63 exist, 64 to 66 do not.
        EXPECT_EQ(ReadAll(*f->GetDataStream(DEFAULT_STREAM, new TMemoryStream64(disk), true, 0, 1, 512)),
                  Slice(disk, 62, 2));
    }
    {
        SCOPED_TRACE("compressed: the units before the bad run");
        TNtfsTree t(40, 1, NTFS_FILE_INUSE,
                    {NonResident(u"", {{2, 16}, {30, 16}}, 32 * 512, NTFS_DATA_STREAM_COMPRESSED, 4)});
        // Base 4 makes units of 16 clusters, and a unit with all of them present is stored plain.
        // The second unit runs from 30 to 45 and crosses the end at 40, so it is dropped whole,
        // its readable clusters included.
        EXPECT_EQ(readAll(*t.File), Slice(disk, 2, 16));
    }
    {
        SCOPED_TRACE("a compressed unit larger than 16 clusters");
        // Base 5 would mean 32 clusters per unit. This is refused when the stream is opened,
        // before any read.
        TNtfsTree t(40, 1, NTFS_FILE_INUSE, {NonResident(u"", {{2, 32}}, 32 * 512, NTFS_DATA_STREAM_COMPRESSED, 5)});
        EXPECT_THROW(t.File->GetDataStream(DEFAULT_STREAM, new TMemoryStream64(disk), true, 0, 0, 512), ERangeError);
    }
    {
        SCOPED_TRACE("resident values past the record");
        const Bytes rdisk = DiskWithRecord();
        // The record has 1024 bytes: from offset 1000 only 24 of the 100 claimed exist, and offset
        // 2000 lies outside altogether.
        TNtfsTree t(16, 1, NTFS_FILE_INUSE, {Resident(u"", 3, 1000, 100), Resident(u"b", 3, 2000, 10)});
        auto s = t.File->GetDataStream(DEFAULT_STREAM, new TMemoryStream64(rdisk), true, 0, 0, 512);
        Bytes want;
        for (size_t i = 1000; i < 1024; ++i) want.push_back(uint8_t(i));
        EXPECT_EQ(ReadAll(*s), want);
        EXPECT_EQ(ReadAll(*t.File->GetDataStream(1, new TMemoryStream64(rdisk), true, 0, 0, 512)).size(), 0u);
    }
    {
        SCOPED_TRACE("FAT clusters outside the data area");
        auto v = NewStatic<TSR_FATVolume>();
        v->FSecondCluster = 10, v->FSectorsPerCluster = 2, v->FTotalClusters = 20;
        auto* root = NewStaticChild<TST_FATFolder>(*v);
        auto* f = NewStaticChild<TSL_FATFile>(*root);
        TFATFileDescriptor d;
        d.Length = 4 * 1024;
        // Cluster 3 is sector 12 and good in both lists. With FTotalClusters at 20, the run from
        // 19 gives only cluster 19, at 10 + 17 * 2 = 44. The run from 1 begins below the first
        // data cluster, so nothing of it is read, although it also covers 2 and 3.
        for (const TRunList& runs : {TRunList{{3, 1}, {19, 3}}, TRunList{{3, 1}, {1, 3}}}) {
            d.RunList = runs;
            f->InitializeFromFATFileDescriptor(d);
            Bytes want = Slice(disk, 12, 2);
            if (runs[1].LCN == 19) {
                const Bytes last = Slice(disk, 44, 2);
                want.insert(want.end(), last.begin(), last.end());
            }
            EXPECT_EQ(readAll(*f), want) << runs[1].LCN;
        }
    }
    {
        SCOPED_TRACE("an encrypted file's data past the volume");
        // Of clusters 36 to 43 only the first four lie inside the volume, yet both headers are
        // still written in front of them.
        TNtfsTree t(40, 1, NTFS_FILE_INUSE | NTFS_FILE_ENCRYPTED, {NonResident(u"", {{36, 8}}, 8 * 512)});
        const Bytes got = readAll(*t.File);
        // Header (66), stream header (512), then only the four sectors inside.
        ASSERT_EQ(got.size(), size_t(66 + 512 + 4 * 512));
        EXPECT_TRUE(std::equal(got.end() - 4 * 512, got.end(), disk.begin() + 36 * 512));
    }
}

// ---- unreadable sectors ----

namespace {

// A disk whose sectors in Bad fail to read: any read that covers one
// answers nothing.
class TDamagedDisk : public TMemoryStream64 {
public:
    TDamagedDisk(std::vector<uint8_t> Data, std::set<int64_t> Bad) : TMemoryStream64(std::move(Data)), FBad(std::move(Bad)) {}
    int64_t Read64(void* buffer, int64_t count) override {
        // The check covers every sector the read touches, also partly: 1024 bytes at 5120 touch
        // sectors 10 and 11. A refused read leaves the position alone and gives nothing of the
        // good sectors, so the caller has to try smaller pieces to save them.
        const int64_t at = Seek64(0, soFromCurrent);
        for (int64_t s = at / 512; s * 512 < at + count; ++s)
            if (FBad.count(s)) return 0;
        return TMemoryStream64::Read64(buffer, count);
    }

private:
    std::set<int64_t> FBad;
};

}  // namespace

// Reading a file over a sector that cannot be read marks it corrupted (its
// bytes there are zeros); reading it whole without one leaves it unmarked.
TEST(FileSystemNodes, ReadingOverAnUnreadableSectorMarksTheFile) {
    const Bytes disk = DiskBytes(400);
    // The 1500 bytes from cluster 10 end in sector 12, so a bad sector 13 must not mark the file.
    // The resident value's record starts at sector 3, and sector 4 is counted with it. Every other
    // bad sector lies within the data that is read.
    const struct {
        const char* what;
        TNTFSDataStreamShort stream;
        uint32_t flags;
        int64_t bad;  // an unreadable sector; -1 none
        bool marked;
    } cases[] = {
        {"clusters, whole", NonResident(u"", {{10, 3}}, 1500), NTFS_FILE_INUSE, -1, false},
        {"clusters, one bad", NonResident(u"", {{10, 3}}, 1500), NTFS_FILE_INUSE, 11, true},
        {"clusters, bad after the content", NonResident(u"", {{10, 3}}, 1500), NTFS_FILE_INUSE, 13, false},
        {"compressed unit", NonResident(u"", {{20, 16}}, 16 * 512, NTFS_DATA_STREAM_COMPRESSED, 4), NTFS_FILE_INUSE,
         25, true},
        {"resident value's record", Resident(u"", 3, 0x100, 40), NTFS_FILE_INUSE, 4, true},
        {"encrypted file's data", NonResident(u"", {{30, 2}}, 1000), NTFS_FILE_INUSE | NTFS_FILE_ENCRYPTED, 31, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TNtfsTree t(400, 1, c.flags, {c.stream});
        std::set<int64_t> bad;
        if (c.bad >= 0) bad.insert(c.bad);
        auto s = t.File->GetDataStream(DEFAULT_STREAM, new TDamagedDisk(disk, bad), true, 0, 0, 512);
        // The mark is set while reading, not when the stream is opened, so the content has to be
        // read before the node is asked.
        ReadAll(*s);
        EXPECT_EQ(t.File->GetCorrupted(), c.marked);
        // The stream's own count and the mark on the node must tell the same story.
        EXPECT_EQ(s->GetUnreadableSectors() > 0, c.marked);
    }

    // FAT: cluster 3 of two-sector clusters from sector 100 is unreadable in
    // part; the mark survives the stored form.
    auto v = NewStatic<TSR_FATVolume>();
    v->FSecondCluster = 100, v->FSectorsPerCluster = 2, v->FTotalClusters = 100;
    auto* root = NewStaticChild<TST_FATFolder>(*v);
    v->UpdatePointers();
    auto* f = NewStaticChild<TSL_FATFile>(*root);
    TFATFileDescriptor d;
    d.Name = u"a.bin", d.Length = 3 * 1024, d.RunList = {{2, 3}};
    f->InitializeFromFATFileDescriptor(d);
    // Clusters 2 to 4 are sectors 100 to 105. The bad sector 103 is the second half of cluster 3,
    // bytes 1536 to 2047 of the file. Those become zeros, while the length stays at 3072 and
    // sector 102 beside it is still read.
    const Bytes read = ReadAll(*f->GetDataStream(0, new TDamagedDisk(disk, {103}), true, 0, 0, 512));
    ASSERT_EQ(read.size(), size_t(3 * 1024));
    EXPECT_TRUE(std::all_of(read.begin() + 1536, read.begin() + 2048, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1536, disk.begin() + 100 * 512));
    EXPECT_TRUE(f->GetCorrupted());
    TMemoryStream64 stored;
    f->SaveToStream(stored);
    // Saving leaves the position at the end, so without the rewind the load would find nothing.
    stored.Seek64(0, soFromBeginning);
    auto back = NewStatic<TSL_FATFile>();
    back->LoadFromStream(stored, [](const TStaticClass&) -> uint16_t { return 0; });
    EXPECT_TRUE(back->GetCorrupted());
}
