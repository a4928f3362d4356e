// The HFS scan-result nodes: their classes and codes, the stored forms of
// the five arrays and of the quick-scan record, their report elements, and
// the adapter's counters and roots.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/ScanTestSupport.h"
#include "platform/Exceptions.h"

using scantest::Bytes;

namespace {

// 1905-01-01 01:01:01: 1904 has 366 days.
constexpr uint32_t kDate = 86400 * 366 + 3661;

// Every field the report prints gets its own recognisable value, and the stored-form test relies
// on the same numbers. One extents run and two catalog runs are set, so the remaining run slots
// stay unused, and the report test expects no run elements for them. The label holds angle
// brackets and is 8 characters long, a length that goes into the expected stored size.
THFSMDBRecord SampleMDB() {
    THFSMDBRecord m;
    m.Sector = 2;
    m.CreationDate = kDate;
    m.SectPerCluster = 8;
    m.TotalClusters = 1000;
    m.ExtentsFileSize = 4096;
    m.ExtentsRunList[0] = {3, 1};
    m.CatalogFileSize = 8192;
    m.CatalogRunList[0] = {4, 2};
    m.CatalogRunList[1] = {9, 1};
    m.ZeroCluster = 16;
    m.EmbedSigWord = 0x2B48;
    m.EmbedExtent = {20, 900};
    m.VolumeLabel = "Disk <1>";
    return m;
}

// Catalog and extents forks get different sizes and block counts (10 and 1), so a mix-up of the
// two shows in a comparison. TotalClusters is 5000 here against 1000 in the MDB sample, which
// keeps the two records apart when both sit in one quick-scan record.
THFSPlusVHRecord SampleVH() {
    THFSPlusVHRecord v;
    v.Sector = 1026;
    v.CreationDate = kDate;
    v.Attributes = 0x80000100;
    v.FilesCount = 12;
    v.FoldersCount = 3;
    v.TotalClusters = 5000;
    v.CatalogFile.logicalSize = 40960;
    v.CatalogFile.totalBlocks = 10;
    v.CatalogFile.extents[0] = {7, 10};
    v.ExtentsFile.logicalSize = 4096;
    v.ExtentsFile.totalBlocks = 1;
    v.ExtentsFile.extents[0] = {5, 1};
    v.Signature = 0x2B48;
    v.Version = 4;
    v.SectPerCluster = 8;
    return v;
}

// Callers name TItem explicitly where they pass nested braces such as {{7, 8, 4, 99}}, since an
// initializer list of plain braces gives the compiler nothing to deduce the item type from. Items
// are added in list order, which the byte comparisons depend on.
template <class TArray, class TItem>
std::unique_ptr<TArray> ArrayOf(std::initializer_list<TItem> Items) {
    auto a = NewStatic<TArray>();
    for (const TItem& i : Items) a->AddItem(i);
    return a;
}

// Renders the node to XML and cuts it at line ends, so tests compare whole elements instead of one
// long string. The line breaks themselves are dropped.
std::vector<std::string> Lines(TStaticLeaf& Node) {
    std::vector<std::string> out;
    std::istringstream in(scantest::Xml(Node));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The match is on the entire line, so a different indentation or an extra attribute makes it fail.
// It says nothing about position or number of occurrences; where order matters, compare the whole
// vector, as the MDB report test does.
bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

}  // namespace

TEST(HFSScanResult, ClassesHaveTheirCodesDescriptionsAndArrays) {
    // Holds references and pointers to the class objects, because a class is identified by the
    // address of its one StaticClass() object and the checks below compare addresses. Array is
    // null for rows that are not roots.
    struct TRow {
        const TStaticClass& Class;
        uint16_t Code;
        const char* Description;
        const TStaticClass* Array;  // of a root
    };
    // Shared by all the B-tree rows below: whatever kind of node a root collects, its records go
    // into the same array class.
    const TStaticClass& nodes = TSL_HFSBTreeNodesArray::StaticClass();
    const TRow rows[] = {
        {TSR_AppleDriversDescriptors::StaticClass(), 85, "Apple Drivers Descriptors", &TSL_DiskPointersArray::StaticClass()},
        {TSL_ApplePartitionsArray::StaticClass(), 86, "Apple Partitions Array", nullptr},
        {TSR_ApplePartitions::StaticClass(), 87, "Apple Partitions", &TSL_ApplePartitionsArray::StaticClass()},
        {TSL_HFSMDBsArray::StaticClass(), 90, "HFS Master Directory Blocks Array", nullptr},
        {TSR_HFSMDBs::StaticClass(), 91, "HFS Master Directory Blocks", &TSL_HFSMDBsArray::StaticClass()},
        {TSL_HFSPlusVHsArray::StaticClass(), 92, "HFS+ Volume Headers Array", nullptr},
        {TSR_HFSPlusVHs::StaticClass(), 93, "HFS+ Volume Headers", &TSL_HFSPlusVHsArray::StaticClass()},
        {TSR_HFSPlusJournalHeaders::StaticClass(), 94, "HFS+ Journal Headers", &TSL_DiskPointersArray::StaticClass()},
        {TSR_HFSPlusJournalClusters::StaticClass(), 95, "HFS+ Journal Start Clusters",
         &TSL_RAWFilesHFSFilesArray::StaticClass()},
        {nodes, 96, "HFS(+) B-Tree Nodes Array", nullptr},
        {TSR_HFSBTHeaderNodes::StaticClass(), 97, "HFS(+) B-Tree Header Nodes", &nodes},
        {TSR_HFSBTMapNodes::StaticClass(), 98, "HFS(+) B-Tree Map Nodes", &nodes},
        {TSR_HFSBTCatalogNodes::StaticClass(), 99, "HFS B-Tree Catalog Nodes", &nodes},
        {TSR_HFSBTCatalogIndexNodes::StaticClass(), 100, "HFS B-Tree Catalog Index Nodes", &nodes},
        {TSR_HFSBTExtentsNodes::StaticClass(), 101, "HFS B-Tree Extents Nodes", &nodes},
        {TSR_HFSBTExtentsIndexNodes::StaticClass(), 102, "HFS B-Tree Extents Index Nodes", &nodes},
        {TSR_HFSPlusBTCatalogNodes::StaticClass(), 103, "HFS+ B-Tree Catalog Nodes", &nodes},
        {TSR_HFSPlusBTCatalogIndexNodes::StaticClass(), 104, "HFS+ B-Tree Catalog Index Nodes", &nodes},
        {TSR_HFSPlusBTCatalogRecords::StaticClass(), 105, "HFS+ B-Tree Additional Recognized Catalog Items", &nodes},
        {TSR_HFSPlusBTExtentsNodes::StaticClass(), 106, "HFS+ B-Tree Extents Nodes", &nodes},
        {TSR_HFSPlusBTExtentsIndexNodes::StaticClass(), 107, "HFS+ B-Tree Extents Index Nodes", &nodes},
        {TSL_RAWFilesHFSFilesArray::StaticClass(), 108, "HFS(+) Files Array", nullptr},
        {TSR_RawFileHFSFiles::StaticClass(), 109, "HFS(+) Files", &TSL_RAWFilesHFSFilesArray::StaticClass()},
        {TSL_HFSQuickScanInfo::StaticClass(), 115, "HFS(+) Partition information", nullptr},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Class.ClassName());
        EXPECT_EQ(row.Class.GetClassCode(), row.Code);
        EXPECT_EQ(row.Class.GetVersion(), 0);
        // The lookup has to lead back to the very same class object, so two classes registered
        // under one code would fail here for at least one of them.
        EXPECT_EQ(&FindClassByCode(row.Code), &row.Class);
        std::unique_ptr<TStaticLeaf> node = CreateStatic(row.Class);
        EXPECT_EQ(node->GetClassDescription(), row.Description);
        if (row.Array != nullptr) {
            // Guards the static_cast on the next line, which does no check of its own. Being an
            // ASSERT, a failure leaves the whole test and the later rows are not looked at.
            ASSERT_TRUE(node->InheritsFrom(TSR_Nodes::StaticClass()));
            EXPECT_EQ(static_cast<TSR_Nodes*>(node.get())->GetSubNodesClass(), row.Array);
        }
    }
    // The common base of the B-tree roots has no code; 88 and 89 stay free.
    EXPECT_EQ(TSR_CommonHFSBTreeNodes::StaticClass().GetClassCode(), 0);
    EXPECT_EQ(ClassCodes().count(88), 0u);
    EXPECT_EQ(ClassCodes().count(89), 0u);
    // Explains the shared array class in the table: the journal clusters root is a specialised
    // file root and holds the same file records.
    EXPECT_TRUE(TSR_HFSPlusJournalClusters::StaticClass().InheritsFrom(TSR_RawFileHFSFiles::StaticClass()));
}

