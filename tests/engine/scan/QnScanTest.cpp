// The whole-disk scan: block and look-ahead sizes watched by a spying
// adapter, cancel inside a block read, the read-ahead thread against the
// scan in line; the classification of single sectors; the scan result's
// stored versions and its report.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "support/TestSupport.h"
#include "ScanTestSupport.h"

using namespace ntfstest;
using scantest::Xml;

namespace {

// Every seventh sector, from sector 3 on, is zeros.
bool ZeroSector(uint32_t Sector) { return Sector % 7 == 3; }

// Sector s holds 0x01 (no directory entry can start so) and s at offset 4,
// but for the sectors of zeros.
Bytes StampedImage(uint32_t Sectors) {
    Bytes img(size_t(Sectors) * 512);
    for (uint32_t s = 0; s < Sectors; ++s) {
        if (ZeroSector(s)) continue;
        img[size_t(s) * 512] = 0x01;
        PutLE32(&img[size_t(s) * 512 + 4], s);
    }
    return img;
}

// Sees every sector the classification leaves to the adapters.
struct TSpyLog {
    std::vector<uint32_t> Sectors;
    std::vector<std::string> Faults;
};
TSpyLog* gSpy = nullptr;
uint32_t gLimit = 0;

class TSpyAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return 0x5350; }
    bool RecognizeSector(uint32_t Sector, uint32_t BytesPerSector, TRecognitionContextData& C) override {
        gSpy->Sectors.push_back(Sector);
        if (C.DiskStreamSector != Sector) gSpy->Faults.push_back("DiskStreamSector " + std::to_string(Sector));
        const int64_t ahead = std::min<int64_t>(SCAN_LOOK_AHEAD + 1, int64_t(gLimit) - Sector);
        if (C.DataSizeInSectors < ahead) gSpy->Faults.push_back("short look-ahead at " + std::to_string(Sector));
        for (int32_t i = 0; i < C.DataSizeInSectors; ++i) {
            const uint8_t* p = C.pData + size_t(i) * BytesPerSector;
            if (ZeroSector(Sector + uint32_t(i)) ? !IsZeroSectors(p) : LE32(p + 4) != Sector + uint32_t(i)) {
                gSpy->Faults.push_back("wrong data at " + std::to_string(Sector) + "+" + std::to_string(i));
                break;
            }
        }
        // The checks that ask take the scan's word for the sector's zeros.
        if (C.Zeros != (ZeroSector(Sector) ? szZero : szNonZero))
            gSpy->Faults.push_back("zeros of " + std::to_string(Sector));
        return false;
    }
};
std::unique_ptr<TCustomScanAdapter> MakeSpy(TScanResult* R) { return std::make_unique<TSpyAdapter>(*R); }

// A disk stream over bytes in memory whose read of a given offset acts as
// the read-error handler's cancel does: it sets the stream's cancel flag.
class TCancellingDisk : public TDiskStream {
public:
    explicit TCancellingDisk(Bytes Data, int64_t CancelAt = -1)
        : TDiskStream(nullptr, 0), FMem(std::move(Data)), FCancelAt(CancelAt) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        if (FMem.GetPosition() == FCancelAt && pCancel != nullptr) *pCancel = true;
        return FMem.Read64(Buffer, Count);
    }
    int64_t Seek64(int64_t Offset, uint16_t Origin) override { return FMem.Seek64(Offset, Origin); }

private:
    TMemoryStream64 FMem;
    int64_t FCancelAt;
};

struct TScanRun {
    std::unique_ptr<TScanResult> Result = NewStatic<TScanResult>();
    TSpyLog Log;
};

