// The HFS tree nodes over small disks in memory: stored forms byte by byte
// (also the older form without extended Finder flags), the two forks as
// streams, missing runs against real runs at block 0, dates of HFS against
// HFS+, the volume's report, and the file-system adapter class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/QnStreams64.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "platform/Exceptions.h"
#include "platform/Time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the expected stored bytes by hand, without the writers under test, so a change of field
// order or width in a node's saved form shows up as a byte difference. The calls chain in the
// order in which the fields are stored.
class TGolden {
public:
    TGolden& I32(uint32_t v) { return Le(v, 4); }
    TGolden& W16(uint16_t v) { return Le(v, 2); }
    TGolden& I64(uint64_t v) { return Le(v, 8); }
    TGolden& B(uint8_t v) { return Le(v, 1); }
    // The stored wide-string form of a name of characters below U+0100.
    TGolden& Narrow(const std::string& s) {
        // The count is written negative and then followed by one byte per character: "Doc" becomes
        // FD FF FF FF 44 6F 63.
        I32(uint32_t(-int32_t(s.size())));
        for (char c : s) B(uint8_t(c));
        return *this;
    }
    TGolden& Raw(const Bytes& b) {
        FBytes.insert(FBytes.end(), b.begin(), b.end());
        return *this;
    }
    // An encoded run list is stored as its length in bytes, in 32 bits, and then the bytes
    // themselves. An empty list is therefore four zero bytes and not nothing at all.
    TGolden& RunList(const Bytes& b) { return I32(uint32_t(b.size())).Raw(b); }
    const Bytes& Get() const { return FBytes; }

private:
    // Low byte first, whatever the byte order of the machine: 0x1234 with n = 4 gives 34 12 00 00.
    TGolden& Le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) FBytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes FBytes;
};

// Serves both for comparing a node with hand-built bytes and as a snapshot, to show that a refused
// load left the node as it was.
Bytes Saved(TStaticLeaf& Node) {
    TMemoryStream64 s;
    Node.SaveToStream(s);
    return s.Bytes();
}

// The callback answers the same version for whichever class the loader asks about; 0 selects the
// older form without the extended Finder flags. The position check catches a loader that stops
// early even though the fields it did read are right.
void LoadInto(TStaticLeaf& Node, const Bytes& B, uint16_t Version) {
    TMemoryStream64 s(B);
    Node.LoadFromStream(s, [Version](const TStaticClass&) { return Version; });
    EXPECT_EQ(s.GetPosition(), int64_t(B.size())) << "the whole stored form is read";
}

