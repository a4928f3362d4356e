// How the scan-result roots write themselves into the XML report: one frame
// for every root, one element per item kind, and the quick-scan record.
#include "engine/scan/QnScanResultReport.h"

#include <cinttypes>
#include <cstdio>

#include "engine/scan/QnScanResultFind.h"
#include "platform/CodePages.h"

namespace {

// Two overloads cover signed 64-bit and unsigned 32-bit values. Narrower fields are cast to
// uint32_t by the callers, because a byte or a 16-bit word would fit both overloads equally well
// and the call would not compile.
std::string Num(int64_t V) { return std::to_string(V); }
std::string Num(uint32_t V) { return std::to_string(V); }

// Value goes between the tags exactly as given, with no escaping. Numbers need none, but free text
// must pass through XMLValidateStr before it gets here.
void Line(TStaticReport& Report, const char* Tag, const std::string& Value) {
    Report.WriteLn(std::string("<") + Tag + ">" + Value + "</" + Tag + ">");
}

// Digits is a minimum width, not a limit: 0x1A2B with 8 digits gives 00001A2B, while a longer
// value is written in full. The longest result, 16 digits and the terminator, fits the 24-byte
// buffer.
std::string Hex(uint64_t V, int Digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*" PRIX64, Digits, V);
    return buf;
}

// Writes only the run elements, in list order. The caller supplies the element around them, so the
// same code serves both indx and runlist.
void WriteRuns(TStaticReport& Report, const TRunList& Runs) {
    for (const TRunListRecord& r : Runs) {
        Report.WriteLn("<run>");
        Line(Report, "lcn", Num(r.LCN));
        Line(Report, "size", Num(r.Size));
        Report.WriteLn("</run>");
    }
}

}  // namespace

// ---- shared elements ----

void WriteReport_FATBootRecord(TStaticReport& Report, const TFATBootRecord& Item, bool IsFAT32) {
    Report.WriteLn("<BootRecord>");
    Line(Report, "sector", Num(Item.Sector));
    Line(Report, "sector_per_cluster", Num(uint32_t(Item.SectPerCluster)));
    Line(Report, "reserved", Num(uint32_t(Item.ReservedSectors)));
    Line(Report, "sectors_per_fat", Num(Item.SectorsPerFAT));
    Line(Report, "fat_cnt", Num(uint32_t(Item.NofFAT)));
    Line(Report, "sectors_cnt", Num(Item.SectorsCnt));
    Line(Report, "serial", Hex(Item.SerialNumber, 8));
    // The top bit of Root is masked off before writing, so 0x80000002 is reported as 2. The same
    // field is written under either name, and only IsFAT32 decides which.
    Line(Report, IsFAT32 ? "root_cluster" : "root_entries", Num(Item.Root & 0x7FFFFFFFu));
    Report.WriteLn("</BootRecord>");
}

void WriteReport_NTFSBootRecord(TStaticReport& Report, const TNTFSBootRecord_& Item) {
    Report.WriteLn("<BootRecord>");
    Line(Report, "sector", Num(Item.Sector));
    Line(Report, "sector_per_cluster", Num(uint32_t(Item.SectPerCluster)));
    Line(Report, "sectors_cnt", Num(Item.TotalSectors));
    Line(Report, "MFT_lcn", Num(Item.MFT_LCN));
    Line(Report, "MFTMirr_lcn", Num(Item.MFTMirr_LCN));
    // This one is written in hex with at least two digits, unlike the decimal clust_per_index
    // below it: 246 appears as F6.
    Line(Report, "clust_per_file_rec", Hex(Item.ClustPerFileRec, 2));
    Line(Report, "clust_per_index", Num(Item.ClustPerIndxBlock));
    Line(Report, "serial", Hex(uint64_t(Item.SerialNumber), 16));
    Report.WriteLn("</BootRecord>");
}

// ---- the frame ----

void WriteReportOpening(TStaticReport& Report, const TStaticLeaf& Node) {
    // The description sits inside a quoted attribute, so it is widened and escaped first. The
    // class name becomes the tag as it is, and WriteReportClosing must get the same node for the
    // two tags to match.
    Report.WriteLn(std::string("<") + Node.ClassName() + " name=\"" +
                   TStaticReport::XMLValidateStr(AnsiToWide(Node.GetClassDescription())) + "\">");
}