// Scans Image (Disk sectors) up to Last with the spy; CancelAt as above.
std::unique_ptr<TScanRun> RunScan(uint32_t Disk, uint32_t Last, bool ReadAhead, int64_t CancelAt = -1,
                                  std::vector<int64_t>* Progress = nullptr) {
    auto run = std::make_unique<TScanRun>();
    TCancellingDisk disk(StampedImage(Disk), CancelAt);
    disk.pCancel = &run->Result->CancelFlag();
    gSpy = &run->Log;
    gLimit = std::min(Disk, Last);
    run->Result->ReadAhead = ReadAhead;
    TEngineProgress progress;
    if (Progress != nullptr)
        progress = [&](int32_t Step, int64_t Max, int64_t Pos, const std::string&, bool&) {
            EXPECT_EQ(Step, EP_DISK_SCAN);
            EXPECT_EQ(Max, gLimit);
            Progress->push_back(Pos);
        };
    const TRawFilesCheckersArray none;
    run->Result->Scan(Disk, 512, {1, 2}, "disk", 0xF8, false, disk, true, true, progress, &none, {&MakeSpy}, 0,
                      Last);
    gSpy = nullptr;
    return run;
}

std::vector<uint32_t> Range(uint32_t From, uint32_t To) {
    std::vector<uint32_t> v;
    for (uint32_t s = From; s < To; ++s) v.push_back(s);
    return v;
}

}  // namespace

TEST(WholeDiskScan, EverySectorOnceInOrderWithItsLookAhead) {
    struct TRow {
        uint32_t Disk, Last;
        std::vector<int64_t> Progress;
    };
    const TRow rows[] = {
        {1, 0xFFFFFFFF, {1}},
        {127, 0xFFFFFFFF, {127}},
        {128, 0xFFFFFFFF, {128}},
        {129, 0xFFFFFFFF, {129}},
        {383, 0xFFFFFFFF, {383}},
        {384, 0xFFFFFFFF, {256, 384}},
        {385, 0xFFFFFFFF, {256, 385}},
        {1000, 0xFFFFFFFF, {256, 512, 768, 1000}},
        {300, 5000, {300}},  // the last sector past the item: limited to it
        {1000, 600, {256, 600}},
        // More blocks than the read-ahead keeps buffers for: 22 whole ones, then 368 sectors.
        {6000, 0xFFFFFFFF, [] {
             std::vector<int64_t> p;
             for (int64_t at = 256; at <= 5632; at += 256) p.push_back(at);
             p.push_back(6000);
             return p;
         }()},
    };
    for (const TRow& row : rows)
        for (bool readAhead : {false, true}) {
            SCOPED_TRACE(std::to_string(row.Disk) + "/" + std::to_string(row.Last) + (readAhead ? " ahead" : ""));
            std::vector<int64_t> progress;
            auto run = RunScan(row.Disk, row.Last, readAhead, -1, &progress);
            const uint32_t limit = std::min(row.Disk, row.Last);
            EXPECT_EQ(run->Log.Sectors, Range(0, limit));
            EXPECT_EQ(run->Log.Faults, std::vector<std::string>{});
            EXPECT_EQ(progress, row.Progress);
            EXPECT_EQ(run->Result->LastSector(), limit);
            EXPECT_EQ(run->Result->WholeDiskScanned(), limit == row.Disk);
        }
}

TEST(WholeDiskScan, CancelDuringBlockReadClassifiesNoneOfIt) {
    // 1000 sectors: blocks are read at 128, 384, 640 and 896; 6000 sectors:
    // the 13th block, past the buffers the read-ahead keeps, and the last.
    const std::pair<uint32_t, uint32_t> rows[] = {{1000, 128}, {1000, 384}, {1000, 640}, {1000, 896},
                                                  {6000, 3200}, {6000, 5760}};
    for (bool readAhead : {false, true})
        for (const auto& [disk, at] : rows) {
            SCOPED_TRACE(std::to_string(disk) + "/" + std::to_string(at) + (readAhead ? " ahead" : ""));
            auto run = RunScan(disk, 0xFFFFFFFF, readAhead, int64_t(at) * 512);
            EXPECT_EQ(run->Log.Sectors, Range(0, at - SCAN_LOOK_AHEAD));
            EXPECT_EQ(run->Result->LastSector(), at - SCAN_LOOK_AHEAD);
            EXPECT_FALSE(run->Result->WholeDiskScanned());
            // Finished all the same: the raw-file root stays, the empty roots are gone.
            EXPECT_NE(run->Result->RawFiles(), nullptr);
            EXPECT_EQ(run->Result->PartitionTables(), nullptr);
        }
}

