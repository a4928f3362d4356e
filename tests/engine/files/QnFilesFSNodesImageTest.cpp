// The NTFS and FAT nodes over images made by the real tools: an NTFS volume
// made by mkntfs and filled through ntfs-3g, whose files read as sleuthkit's
// icat reads them, also after the tree went through its stored form; and
// FAT12/16/32 volumes made by mkfs.fat and filled with mtools, whose files
// read as the files copied in.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/fat/FatTestSupport.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rewinds first, so the caller's position does not matter, then takes pieces of up to 64 KiB until
// a read gives 0 or less. A short read does not end the loop, and a stream that stops early yields
// the bytes read up to there.
Bytes ReadAll(TStream64& S) {
    Bytes out, buf(65536);
    S.Seek64(0, soFromBeginning);
    for (int64_t n; (n = S.Read64(buf.data(), int64_t(buf.size()))) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// Address is a bare record number for the unnamed data, or record, type and id for one attribute:
// "41-128-5" reads attribute 128-5 of record 41. The output is copied by length, so zero bytes in
// a file survive.
Bytes Icat(const std::string& Image, const std::string& Address) {
    const std::string out = qntest::RunOrFail("icat " + qntest::ShellQuote(Image) + " " + Address);
    return Bytes(out.begin(), out.end());
}

// "128-N" of each named $DATA by its name, from istat.
std::map<std::string, std::string> NamedDataIds(const std::string& Image, uint32_t No) {
    std::istringstream out(qntest::RunOrFail("istat " + qntest::ShellQuote(Image) + " " + std::to_string(No)));
    std::map<std::string, std::string> ids;
    for (std::string line; std::getline(out, line);) {
        // The lines wanted look like "Type: $DATA (128-5)   Name: ads   Resident": the id stands
        // between the first parentheses and the name ends at the next three spaces.
        if (line.rfind("Type: $DATA (", 0) != 0) continue;
        const size_t open = line.find('(') + 1, close = line.find(')');
        const size_t name = line.find("Name: ") + 6;
        const std::string n = line.substr(name, line.find("   ", name) - name);
        // istat prints N/A for the unnamed stream, which icat reads by the record number alone, so
        // it needs no id.
        if (n != "N/A") ids[n] = line.substr(open, close - open);
    }
    return ids;
}

// Takes the tree through its whole stored form. The reader gets a fresh stream over the written
// bytes, because the writer leaves the first one at its end.
std::unique_ptr<TStaticTree> StoredAndLoaded(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    TMemoryStream64 back(s.Bytes());
    return TStaticReader(back).Read();
}

}  // namespace

TEST(FileSystemNodesImage, NTFSFilesReadAsIcatReadsThem) {
    QN_REQUIRE_TOOL("mkntfs");
    QN_REQUIRE_TOOL("icat");
    using namespace ntfstest;
    const TNtfsImage& img = SharedImage();
    ASSERT_TRUE(img.Available()) << "the NTFS image was not made";
    TFileStream64 disk(img.Path(), fmOpenRead);
    const uint32_t spc = img.ClusterSize() / 512;

    // Extension records by their base record.
    std::map<uint32_t, std::vector<uint32_t>> extensions;
    for (uint32_t no = 0; no < img.RecordCount(); ++no) {
        const Bytes raw = img.RawRecord(no);
        // The length is tested first so that the signature and the base reference both lie inside
        // the bytes looked at.
        if (raw.size() < 48 || !std::equal(raw.begin(), raw.begin() + 4, "FILE")) continue;
        // The low 32 bits of the base reference are enough to hold a record number here; 0 means
        // the record is itself a base record.
        const uint32_t base = LE32(&raw[TNTFSFileRecord::ofsBaseFileRecord]);
        if (base != 0) extensions[base].push_back(no);
    }

    auto volume = NewStatic<TSR_NTFSVolume>();
    volume->FSectPerCluster = spc;
    // Rounded down: 1003 sectors at 8 per cluster make 125 clusters.
    volume->FTotalClusters = uint32_t(img.Sectors() / spc);
    auto* root = NewStaticChild<TST_NTFSFolder>(*volume);
    // What icat says one file holds. Entry i belongs to child i of the root: records are skipped
    // before either is added, and check pairs the two by index.
    struct TWanted {
        std::string Path;
        Bytes Unnamed;
        std::map<std::u16string, Bytes> Named;
    };
    std::vector<TWanted> wanted;
    for (const auto& [path, no] : img.Records()) {
        // Leaves out paths with a $, among them NTFS's own metadata files such as $MFT, and
        // records with no sector on the disk.
        if (path.find('$') != std::string::npos || img.RecordSector(no) < 0) continue;
        TNTFSFileReader r;
        ASSERT_TRUE(r.InitFromStream(uint32_t(img.RecordSector(no)), 512, disk, nullptr, false, nullptr, false));
        if (r.GetFolder() || r.GetDeleted()) continue;
        // A file with many attributes keeps some of them in extension records. They are merged
        // into the reader before the node is built from it; otherwise the node would know only
        // what the base record holds of the streams.
        for (const uint32_t ext : extensions[no]) {
            TNTFSFileReader e;
            ASSERT_TRUE(e.InitFromStream(uint32_t(img.RecordSector(ext)), 512, disk, nullptr, false, nullptr, false));
            r.AddExtendedRecord(e);
        }
        r.CustomizeDataStreams(volume->FTotalClusters, spc, 512);
        NewStaticChild<TSL_NTFSFile>(*root)->InitializeFromNTFSFileClass(r);
        TWanted w{path, Icat(img.Path(), std::to_string(no)), {}};
        for (const auto& [name, id] : NamedDataIds(img.Path(), no))
            w.Named[AnsiToWide(name)] = Icat(img.Path(), std::to_string(no) + "-" + id);
        wanted.push_back(std::move(w));
    }
    // Keeps the comparison below from passing on a nearly empty list.
    ASSERT_GE(wanted.size(), 5u);

    std::set<std::string> kinds;
    // Runs on the fresh tree and on the loaded one, so both must answer alike. The kinds of stream
    // met on the way are gathered to prove afterwards that the image had them.
    auto check = [&](TST_Folder& Root, const char* When) {
        SCOPED_TRACE(When);
        ASSERT_EQ(Root.GetChildrensCount(), int32_t(wanted.size()));
        for (int32_t i = 0; i < Root.GetChildrensCount(); ++i) {
            auto& f = dynamic_cast<TSL_NTFSFile&>(*Root.GetChildren(i));
            const TWanted& w = wanted[size_t(i)];
            SCOPED_TRACE(w.Path);
            auto s = f.GetDataStream(DEFAULT_STREAM, new TFileStream64(img.Path(), fmOpenRead), true, 0, 0, 512);
            EXPECT_TRUE(ReadAll(*s) == w.Unnamed);
            size_t named = 0;
            for (int32_t k = 0; k < f.GetStreamsRealCount(); ++k) {
                const TNTFSDataStreamShort& rec = f.GetData().Streams[size_t(k)];
                if (rec.IsResident()) kinds.insert("resident");
                if (rec.Flags & NTFS_DATA_STREAM_COMPRESSED) kinds.insert("compressed");
                if (rec.Flags & NTFS_DATA_STREAM_SPARSE) kinds.insert("sparse");
                TStreamInfo info;
                f.GetRealDataStreamInfo(k, info);
                // Holes alone split sparse and compressed streams into several runs, so more than
                // one run tells of fragmentation only in a plain stream.
                if (info.RunList.size() > 1 && !(rec.Flags & (NTFS_DATA_STREAM_SPARSE | NTFS_DATA_STREAM_COMPRESSED)))
                    kinds.insert("fragmented");
                if (rec.Name.empty()) continue;
                kinds.insert("named");
                ++named;
                auto n = f.GetDataStream(k, new TFileStream64(img.Path(), fmOpenRead), true, 0, 0, 512);
                // Guards the at() below, which throws for an unknown name. A failed ASSERT leaves
                // just this lambda, not the whole test.
                ASSERT_TRUE(w.Named.count(rec.Name)) << Utf16ToUtf8(rec.Name);
                EXPECT_TRUE(ReadAll(*n) == w.Named.at(rec.Name)) << Utf16ToUtf8(rec.Name);
            }
            // Catches the other direction: a stream that istat lists but the node lacks.
            EXPECT_EQ(named, w.Named.size());
        }
    };
    check(*root, "as built from the readers");
    std::unique_ptr<TStaticTree> back = StoredAndLoaded(*volume);
    auto* loaded = dynamic_cast<TSR_NTFSVolume*>(back.get());
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetRootFolder(), nullptr);
    check(*loaded->GetRootFolder(), "after the stored form");
    EXPECT_TRUE(kinds.count("resident") && kinds.count("fragmented"));
    if (img.Full()) {
        EXPECT_TRUE(kinds.count("compressed") && kinds.count("sparse") && kinds.count("named"));
    }
}