TEST(HFSScanResult, ArraysStoreAWordCountThenTheirFields) {
    using scantest::LE;
    // Fields arrays: little-endian numbers of the record's widths.
    auto nodes = ArrayOf<TSL_HFSBTreeNodesArray, THFSBTreeNodeRecord>({{7, 8, 4, 99}, {20, 1, 0, 0}});
    // A node record takes 4 + 1 + 2 + 4 = 11 bytes, so two of them after the 2-byte count give 24
    // bytes. There is no padding between fields or records, and the second record, with its zeros,
    // is written in full.
    EXPECT_EQ(scantest::Stored(*nodes),
              scantest::Cat({LE({2}, 2), LE({7}), LE({8}, 1), LE({4}, 2), LE({99}), LE({20}), LE({1}, 1), LE({0}, 2),
                             LE({0})}));
    auto files = ArrayOf<TSL_RAWFilesHFSFilesArray, TRAWFileHFSFileRecord>({{30, 4, 123, 127}});
    EXPECT_EQ(scantest::Stored(*files), scantest::Cat({LE({1}, 2), LE({30}), LE({4}, 2), LE({123}), LE({127})}));
    EXPECT_EQ(scantest::Loaded<TSL_HFSBTreeNodesArray>(scantest::Stored(*nodes))->Items(), nodes->Items());
    EXPECT_EQ(scantest::Loaded<TSL_RAWFilesHFSFilesArray>(scantest::Stored(*files))->Items(), files->Items());

    // Records with texts and forks.
    auto mdbs = ArrayOf<TSL_HFSMDBsArray, THFSMDBRecord>({SampleMDB()});
    const Bytes mdbBytes = scantest::Stored(*mdbs);
    // The sum is 70 bytes: the count, 20 bytes of leading numbers, three 4-byte extents runs, the
    // catalog size, three catalog runs, 8 bytes for the zero cluster and the embedded volume, then
    // 4 + 8 for the label. Unused run slots are stored too, so the size does not depend on how
    // many runs are set.
    EXPECT_EQ(mdbBytes.size(), 2 + 20 + 12 + 4 + 12 + 8 + 4 + 8u);
    EXPECT_EQ(Bytes(mdbBytes.begin() + 22, mdbBytes.begin() + 26), LE({3, 1}, 2));  // the first extent
    // Counted from the end: the label takes the last 12 bytes, and the three 16-bit values of the
    // embedded volume take the 6 before it.
    EXPECT_EQ(Bytes(mdbBytes.end() - 18, mdbBytes.end() - 12), LE({0x2B48, 20, 900}, 2));
    EXPECT_EQ(scantest::Loaded<TSL_HFSMDBsArray>(mdbBytes)->Items(), mdbs->Items());

    // Two records, so that loading also proves the second one is read from exactly where the first
    // ended.
    auto vhs = ArrayOf<TSL_HFSPlusVHsArray, THFSPlusVHRecord>({SampleVH(), SampleVH()});
    const Bytes vhBytes = scantest::Stored(*vhs);
    // Each header takes 24 + 80 + 80 + 5 = 189 bytes, the two 80s being the forks with all their
    // extent slots. With the count that makes 380.
    EXPECT_EQ(vhBytes.size(), 2 + 2 * (24 + 80 + 80 + 5u));
    EXPECT_EQ(scantest::Loaded<TSL_HFSPlusVHsArray>(vhBytes)->Items(), vhs->Items());

    TApplePartitionSRRecord pm{1, 4, 128, 520, "HFSPLUS_Hybrid", "Apple_HFS", 0, 520};
    auto pms = ArrayOf<TSL_ApplePartitionsArray, TApplePartitionSRRecord>({pm});
    const Bytes pmBytes = scantest::Stored(*pms);
    // The six numbers are stored together ahead of the texts, although in the record the two names
    // stand between 520 and 0. That gives 2 + 6 * 4 = 26 bytes before the first text.
    EXPECT_EQ(Bytes(pmBytes.begin(), pmBytes.begin() + 26), scantest::Cat({LE({1}, 2), LE({1, 4, 128, 520, 0, 520})}));
    EXPECT_EQ(scantest::Loaded<TSL_ApplePartitionsArray>(pmBytes)->Items(), pms->Items());

    // A count past the bytes stored ends in a read error, nothing half-loaded.
    Bytes cut = vhBytes;
    // Leaves 370 of 380 bytes. The first record ends at 191 and is complete, so the error comes
    // only inside the second one, and the zero count below shows that the first is not kept
    // either.
    cut.resize(cut.size() - 10);
    auto a = NewStatic<TSL_HFSPlusVHsArray>();
    TMemoryStream64 s(cut);
    EXPECT_THROW(a->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(0); }), EReadError);
    EXPECT_EQ(a->GetCount(), 0);
}