TEST(WholeDiskScan, ProgressCancelStopsAfterTheSector) {
    auto result = NewStatic<TScanResult>();
    TCancellingDisk disk(StampedImage(1000));
    int calls = 0;
    TEngineProgress progress = [&](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) {
        if (++calls == 2) Cancel = true;
    };
    const TRawFilesCheckersArray none;
    result->Scan(1000, 512, {}, "", 0xF8, false, disk, true, true, progress, &none, {}, 0, 0xFFFFFFFF);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result->LastSector(), 512u);
    EXPECT_FALSE(result->WholeDiskScanned());
}

// ---- single sectors ----

namespace {

struct TClassified {
    bool Answer = false;
    std::array<int32_t, SCAN_COUNTERS> Counters{};
    std::map<std::string, int32_t> Items;  // root description -> items
};

// Classifies the first sector of Buffer (Sectors in memory) as sector
// Sector of an item of 4096 sectors whose bytes are Disk, on a medium whose
// FAT tables start with FATBeginning; with Told, the classification is told
// whether the sector is zeros, as the whole-disk pass tells it.
TClassified Classify(Bytes Buffer, int32_t Sectors, uint32_t Sector = 40, Bytes Disk = {}, bool Told = false,
                     uint32_t FATBeginning = 0x00FFFF00 | 0xF8) {
    auto r = NewStatic<TScanResult>();
    const TRawFilesCheckersArray none;
    r->CreateRoots(&none);
    r->SetClassificationFields(4096, 512, false, false);
    if (Disk.empty()) Disk.resize(4096 * 512);
    TMemoryStream64 stream(Disk);
    Buffer.resize(size_t(std::max(Sectors, 1)) * 512);
    TRecognitionContextData c;
    c.pData = Buffer.data();
    c.DataSizeInSectors = Sectors;
    c.DiskStream = &stream;
    c.DiskStreamSectorsCnt = 4096;
    c.FATBeginning = FATBeginning;
    c.IgnoreRAWRecovery = true;
    if (Told) c.Zeros = IsZeroSectors(c.pData) ? szZero : szNonZero;
    TClassified out;
    out.Answer = r->RecognizeSector(Sector, c);
    for (int i = 0; i < SCAN_COUNTERS; ++i) out.Counters[size_t(i)] = r->Counter(TScanCounter(i));
    for (int32_t i = 0; i < r->GetChildrensCount(); ++i)
        if (auto* root = dynamic_cast<TSR_Nodes*>(r->GetChildren(i)); root && root->GetTotalItemsCount() > 0)
            out.Items[root->GetClassDescription()] = root->GetTotalItemsCount();
    return out;
}

Bytes FatEntry(const char* NameExt, uint8_t Attr, uint32_t Size) {
    Bytes e(32);
    std::memcpy(e.data(), NameExt, 11);
    e[11] = Attr;
    PutLE16(&e[26], 3);
    PutLE32(&e[28], Size);
    return e;
}

Bytes FileRecord(uint16_t Flags, const std::u16string& Name = u"photo.jpg") {
    return TFileRecordBuilder(1024).Flags(Flags).Resident(0x30, FileNameValue(5, 1, Name)).Build();
}

}  // namespace