void WriteReportClosing(TStaticReport& Report, const TStaticLeaf& Node) {
    Report.WriteLn(std::string("</") + Node.ClassName() + ">");
}

// The report carries a sample, not the whole result: total gives the full count, but at most the
// first ten items are written out. The histogram then shows how the rest are spread.
void TSR_Nodes::WriteReport(TStaticReport& Report) {
    WriteReportOpening(Report, *this);
    Line(Report, "total", std::to_string(GetTotalItemsCount()));
    TScanResultFindItem w;
    int written = 0;
    for (void* p = ScanResultFindFirstItem(this, w); p != nullptr && written < 10; p = ScanResultFindNextItem(w)) {
        // The find record w holds the current position as an array and an index into it. The root
        // is passed along because an item's element can depend on it, as with FAT boot records.
        w.ItemsArray->WriteReportItem(Report, w.ItemIndex, *this);
        ++written;
    }
    WriteHistogram(Report);
    WriteReportClosing(Report, *this);
}

// Splits the sector range from the first to the last item into ten rows and counts the items in
// each. Roots with ten items or fewer get no histogram, since WriteReport has already listed all
// of them.
void TSR_Nodes::WriteHistogram(TStaticReport& Report) {
    TScanResultFindItem w;
    int32_t items = 0;
    // The walk stops at the eleventh item, which is enough to decide; a large result is not
    // counted through here.
    for (void* p = ScanResultFindFirstItem(this, w); p != nullptr && items <= 10; p = ScanResultFindNextItem(w))
        ++items;
    if (items <= 10) return;
    // The one find record is used for both ends: it is placed on the last item to read its sector,
    // then back on the first. That second placing also leaves the cursor where the counting loop
    // has to begin.
    ScanResultFindFirstItem_FromEnd(this, w);
    const uint32_t last = w.ItemsArray->GetSector(w.ItemIndex);
    void* p = ScanResultFindFirstItem(this, w);
    const uint32_t first = w.ItemsArray->GetSector(w.ItemIndex);
    const uint64_t span = uint32_t(last - first + 1);

    Report.WriteLn("<histogram>");
    for (uint64_t i = 0; i < 10; ++i) {
        // Multiplying before dividing spreads the remainder over the rows and leaves no gaps. With
        // first 1000 and last 1024 the span is 25: row 0 covers 1000 to 1001, row 1 covers 1002 to
        // 1004, and row 9 covers 1022 to 1024, ending on the last item. The 64-bit i keeps the
        // product from overflowing.
        const uint32_t start = uint32_t(first + i * span / 10);
        const uint32_t end = uint32_t(first + (i + 1) * span / 10 - 1);
        uint32_t count = 0;
        // The cursor is not reset between rows, so the items are passed once in total. This relies
        // on the find functions returning them in ascending sector order; an item out of order
        // would be counted in a later row.
        while (p != nullptr && w.ItemsArray->GetSector(w.ItemIndex) <= end) {
            ++count;
            p = ScanResultFindNextItem(w);
        }
        Report.WriteLn("<hrow><start>" + Num(start) + "</start><end>" + Num(end) + "</end><count>" + Num(count) +
                       "</count></hrow>");
    }
    Report.WriteLn("</histogram>");
}

// ---- item elements ----

void TSL_Array::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    Line(Report, "sector", Num(GetSector(Index)));
}

void TSL_PartitionTablesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    WriteReport_PartitionTable(Report, FItems[size_t(Index)]);
}

void TSL_FATBootRecordsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) {
    // The class check has to come first, since the cast is valid only for a TSR_FATBootRecords
    // root. Under a different root the record is written with root_entries.
    const bool is32 = Root.InheritsFrom(TSR_FATBootRecords::StaticClass()) &&
                      static_cast<const TSR_FATBootRecords&>(Root).GetIsFAT32();
    WriteReport_FATBootRecord(Report, FItems[size_t(Index)], is32);
}

void TSL_NTFSBootRecordsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    WriteReport_NTFSBootRecord(Report, FItems[size_t(Index)]);
}