// Reads until the stream gives nothing more and does not ask it for its size, so a fork that ends
// early gives a shorter result. The tests of truncated forks measure exactly that length.
Bytes ReadAll(TStream64& S) {
    Bytes out, buf(4096);
    S.Seek64(0, soFromBeginning);
    for (int64_t n; (n = S.Read64(buf.data(), int64_t(buf.size()))) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// A disk of Sectors 512-byte sectors whose every byte tells its sector.
Bytes DiskBytes(uint32_t Sectors) {
    Bytes b(size_t(Sectors) * 512);
    // The sum wraps at 256. The first byte of sector 0 is 1, that of sector 1 is 7 + 512 % 251 + 1
    // = 18, so reading a neighbouring sector by mistake gives different bytes.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i / 512) * 7 + i % 251 + 1);
    return b;
}

// Takes sectors of the disk, not blocks of the volume: callers must add the volume's first sector
// and multiply by the sectors per block themselves.
Bytes Slice(const Bytes& Disk, uint64_t Sector, uint64_t Count) {
    return Bytes(Disk.begin() + long(Sector * 512), Disk.begin() + long((Sector + Count) * 512));
}

// The fields of a temporary file record of the files processing.
struct TTestFileRecord {
    // InitializeFromTempFileRecord accepts this local type, so it must be a template that reads
    // the members by name. Renaming a field here, or adding one to what the template reads, shows
    // up as a compile error.
    uint32_t fSector = 0, fFlags = 0;
    const char16_t* fKeyName = nullptr;
    uint32_t fParentID = 0, fFileID = 0;
    uint32_t fCreateDate = 0, fContentModDate = 0, fAccessDate = 0, fBackupDate = 0;
    TForkStream fDataFork, fResFork;
    bool fUnknown = false;
    uint32_t ffileType = 0, ffileCreator = 0;
    uint16_t ffinderFlags = 0, ffinderExFlags = 0, fBSDFileMode = 0;
    TBSDExtraUnion fBSDExtraUnion = {};
};

// The folder counterpart, matched by member name in InitializeFromTempFolderRecord; it has the d
// prefix and no forks.
struct TTestDirRecord {
    uint32_t dSector = 0, dFlags = 0;
    const char16_t* dKeyName = nullptr;
    uint32_t dParentID = 0, dDirID = 0;
    uint32_t dCreateDate = 0, dContentModDate = 0, dAccessDate = 0, dBackupDate = 0;
    uint16_t dfinderFlags = 0, dfinderExFlags = 0, dBSDFileMode = 0;
    TBSDExtraUnion dBSDExtraUnion = {};
};

// The block count is the sum of the runs, missing ones included, while Size is passed separately.
// A test can therefore ask for a fork whose size is larger than its runs can supply.
TForkStream Fork(int64_t Size, const TRunList& Runs) {
    TForkStream f;
    f.Size = Size;
    f.RunList = Runs;
    for (const TRunListRecord& r : Runs) f.ClustersCnt += r.Size;
    return f;
}

// A volume of TotalClusters blocks of SPC sectors whose block 0 is at sector
// ZeroLCN, with a root folder and one file in it.
struct THfsTree {
    // Volume is the one owning pointer here; Root and File are plain pointers to nodes made as its
    // child and grandchild, so they must not be used once the tree is gone.
    std::unique_ptr<TSR_HFSVolume> Volume = NewStatic<TSR_HFSVolume>();
    TST_HFSFolder* Root = nullptr;
    TSL_HFSFile* File = nullptr;

    // These numbers turn a block into a disk sector: ZeroLCN + block * SPC. With ZeroLCN 8 and SPC
    // 2, block 3 starts at sector 14. The file node has no such numbers of its own and depends on
    // the volume above it.
    THfsTree(THFSPartitionType Type, uint32_t ZeroLCN, uint32_t SPC, uint32_t TotalClusters) {
        Volume->FFSType = Type;
        Volume->FZeroLCN = ZeroLCN;
        Volume->FSPC = SPC;
        Volume->FTotalClusters = TotalClusters;
        Root = NewStaticChild<TST_HFSFolder>(*Volume);
        Volume->UpdatePointers();
        File = NewStaticChild<TSL_HFSFile>(*Root);
    }
    // May be called again on the same tree to give the file other forks. Flags holds just what the
    // record says; the node adds bits of its own, such as those for a resource fork or a missing
    // run.
    void SetFile(const TForkStream& Data, const TForkStream& Res, uint32_t Flags = 0) {
        TTestFileRecord r;
        r.fKeyName = u"f.bin";
        r.fFlags = Flags;
        r.fDataFork = Data;
        r.fResFork = Res;
        File->InitializeFromTempFileRecord(r);
    }
    // The disk stream is declared before the fork's stream, so it is destroyed after it and stays
    // valid while the fork is read. The name comes from the opened stream, not from the file node,
    // so the two can be compared.
    Bytes Read(const Bytes& Disk, int32_t Stream, WideString* Name = nullptr) {
        TMemoryStream64 disk(Disk);
        auto s = File->GetDataStream(Stream, &disk, false, 0, 0, 512);
        if (Name != nullptr) *Name = s->GetStreamName();
        return ReadAll(*s);
    }
};

// Sets TZ for the scope; the platform's conversions read it on every call.
class TZone {
public:
    // Changes the environment of the whole process, so the object must live just as long as the
    // conversions that need the zone.
    explicit TZone(const char* Zone) {
        const char* old = std::getenv("TZ");
        // The text is copied because the pointer from getenv may become invalid once setenv
        // changes the variable.
        FOld = old != nullptr ? old : "";
        FHad = old != nullptr;
        setenv("TZ", Zone, 1);
    }
    // A variable that was not set before is removed again: an empty TZ is not the same as none,
    // which lets the system's default zone apply.
    ~TZone() { FHad ? setenv("TZ", FOld.c_str(), 1) : unsetenv("TZ"); }

private:
    std::string FOld;
    bool FHad;
};

}  // namespace

// ---- stored forms ----

TEST(HFSNodes, StoredFormsAreByteExactAndLoadBack) {
    RegisterHFSFilesClasses();
    TTestFileRecord r;
    // Neighbouring fields get different numbers, such as 11 to 14 for the dates, so that two
    // fields swapped in the stored form would change the bytes.
    r.fSector = 0x1234, r.fFlags = HFS_FILE_UNKNOWN, r.fKeyName = u"Doc", r.fParentID = 2, r.fFileID = 17;
    r.fCreateDate = 11, r.fContentModDate = 12, r.fAccessDate = 13, r.fBackupDate = 14;
    r.fDataFork = Fork(5000, {{100, 10}});
    r.fResFork = Fork(10, {{200, 1}});
    r.ffileType = 0x54455854, r.ffileCreator = 0x74747874, r.ffinderFlags = 0x0100, r.ffinderExFlags = 0x0200;
    r.fBSDFileMode = 0x81A4, r.fBSDExtraUnion.linkCount = 3;
    auto f = NewStatic<TSL_HFSFile>();
    f->InitializeFromTempFileRecord(r);
    // Run lists are stored as NTFS mapping pairs. The low half of the first byte gives the size of
    // the length, the high half that of the start: 0x11, 10, 100 is ten blocks at 100. Starts are
    // signed, so 200 does not fit in one byte and takes two, hence 0x21. A zero ends the list.
    const Bytes dataRL = {0x11, 10, 100, 0}, resRL = {0x21, 1, 200, 0, 0};
    TGolden gf;
    // The record set just the unknown flag; the node itself adds HFS_FILE_HAS_RES_FORK because the
    // resource fork holds 10 bytes.
    gf.I32(0x1234).I32(HFS_FILE_UNKNOWN | HFS_FILE_HAS_RES_FORK).Narrow("Doc").I32(2).I32(17);
    gf.I32(11).I32(12).I32(13).I32(14).RunList(dataRL).RunList(resRL).I64(5000).I64(10);
    // The BSD mode has 16 bits in the record but takes 32 in the stored form, so it must be
    // written with I32 here.
    gf.I32(0x54455854).I32(0x74747874).W16(0x0100).W16(0x0200).I32(0x81A4).I32(3);
    EXPECT_EQ(Saved(*f), gf.Get());
    auto back = NewStatic<TSL_HFSFile>();
    LoadInto(*back, gf.Get(), 1);
    EXPECT_EQ(Saved(*back), gf.Get());
    WideString name;
    back->GetName(name);
    EXPECT_EQ(name, u"Doc");
    // The file size counts both forks: 5000 bytes of data and 10 of resource.
    EXPECT_EQ(back->GetFileSize(), 5010);
    EXPECT_EQ(back->GetfinderExFlags(), 0x0200);

    // The folder writes its counters block first.
    TTestDirRecord d;
    d.dSector = 77, d.dFlags = HFS_DIR_UNKNOWN | HFS_DIR_MARK, d.dKeyName = u"Dir", d.dParentID = 1, d.dDirID = 2;
    d.dCreateDate = 21, d.dContentModDate = 22, d.dAccessDate = 23, d.dBackupDate = 24;
    d.dfinderFlags = 5, d.dfinderExFlags = 6, d.dBSDFileMode = 0x41ED, d.dBSDExtraUnion.iNodeNum = 9;
    auto dir = NewStatic<TST_HFSFolder>();
    dir->InitializeFromTempFolderRecord(d);
    EXPECT_EQ(dir->GetFlags(), HFS_DIR_UNKNOWN) << "the build mark is never kept";
    TGolden gd;
    gd.I32(0).I32(77).I32(HFS_DIR_UNKNOWN).Narrow("Dir").I32(1).I32(2).I32(21).I32(22).I32(23).I32(24);
    // The inode number takes the same last place that holds the link count in the file's form, as
    // both are members of one union.
    gd.W16(5).W16(6).I32(0x41ED).I32(9);
    EXPECT_EQ(Saved(*dir), gd.Get());
    auto dirBack = NewStatic<TST_HFSFolder>();
    LoadInto(*dirBack, gd.Get(), 1);
    EXPECT_EQ(Saved(*dirBack), gd.Get());
}

TEST(HFSNodes, VersionZeroFormsLoadWithTheDefaultExtendedFinderFlags) {
    // Stored before the extended Finder flags were kept: no Word after the
    // Finder flags; BSD mode keeps its low 16 bits.
    TGolden gf;
    gf.I32(9).I32(0).Narrow("old").I32(2).I32(30).I32(1).I32(2).I32(3).I32(4);
    gf.RunList({0x11, 4, 50, 0}).RunList({}).I64(2048).I64(0).I32(1).I32(2).W16(0x4000).I32(0x123481A4).I32(0);
    auto f = NewStatic<TSL_HFSFile>();
    LoadInto(*f, gf.Get(), 0);
    // The stored bytes hold no such value, so the loader itself supplies 0x8000.
    EXPECT_EQ(f->GetfinderExFlags(), 0x8000);
    EXPECT_EQ(f->GetData().BSDFileMode, 0x81A4);
    EXPECT_EQ(f->GetStreamsCount(), 1);
    auto again = NewStatic<TSL_HFSFile>();
    // Saving writes the newer form even for a node loaded from the older one. The reload must
    // therefore ask for version 1, and it finds the default value now stored as a field.
    LoadInto(*again, Saved(*f), 1);
    EXPECT_EQ(again->GetfinderExFlags(), 0x8000);

    TGolden gd;
    gd.I32(0).I32(40).I32(0).Narrow("olddir").I32(1).I32(2).I32(0).I32(0).I32(0).I32(0).W16(7).I32(0).I32(0);
    auto d = NewStatic<TST_HFSFolder>();
    LoadInto(*d, gd.Get(), 0);
    EXPECT_EQ(d->GetfinderExFlags(), 0x8000);
    EXPECT_EQ(d->GetfinderFlags(), 7);
    auto dAgain = NewStatic<TST_HFSFolder>();
    LoadInto(*dAgain, Saved(*d), 1);
    EXPECT_EQ(dAgain->GetfinderExFlags(), 0x8000);
}

TEST(HFSNodes, StoredFormsThatRunShortAreRefusedAndChangeNothing) {
    auto f = NewStatic<TSL_HFSFile>();
    TGolden keep;
    keep.I32(1).I32(0).Narrow("keep").I32(2).I32(3).I32(0).I32(0).I32(0).I32(0).RunList({0x11, 1, 5, 0});
    keep.RunList({}).I64(100).I64(0).I32(0).I32(0).W16(0).W16(0).I32(0).I32(0);
    LoadInto(*f, keep.Get(), 1);
    // Taken once before the loop, so both refused loads are compared with the same state, the
    // second one after the first has already failed.
    const Bytes before = Saved(*f);
    // A run list that says it is longer than what follows, and a form cut
    // inside its last field.
    TGolden longRL;
    // The list claims 1000 bytes and four follow. The name is "x" and not "keep", so a loader that
    // assigned the fields as it read them would be seen to have changed the node.
    longRL.I32(1).I32(0).Narrow("x").I32(2).I32(3).I32(0).I32(0).I32(0).I32(0).I32(1000).Raw({0x11, 1, 5, 0});
    Bytes cut = keep.Get();
    // Leaves two of the last field's four bytes, so the load fails after the fields before it have
    // been read.
    cut.resize(cut.size() - 2);
    for (const Bytes& bad : {longRL.Get(), cut}) {
        TMemoryStream64 s(bad);
        try {
            f->LoadFromStream(s, [](const TStaticClass&) -> uint16_t { return 1; });
            ADD_FAILURE() << "a short form loaded";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Read Error");
        }
        EXPECT_EQ(Saved(*f), before);
    }
}

TEST(HFSNodes, VolumeStoredFormReportAndCandidateCopy) {
    RegisterHFSFilesClasses();
    auto prt = NewStatic<TSR_HFSPartition>();
    // The flags name the wrapper and the partition record but neither of the volume headers. Both
    // headers are still filled in below, to show that copying a record and counting it as valid
    // are separate matters.
    prt->InitValues(3, HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD | HFS_PRT_FILES_FROM_BTREE_ONLY, {},
                    64, 20000, 50, -1);
    prt->FFSType = ptHFSPlus;
    prt->FZeroLCN = 64, prt->FSPC = 8, prt->FTotalClusters = 2500, prt->FFilesMatch = 12;
    prt->FJournalCount = 1, prt->FBtreeCount = 4, prt->FMaxFileLCN = 2400, prt->FMinVolumeSize = 19000;
    prt->FVolumeSize_PrtTab = 20000, prt->FVolumeSize_WrapperMDB = 19990, prt->FVolumeSize_Boot = 19980;
    prt->FPartitionRecord.Sector = 1, prt->FPartitionRecord.PrtName = "disk", prt->FPartitionRecord.PrtType = "Apple_HFS";
    prt->FWrapperMDB.Sector = 66, prt->FWrapperMDB.VolumeLabel = "Wrapper";
    prt->FFirstVH.Sector = 80, prt->FFirstVH.TotalClusters = 2500;
    prt->FLastVH.Sector = 20062;
    auto v = NewStatic<TSR_HFSVolume>();
    v->InitializeFromHFSPartition(*prt);
    EXPECT_EQ(v->FPartitionNumber, 3);
    EXPECT_EQ(v->FVolumeStart, 64u);
    EXPECT_TRUE(v->GetTakeFilesFromBTreeOnly());
    EXPECT_EQ(v->GetFSTypeStr(), "HFS+");
    EXPECT_EQ(v->GetWrapperMDB(), prt->FWrapperMDB);
    EXPECT_EQ(v->GetFirstVH(), prt->FFirstVH);
    EXPECT_EQ(v->GetPartitionRecord(), prt->FPartitionRecord);
    // A record is valid because of the partition's flag, not because it has content: FFirstVH was
    // copied just above, yet its bit is not set here. The report further down goes by these bits.
    EXPECT_EQ(v->GetValidItems(), (1u << viWrapperMDB) | (1u << viPrtRecord)) << "flags 0x180";

    // The tail after the generic volume data, in the order of the stored form.
    TMemoryStream64 tail;
    StreamWriteBoolean(tail, true);
    // The values differ from each other, so a change in the order of the stored fields fails the
    // comparison.
    for (uint32_t x : {64u, 2500u, 12u, 8u, 0u, 1u, 4u, 2400u, 19000u, 20000u, 19990u, 19980u})
        StreamWriteInteger(tail, x);
    StreamWrite_ApplePartition(tail, prt->FPartitionRecord);
    // Mind the order: the MDBs are stored last, first, wrapper, while the volume headers below go
    // first, then last.
    StreamWrite_MDB(tail, prt->FLastMDB);
    StreamWrite_MDB(tail, prt->FFirstMDB);
    StreamWrite_MDB(tail, prt->FWrapperMDB);
    StreamWrite_VH(tail, prt->FFirstVH);
    StreamWrite_VH(tail, prt->FLastVH);
    StreamWriteByte(tail, ptHFSPlus);
    const Bytes saved = Saved(*v), want = tail.Bytes();
    // Must stop the test on failure, as the next check steps back want.size() bytes from the end
    // of saved. The tail has to be strictly shorter because the generic volume data comes before
    // it.
    ASSERT_GT(saved.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), saved.end() - long(want.size())));
    auto back = NewStatic<TSR_HFSVolume>();
    LoadInto(*back, saved, 0);
    EXPECT_EQ(Saved(*back), saved);
    EXPECT_EQ(back->GetLastVH(), prt->FLastVH);

    TStaticReport r;
    v->WriteReport(r);
    std::string text;
    for (size_t i = 1; i < r.Strings().size(); ++i) text += r.Strings()[i] + "\n";
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for a prefix.
    EXPECT_EQ(text.rfind("<HFSVolume>\n<FSType>HFS+</FSType>\n<ZeroLCN>64</ZeroLCN>\n"
                         "<SectorsPerCluster>8</SectorsPerCluster>\n<TotalClusters>2500</TotalClusters>\n"
                         "<FilesFromBTReeOnly>true</FilesFromBTReeOnly>\n<FilesMatch>12</FilesMatch>\n"
                         "<CreationDate>1904-01-01 00:00:00:000</CreationDate>\n<JournalCount>1</JournalCount>\n"
                         "<BtreeCount>4</BtreeCount>\n<MaxFileLCN>2400</MaxFileLCN>\n",
                         0),
              0u)
        << text;
    // Only the valid items' records, the partition record first.
    const size_t map = text.find("<ApplePartition>"), wrapper = text.find("<HFSMDB>");
    EXPECT_NE(map, std::string::npos);
    EXPECT_NE(wrapper, std::string::npos);
    EXPECT_LT(map, wrapper);
    EXPECT_EQ(text.find("<HFSMDB>", wrapper + 1), std::string::npos) << "the wrapper's MDB only";
    EXPECT_EQ(text.find("<HFSPlusVolumeHeader"), std::string::npos);
    // The closing tag has 12 characters and the line break makes 13, so nothing may follow the
    // volume's element.
    EXPECT_EQ(text.substr(text.size() - 13), "</HFSVolume>\n");
}