TEST(SectorClassification, SingleSectorRows) {
    using C = std::array<int32_t, SCAN_COUNTERS>;
    auto counters = [](std::initializer_list<std::pair<TScanCounter, int32_t>> L) {
        C c{};
        for (auto [k, v] : L) c[k] = v;
        return c;
    };
    struct TRow {
        const char* Name;
        Bytes Buffer;
        int32_t InMemory;
        bool Answer;
        C Counters;
        std::map<std::string, int32_t> Items;
    };
    std::vector<TRow> rows;

    // Ends in 55 AA and matches no boot test: goes on to the FAT table test.
    Bytes table(512);
    table[0] = 0xF8, table[1] = 0xFF, table[2] = 0xFF;
    table[510] = 0x55, table[511] = 0xAA;
    rows.push_back({"55 AA, FAT table start", table, 1, false, {}, {{"FAT Tables", 1}}});
    Bytes plain(512);
    plain[510] = 0x55, plain[511] = 0xAA;
    rows.push_back({"55 AA only", plain, 1, false, {}, {}});

    const Bytes live = FileRecord(1);
    rows.push_back({"file record", live, 2, true, counters({{scNTFSFileRecords, 1}, {scNTFSFiles, 1}}),
                    {{"NTFS Files", 1}}});
    rows.push_back({"deleted file record", FileRecord(0), 2, true,
                    counters({{scNTFSFileRecords, 1}, {scNTFSFiles, 1}, {scNTFSDeletedFiles, 1}}),
                    {{"NTFS Files", 1}}});
    rows.push_back({"folder record", FileRecord(3), 2, true, counters({{scNTFSFileRecords, 1}}),
                    {{"NTFS Folders", 1}}});
    for (uint32_t size : {256u, 131072u}) {
        Bytes odd = live;
        PutLE32(&odd[28], size);
        rows.push_back({"allocated size out of range", odd, 2, false, {}, {}});
    }
    for (uint32_t base : {23u, 24u}) {
        Bytes ext = live;
        PutLE32(&ext[32], base);
        PutLE16(&ext[38], 1);
        std::map<std::string, int32_t> items;
        if (base > 23) items["NTFS Extended File Records"] = 1;
        rows.push_back({"extension record", ext, 2, true, counters({{scNTFSFileRecords, 1}}), items});
    }
    // A FILE record on the last buffered sector is read from the item (zeros
    // here): not valid, and nothing else either.
    rows.push_back({"file record on the last buffered sector", live, 1, false, {}, {}});

    // Media byte and FF FF.
    Bytes fat(512);
    fat[0] = 0xF8, fat[1] = 0xFF, fat[2] = 0xFF, fat[3] = 0x0F;
    rows.push_back({"FAT table start", fat, 1, false, {}, {{"FAT Tables", 1}}});

    // Folder sectors: a first one ("." and ".."), and further ones whose
    // walk stops at an empty entry; a deleted entry counts twice, a
    // directory entry not at all.
    const Bytes dot = FatEntry(".          ", 0x10, 0), dotdot = FatEntry("..         ", 0x10, 0);
    const Bytes file = FatEntry("PHOTO   JPG", 0x20, 100), gone = FatEntry("\xE5OTHER  TXT", 0x20, 100);
    const Bytes dir = FatEntry("SUB        ", 0x10, 0), empty(32);
    rows.push_back({"first folder sector", scantest::Cat({dot, dotdot, file, gone, empty, file}), 1, true,
                    counters({{scFATFolders, 1}, {scFATFiles, 2}, {scFATDeletedFiles, 1}}),
                    {{"FAT Folders", 1}}});
    rows.push_back({"folder part, empty third entry", scantest::Cat({file, dir, empty, file}), 1, false,
                    counters({{scFATFolderParts, 1}, {scFATFiles, 1}}), {{"FAT Folders Parts", 1}}});
    Bytes bad = scantest::Cat({file, gone, FatEntry("BAD?    TXT", 0x20, 1)});
    bad[64 + 11] = 0x40;  // attribute out of range: no folder sector at all
    rows.push_back({"invalid third entry", bad, 1, false, {}, {}});

    // Zeros, and sectors that are zeros but for a byte: no folder sector
    // (all entries free), no table piece.
    rows.push_back({"zeros", Bytes(512), 2, false, {}, {}});
    for (size_t at : {0u, 11u, 256u, 511u}) {
        Bytes nearly(512);
        nearly[at] = at == 11 ? 0x0F : 0x24;  // a long-name attribute; '$'
        rows.push_back({"zeros but one byte", nearly, 2, false, {}, {}});
    }
    // The $AttrDef entry of $STANDARD_INFORMATION.
    Bytes attrDef(512);
    const std::u16string name = u"$STANDARD_INFORMATION";
    for (size_t i = 0; i < name.size(); ++i) PutLE16(&attrDef[2 * i], name[i]);
    PutLE32(&attrDef[128], 0x10);
    rows.push_back({"$AttrDef entry", attrDef, 1, true, {}, {{"$AttrDef file parts", 1}}});

    for (const TRow& row : rows)
        for (bool told : {false, true}) {
            SCOPED_TRACE(std::string(row.Name) + (told ? ", told its zeros" : ""));
            const TClassified got = Classify(row.Buffer, row.InMemory, 40, {}, told);
            EXPECT_EQ(got.Answer, row.Answer);
            EXPECT_EQ(got.Counters, row.Counters);
            EXPECT_EQ(got.Items, row.Items);
        }
    // Zeros start a FAT table where the tables would start with zeros.
    for (bool told : {false, true})
        EXPECT_EQ(Classify(Bytes(512), 2, 40, {}, told, 0).Items, (std::map<std::string, int32_t>{{"FAT Tables", 1}}));

    // The same record on the last buffered sector, present on the item.
    Bytes disk(4096 * 512);
    std::copy(live.begin(), live.end(), disk.begin() + 40 * 512);
    const TClassified read = Classify(live, 1, 40, disk);
    EXPECT_TRUE(read.Answer);
    EXPECT_EQ(read.Items, (std::map<std::string, int32_t>{{"NTFS Files", 1}}));
}

