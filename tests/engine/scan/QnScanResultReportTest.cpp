// Found structures and their report: sectors of images made by sfdisk,
// mkfs.fat and mkntfs are added to the roots and reported against golden
// XML, checked against sleuthkit's reading of the same images; the edges of
// the boot-sector, index and log-page fields; the histogram; metadata files
// completed from extension records, also lying ones; the whole report read
// back by an XML parser; the quick-scan record.
#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfs.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"
#include "engine/scan/QnScanResultReport.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "support/TestSupport.h"
#include "ScanTestSupport.h"

using namespace ntfstest;
using scantest::AttrListEntry;
using scantest::Xml;

namespace {

// The images of the fixture script, made once per program.
struct TImages {
    // The fixture script writes its images here, and File reads them back later by name, so the
    // directory has to last as long as the object.
    qntest::TempDir Dir;
    // Stays false both when a tool is absent and when the script fails. Tests must look at it
    // before asking for image bytes.
    bool Ok = false;
    // Cache of the files read so far, mutable so that the const accessors can fill it. References
    // handed out by File stay valid while further files are loaded, because std::map does not move
    // its elements on insertion.
    mutable std::map<std::string, Bytes> Files;
    TImages() {
        // A missing tool ends the constructor quietly, so the tests that need images are skipped.
        // A script that runs and fails is different: it records a test failure with its output
        // before leaving Ok false.
        for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "mkntfs", "mmls", "istat"})
            if (!qntest::HaveTool(tool)) return;
        const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_found_structures.sh";
        const qntest::CommandResult r = qntest::Run("sh " + qntest::ShellQuote(script) + " " +
                                                    qntest::ShellQuote(Dir.Path()));
        if (r.ExitCode != 0) {
            ADD_FAILURE() << r.Output;
            return;
        }
        Ok = true;
    }
    const Bytes& File(const std::string& Name) const {
        // try_emplace puts in an empty entry and reports whether the name was new, so the disk is
        // read on the first request for a name and later requests get the stored bytes.
        auto [it, fresh] = Files.try_emplace(Name);
        if (fresh) it->second = qntest::ReadFileBytes(Dir.File(Name));
        return it->second;
    }
    // Copies Count sectors of 512 bytes starting at Sector. The range is not checked against the
    // file size, so it must lie inside the image. Callers own the copy and may change it, as
    // NtfsRecord does, without touching the cached image.
    Bytes Sectors(const std::string& Image, uint32_t Sector, uint32_t Count) const {
        const Bytes& all = File(Image);
        return Bytes(all.begin() + long(Sector) * 512, all.begin() + long(Sector + Count) * 512);
    }
};

// The function-local static runs the script at the first call, whichever test makes it, and later
// calls share the result. A script failure is therefore charged to that first test.
const TImages& Images() {
    static TImages images;
    return images;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the test body running. Place it ahead of the first use of an image, since without
// the images File has nothing to read.
#define REQUIRE_IMAGES() \
    if (!Images().Ok) GTEST_SKIP() << "needs sfdisk, dosfstools, mtools, mkntfs and sleuthkit"

// A FILE record of the NTFS image, fixed up as the classification leaves it.
Bytes NtfsRecord(uint32_t No) {
    // The MFT starts at cluster 4 with 8 sectors a cluster, that is sector 32, and a record takes
    // 2 sectors: record 5 is at 32 + 10 = 42. The sum holds for records 0 to 27, because the first
    // run of $MFT is 7 clusters, or 28 records of 1024 bytes.
    Bytes rec = Images().Sectors("ntfs.img", 32 + 2 * No, 2);
    // More than a check: it also puts back the sector-end bytes that the fixups replaced, working
    // in the copy. Without this step the attributes would be parsed with the update sequence
    // number still in them.
    EXPECT_TRUE(IsNTFILERecordValid(rec.data(), 32767, uint32_t(rec.size()))) << No;
    return rec;
}

// The first sector of the FAT image whose first entry is a folder's "." entry.
uint32_t FolderSector(const std::string& Image) {
    const Bytes& img = Images().File(Image);
    // Folders start on a sector boundary, so comparing the start of each sector is enough. The
    // pattern is the 11-byte short name, a dot and ten spaces, and the byte after it must be
    // exactly 0x10, the directory attribute. The name alone could also turn up in ordinary file
    // data.
    for (size_t s = 0; s * 512 < img.size(); ++s)
        if (std::equal(img.begin() + long(s * 512), img.begin() + long(s * 512 + 11), ".          ") &&
            img[s * 512 + 11] == 0x10)
            return uint32_t(s);
    // Sector 0 is returned merely to give the caller a value; the recorded failure is what marks
    // the test as failed.
    ADD_FAILURE() << "no folder in " << Image;
    return 0;
}

}  // namespace