// ---- streams ----

TEST(HFSNodes, StreamRowsOfTheTwoForks) {
    const Bytes disk = DiskBytes(64);
    {
        // No resource fork: one stream; stream 1 is empty and plainly named.
        THfsTree t(ptHFSPlus, 8, 2, 20);
        t.SetFile(Fork(1500, {{3, 2}}), Fork(0, {}));
        EXPECT_EQ(t.File->GetStreamsCount(), 1);
        EXPECT_EQ(t.File->GetFileSize(), 1500);
        // Block 3 lies at sector 8 + 3 * 2 = 14. Three sectors are 1536 bytes, enough for the
        // fork's 1500; the rest of its two blocks must not be returned.
        const Bytes blocks = Slice(disk, 14, 3);
        EXPECT_EQ(t.Read(disk, 0), Bytes(blocks.begin(), blocks.begin() + 1500));
        EXPECT_EQ(t.Read(disk, DEFAULT_STREAM).size(), 1500u);
        WideString name;
        EXPECT_TRUE(t.Read(disk, 1, &name).empty());
        EXPECT_EQ(name, u"f.bin");
        TStreamInfo info;
        // Stream 1 can be described under its own name even though the file counts one stream and
        // the opened stream is named plainly.
        t.File->GetRealDataStreamInfo(1, info);
        EXPECT_EQ(info.Name, u"AFP_Resource");
        EXPECT_EQ(info.RealSize, 0);
        EXPECT_TRUE(info.RunList.empty());
        t.File->GetRealDataStreamInfo(0, info);
        EXPECT_TRUE(info.Name.empty());
        EXPECT_EQ(info.RunList, (TRunList{{3, 2}}));
        EXPECT_EQ(info.Flags, 0);
        // The same info object was filled for stream 0 just before, so a number past the two forks
        // must clear the size, the runs and the name and not leave the old ones.
        t.File->GetRealDataStreamInfo(2, info);
        EXPECT_EQ(info.RealSize, 0);
        EXPECT_TRUE(info.RunList.empty() && info.Name.empty());
        EXPECT_EQ(t.File->GetDataStreamSize(2), 0);
        EXPECT_TRUE(t.Read(disk, 2).empty());
    }
    {
        // Data 0 bytes, resource 10 bytes.
        THfsTree t(ptHFSPlus, 8, 2, 20);
        t.SetFile(Fork(0, {}), Fork(10, {{5, 1}}));
        EXPECT_EQ(t.File->GetFileSize(), 10);
        EXPECT_EQ(t.File->GetStreamsCount(), 2);
        EXPECT_TRUE(t.Read(disk, 0).empty());
        WideString name, listed;
        const Bytes res = t.Read(disk, 1, &name);
        // Block 5 is at sector 8 + 5 * 2 = 18. With no data runs, the bytes can have come from the
        // resource fork alone.
        const Bytes block = Slice(disk, 18, 1);
        EXPECT_EQ(res, Bytes(block.begin(), block.begin() + 10));
        EXPECT_EQ(name, u"f.bin:AFP_Resource");
        t.File->GetDataStreamName(1, listed);
        EXPECT_EQ(listed, u"f.bin:AFP_Resource");
        // The listed name joins the file's name and the stream's with a colon; the real one is the
        // stream's name by itself.
        t.File->GetRealDataStreamName(1, listed);
        EXPECT_EQ(listed, u"AFP_Resource");
    }
    {
        // A missing range reads zeros and marks the fork sparse and the file
        // corrupted.
        THfsTree t(ptHFSPlus, 8, 1, 40);
        t.SetFile(Fork(1536, {{2, 1}, {BAD_LCN, 1}, {6, 1}}), Fork(0, {}));
        // No flags were passed in; the node derives both marks from the BAD_LCN run.
        EXPECT_TRUE(t.File->GetFlags() & HFS_FILE_DATA_SPARSE);
        EXPECT_TRUE(t.File->GetCorrupted());
        Bytes want = Slice(disk, 10, 1);
        want.resize(1024, 0);
        const Bytes last = Slice(disk, 14, 1);
        want.insert(want.end(), last.begin(), last.end());
        EXPECT_EQ(t.Read(disk, 0), want);
        TStreamInfo info;
        t.File->GetRealDataStreamInfo(0, info);
        EXPECT_EQ(info.Flags, StreamFlagBit(sfSparse));
        // Stream information gives the missing run as block 0 and relies on the sparse flag to
        // tell it from a real run there. Inside the fork the two must stay apart, which the next
        // test checks.
        EXPECT_EQ(info.RunList, (TRunList{{2, 1}, {0, 1}, {6, 1}}));
    }
}