TEST(SectorClassification, CallsOnNTFSFileRecordForEveryValidRecord) {
    auto r = NewStatic<TScanResult>();
    const TRawFilesCheckersArray none;
    r->CreateRoots(&none);
    r->SetClassificationFields(4096, 512, true, true);
    int calls = 0;
    for (uint16_t flags : {0, 1, 3}) {
        Bytes rec = FileRecord(flags);
        TRecognitionContextData c;
        c.pData = rec.data();
        c.DataSizeInSectors = 2;
        c.Context = &calls;
        c.OnNTFSFileRecord = [](void* Ctx, TNTFSFileReader&) { ++*static_cast<int*>(Ctx); };
        EXPECT_TRUE(r->RecognizeSector(10, c));
    }
    EXPECT_EQ(calls, 3);
}

// ---- stored form and report ----

TEST(ScanResultStore, VersionsAndDefaults) {
    auto run = RunScan(200, 0xFFFFFFFF, true);
    TScanResult& r = *run->Result;
    const Bytes v3 = scantest::Stored(r);
    auto back = scantest::Loaded<TScanResult>(v3, 3);
    EXPECT_EQ(scantest::Stored(*back), v3);
    EXPECT_EQ(back->DiskSectors(), 200u);
    EXPECT_EQ(back->BytesPerSector(), 512u);
    EXPECT_EQ(back->DiskFriendlyName(), "disk");
    EXPECT_EQ(back->ScanId(), r.ScanId());
    EXPECT_TRUE(back->WholeDiskScanned());

    // Version 0 ends after the scan id: every later field takes its default.
    const size_t v0Size = v3.size() - 4 - 8 - 32 - 1 - (4 + 4);
    Bytes v0(v3.begin(), v3.begin() + long(v0Size));
    auto old = scantest::Loaded<TScanResult>(v0, 0);
    EXPECT_EQ(old->DiskFriendlyName(), "");
    EXPECT_FALSE(old->DoneQuickScan());
    EXPECT_EQ(old->CounterFATDelFiles(), 0);
    EXPECT_EQ(old->CounterNTFSDelFiles(), 0);
    EXPECT_EQ(old->BytesPerSector(), 512u);
    EXPECT_EQ(old->DiskSectors(), 200u);
}