TEST(HFSScanResult, QuickScanInfoStoresAndReportsTheVolume) {
    auto info = NewStatic<TSL_HFSQuickScanInfo>();
    info->ZeroLCN = 24;
    info->SectorsPerCluster = 8;
    info->HFSPlus = true;
    info->HasWrapper = true;
    info->CreationDate = kDate;
    info->TotalClusters = 5000;
    info->WrapperMDB = SampleMDB();
    info->FirstVH = SampleVH();
    // The class has a field with the same name as the base's method, and the field hides it. The
    // cast to the base is what makes the method reachable, and both must give the same value.
    EXPECT_EQ(info->ZeroLCN, static_cast<TSL_AdapterQuickScanInfo&>(*info).ZeroLCN());
    EXPECT_EQ(static_cast<TSL_AdapterQuickScanInfo&>(*info).SectorsPerCluster(), 8u);

    const Bytes stored = scantest::Stored(*info);
    // Two numbers, two one-byte flags and two more numbers: 8 + 2 + 8 = 18 bytes. There is no
    // leading count, as this is a single record and not an array.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 18),
              scantest::Cat({scantest::LE({24, 8}), Bytes{1, 1}, scantest::LE({kDate, 5000})}));
    auto back = scantest::Loaded<TSL_HFSQuickScanInfo>(stored);
    EXPECT_EQ(back->ZeroLCN, 24u);
    EXPECT_TRUE(back->HasWrapper);
    EXPECT_EQ(back->WrapperMDB, info->WrapperMDB);
    // FirstMDB was not filled in above, so this checks that an untouched record also survives
    // storing and loading.
    EXPECT_EQ(back->FirstMDB, info->FirstMDB);
    EXPECT_EQ(back->FirstVH, info->FirstVH);

    const auto lines = Lines(*info);
    // front() and back() need a non-empty vector, hence the ASSERT before them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "<TSL_HFSQuickScanInfo name=\"HFS(+) Partition information\">");
    EXPECT_EQ(lines.back(), "</TSL_HFSQuickScanInfo>");
    EXPECT_TRUE(Has(lines, "<ZeroLCN>24</ZeroLCN>"));
    EXPECT_TRUE(Has(lines, "<SPC>8</SPC>"));
    EXPECT_TRUE(Has(lines, "<TotalClusters>5000</TotalClusters>"));
    // The fixed form, whatever the locale.
    EXPECT_TRUE(Has(lines, "<CrDate>1905-01-01 01:01:01</CrDate>"));
    EXPECT_TRUE(Has(lines, "<WrapperMDB>"));
    EXPECT_TRUE(Has(lines, "<HFSPlusVolumeHeader>"));
    // Without a wrapper an HFS volume shows its MDB alone.
    info->HasWrapper = false;
    // Both flags are cleared while WrapperMDB and FirstVH keep their sample contents. The flags
    // alone decide which blocks are reported, not whether a block holds data.
    info->HFSPlus = false;
    info->FirstMDB = SampleMDB();
    const auto hfs = Lines(*info);
    EXPECT_FALSE(Has(hfs, "<WrapperMDB>"));
    EXPECT_FALSE(Has(hfs, "<HFSPlusVolumeHeader>"));
    EXPECT_TRUE(Has(hfs, "<HFSMDB>"));
}