TEST(HFSNodes, ARealRunAtBlockZeroIsReadAlsoBesideAMissingRange) {
    // Plain HFS keeps file data in block 0; a fork with a run there and a
    // hole must read block 0's bytes, zeros, then the rest, also after the
    // node was stored and loaded again.
    const Bytes disk = DiskBytes(32);
    THfsTree t(ptHFS, 5, 1, 20);
    t.SetFile(Fork(1536, {{0, 1}, {BAD_LCN, 1}, {3, 1}}), Fork(0, {}));
    // Block 0 is at sector 5 and block 3 at sector 8; the resize adds the 512 zeros of the missing
    // block between them.
    Bytes want = Slice(disk, 5, 1);
    want.resize(1024, 0);
    const Bytes tail = Slice(disk, 8, 1);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(t.Read(disk, 0), want);

    // Loading the file alone brings back no geometry, so the new tree must be built with the same
    // numbers before its file is read.
    THfsTree loaded(ptHFS, 5, 1, 20);
    LoadInto(*loaded.File, Saved(*t.File), 1);
    EXPECT_EQ(loaded.Read(disk, 0), want);

    // A fork that starts at block 0 without a hole.
    t.SetFile(Fork(1024, {{0, 2}}), Fork(0, {}));
    EXPECT_EQ(t.Read(disk, 0), Slice(disk, 5, 2));
    EXPECT_FALSE(t.File->GetFlags() & HFS_FILE_DATA_SPARSE);

    // Forks stored with block 0 as a sparse run (the mapping-pairs form of
    // missing runs) still load as missing ranges.
    TEncodedRunList legacy;
    // Here block 0 in the input stands for a missing run. The decoder must give BAD_LCN back,
    // since a plain 0 would make the fork read the real block 0.
    NTFS_EncodeRunList({{2, 1}, {0, 1}}, true, legacy);
    TRunList runs;
    EXPECT_TRUE(HFSDecodeForkRunList(legacy, runs));
    EXPECT_EQ(runs, (TRunList{{2, 1}, {BAD_LCN, 1}}));
}