TEST(ScanResultReport, WholeDiskScanGolden) {
    auto run = RunScan(200, 0xFFFFFFFF, true);
    TScanResult& r = *run->Result;
    std::string xml = Xml(r);
    const std::string id = ScanIdToString(r.ScanId());
    ASSERT_EQ(id.size(), 38u);
    xml.replace(xml.find(id), id.size(), "{ID}");
    const std::string raw = xml.substr(xml.find("</counters>\n") + 12);
    xml = xml.substr(0, xml.find("</counters>\n") + 12);
    EXPECT_EQ(xml,
              "<ScanResult>\n<ScanId>{ID}</ScanId>\n<options>\n"
              "<CheckDateOfFileDescriptors>true</CheckDateOfFileDescriptors>\n"
              "<CheckTimeOfFileDescriptors>true</CheckTimeOfFileDescriptors>\n</options>\n<diskInfo>\n"
              "<volumeScan>false</volumeScan>\n<quickScan>false</quickScan>\n"
              "<wholeDiskScanned>true</wholeDiskScanned>\n<sectorsCount>200</sectorsCount>\n"
              "<lastScannedSector>200</lastScannedSector>\n<mediaByte>F8</mediaByte>\n<diskID>0102</diskID>\n"
              "<diskName>disk</diskName>\n</diskInfo>\n<counters>\n<PartitionTables>0</PartitionTables>\n"
              "<FATBootRecords>0</FATBootRecords>\n<FATFolders>0</FATFolders>\n"
              "<FATFolderParts>0</FATFolderParts>\n<FATFiles>0</FATFiles>\n<FATDelFiles>0</FATDelFiles>\n"
              "<NTFSFileRecords>0</NTFSFileRecords>\n<NTFSBootRecords>0</NTFSBootRecords>\n"
              "<NTFSFiles>0</NTFSFiles>\n<NTFSDelFiles>0</NTFSDelFiles>\n<FileSignatures>0</FileSignatures>\n"
              "</counters>\n");
    // Only the raw-file root is left, and it closes the report.
    EXPECT_EQ(raw.substr(0, 13), "<TSR_RawFiles");
    EXPECT_EQ(raw.substr(raw.size() - 14), "</ScanResult>\n");
}

TEST(ScanResultReport, QuickScanOfUnknownKindAndEscapedName) {
    auto run = RunScan(200, 0xFFFFFFFF, true);
    // The stored form with a quick scan of kind 7 and a name holding & and <.
    auto r = NewStatic<TScanResult>();
    {
        TScanResult& s = *run->Result;
        Bytes b = scantest::Stored(s);
        const size_t qs = b.size() - 4 - 8 - 32;
        b[qs - 1] = 1;           // done quick scan
        PutLE32(&b[qs], 7);      // kind
        // The name in place of "disk" (its Integer length and four bytes).
        const std::string name = "Disk & <Co>";
        const size_t nameAt = qs - 1 - (4 + 4);  // "disk" with its length
        Bytes named(b.begin(), b.begin() + long(nameAt));
        const Bytes len = scantest::LE({name.size()});
        named.insert(named.end(), len.begin(), len.end());
        named.insert(named.end(), name.begin(), name.end());
        named.insert(named.end(), b.begin() + long(nameAt + 8), b.end());
        r = scantest::Loaded<TScanResult>(named, 3);
    }
    ASSERT_EQ(r->DiskFriendlyName(), "Disk & <Co>");
    const std::string xml = Xml(*r);
    EXPECT_NE(xml.find("<quickScan>true</quickScan>\n"), std::string::npos);
    EXPECT_NE(xml.find("</diskInfo>\n<quickScanInfo>\n</quickScanInfo>\n<counters>"), std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    EXPECT_STREQ(doc.child("ScanResult").child("diskInfo").child_value("diskName"), "Disk & <Co>");
}

// ---- a whole disk made by the file-system tools, read beside sleuthkit ----

namespace {

bool Has(TSR_Nodes* Root, uint32_t Sector) {
    const std::vector<uint32_t> v = scantest::Sectors(Root);
    return std::find(v.begin(), v.end(), Sector) != v.end();
}

struct TFlsEntry {
    std::string Kind, Name;
    uint32_t Inode = 0;
};

// fls -r lines of used entries: kind, inode (before any '-'), name.
std::vector<TFlsEntry> Fls(const std::string& Args) {
    std::vector<TFlsEntry> out;
    std::istringstream lines(qntest::RunOrFail("fls -r " + Args));
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of("+ ");
        if (start == std::string::npos || line.find('*') != std::string::npos) continue;
        const size_t colon = line.find(":\t");
        TFlsEntry e;
        e.Kind = line.substr(start, 3);
        e.Inode = uint32_t(std::stoul(line.substr(start + 4)));
        e.Name = line.substr(colon + 2);
        if (e.Kind[0] == 'v' || e.Kind[0] == 'V' || e.Name.find(':') != std::string::npos) continue;
        out.push_back(e);
    }
    return out;
}

}  // namespace