TEST(FoundStructures, ImageStructuresReportAsGolden) {
    REQUIRE_IMAGES();
    const TImages& im = Images();
    const uint32_t fat16Folder = FolderSector("fat16.img");
    struct Row {
        // Building is put off until the row is reached. The lambdas capture by reference, so the
        // buffers, the stream and the add records below must outlive the loop over the rows.
        std::function<std::unique_ptr<TSR_Nodes>()> Build;
        std::string Golden;
    };
    // Makes a root with a single item and hands it on as its base type. Data may be null for the
    // roots whose items consist of a sector number alone; those rows below pass nullptr.
    auto one = [](auto Root, uint32_t Sector, const void* Data) {
        Root->Add(Sector, 512, Data);
        return std::unique_ptr<TSR_Nodes>(std::move(Root));
    };
    const Bytes mbr = im.File("mbr0.bin"), ebr1 = im.File("ebr6144.bin"), ebr2 = im.File("ebr12288.bin");
    const Bytes fat12 = im.File("fat12-boot.bin"), fat16 = im.File("fat16-boot.bin"), fat32 = im.File("fat32-boot.bin");
    const Bytes ntfsBoot = im.File("ntfs-boot.bin");
    // The expected sector 100 follows from the FAT16 layout: 4 reserved sectors, two FATs of 32
    // and a root directory of 512 entries x 32 bytes = 32 sectors give 4 + 64 + 32 = 100, the
    // start of cluster 2.
    const Bytes folder = im.Sectors("fat16.img", fat16Folder, 1);
    // $UpCase is one run of 32 clusters at cluster 585: 585 x 8 = sector 4680, and 32 x 8 = 256
    // sectors for its 131072 bytes.
    const Bytes upcase = im.Sectors("ntfs.img", 585 * 8, 256);
    // A fresh $LogFile holds no pages yet: these are built to its measure.
    Bytes restart = BuildRstrSector();
    // Sets the log size in the restart area to 2 MiB. The report's alloc_size is that size counted
    // in sectors: 2097152 / 512 = 4096.
    PutDWord(restart, 0x30 + 24, 2 << 20);
    const Bytes rcrd = BuildRcrdSector();
    ASSERT_TRUE(IsNTRSTRRecordValid(restart.data()) && IsNTRCRDRecordValid(rcrd.data()));
    // Cluster 517 is the cluster that the root folder's index run names in the folder row below,
    // so the two rows describe the same block from both sides.
    Bytes indx = im.Sectors("ntfs.img", 517 * 8, 8);
    ASSERT_TRUE(IsNTINDXBufferValid(indx.data(), 1, uint32_t(indx.size())));
    const Bytes rootFolder = NtfsRecord(5);
    const Bytes upcaseFile = NtfsRecord(10), mftFile = NtfsRecord(0);
    // The whole image is given as the disk, as system files may need records beyond the one passed
    // in. The add records below hold plain pointers to it and to the record bytes, and take
    // ownership of neither.
    TMemoryStream64 disk(im.File("ntfs.img"));
    const TNTFSSysFileAddRecord upcaseAdd{&disk, upcaseFile.data(), nullptr};
    const TNTFSSysFileAddRecord mftAdd{&disk, mftFile.data(), nullptr};

    const Row rows[] = {
        {[&] {
             auto r = NewStatic<TSR_PartitionTables>();
             r->Add(0, 512, mbr.data());
             // A logical partition's start is stored relative to the sector of its own table, so
             // the table's sector has to be passed correctly: 6144 + 2048 gives the reported start
             // 8192. The link to the next table is not reported as a partition.
             r->Add(6144, 512, ebr1.data());
             r->Add(12288, 512, ebr2.data());
             return std::unique_ptr<TSR_Nodes>(std::move(r));
         },
         "<TSR_PartitionTables name=\"Partition Tables\">\n"
         "<total>3</total>\n"
         "<PartitionTable>\n"
         "<sector>0</sector>\n"
         "<partition>\n"
         "<start>2048</start>\n"
         "<end>6144</end>\n"
         "</partition>\n"
         "</PartitionTable>\n"
         "<PartitionTable>\n"
         "<sector>6144</sector>\n"
         "<partition>\n"
         "<start>8192</start>\n"
         "<end>12288</end>\n"
         "</partition>\n"
         "</PartitionTable>\n"
         "<PartitionTable>\n"
         "<sector>12288</sector>\n"
         "<partition>\n"
         "<start>14336</start>\n"
         "<end>18432</end>\n"
         "</partition>\n"
         "</PartitionTable>\n"
         "</TSR_PartitionTables>\n"},
        {[&] { return one(NewStatic<TSR_FAT12BootRecords>(), 0, fat12.data()); },
         "<TSR_FAT12BootRecords name=\"FAT12 Boot Records\">\n"
         "<total>1</total>\n"
         "<BootRecord>\n"
         "<sector>0</sector>\n"
         "<sector_per_cluster>4</sector_per_cluster>\n"
         "<reserved>1</reserved>\n"
         "<sectors_per_fat>3</sectors_per_fat>\n"
         "<fat_cnt>2</fat_cnt>\n"
         "<sectors_cnt>4096</sectors_cnt>\n"
         "<serial>1234ABCD</serial>\n"
         "<root_entries>512</root_entries>\n"
         "</BootRecord>\n"
         "</TSR_FAT12BootRecords>\n"},
        {[&] { return one(NewStatic<TSR_FAT16BootRecords>(), 0, fat16.data()); },
         "<TSR_FAT16BootRecords name=\"FAT16 Boot Records\">\n"
         "<total>1</total>\n"
         "<BootRecord>\n"
         "<sector>0</sector>\n"
         "<sector_per_cluster>4</sector_per_cluster>\n"
         "<reserved>4</reserved>\n"
         "<sectors_per_fat>32</sectors_per_fat>\n"
         "<fat_cnt>2</fat_cnt>\n"
         "<sectors_cnt>32768</sectors_cnt>\n"
         "<serial>1616ABCD</serial>\n"
         "<root_entries>512</root_entries>\n"
         "</BootRecord>\n"
         "</TSR_FAT16BootRecords>\n"},
        {[&] { return one(NewStatic<TSR_FAT32BootRecords>(), 0, fat32.data()); },
         "<TSR_FAT32BootRecords name=\"FAT32 Boot Records\">\n"
         "<total>1</total>\n"
         "<BootRecord>\n"
         "<sector>0</sector>\n"
         "<sector_per_cluster>1</sector_per_cluster>\n"
         "<reserved>32</reserved>\n"
         "<sectors_per_fat>630</sectors_per_fat>\n"
         "<fat_cnt>2</fat_cnt>\n"
         "<sectors_cnt>81920</sectors_cnt>\n"
         "<serial>3232ABCD</serial>\n"
         "<root_cluster>2</root_cluster>\n"
         "</BootRecord>\n"
         "</TSR_FAT32BootRecords>\n"},
        {[&] { return one(NewStatic<TSR_FSInfo>(), 1, nullptr); },
         "<TSR_FSInfo name=\"FS Info Sectors\">\n"
         "<total>1</total>\n"
         "<sector>1</sector>\n"
         "</TSR_FSInfo>\n"},
        {[&] { return one(NewStatic<TSR_FATTables>(), 4, nullptr); },
         "<TSR_FATTables name=\"FAT Tables\">\n"
         "<total>1</total>\n"
         "<sector>4</sector>\n"
         "</TSR_FATTables>\n"},
        {[&] { return one(NewStatic<TSR_FATFolders>(), fat16Folder, folder.data()); },
         "<TSR_FATFolders name=\"FAT Folders\">\n"
         "<total>1</total>\n"
         "<FATFolder>\n"
         "<sector>100</sector>\n"
         "<cluster>2</cluster>\n"
         "</FATFolder>\n"
         "</TSR_FATFolders>\n"},
        {[&] { return one(NewStatic<TSR_FATFoldersMeat>(), fat16Folder, nullptr); },
         "<TSR_FATFoldersMeat name=\"FAT Folders Parts\">\n"
         "<total>1</total>\n"
         "<sector>100</sector>\n"
         "</TSR_FATFoldersMeat>\n"},
        {[&] { return one(NewStatic<TSR_NTFSBootRecords>(), 0, ntfsBoot.data()); },
         "<TSR_NTFSBootRecords name=\"NTFS Boot Records\">\n"
         "<total>1</total>\n"
         "<BootRecord>\n"
         "<sector>0</sector>\n"
         "<sector_per_cluster>8</sector_per_cluster>\n"
         "<sectors_cnt>32767</sectors_cnt>\n"
         "<MFT_lcn>4</MFT_lcn>\n"
         "<MFTMirr_lcn>2047</MFTMirr_lcn>\n"
         "<clust_per_file_rec>F6</clust_per_file_rec>\n"
         "<clust_per_index>1</clust_per_index>\n"
         "<serial>34F5EE1202469FF7</serial>\n"
         "</BootRecord>\n"
         "</TSR_NTFSBootRecords>\n"},
        {[&] { return one(NewStatic<TSR_NTFSFiles>(), 32, nullptr); },
         "<TSR_NTFSFiles name=\"NTFS Files\">\n"
         "<total>1</total>\n"
         "<sector>32</sector>\n"
         "</TSR_NTFSFiles>\n"},
        {[&] { return one(NewStatic<TSR_NTFSExtendedRecords>(), 70, nullptr); },
         "<TSR_NTFSExtendedRecords name=\"NTFS Extended File Records\">\n"
         "<total>1</total>\n"
         "<sector>70</sector>\n"
         "</TSR_NTFSExtendedRecords>\n"},
        {[&] { return one(NewStatic<TSR_AttrDefParts>(), 4144, nullptr); },
         "<TSR_AttrDefParts name=\"$AttrDef file parts\">\n"
         "<total>1</total>\n"
         "<sector>4144</sector>\n"
         "</TSR_AttrDefParts>\n"},
        {[&] {
             // The pieces of the table that the classification recognises.
             auto r = NewStatic<TSR_UpCaseTables>();
             // Of the 256 sectors 250 are recognised; sector 4681, for one, is missing from the
             // listing. With more than ten items the report lists the first ten and adds the
             // histogram. Its rows divide the span 4680 to 4935 with rounding down: row 1 ends at
             // 4680 + 25 - 1 = 4704, row 2 at 4680 + 51 - 1 = 4730.
             for (uint32_t i = 0; i < 256; ++i) {
                 uint16_t piece = 0;
                 if (IsUpCaseTablePart(upcase.data() + 512 * i, piece)) r->Add(585 * 8 + i, 512, upcase.data() + 512 * i);
             }
             return std::unique_ptr<TSR_Nodes>(std::move(r));
         },
         "<TSR_UpCaseTables name=\"$UpCase Tables\">\n"
         "<total>250</total>\n"
         "<UpCaseTable>\n"
         "<sector>4680</sector>\n"
         "<table>0</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4682</sector>\n"
         "<table>2</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4683</sector>\n"
         "<table>3</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4684</sector>\n"
         "<table>4</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4685</sector>\n"
         "<table>5</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4686</sector>\n"
         "<table>6</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4687</sector>\n"
         "<table>7</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4688</sector>\n"
         "<table>8</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4689</sector>\n"
         "<table>9</table>\n"
         "</UpCaseTable>\n"
         "<UpCaseTable>\n"
         "<sector>4690</sector>\n"
         "<table>10</table>\n"
         "</UpCaseTable>\n"
         "<histogram>\n"
         "<hrow><start>4680</start><end>4704</end><count>24</count></hrow>\n"
         "<hrow><start>4705</start><end>4730</end><count>23</count></hrow>\n"
         "<hrow><start>4731</start><end>4755</end><count>25</count></hrow>\n"
         "<hrow><start>4756</start><end>4781</end><count>26</count></hrow>\n"
         "<hrow><start>4782</start><end>4807</end><count>26</count></hrow>\n"
         "<hrow><start>4808</start><end>4832</end><count>25</count></hrow>\n"
         "<hrow><start>4833</start><end>4858</end><count>24</count></hrow>\n"
         "<hrow><start>4859</start><end>4883</end><count>25</count></hrow>\n"
         "<hrow><start>4884</start><end>4909</end><count>26</count></hrow>\n"
         "<hrow><start>4910</start><end>4935</end><count>26</count></hrow>\n"
         "</histogram>\n"
         "</TSR_UpCaseTables>\n"},
        {[&] { return one(NewStatic<TSR_RSTRRecords>(), 2048 * 8, restart.data()); },
         "<TSR_RSTRRecords name=\"$RSTR Records\">\n"
         "<total>1</total>\n"
         "<LogRecord>\n"
         "<sector>16384</sector>\n"
         "<fixup_cnt>8</fixup_cnt>\n"
         "<alloc_size>4096</alloc_size>\n"
         "</LogRecord>\n"
         "</TSR_RSTRRecords>\n"},
        {[&] { return one(NewStatic<TSR_RCRDRecords>(), 2048 * 8 + 16, rcrd.data()); },
         "<TSR_RCRDRecords name=\"$RCRD Records\">\n"
         "<total>1</total>\n"
         "<LogRecord>\n"
         "<sector>16400</sector>\n"
         "<fixup_cnt>8</fixup_cnt>\n"
         "<alloc_size>0</alloc_size>\n"
         "</LogRecord>\n"
         "</TSR_RCRDRecords>\n"},
        {[&] { return one(NewStatic<TSR_INDXRecords>(), 517 * 8, indx.data()); },
         "<TSR_INDXRecords name=\"$INDX Buffers\">\n"
         "<total>1</total>\n"
         "<IndexRecord>\n"
         "<sector>4136</sector>\n"
         "<size>4096</size>\n"
         "<prior>5</prior>\n"
         "<vcn>0</vcn>\n"
         "</IndexRecord>\n"
         "</TSR_INDXRecords>\n"},
        {[&] { return one(NewStatic<TSR_NTFSFolders>(), 42, rootFolder.data()); },
         "<TSR_NTFSFolders name=\"NTFS Folders\">\n"
         "<total>1</total>\n"
         "<NTFSFolder>\n"
         "<sector>42</sector>\n"
         "<clust_size>8</clust_size>\n"
         "<mft_no>5</mft_no>\n"
         "<indx>\n"
         "<run>\n"
         "<lcn>517</lcn>\n"
         "<size>1</size>\n"
         "</run>\n"
         "</indx>\n"
         "</NTFSFolder>\n"
         "</TSR_NTFSFolders>\n"},
        {[&] {
             auto r = NewStatic<TSR_NTFSSysFiles>();
             // The cluster size in the expected text agrees with stream size over run length: $MFT
             // has 28672 bytes = 56 sectors in 7 clusters, $UpCase 256 sectors in 32 clusters, so
             // 8 in both cases.
             r->Add(32, 512, &mftAdd);
             r->Add(52, 512, &upcaseAdd);
             return std::unique_ptr<TSR_Nodes>(std::move(r));
         },
         "<TSR_NTFSSysFiles name=\"NTFS Sytem Files\">\n"
         "<total>2</total>\n"
         "<NTFSSysFile>\n"
         "<sector>32</sector>\n"
         "<name>$MFT</name>\n"
         "<sequence_no>1</sequence_no>\n"
         "<clust_size>8</clust_size>\n"
         "<rec_size>2</rec_size>\n"
         "<mft_no>0</mft_no>\n"
         "<datastreams>\n"
         "<stream>\n"
         "<nonresident_size>28672</nonresident_size>\n"
         "<start_vcn>0</start_vcn>\n"
         "<last_vcn>6</last_vcn>\n"
         "<runlist>\n"
         "<run>\n"
         "<lcn>4</lcn>\n"
         "<size>7</size>\n"
         "</run>\n"
         "</runlist>\n"
         "</stream>\n"
         "</datastreams>\n"
         "</NTFSSysFile>\n"
         "<NTFSSysFile>\n"
         "<sector>52</sector>\n"
         "<name>$UpCase</name>\n"
         "<sequence_no>10</sequence_no>\n"
         "<clust_size>8</clust_size>\n"
         "<rec_size>2</rec_size>\n"
         "<mft_no>10</mft_no>\n"
         "<datastreams>\n"
         "<stream>\n"
         "<name>$Info</name>\n"
         "<resident_size>32</resident_size>\n"
         "<start_vcn>0</start_vcn>\n"
         "<last_vcn>0</last_vcn>\n"
         "<runlist>\n"
         "</runlist>\n"
         "</stream>\n"
         "<stream>\n"
         "<nonresident_size>131072</nonresident_size>\n"
         "<start_vcn>0</start_vcn>\n"
         "<last_vcn>31</last_vcn>\n"
         "<runlist>\n"
         "<run>\n"
         "<lcn>585</lcn>\n"
         "<size>32</size>\n"
         "</run>\n"
         "</runlist>\n"
         "</stream>\n"
         "</datastreams>\n"
         "</NTFSSysFile>\n"
         "</TSR_NTFSSysFiles>\n"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<TSR_Nodes> root = row.Build();
        // The comparison is of the complete text, so element order and line breaks count as well
        // as values. The class name tells which row failed, since the rows carry no name of their
        // own.
        EXPECT_EQ(Xml(*root), row.Golden) << root->ClassName();
    }
}

// Every data partition sleuthkit's mmls lists appears once as (start, end)
// in the table sector that holds it, the end being the sector after it.
TEST(FoundStructures, PartitionTablesAgreeWithMmls) {
    REQUIRE_IMAGES();
    const TImages& im = Images();
    auto root = NewStatic<TSR_PartitionTables>();
    // The sector bytes are a temporary that is gone after this statement. That works because the
    // items are values worked out during Add and do not point into the buffer.
    for (uint32_t s : {0u, 6144u, 12288u}) root->Add(s, 512, im.Sectors("mbr.img", s, 1).data());
    std::vector<std::pair<uint32_t, uint32_t>> ours;
    TScanResultFindItem w;
    // The search item holds the position between calls, and a null pointer ends the walk. Items
    // come back untyped, so the cast must name the item type that this kind of root stores; the
    // compiler cannot check it.
    for (void* p = ScanResultFindFirstItem(root.get(), w); p != nullptr; p = ScanResultFindNextItem(w)) {
        const auto& t = *static_cast<TPartitionTable*>(p);
        // Equal ends mark a slot without a data partition. Our end is the sector after the
        // partition while mmls prints the last sector inside it, hence the minus one: 2048 to 6144
        // becomes 2048 to 6143.
        for (auto [s, e] : {std::pair{t.S1, t.E1}, {t.S2, t.E2}, {t.S3, t.E3}, {t.S4, t.E4}})
            if (s != e) ours.push_back({s, e - 1});
    }
    std::vector<std::pair<uint32_t, uint32_t>> theirs;
    std::istringstream mmls(qntest::RunOrFail("mmls " + qntest::ShellQuote(im.Dir.File("mbr.img"))));
    for (std::string line; std::getline(mmls, line);) {
        std::istringstream f(line);
        std::string slot, kind;
        uint64_t start = 0, end = 0;
        // Header lines fail to parse as numbers. Metadata and unallocated rows do parse, but their
        // second column has no colon, unlike the table:slot pair, such as 000:000, of a real
        // partition. The leading zeros do no harm, as the stream reads decimal by default.
        if (f >> slot >> kind >> start >> end && kind.find(':') != std::string::npos)
            theirs.push_back({uint32_t(start), uint32_t(end)});
    }
    EXPECT_EQ(ours, theirs);
    // Guards the comparison above: had neither side found anything, two empty lists would be equal
    // and the test would pass without testing.
    EXPECT_EQ(theirs.size(), 3u);
}

namespace {

// A FAT boot sector: bytes per sector 512, the fields the boot array reads.
Bytes FatBoot(uint8_t SectPerCluster, uint16_t Reserved, uint8_t Fats, uint16_t RootEntries, uint16_t Total16,
              uint16_t FatSize16, uint32_t Total32, uint32_t FatSize32) {
    // The buffer starts as zeros and gets no signature at its end, so what the cases expect comes
    // from the fields set here alone.
    Bytes b(512);
    PutWord(b, 11, 512);
    b[13] = SectPerCluster;
    PutWord(b, 14, Reserved);
    b[16] = Fats;
    PutWord(b, 17, RootEntries);
    PutWord(b, 19, Total16);
    PutWord(b, 22, FatSize16);
    PutDWord(b, 32, Total32);
    PutDWord(b, 36, FatSize32);
    // The FAT size takes bytes 36 to 39 and this serial begins at byte 39. Written into a FAT32
    // sector it would turn the size 500 (0x1F4) into 0xAA0001F4. In the FAT12/16 sectors the
    // 32-bit size does end up nonzero, but there the 16-bit size is set and is the one used.
    if (FatSize32 == 0) PutDWord(b, 39, 0x1600AAAA);  // serial of the FAT12/16 layout, over the 32-bit FAT size
    // Both layouts are filled in the same sector with different serials, so the serial in the
    // result shows which layout was read.
    PutDWord(b, 44, 0x80000007);  // root cluster of the FAT32 layout, with bit 31 set
    PutDWord(b, 67, 0x3200BBBB);  // serial of the FAT32 layout
    return b;
}

}  // namespace

// The cluster count decides the layout: below 65525 (4085 included) the
// FAT12/16 fields, from 65525 on those of FAT32; a boot sector without a
// cluster size adds nothing.
TEST(FoundStructures, FatBootRecordLayoutByClusterCount) {
    struct Case {
        const char* Name;
        Bytes Boot;
        bool Added;
        // In order: sector, sectors per cluster, reserved sectors, root field, FAT size, number of
        // FATs, total sectors, serial. For FAT12/16 the root field is the number of root entries
        // with bit 31 set, so 512 is stored as 0x80000200.
        TFATBootRecord Want;
    };
    // Clusters = (total - 1 reserved - 2 x FAT size - 32 root sectors) / 1.
    const Case cases[] = {
        {"16-bit total 0 takes the 32-bit total", FatBoot(1, 1, 2, 512, 0, 2, 2000, 0), true,
         {9, 1, 1, 0x80000200, 2, 2, 2000, 0x1600AAAA}},
        {"4085 clusters", FatBoot(1, 1, 2, 512, 4085 + 1 + 32 + 40, 20, 0, 0), true,
         {9, 1, 1, 0x80000200, 20, 2, 4158, 0x1600AAAA}},
        {"65524 clusters", FatBoot(1, 1, 2, 512, 0, 200, 65524 + 1 + 32 + 400, 0), true,
         {9, 1, 1, 0x80000200, 200, 2, 65957, 0x1600AAAA}},
        {"65525 clusters", FatBoot(1, 1, 2, 0, 0, 0, 65525 + 1 + 1000, 500), true,
         {9, 1, 1, 0x80000007, 500, 2, 66526, 0x3200BBBB}},
        {"cluster size 0", FatBoot(0, 1, 2, 512, 4000, 20, 0, 0), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The FAT32 root is used even for the cases that expect FAT12/16 fields: the layout
        // follows from the sector's own cluster count, not from the kind of root it is added to.
        auto root = NewStatic<TSR_FAT32BootRecords>();
        root->Add(9, 512, c.Boot.data());
        ASSERT_EQ(root->GetTotalItemsCount(), c.Added ? 1 : 0);
        if (!c.Added) {
            EXPECT_EQ(root->GetChildrensCount(), 0);  // no empty node left behind
            continue;
        }
        TScanResultFindItem w;
        EXPECT_EQ(*static_cast<TFATBootRecord*>(ScanResultFindFirstItem(root.get(), w)), c.Want);
    }
    // The FAT32 root reports the root cluster with bit 31 clear.
    auto root = NewStatic<TSR_FAT32BootRecords>();
    // Index 3 is the 65525-cluster case and index 0, used below, the first FAT12/16 one, so
    // reordering the table means changing both. The stored value 0x80000007 keeps its top bit; the
    // report takes it off and prints 7.
    root->Add(9, 512, cases[3].Boot.data());
    EXPECT_NE(Xml(*root).find("<serial>3200BBBB</serial>\n<root_cluster>7</root_cluster>\n"), std::string::npos);
    auto fat12 = NewStatic<TSR_FAT12BootRecords>();
    // The same removal of bit 31 for the other layout: 0x80000200 is printed as 512 root entries.
    fat12->Add(9, 512, cases[0].Boot.data());
    EXPECT_NE(Xml(*fat12).find("<root_entries>512</root_entries>\n"), std::string::npos);
}

namespace {

Bytes EntryWithParent(uint32_t Parent, const std::u16string& Name) {
    Bytes e = IndexEntry(77, Name);
    // The entry header is 16 bytes long, and the file name value after it opens with the reference
    // to the parent folder. Just the low 32 bits of that reference are replaced here.
    PutDWord(e, 16, Parent);
    return e;
}

TINDXPointer IndexItem(const Bytes& Block) {
    // Works on a copy because the validity check takes a writable buffer; the fixups are undone
    // there, and the names must be readable before Add looks at them.
    Bytes b = Block;
    EXPECT_TRUE(IsNTINDXBufferValid(b.data(), 100, uint32_t(b.size())));
    auto root = NewStatic<TSR_INDXRecords>();
    root->Add(300, 512, b.data());
    TScanResultFindItem w;
    // Returned by value, since the item belongs to the root and the root ends with this function.
    // The dereference relies on Add having stored an item.
    return *static_cast<TINDXPointer*>(ScanResultFindFirstItem(root.get(), w));
}

}  // namespace

TEST(FoundStructures, IndexBlockPriorAndLogPageSizes) {
    // The parent most entries name; of equal counts the one seen first.
    EXPECT_EQ(IndexItem(BuildIndxBuffer(3, {EntryWithParent(5, u"a"), EntryWithParent(5, u"b"), LastIndexEntry()}))
                  .Prior,
              5u);
    // Both parents are named three times. After the third entry 4 leads by two to one, yet 9 must
    // win because it came first, so neither the leader halfway nor the last parent to score may
    // decide.
    const TINDXPointer tie = IndexItem(BuildIndxBuffer(
        3, {EntryWithParent(9, u"a"), EntryWithParent(4, u"b"), EntryWithParent(4, u"c"), EntryWithParent(9, u"d"),
            EntryWithParent(9, u"e"), EntryWithParent(4, u"f"), LastIndexEntry()}));
    EXPECT_EQ(tie.Prior, 9u);
    EXPECT_EQ(tie.vcn, 3u);
    // Add was told a sector of 512 bytes, so the size 4096 has to come from the block itself.
    EXPECT_EQ(tie.Size, 4096u);
    // A block with nothing but the end entry names no parent, and the prior folder stays 0.
    EXPECT_EQ(IndexItem(BuildIndxBuffer(3, {LastIndexEntry()})).Prior, 0u);

    auto log = NewStatic<TSR_RSTRRecords>();
    const Bytes rcrd = BuildRcrdSector();
    // A record page in the restart root is accepted and gets size 0, as only the restart page
    // carries the log size.
    log->Add(40, 512, rcrd.data());
    Bytes rstr = BuildRstrSector();
    PutDWord(rstr, 0x30 + 24, 4 << 20);  // a 4 MiB log
    log->Add(41, 512, rstr.data());
    // The same page again with sectors of 4096 bytes. Both counts are in sectors: the 4096-byte
    // page makes 8 sectors of 512 or 1 of 4096, and the 4194304-byte log makes 8192 or 1024.
    log->Add(42, 4096, rstr.data());
    TScanResultFindItem w;
    auto* page = static_cast<TLogFileSector*>(ScanResultFindFirstItem(log.get(), w));
    EXPECT_EQ(*page, (TLogFileSector{40, 8, 0}));
    EXPECT_EQ(*static_cast<TLogFileSector*>(ScanResultFindNextItem(w)), (TLogFileSector{41, 8, 8192}));
    EXPECT_EQ(*static_cast<TLogFileSector*>(ScanResultFindNextItem(w)), (TLogFileSector{42, 1, 1024}));
}

TEST(FoundStructures, HistogramRows) {
    // Returns the report from the histogram to its end, or an empty string when there is none, so
    // one comparison covers both outcomes.
    auto report = [](std::vector<uint32_t> Sectors) {
        auto root = NewStatic<TSR_FATTables>();
        for (uint32_t s : Sectors) root->Add(s, 512, nullptr);
        const std::string xml = Xml(*root);
        const size_t at = xml.find("<histogram>");
        return at == std::string::npos ? std::string() : xml.substr(at);
    };
    auto row = [](uint32_t Start, uint32_t End, uint32_t Count) {
        return "<hrow><start>" + std::to_string(Start) + "</start><end>" + std::to_string(End) + "</end><count>" +
               std::to_string(Count) + "</count></hrow>\n";
    };
    std::vector<uint32_t> ten;
    for (uint32_t i = 0; i < 10; ++i) ten.push_back(100 + 10 * i);
    // Ten items are still listed in full, so there is no histogram; the eleventh item brings it
    // in.
    EXPECT_EQ(report(ten), "");
    std::vector<uint32_t> eleven = ten;
    eleven.push_back(209);  // span 110: eleven sectors a row
    std::string want = "<histogram>\n";
    // The first row, 100 to 110, takes in both 100 and 110. From there the rows hold one sector
    // each: 120 lies in 111 to 121, and the last row, 199 to 209, ends exactly on the highest
    // sector.
    for (uint32_t i = 0; i < 10; ++i) want += row(100 + 11 * i, 110 + 11 * i, i == 0 ? 2 : 1);
    EXPECT_EQ(report(eleven), want + "</histogram>\n</TSR_FATTables>\n");

    want = "<histogram>\n";
    // Twelve equal sectors give a span of 1, and a tenth of it rounds down to 0. The first nine
    // rows therefore end one before their start, 7 to 6, and stay empty; the last row reaches 7
    // and takes all twelve.
    for (int i = 0; i < 9; ++i) want += row(7, 6, 0);
    EXPECT_EQ(report(std::vector<uint32_t>(12, 7)), want + row(7, 7, 12) + "</histogram>\n</TSR_FATTables>\n");
    // With all items at sector 0 the end of the first nine rows is 0 - 1, which in 32 unsigned
    // bits is 4294967295. The first row then covers everything and takes all eleven items. An item
    // is counted once, in the first row that fits, so the other rows show 0.
    want = "<histogram>\n" + row(0, 4294967295u, 11);
    for (int i = 1; i < 9; ++i) want += row(0, 4294967295u, 0);
    EXPECT_EQ(report(std::vector<uint32_t>(11, 0)), want + row(0, 0, 0) + "</histogram>\n</TSR_FATTables>\n");
    // Only the first ten items are listed, whatever the total.
    const std::string xml = Xml(*[&] {
        auto root = NewStatic<TSR_FATTables>();
        for (uint32_t s = 0; s < 2500; ++s) root->Add(s, 512, nullptr);
        return root;
    }());
    EXPECT_NE(xml.find("<total>2500</total>\n<sector>0</sector>\n"), std::string::npos);
    EXPECT_NE(xml.find("<sector>9</sector>\n<histogram>"), std::string::npos);
}

namespace {

// A disk in memory that counts the reads made of it.
class TCountingStream : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    // Counts calls, not bytes. Fetching one record may take more than one call, so the tests
    // compare the count with zero or with an earlier count and do not expect an exact number.
    int64_t Read64(void* Buffer, int64_t Count) override {
        ++Reads;
        return TMemoryStream64::Read64(Buffer, Count);
    }
    int Reads = 0;
};

// A metadata-file record numbered Self that lists its $DATA in record Ext.
Bytes BaseRecord(uint32_t Self, uint32_t Ext) {
    // The list promises a $DATA attribute, but the record built below holds none itself. A data
    // stream in the result can thus have come from record Ext alone.
    Bytes list = AttrListEntry(NTFS_ATTR_FILE_NAME, Self);
    const Bytes data = AttrListEntry(NTFS_ATTR_DATA, Ext);
    list.insert(list.end(), data.begin(), data.end());
    TFileRecordBuilder b;
    b.Resident(NTFS_ATTR_ATTRIBUTE_LIST, list).Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 3, u"$Quota"));
    // Built without fixups so that the record number can still be written. ProtectWithFixups has
    // to come last, because it moves the sector-end bytes aside and later edits there would be
    // lost or make the record invalid.
    Bytes r = b.Build(false);
    PutDWord(r, TNTFSFileRecord::ofsXPMFTRecordNumber, Self);
    ProtectWithFixups(r, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);
    // Leaves the record in the state in which classification passes it on, with the fixups undone.
    EXPECT_TRUE(IsNTFILERecordValid(r.data(), 1000, uint32_t(r.size())));
    return r;
}

}  // namespace