TEST(HFSNodes, ForksThatLeaveTheVolumeOrTheDiskEndWhereTheyLeave) {
    const Bytes disk = DiskBytes(40);
    // The volume starts at sector 4 with two sectors per block, on a disk of 40 sectors. Block 18
    // is thus at 4 + 36 = 40, the first sector past the disk. A total of 0 blocks sets no limit of
    // its own, so in those rows the disk's end decides.
    struct TCase {
        const char* What;
        TRunList Runs;
        uint32_t TotalClusters;
        size_t Bytes;
    } cases[] = {
        {"inside", {{1, 2}}, 30, 2048},
        {"second run past the volume's blocks", {{1, 1}, {12, 2}}, 12, 1024},
        {"second run past the disk", {{1, 1}, {18, 2}}, 0, 1024},
        {"run beyond 32-bit sectors", {{0x7FFFFFFF, 4}}, 0, 0},
        {"a hole then a run past the disk", {{BAD_LCN, 2}, {60, 1}}, 0, 2048},
    };
    // Each fork claims 3072 bytes, more than its usable runs hold, and must end early without an
    // error. Block 0x7FFFFFFF lies at sector 0x100000002; cut to 32 bits that would be sector 2,
    // inside the disk, and wrong bytes would be read. A missing run still counts: two blocks give
    // 2048 zeros before the run at sector 124 ends the fork.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        THfsTree t(ptHFSPlus, 4, 2, c.TotalClusters);
        t.SetFile(Fork(3072, c.Runs), Fork(0, {}));
        EXPECT_EQ(t.Read(disk, 0).size(), c.Bytes);
    }
}