TEST(WholeDiskScan, FatAndNtfsDiskAgreesWithSleuthkit) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "mkntfs", "ntfscp", "convert", "mmls", "fsstat",
                             "fls", "istat"})
        if (!qntest::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    qntest::TempDir dir;
    qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_scan_disk.sh") +
                      " " + qntest::ShellQuote(dir.Path()) + " 2>/dev/null");
    const std::string img = qntest::ShellQuote(dir.File("disk.img"));
    const Bytes disk = qntest::ReadFileBytes(dir.File("disk.img"));
    const uint32_t sectors = uint32_t(disk.size() / 512);

    std::string trees[2];
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read-ahead" : "in line");
        auto r = NewStatic<TScanResult>();
        r->ReadAhead = readAhead;
        TMemoryStream64 stream(disk);
        r->Scan(sectors, 512, {7}, "disk", 0xF8, false, stream, true, true, {}, nullptr, {}, 0, 0xFFFFFFFF);
        ASSERT_TRUE(r->WholeDiskScanned());

        // The partition table and both volumes where mmls puts them.
        const std::string mmls = qntest::RunOrFail("mmls " + img);
        EXPECT_NE(mmls.find("Primary Table (#0)"), std::string::npos);
        EXPECT_EQ(scantest::Sectors(r->PartitionTables()), std::vector<uint32_t>{0});
        const uint32_t fat = 2048, ntfs = 83968;
        EXPECT_NE(mmls.find("0000002048   0000083967"), std::string::npos) << mmls;
        EXPECT_NE(mmls.find("0000083968   0000135167"), std::string::npos) << mmls;

        // FAT32: boot sector, its backup, FSInfo as fsstat places them.
        const std::string fatStat = qntest::RunOrFail("fsstat -o 2048 " + img);
        EXPECT_EQ(scantest::Sectors(r->FAT32BootRecords()),
                  (std::vector<uint32_t>{fat + scantest::NumberAfter(fatStat, "** Boot Sector: "),
                                         fat + scantest::NumberAfter(fatStat, "** Backup Boot Sector: ")}));
        EXPECT_TRUE(Has(r->FSInfo(), fat + scantest::NumberAfter(fatStat, "** FS Info Sector: ")));
        // NTFS: the boot sector and its backup on the volume's last sector.
        const std::string ntfsStat = qntest::RunOrFail("fsstat -o 83968 " + img);
        EXPECT_EQ(scantest::Sectors(r->NTFSBootRecords()),
                  (std::vector<uint32_t>{ntfs, ntfs + scantest::NumberAfter(ntfsStat, "Total Sector Range: 0 - ") + 1}));
        EXPECT_EQ(r->CounterNTFSBootRecords(), 2);

        // Every FAT folder at its first sector, as istat lists it.
        for (const TFlsEntry& e : Fls("-o 2048 " + img)) {
            if (e.Kind != "d/d") continue;
            SCOPED_TRACE(e.Name);
            const std::string stat = qntest::RunOrFail("istat -o 2048 " + img + " " + std::to_string(e.Inode));
            EXPECT_TRUE(Has(r->FATFolders(), fat + scantest::NumberAfter(stat, "Sectors:\n")));
        }
        // Every FILE record at its sector: $MFT cluster x 8, two sectors a record.
        const uint32_t mft = ntfs + scantest::NumberAfter(ntfsStat, "First Cluster of MFT: ") * 8;
        int files = 0;
        for (const TFlsEntry& e : Fls("-o 83968 " + img)) {
            SCOPED_TRACE(e.Name);
            const uint32_t at = mft + 2 * e.Inode;
            if (e.Name[0] == '$')
                EXPECT_TRUE(Has(r->NTFSSysFiles(), at) || Has(r->NTFSFolders(), at) || Has(r->NTFSFiles(), at));
            else if (e.Kind == "d/d")
                EXPECT_TRUE(Has(r->NTFSFolders(), at));
            else {
                EXPECT_TRUE(Has(r->NTFSFiles(), at));
                ++files;
            }
        }
        EXPECT_EQ(files, 3);
        EXPECT_EQ(r->CounterFATFiles(), 2);

        // Every JPEG's first sector among the raw results of its type.
        TSR_Nodes* jpegs = nullptr;
        for (int32_t i = 0; i < r->RawFiles()->GetChildrensCount(); ++i)
            if (auto* t = dynamic_cast<TSR_RawFileType*>(r->RawFiles()->GetChildren(i)); t && t->FDescription == "JPEG images")
                jpegs = t->SignaturesList();
        ASSERT_NE(jpegs, nullptr);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
            SCOPED_TRACE(name);
            const Bytes head = qntest::ReadFileBytes(dir.File(name));
            uint32_t first = 0;
            for (uint32_t s = 0; s < sectors && first == 0; ++s)
                if (std::equal(head.begin(), head.begin() + 512, disk.begin() + long(s) * 512)) first = s;
            ASSERT_NE(first, 0u);
            EXPECT_TRUE(Has(jpegs, first));
        }
        // The whole stored tree, its scan id (16 bytes after the media byte) cleared.
        Bytes tree = scantest::WriteTree(*r);
        uint8_t id[16];
        GUIDToBytes(r->ScanId(), id);
        const auto at = std::search(tree.begin(), tree.end(), id, id + 16);
        ASSERT_NE(at, tree.end());
        std::fill(at, at + 16, 0);
        trees[readAhead] = std::string(tree.begin(), tree.end());
    }
    // The read-ahead thread changes nothing in the result.
    EXPECT_EQ(trees[0], trees[1]);
}