TEST(HFSScanResult, ItemElementsOfTheReport) {
    auto root = NewStatic<TSR_HFSMDBs>();
    THFSMasterDirectoryBlock m{};
    root->Add(0, 512, &m);  // a record to report, replaced below
    // The record lives in an array below the root's first child, not in the root. Overwriting it
    // in place gives the report the full sample without having to build an on-disk block with the
    // same values.
    auto* array = static_cast<TSL_HFSMDBsArray*>(TSR_Nodes::ChildArray(root->GetChildren(0)));
    *static_cast<THFSMDBRecord*>(array->GetItems(0)) = SampleMDB();
    const auto mdb = Lines(*root);
    // The complete output in order, so a new, moved or dropped element fails the test. The
    // signature is printed in hexadecimal without a prefix, the other numbers in decimal, unused
    // runs are left out, and the volume label has no element.
    const std::vector<std::string> want = {
        "<TSR_HFSMDBs name=\"HFS Master Directory Blocks\">",
        "<total>1</total>",
        "<HFSMDB>",
        "<sector>2</sector>",
        "<CreationDate>1905-01-01 01:01:01</CreationDate>",
        "<SPC>8</SPC>",
        "<ZeroCluster>16</ZeroCluster>",
        "<TotalClusters>1000</TotalClusters>",
        "<EmbeddedSig>2B48</EmbeddedSig>",
        "<EmbeddedC>20</EmbeddedC>",
        "<EmbeddedSz>900</EmbeddedSz>",
        "<CatalogFile>",
        "<FileSize>8192</FileSize>",
        "<runlist>",
        "<run>", "<lcn>4</lcn>", "<size>2</size>", "</run>",
        "<run>", "<lcn>9</lcn>", "<size>1</size>", "</run>",
        "</runlist>",
        "</CatalogFile>",
        "<ExtentsFile>",
        "<FileSize>4096</FileSize>",
        "<runlist>",
        "<run>", "<lcn>3</lcn>", "<size>1</size>", "</run>",
        "</runlist>",
        "</ExtentsFile>",
        "</HFSMDB>",
        "</TSR_HFSMDBs>",
    };
    EXPECT_EQ(mdb, want);

    TStaticReport r;
    // The writer is called directly with a report object, so no root or array is needed.
    WriteReport_HFSPlusVolumeHeader(r, SampleVH());
    const auto& vh = r.Strings();
    // Signature and attributes are expected in hexadecimal, the rest in decimal. ClustersCount is
    // the catalog fork's 10 blocks, not the volume's 5000 clusters.
    for (const char* line : {"<signature>2B48</signature>", "<version>4</version>", "<Attr>80000100</Attr>",
                             "<FilesCount>12</FilesCount>", "<FoldersCount>3</FoldersCount>",
                             "<ClustersCount>10</ClustersCount>", "<CreationDate>1905-01-01 01:01:01</CreationDate>"})
        EXPECT_NE(std::find(vh.begin(), vh.end(), line), vh.end()) << line;

    TStaticReport p;
    // The ampersand in the name must come out escaped, or the report would not be well-formed XML.
    WriteReport_ApplePartition(p, {1, 4, 128, 520, "A & B", "Apple_HFS", 0, 520});
    EXPECT_NE(std::find(p.Strings().begin(), p.Strings().end(), "<PrtName>A &amp; B</PrtName>"), p.Strings().end());

    auto nodes = NewStatic<TSR_HFSBTCatalogNodes>();
    auto files = NewStatic<TSR_RawFileHFSFiles>();
    THFSBTHeaderNode node;
    nodes->Add(40, 512, &node);
    // Unlike the node above, which is passed as a disk structure, a file is added from a ready
    // record; its 4 and 123 return as cluster size and first cluster.
    const TRAWFileHFSFileRecord f{41, 4, 123, 127};
    files->Add(41, 512, &f);
    const auto n = Lines(*nodes);
    EXPECT_TRUE(Has(n, "<BTreeNode>") && Has(n, "<sector>40</sector>") && Has(n, "<sectorsCnt>1</sectorsCnt>") &&
                Has(n, "<SPC>0</SPC>"));
    const auto fl = Lines(*files);
    EXPECT_TRUE(Has(fl, "<HFSFileRec>") && Has(fl, "<clust_size>4</clust_size>") && Has(fl, "<first_lcn>123</first_lcn>"));
}