// ---- dates, clusters, flags ----

TEST(HFSNodes, HFSPlusDatesAreShownInLocalTimeAndPlainHFSDatesAsStored) {
    const uint32_t date = 3000000000u;  // 1999-01-24 05:20:00 as stored
    const TDateTime stored = HFSDateToDateTime(date);
    TZone zone("America/New_York");
    for (THFSPartitionType type : {ptHFS, ptHFSPlus}) {
        SCOPED_TRACE(int(type));
        THfsTree t(type, 0, 1, 10);
        TTestFileRecord r;
        r.fCreateDate = r.fContentModDate = r.fAccessDate = r.fBackupDate = date;
        t.File->InitializeFromTempFileRecord(r);
        TTestDirRecord d;
        d.dCreateDate = d.dContentModDate = d.dAccessDate = d.dBackupDate = date;
        t.Root->InitializeFromTempFolderRecord(d);
        // New York is five hours behind UTC in January, and a TDateTime counts days, hence 5 / 24.
        // The HFS+ date becomes 00:20 on the same day, while plain HFS keeps 05:20 in the same
        // zone.
        const TDateTime want = type == ptHFS ? stored : stored - 5.0 / 24;
        for (TDateTime got : {t.File->GetCTime(), t.File->GetMTime(), t.File->GetATime(), t.File->GetBackupDate(),
                              t.Root->GetCTime(), t.Root->GetMTime(), t.Root->GetATime(), t.Root->GetBackupDate()})
            EXPECT_NEAR(got, want, 1e-6);
        // A date of 0 is no date.
        t.File->InitializeFromTempFileRecord(TTestFileRecord{});
        // Zero must stay exactly zero for both types: shifting it by the zone would turn a missing
        // date into a real one.
        t.Root->InitializeFromTempFolderRecord(TTestDirRecord{});
        for (TDateTime got : {t.File->GetCTime(), t.File->GetMTime(), t.File->GetATime(), t.File->GetBackupDate(),
                              t.Root->GetCTime(), t.Root->GetMTime(), t.Root->GetATime(), t.Root->GetBackupDate()})
            EXPECT_EQ(got, 0);
    }
}