TEST(WholeDiskScan, ScanDriveOverTheDriveTree) {
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("disk.img"), StampedImage(700));
    const std::string map = dir.File("devices.map");
    std::ofstream(map) << "drive 0 \"" << dir.File("disk.img") << "\" sector=512\n";
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = scantest::OneMappedDrive(700);

    auto r = NewStatic<TScanResult>();
    const TRawFilesCheckersArray none;
    bool cancelled = true;
    // An unknown item: false, nothing changes.
    EXPECT_FALSE(r->ScanDrive(*drives, {9, 9, 9}, true, true, {}, cancelled, &none, {}));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(r->GetChildrensCount(), 0);

    ASSERT_TRUE(r->ScanDrive(*drives, drives->GetItemIdByIndex(0), false, true, {}, cancelled, &none, {}));
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(r->WholeDiskScanned());
    EXPECT_EQ(r->DiskSectors(), 700u);
    EXPECT_EQ(r->DiskId(), drives->GetItemIdByIndex(0));
    EXPECT_FALSE(r->NeedToCheckDateOfFileDescriptors());

    TEngineProgress stop = [](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) { Cancel = true; };
    ASSERT_TRUE(r->ScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, stop, cancelled, &none, {}));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(r->LastSector(), 256u);
    EXPECT_FALSE(r->WholeDiskScanned());
    unsetenv("QN_DEVICE_MAP");
}