TEST(HFSScanAdapter, CountersRootsAndId) {
    auto r = NewStatic<TScanResult>();
    r->CreateRoots(nullptr);
    // CreateRoots has already made the general roots, so the adapter's own are counted and indexed
    // from here. The test then holds whatever number of roots comes first.
    const int32_t before = r->GetChildrensCount();
    THFSScanFSAdapter a(*r);
    EXPECT_EQ(a.AdapterId(), 749230283u);
    EXPECT_EQ(a.GetCountersCount(), 5);
    const char* names[] = {"HFS Files", "HFS MDB", "HFS+ Volume Headers", "Apple Partitions", "HFS(+) B-Tree Nodes"};
    const char* tags[] = {"CNT_HFS_Files", "CNT_HFS_MDB", "CNT_HFS_Volume_Headers", "CNT_Apple_Partitions",
                          "CNT_HFS_BTree_Nodes"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.GetCounterName(i), names[i]);
        EXPECT_EQ(a.GetCounterXMLTag(i), tags[i]);
        EXPECT_EQ(a.GetCounterValue(i), 0);
    }
    // The indexes just outside 0 to 4 must give empty texts and zero instead of an exception.
    for (int32_t i : {-1, 5}) {
        EXPECT_EQ(a.GetCounterName(i), "");
        EXPECT_EQ(a.GetCounterXMLTag(i), "");
        EXPECT_EQ(a.GetCounterValue(i), 0);
    }

    a.CreateScanResultSubnodes();
    // The roots must be appended in exactly this order; a new root needs its place here and a
    // change of the count 17 below.
    const TStaticClass* order[] = {
        &TSR_AppleDriversDescriptors::StaticClass(), &TSR_ApplePartitions::StaticClass(),
        &TSR_HFSMDBs::StaticClass(), &TSR_HFSPlusVHs::StaticClass(), &TSR_HFSPlusJournalHeaders::StaticClass(),
        &TSR_HFSPlusJournalClusters::StaticClass(), &TSR_HFSBTHeaderNodes::StaticClass(),
        &TSR_HFSBTMapNodes::StaticClass(), &TSR_HFSBTCatalogNodes::StaticClass(),
        &TSR_HFSBTCatalogIndexNodes::StaticClass(), &TSR_HFSBTExtentsNodes::StaticClass(),
        &TSR_HFSBTExtentsIndexNodes::StaticClass(), &TSR_HFSPlusBTCatalogNodes::StaticClass(),
        &TSR_HFSPlusBTCatalogIndexNodes::StaticClass(), &TSR_HFSPlusBTCatalogRecords::StaticClass(),
        &TSR_HFSPlusBTExtentsNodes::StaticClass(), &TSR_HFSPlusBTExtentsIndexNodes::StaticClass()};
    // Stops the test if roots are absent, since the loop below indexes the children without
    // checking.
    ASSERT_EQ(r->GetChildrensCount(), before + 17);
    for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(&r->GetChildren(before + i)->ClassType(), order[i]) << i;
    // Position 14, counted from zero, is the additional catalog items root in the list above. The
    // adapter must hand out that same node, not a copy.
    EXPECT_EQ(a.PlusCatalogRecords(), r->GetChildren(before + 14));
    // One file root under every raw file type.
    ASSERT_GT(r->RawFiles()->GetChildrensCount(), 0);
    for (int32_t i = 0; i < r->RawFiles()->GetChildrensCount(); ++i) {
        TStaticLeaf* type = r->RawFiles()->GetChildren(i);
        int32_t found = 0;
        for (int32_t j = 0; j < type->GetChildrensCount(); ++j)
            found += &type->GetChildren(j)->ClassType() == &TSR_RawFileHFSFiles::StaticClass();
        // The class is compared by address, so a derived root such as the journal clusters one
        // would not be counted. Exactly one also catches a root added twice to the same type.
        EXPECT_EQ(found, 1) << i;
    }
    // The scan result counts through the adapter while a scan runs.
    r->InitFSAdapters({&THFSScanFSAdapter::Make});
    // The adapter asked here is the one built by the Make factory, found by its id, and not the
    // local one above. It has counted nothing yet, so the MDB counter is zero.
    EXPECT_EQ(r->CounterAdapter(HFS_SCAN_ADAPTER_ID, hfsCntMDB), 0);
    r->FreeFSAdapters();
}