// The parameter is the width of a FAT entry in bits; it goes to the image script and is compared
// with what the image turns out to be.
class FileSystemNodesFATImage : public ::testing::TestWithParam<int> {};

TEST_P(FileSystemNodesFATImage, FilesReadAsTheFilesCopiedIn) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    using namespace fattest;
    qntest::TempDir dir;
    const std::string image = dir.File("fat.img"), work = dir.File("work");
    qntest::RunOrFail(std::string(QN_SOURCE_DIR) + "/tests/fixtures/fat/make_fat_image.sh " +
                      qntest::ShellQuote(image) + " " + std::to_string(GetParam()) + " " + qntest::ShellQuote(work));
    TFatImage img(image);
    ASSERT_EQ(img.Bits, GetParam());
    // The script's sources by size: every file it copies in is one of them.
    std::map<uint32_t, Bytes> sources;
    // Sizes serve as keys, so the three sources must differ in size; a later one of equal size
    // would replace the earlier.
    for (const char* name : {"small.txt", "three.bin", "big.bin"}) {
        const Bytes b = qntest::ReadFileBytes(work + "/" + name);
        sources[uint32_t(b.size())] = b;
    }

    auto volume = NewStatic<TSR_FATVolume>();
    volume->FSecondCluster = img.FirstDataSector;
    volume->FSectorsPerCluster = img.SectorsPerCluster;
    volume->FTotalClusters = img.TotalClusters;
    // FAT12 has no flag of its own; it is what remains when neither other flag is set.
    volume->FFlags = img.Bits == 32 ? FAT_PRT_FAT32 : img.Bits == 16 ? FAT_PRT_FAT16 : 0;

    // Folders read as the FAT processor reads them, their files given the
    // clusters of their chains.
    int files = 0;
    // A std::function lets the lambda call itself. First is the folder's first cluster, 0 for the
    // fixed root of FAT12/16. Owner is the volume for the root and the parent's node for a
    // subfolder.
    std::function<void(TStaticTree&, uint32_t, const std::string&)> add = [&](TStaticTree& Owner, uint32_t First,
                                                                             const std::string& Path) {
        TFATFolderReader r;
        bool cancel = false;
        std::vector<uint32_t> chain;
        if (First == 0) {
            r.InitializeFromStream(img.RootSector, img.Stream(), 0, img.RootSectors, img.TotalClusters,
                                   img.BytesPerSector, true, true, false, &cancel);
        } else {
            chain = img.Chain(First);
            r.InitializeFromStream(img.ClusterSector(chain[0]), img.Stream(), chain[0], img.SectorsPerCluster,
                                   img.TotalClusters, img.BytesPerSector, true, true, false, &cancel);
            // One reader covers one cluster. Each later cluster of the chain gets its own reader
            // and is appended in chain order, so that the entries stay in folder order.
            for (size_t i = 1; i < chain.size(); ++i) {
                TFATFolderReader meat;
                meat.InitializeFromStream(img.ClusterSector(chain[i]), img.Stream(), chain[i],
                                          img.SectorsPerCluster, img.TotalClusters, img.BytesPerSector, true, true,
                                          false, &cancel);
                r.AddMeatClusters(&meat);
            }
        }
        std::vector<std::pair<uint32_t, std::string>> subFolders;
        for (int32_t i = 0; i < r.GetFileDescriptorsCount(); ++i) {
            TFATFileDescriptor* d = r.GetFileDescriptor(i);
            if (d->Attr & FAT_FILE_DELETED) continue;
            if (d->Attr & ATTR_DIRECTORY) {
                // Only noted here, because the node that will own the subfolder is not made until
                // this folder has been read.
                subFolders.emplace_back(d->Cluster, Path + Utf16ToUtf8(d->Name) + "/");
                continue;
            }
            // The nodes get their runs from the descriptors, so the chain must be entered before
            // InitializeFromFATFolderReader. Each cluster goes in as a run of length 1.
            for (uint32_t c : img.Chain(d->Cluster)) AddRunListRecord_Sorted(d->RunList, {c, 1});
        }
        r.DeleteAllNonFileFileDescriptors();
        auto* folder = NewStaticChild<TST_FATFolder>(Owner);
        folder->InitializeFromFATFolderReader(r);
        if (First == 0 || First == img.RootCluster) {
            EXPECT_EQ(volume->GetRootFolder(), folder);
            // FAT12/16 keep their root before the data area; the FAT32 root
            // is cluster 2, the data area's first sector.
            EXPECT_EQ(folder->GetCluster(), First == 0 ? 0u : 2u);
        } else {
            EXPECT_EQ(folder->GetCluster(), First);
        }
        // At this point the folder has no subfolder nodes yet. Deleted files are passed over
        // because the loop above gave them no clusters.
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i) {
            auto* f = dynamic_cast<TSL_FATFile*>(folder->GetChildren(i));
            if (f == nullptr || f->GetDeleted()) continue;
            WideString name;
            f->GetName(name);
            SCOPED_TRACE(Path + Utf16ToUtf8(name));
            // The returned stream is a temporary that lives until the end of this full expression,
            // long enough for ReadAll to copy its bytes out.
            const Bytes got = ReadAll(*f->GetDataStream(0, new TMemoryStream64(img.Data()), true, 0, 0, 512));
            ASSERT_TRUE(sources.count(uint32_t(f->GetFileSize())));
            EXPECT_TRUE(got == sources.at(uint32_t(f->GetFileSize())));
            ++files;
        }
        // Recursion waits until this folder's node is complete, since the subfolders hang below
        // it.
        for (const auto& [cluster, path] : subFolders) add(*folder, cluster, path);
    };
    add(*volume, img.RootCluster, "");
    EXPECT_EQ(files, 18);  // the script's live files
    std::unique_ptr<TStaticTree> back = StoredAndLoaded(*volume);
    auto* loaded = dynamic_cast<TSR_FATVolume*>(back.get());
    // The root must come back as the same class. The later text check also needs the stored flags,
    // since the kind of FAT is told from them.
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->FSecondCluster, img.FirstDataSector);
    EXPECT_EQ(loaded->GetTotalItemsCount(), volume->GetTotalItemsCount());
    EXPECT_EQ(loaded->GetFileSystemStr(), img.Bits == 32 ? "FAT 32" : img.Bits == 16 ? "FAT 16" : "FAT 12");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemNodesFATImage, ::testing::Values(12, 16, 32));