TEST(HFSNodes, FlagsAndFolderClusters) {
    THfsTree t(ptHFS, 100, 4, 50);
    struct {
        uint32_t Flag;
        bool (TSL_HFSFile::*Get)();
    } rows[] = {{HFS_FILE_CORRUPTED, &TSL_HFSFile::GetCorrupted},
                {HFS_FILE_UNKNOWN, &TSL_HFSFile::GetUnknown},
                {HFS_FILE_CROSSLINK_WITH_NORMAL, &TSL_HFSFile::GetCrosslinkWithNormalFile},
                {HFS_FILE_CROSSLINK_WITH_UNKNOWN, &TSL_HFSFile::GetCrosslinkWithUnknownFile},
                {HFS_FILE_RAW, &TSL_HFSFile::GetRaw},
                {HFS_FILE_SELECTED, &TSL_HFSFile::GetSelected}};
    for (const auto& row : rows) {
        // Clearing first shows that the getter depends on its flag and does not simply answer
        // true.
        t.File->SetFlags(0);
        EXPECT_FALSE((t.File->*row.Get)());
        t.File->SetFlags(row.Flag);
        EXPECT_TRUE((t.File->*row.Get)());
    }
    t.File->SetFlags(0);
    t.File->InternalSetSelected(true);
    // Selecting sets its own bit and leaves the others clear.
    EXPECT_EQ(t.File->GetFlags(), HFS_FILE_SELECTED);
    EXPECT_FALSE(t.File->GetDeleted() || t.File->GetEncrypted() || t.File->GetCompressed());

    TTestDirRecord d;
    // Sector 99 is one before block 0. An unsigned subtraction would wrap to 4294967295 and give a
    // huge block number, so the node must answer 0 instead.
    d.dSector = 99;
    t.Root->InitializeFromTempFolderRecord(d);
    EXPECT_EQ(t.Root->GetCluster(), 0u) << "before block 0";
    // Sector 131 is 31 past block 0; 31 / 4 gives block 7, and the remaining three sectors are
    // dropped because a folder record may lie anywhere inside its block.
    d.dSector = 100 + 4 * 7 + 3;
    d.dFlags = HFS_DIR_RAW;
    t.Root->InitializeFromTempFolderRecord(d);
    EXPECT_EQ(t.Root->GetCluster(), 7u);
    EXPECT_TRUE(t.Root->GetRaw());
    EXPECT_FALSE(t.Root->GetUnknown());
    auto loose = NewStatic<TST_HFSFolder>();
    // The block number needs the geometry of the volume above the folder. A folder with no parent
    // has none, and the call throws instead of returning a number.
    EXPECT_THROW(loose->GetCluster(), EInvalidCast);
}