// The extension record's sector is reckoned from the base record's own
// sector and number; a reference below the own number lies below it on
// disk, and one that would lie before the item's start or past its end is
// not read (in 32 bits it wrapped onto an unrelated sector).
TEST(FoundStructures, MetadataFileCompletedFromItsExtensionRecord) {
    TFileRecordBuilder extBuilder;
    TEncodedRunList runs;
    NTFS_EncodeRunList({{40, 3}}, true, runs);
    extBuilder.NonResident(NTFS_ATTR_DATA, runs, 0, 2, 3 * 4096, 3 * 4096);
    Bytes ext = extBuilder.Build(false);
    // The reference is spread over two writes: the low 32 bits of the record number here and the
    // sequence number in the two bytes at offset 6. The bytes between them keep the value the
    // builder gave them.
    PutDWord(ext, TNTFSFileRecord::ofsBaseFileRecord, 60);  // base record 60, sequence 1
    PutWord(ext, TNTFSFileRecord::ofsBaseFileRecord + 6, 1);
    PutDWord(ext, TNTFSFileRecord::ofsXPMFTRecordNumber, 57);
    // Unlike the base record, this one is not run through the validity check afterwards: it is to
    // lie on the disk in its protected form, and the reading code has to undo the fixups.
    ProtectWithFixups(ext, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);

    struct Case {
        const char* Name;
        uint32_t Sector, Self, Ext;
        int64_t DiskSectors;
        bool Merged;
    };
    // The sector looked for is Sector + 2 x (Ext - Self). The four cases give 106, where the disk
    // is zeros; 94, where the record is; -2, before the start; and 1180, past the 1000 sectors.
    const Case cases[] = {
        {"extension after the base", 100, 60, 63, 1000, false},
        {"extension below the base number", 100, 60, 57, 1000, true},
        {"before the item's start", 4, 60, 57, 1000, false},
        {"past the item's end", 100, 60, 600, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes disk(size_t(c.DiskSectors) * 512);
        // The extension record sits at the sector of record 57 when record
        // 60 sits at sector 100; 'after the base' finds only zeros.
        std::copy(ext.begin(), ext.end(), disk.begin() + 94 * 512);
        TCountingStream stream(disk);
        const Bytes base = BaseRecord(c.Self, c.Ext);
        // No TNTFSExtensionsRead is handed over here, so the cases share no knowledge of records
        // already read.
        const TNTFSSysFileAddRecord add{&stream, base.data(), nullptr};
        auto root = NewStatic<TSR_NTFSSysFiles>();
        root->Add(c.Sector, 512, &add);
        TScanResultFindItem w;
        const auto& f = *static_cast<TNTFSSysFile*>(ScanResultFindFirstItem(root.get(), w));
        EXPECT_EQ(f.Sector, c.Sector);
        EXPECT_EQ(f.FileName, "$Quota");
        EXPECT_EQ(f.Self_number, c.Self);
        // The attribute list is kept as the base record states it, including the reference to an
        // extension record that could not be read.
        EXPECT_EQ(f.AttrList, (TNTFSAttrList{{NTFS_ATTR_FILE_NAME, c.Self}, {NTFS_ATTR_DATA, c.Ext}}));
        // Must be an ASSERT, as the lines below index the first stream.
        ASSERT_EQ(f.DataStreams.size(), c.Merged ? 1u : 0u);
        if (c.Merged) {
            EXPECT_EQ(f.DataStreams[0].RunList, (TRunList{{40, 3}}));
            // 24 sectors over 3 clusters.
            EXPECT_EQ(f.ClustSize, 8u);
        }
        // True for the first two cases. It separates a record that was read and rejected, the
        // zeros at sector 106, from one whose sector was ruled out beforehand; both leave the
        // streams empty.
        const bool read = c.Sector == 100 && c.Ext != 600;
        EXPECT_EQ(stream.Reads > 0, read);
    }
}

// Within one scan an extension record goes to the base record it names: a
// stale record listing it first leaves it for its own base, which takes it
// once; it is read at most twice however many lists name it.
TEST(FoundStructures, AnExtensionRecordGoesToItsOwnBaseNotTheFirstListNamingIt) {
    TFileRecordBuilder extBuilder;
    TEncodedRunList runs;
    NTFS_EncodeRunList({{40, 3}}, true, runs);
    extBuilder.NonResident(NTFS_ATTR_DATA, runs, 0, 2, 3 * 4096, 3 * 4096);
    Bytes ext = extBuilder.Build(false);
    PutDWord(ext, TNTFSFileRecord::ofsBaseFileRecord, 60);  // base record 60, sequence 1
    PutWord(ext, TNTFSFileRecord::ofsBaseFileRecord + 6, 1);
    PutDWord(ext, TNTFSFileRecord::ofsXPMFTRecordNumber, 57);
    ProtectWithFixups(ext, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);
    Bytes disk(1000 * 512);
    std::copy(ext.begin(), ext.end(), disk.begin() + 94 * 512);
    TCountingStream stream(disk);

    // Shared by the four Add calls below through a plain pointer, so it must outlive them. It is
    // what lets a later Add know what an earlier one has already read.
    TNTFSExtensionsRead known;
    auto root = NewStatic<TSR_NTFSSysFiles>();
    // Record 59 at sector 98 and record 60 at sector 100 both reckon record
    // 57 at sector 94; the stale 59 comes first, then 60 twice.
    const Bytes stale = BaseRecord(59, 57), live = BaseRecord(60, 57);
    const TNTFSSysFileAddRecord staleAdd{&stream, stale.data(), nullptr, &known};
    const TNTFSSysFileAddRecord liveAdd{&stream, live.data(), nullptr, &known};
    // The record is read here for the first time, found to name 60 as its base, and not merged
    // into 59.
    root->Add(98, 512, &staleAdd);
    const int firstReads = stream.Reads;
    EXPECT_GT(firstReads, 0);
    // The second read is the one that counts: record 60 is the base that the extension names, so
    // this item receives its $DATA.
    root->Add(100, 512, &liveAdd);
    const int secondReads = stream.Reads - firstReads;
    EXPECT_GT(secondReads, 0);
    // Another copy of record 60 finds the extension already taken, so it causes no read and gets
    // no stream. The stale record added once more below is answered from the same knowledge.
    root->Add(100, 512, &liveAdd);
    EXPECT_EQ(stream.Reads, firstReads + secondReads);
    root->Add(98, 512, &staleAdd);
    EXPECT_EQ(stream.Reads, firstReads + secondReads);

    std::vector<std::pair<uint32_t, size_t>> streams;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(root.get(), w); p != nullptr; p = ScanResultFindNextItem(w)) {
        const auto& f = *static_cast<TNTFSSysFile*>(p);
        streams.push_back({f.Self_number, f.DataStreams.size()});
        if (f.Self_number == 60 && !f.DataStreams.empty()) EXPECT_EQ(f.DataStreams[0].RunList, (TRunList{{40, 3}}));
    }
    // Sorting makes the comparison independent of the order in which the root yields its items.
    std::sort(streams.begin(), streams.end());
    // Only the first copy of record 60 holds the $DATA of record 57.
    EXPECT_EQ(streams, (std::vector<std::pair<uint32_t, size_t>>{{59, 0}, {59, 0}, {60, 0}, {60, 1}}));
}