void TSL_FATFoldersArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TFATFolder& f = FItems[size_t(Index)];
    Report.WriteLn("<FATFolder>");
    Line(Report, "sector", Num(f.Sector));
    Line(Report, "cluster", Num(f.Cluster));
    Report.WriteLn("</FATFolder>");
}

void TSL_UpCaseTablesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TUpCaseSector& u = FItems[size_t(Index)];
    Report.WriteLn("<UpCaseTable>");
    Line(Report, "sector", Num(u.Sector));
    Line(Report, "table", Num(uint32_t(u.Table)));
    Report.WriteLn("</UpCaseTable>");
}

void TSL_LogRecordsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TLogFileSector& l = FItems[size_t(Index)];
    Report.WriteLn("<LogRecord>");
    Line(Report, "sector", Num(l.Sector));
    // The fixup_cnt element carries SectorsCnt.
    Line(Report, "fixup_cnt", Num(uint32_t(l.SectorsCnt)));
    Line(Report, "alloc_size", Num(l.AllocSize));
    Report.WriteLn("</LogRecord>");
}

void TSL_INDXArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TINDXPointer& x = FItems[size_t(Index)];
    Report.WriteLn("<IndexRecord>");
    Line(Report, "sector", Num(x.Sector));
    Line(Report, "size", Num(x.Size));
    Line(Report, "prior", Num(x.Prior));
    Line(Report, "vcn", Num(x.vcn));
    Report.WriteLn("</IndexRecord>");
}

void TSL_NTFSFoldersArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TNTFSFolder& f = FItems[size_t(Index)];
    Report.WriteLn("<NTFSFolder>");
    Line(Report, "sector", Num(f.Sector));
    Line(Report, "clust_size", Num(f.ClustSize));
    Line(Report, "mft_no", Num(f.Self_number));
    // With no index buffers the indx element is left out altogether, so a reader must take its
    // absence as an empty list.
    if (!f.INDX_buffers.empty()) {
        Report.WriteLn("<indx>");
        WriteRuns(Report, f.INDX_buffers);
        Report.WriteLn("</indx>");
    }
    Report.WriteLn("</NTFSFolder>");
}

// Names come from the disk (or a stored session) and go to the server: they
// are escaped like every other free text of the report.
void TSL_NTFSSysFilesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TNTFSSysFile& f = FItems[size_t(Index)];
    Report.WriteLn("<NTFSSysFile>");
    Line(Report, "sector", Num(f.Sector));
    // FileName is a byte string and is widened before escaping; the stream names further down go
    // to the escaping directly.
    Line(Report, "name", TStaticReport::XMLValidateStr(AnsiToWide(f.FileName)));
    Line(Report, "sequence_no", Num(uint32_t(f.SequenceNumber)));
    Line(Report, "clust_size", Num(f.ClustSize));
    Line(Report, "rec_size", Num(uint32_t(f.SectPerFile)));
    Line(Report, "mft_no", Num(f.Self_number));
    if (!f.AttrList.empty()) {
        Report.WriteLn("<attrlist>");
        for (const TNTFSFileAttr& a : f.AttrList) {
            Report.WriteLn("<attr>");
            Line(Report, "attr_type", Num(a.AttrType));
            Line(Report, "attr_rec", Num(a.FileRef));
            Report.WriteLn("</attr>");
        }
        Report.WriteLn("</attrlist>");
    }
    if (!f.DataStreams.empty()) {
        Report.WriteLn("<datastreams>");
        for (const TNTFSReaderDataStream& d : f.DataStreams) {
            Report.WriteLn("<stream>");
            // An unnamed stream gets no name element. The size element's own name then tells a
            // reader whether the stream is resident.
            if (!d.Name.empty()) Line(Report, "name", TStaticReport::XMLValidateStr(d.Name));
            if (d.IsResident())
                Line(Report, "resident_size", Num(uint32_t(d.GetResSize())));
            else
                Line(Report, "nonresident_size", Num(d.GetRealSize()));
            // The VCN range and the runlist tags are written for resident streams too, so runlist
            // can be empty, unlike indx, which is dropped when it has no runs.
            Line(Report, "start_vcn", Num(d.StartVCN));
            Line(Report, "last_vcn", Num(d.LastVCN));
            Report.WriteLn("<runlist>");
            WriteRuns(Report, d.RunList);
            Report.WriteLn("</runlist>");
            Report.WriteLn("</stream>");
        }
        Report.WriteLn("</datastreams>");
    }
    if (!f.INDX_buffers.empty()) {
        Report.WriteLn("<indx>");
        WriteRuns(Report, f.INDX_buffers);
        Report.WriteLn("</indx>");
    }
    Report.WriteLn("</NTFSSysFile>");
}