// ---- the file-system adapter ----

TEST(HFSAdapter, AnswersTheHFSAdaptersAndIsRegisteredOnce) {
    RegisterHFSAdapter();
    // The second call is deliberate: registering again must add no second entry to FSAdapters, nor
    // to the partition adapter classes counted at the end.
    RegisterHFSAdapter();
    const TCustomFSAdapterClass hfs = FSAdapterClassOf<THFSAdapter>();
    EXPECT_EQ(std::count(FSAdapters.begin(), FSAdapters.end(), hfs), 1);
    EXPECT_EQ(hfs->AdapterId(), 749230283u);
    EXPECT_EQ(hfs->FileSystem(), "HFS, HFS+");
    TScanResult scan;
    // ScanAdapterClass returns a factory, called here at once with the scan result. The result is
    // declared first and so outlives the adapter.
    auto scanAdapter = hfs->ScanAdapterClass()(&scan);
    EXPECT_NE(dynamic_cast<THFSScanFSAdapter*>(scanAdapter.get()), nullptr);
    auto partitionsAdapter = hfs->PartitionsAdapterClass()(nullptr);
    // Has to stop the test on failure, because the next check calls through the pointer.
    ASSERT_NE(dynamic_cast<THFSPartitionsAdapter*>(partitionsAdapter.get()), nullptr);
    EXPECT_EQ(partitionsAdapter->AdapterId(), hfs->AdapterId());
    TPartitionsAdapterClasses classes;
    GetPartitionsAdapterClasses(classes);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), &THFSPartitionsAdapter::Make), 1);
}