// The report of every root in one document, read back by an XML parser: names
// from the disk holding markup characters arrive as the text they were.
TEST(FoundStructures, WholeReportParses) {
    TStaticReport report;
    report.WriteLn("<ScanResult>");
    TNTFSSysFile f;
    f.Sector = 5;
    f.FileName = "$Up<&>\"Case'";
    TNTFSReaderDataStream named;
    named.Name = u"$I<nfo>&amp;";
    named.Flags = NTFS_DATA_STREAM_RESIDENT;
    named.SetResSize(32);
    TNTFSReaderDataStream data;
    data.RunList = {{9, 2}};
    data.SetRealSize(8192);
    f.DataStreams = {named, data};
    f.AttrList = {{0x80, 5}};
    auto sys = NewStatic<TSR_NTFSSysFiles>();
    // This array hangs below an intermediate node, while the folder array further down hangs
    // directly on its root, so the report writer has to find items at both depths.
    NewStaticChild<TSL_NTFSSysFilesArray>(*NewStaticChild<TST_IntermediateNode>(*sys))->AddItem(f);
    sys->WriteReport(report);
    auto folders = NewStatic<TSR_NTFSFolders>();
    // Sector 42, 8 sectors a cluster, MFT number 5 and one index run of one cluster at 517.
    NewStaticChild<TSL_NTFSFoldersArray>(*folders)->AddItem({42, 8, 5, {{517, 1}}});
    folders->WriteReport(report);
    auto tables = NewStatic<TSR_FATTables>();
    // Fifty sectors from 0 to 147 span 148, so rows are 14 or 15 sectors wide and hold five items
    // each: 0 to 12 in the first, 15 to 27 in the second.
    for (uint32_t s = 0; s < 50; ++s) tables->Add(s * 3, 512, nullptr);
    tables->WriteReport(report);
    report.WriteLn("</ScanResult>");

    TMemoryStream64 s;
    report.SaveToStream(s);
    const Bytes text = s.Bytes();
    pugi::xml_document doc;
    // Parsing fails if one tag is unbalanced or one character is left unescaped; the full text is
    // printed then, as the parse result alone would not show where.
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size())) << std::string(text.begin(), text.end());
    const pugi::xml_node sysFile = doc.child("ScanResult").child("TSR_NTFSSysFiles").child("NTFSSysFile");
    EXPECT_STREQ(doc.child("ScanResult").child("TSR_NTFSSysFiles").attribute("name").value(), "NTFS Sytem Files");
    EXPECT_STREQ(sysFile.child("name").text().get(), "$Up<&>\"Case'");
    EXPECT_STREQ(sysFile.child("datastreams").child("stream").child("name").text().get(), "$I<nfo>&");
    EXPECT_STREQ(sysFile.child("datastreams").child("stream").child("resident_size").text().get(), "32");
    const pugi::xml_node second = sysFile.child("datastreams").child("stream").next_sibling("stream");
    EXPECT_STREQ(second.child("nonresident_size").text().get(), "8192");
    EXPECT_STREQ(second.child("runlist").child("run").child("lcn").text().get(), "9");
    EXPECT_STREQ(doc.child("ScanResult").child("TSR_NTFSFolders").child("NTFSFolder").child("indx").child("run")
                     .child("lcn").text().get(),
                 "517");
    int rows = 0;
    for (pugi::xml_node r : doc.child("ScanResult").child("TSR_FATTables").child("histogram").children("hrow")) {
        ++rows;
        EXPECT_EQ(r.child("count").text().as_int(), 5);
    }
    // Without this count a report lacking its histogram would pass, since the loop above would
    // simply not run.
    EXPECT_EQ(rows, 10);
}