// ---- the quick-scan record ----

void StreamWrite_QSInfo(TStream& Stream, const TQSFileSystemInfo& Info) {
    // StreamRead_QSInfo reads the same eight values in the same order, so a change here has to be
    // made there too and alters the stored form.
    StreamWriteInteger(Stream, int32_t(Info.FileSystem));
    for (uint32_t f : Info.Fields) StreamWriteInteger(Stream, f);
}

void StreamRead_QSInfo(TStream& Stream, TQSFileSystemInfo& Info) {
    // Everything is read into a local record first. If a read throws, Info still holds its old
    // values instead of a mixture.
    TQSFileSystemInfo read;
    // Only the low byte survives: a stored 260 (0x104) becomes 4, which is qsfsAdapter. A result
    // above 4 is possible, and WriteReport_QSInfo allows for it.
    read.FileSystem = uint8_t(StreamReadInteger(Stream));
    for (uint32_t& f : read.Fields) f = StreamReadCardinal(Stream);
    Info = read;
}

void WriteReport_QSInfo(TStaticReport& Report, const TQSFileSystemInfo& Info) {
    // Indexed by TQSFileSystem, so the order must follow the enum.
    static const char* const names[] = {"NTFS", "FAT 32", "FAT 16", "FAT 12", "Adapter"};
    const uint32_t* f = Info.Fields;
    Report.WriteLn("<quickScanInfo>");
    // FileSystem may hold any byte after loading, and this test keeps it inside the five names.
    if (Info.FileSystem <= qsfsAdapter) Line(Report, "fileSystem", names[Info.FileSystem]);
    switch (Info.FileSystem) {
        case qsfsNTFS:
            // The fourth NTFS field, ntfsMFTSector, is stored in the stream but not reported.
            Line(Report, "ntfsZLCN", Num(f[0]));
            Line(Report, "ntfsSPC", Num(f[1]));
            Line(Report, "ntfsClusters", Num(f[2]));
            break;
        case qsfsFAT32:
        case qsfsFAT16:
        case qsfsFAT12:
            Line(Report, "fatSC", Num(f[0]));
            Line(Report, "fatSPC", Num(f[1]));
            Line(Report, "fatFF", Num(f[2]));
            Line(Report, "fatSF", Num(f[3]));
            // Reported two higher than the stored value, so 1000 is written as 1002. FAT numbers
            // its data clusters from 2.
            Line(Report, "fatClusters", Num(uint32_t(f[4] + 2)));
            Line(Report, "fatFATSize", Num(f[5]));
            Line(Report, Info.FileSystem == qsfsFAT32 ? "fatRootCluster" : "fatRootOffset", Num(f[6]));
            break;
        // An adapter file system has its name written above and no fields, as their meaning is not
        // known here.
        default: break;
    }
    Report.WriteLn("</quickScanInfo>");
}

void WriteReport_PartitionTable(TStaticReport& Report, const TPartitionTable& PartTab) {
    Report.WriteLn("<PartitionTable>");
    Report.WriteLn("<sector>" + std::to_string(PartTab.Sector) + "</sector>");
    const uint32_t entries[4][2] = {
        {PartTab.S1, PartTab.E1}, {PartTab.S2, PartTab.E2}, {PartTab.S3, PartTab.E3}, {PartTab.S4, PartTab.E4}};
    for (const auto& e : entries) {
        // Equal start and end marks an unused entry. No slot number is written, so with only
        // entries 1 and 3 in use the report shows two partitions and not which slots they came
        // from.
        if (e[1] == e[0]) continue;
        Report.WriteLn("<partition>");
        Report.WriteLn("<start>" + std::to_string(e[0]) + "</start>");
        Report.WriteLn("<end>" + std::to_string(e[1]) + "</end>");
        Report.WriteLn("</partition>");
    }
    Report.WriteLn("</PartitionTable>");
}