TEST(FoundStructures, QuickScanInfoStoredAndReported) {
    struct Case {
        uint8_t Kind;
        std::vector<std::string> Lines;
    };
    // The fields are filled with 1 to 7, so an expected number tells which field its line is taken
    // from. The kind 9 is not a known one and must give an empty element instead of an error.
    const Case cases[] = {
        {qsfsNTFS, {"<fileSystem>NTFS</fileSystem>", "<ntfsZLCN>1</ntfsZLCN>", "<ntfsSPC>2</ntfsSPC>",
                    "<ntfsClusters>3</ntfsClusters>"}},
        {qsfsFAT32, {"<fileSystem>FAT 32</fileSystem>", "<fatSC>1</fatSC>", "<fatSPC>2</fatSPC>", "<fatFF>3</fatFF>",
                     "<fatSF>4</fatSF>", "<fatClusters>7</fatClusters>", "<fatFATSize>6</fatFATSize>",
                     "<fatRootCluster>7</fatRootCluster>"}},
        {qsfsFAT12, {"<fileSystem>FAT 12</fileSystem>", "<fatSC>1</fatSC>", "<fatSPC>2</fatSPC>", "<fatFF>3</fatFF>",
                     "<fatSF>4</fatSF>", "<fatClusters>7</fatClusters>", "<fatFATSize>6</fatFATSize>",
                     "<fatRootOffset>7</fatRootOffset>"}},
        {qsfsAdapter, {"<fileSystem>Adapter</fileSystem>"}},
        {9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Kind));
        TQSFileSystemInfo info;
        info.FileSystem = c.Kind;
        for (uint32_t i = 0; i < 7; ++i) info.Fields[i] = i + 1;
        TMemoryStream64 s;
        StreamWrite_QSInfo(s, info);
        // The stored form is 32 bytes: the kind widened to four bytes, then seven 32-bit fields,
        // low byte first.
        Bytes want = {c.Kind, 0, 0, 0};
        for (uint32_t i = 1; i <= 7; ++i) want.insert(want.end(), {uint8_t(i), 0, 0, 0});
        EXPECT_EQ(s.Bytes(), want);
        TQSFileSystemInfo back;
        // Writing leaves the position at the end, so it has to go back before the same stream is
        // read.
        s.SetPosition(0);
        StreamRead_QSInfo(s, back);
        EXPECT_EQ(back, info);

        TStaticReport r;
        WriteReport_QSInfo(r, info);
        // The report already holds one string before the quick-scan lines; it is left out of the
        // comparison.
        std::vector<std::string> lines(r.Strings().begin() + 1, r.Strings().end());
        std::vector<std::string> wantLines = {"<quickScanInfo>"};
        wantLines.insert(wantLines.end(), c.Lines.begin(), c.Lines.end());
        wantLines.push_back("</quickScanInfo>");
        EXPECT_EQ(lines, wantLines);
    }
    // A stored kind keeps its low byte; a short stream leaves the record as it was.
    TMemoryStream64 s(Bytes{0x01, 0x02, 0, 0, 1, 0, 0});
    TQSFileSystemInfo info;
    // The stream has seven bytes: a complete kind, 0x0201, and three of the four bytes of the
    // first field. Reading therefore breaks off inside that field, and the 77 set here shows
    // whether a partial value got through.
    info.Fields[0] = 77;
    EXPECT_THROW(StreamRead_QSInfo(s, info), EReadError);
    EXPECT_EQ(info.Fields[0], 77u);
}

TEST(FoundStructures, ReadSectorsToNewBufferTakesWholeSectors) {
    Bytes disk(8 * 512);
    // Sector n is filled with n + 1, so a byte tells its sector and no sector of the disk can be
    // mistaken for the zeros used as filler.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i / 512 + 1);
    TMemoryStream64 stream(disk);
    // 700 bytes are rounded up to two sectors, 1024 bytes, read from sector 2 on: the first byte
    // is 3 and the last, from sector 3, is 4.
    const Bytes got = ReadSectorsToNewBuffer(stream, 2, 512, 700);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1023], 4);
    // A sector size of 0 gives an empty buffer, not a division by zero.
    EXPECT_TRUE(ReadSectorsToNewBuffer(stream, 2, 0, 700).empty());
    // Sectors past the end come back as zeros.
    const Bytes tail = ReadSectorsToNewBuffer(stream, 7, 512, 1024);
    ASSERT_EQ(tail.size(), 1024u);
    EXPECT_EQ(tail[0], 8);
    // Byte 600 lies in the second sector asked for, number 8, which the disk of eight sectors does
    // not have. The buffer keeps its full length all the same.
    EXPECT_EQ(tail[600], 0);
}
