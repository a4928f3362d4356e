// The HFS scan-result records: building them from the found structures,
// their stored forms, their report elements and the quick-scan record.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/hfs/QnHFSUnicode.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/QnScanResultReport.h"
#include "platform/CodePages.h"
#include "platform/Time.h"

namespace {

// Turns Apple partition map entries, HFS master directory blocks, HFS+ volume headers, B-tree
// nodes and raw HFS file finds into compact records, stores them and reports them. A found
// structure enters through an Add method, which appends a record to FItems. SaveToStream and
// LoadFromStream move such a list to and from a stream, and WriteReportItem prints one record as
// XML. The quick-scan record nests the same MDB and volume header routines. Stored fields carry no
// tags, so a writer and its reader must keep the same order and widths.
std::string Num(uint64_t V) { return std::to_string(V); }

// Digits is a minimum width: 0x2B with 4 digits gives 002B, while a longer value is printed whole.
// A 64-bit value needs at most 16 digits, so the buffer suffices for the widths of 4 and 8 used
// here.
std::string Hex(uint64_t V, int Digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*" PRIX64, Digits, V);
    return buf;
}

// Value goes between the tags unchanged, so strings that may hold markup characters must pass
// through Text first. Numbers, hex values and dates need no escaping.
void Line(TStaticReport& Report, const char* Tag, const std::string& Value) {
    Report.WriteLn(std::string("<") + Tag + ">" + Value + "</" + Tag + ">");
}

// Free text from the disk or a stored session, escaped for the report.
std::string Text(const std::string& S) { return TStaticReport::XMLValidateStr(AnsiToWide(S)); }

// A NUL-padded 32-character field up to its first NUL, as UTF-8 (the map
// names are ASCII; other bytes are read as Mac Roman).
std::string FieldText(const char* Field, size_t Size) {
    // Size bounds the search, because a name that fills its field completely has no NUL to stop
    // at.
    size_t n = 0;
    while (n < Size && Field[n] != 0) ++n;
    return WideToAnsi(HFSMacRomanToWide(reinterpret_cast<const uint8_t*>(Field), n));
}

// Writes three runs as start and length words, 12 bytes of values in all. Empty runs are written
// too, so the reader needs no count.
void WriteExtents(TStream& Stream, const THFSExtentRecord16 (&E)[3]) {
    for (const THFSExtentRecord16& e : E) {
        StreamWriteWord(Stream, e.xdrStABN);
        StreamWriteWord(Stream, e.xdrNumABlks);
    }
}

// Counterpart of WriteExtents: the start word comes before the length word, for exactly three
// runs.
void ReadExtents(TStream& Stream, THFSExtentRecord16 (&E)[3]) {
    for (THFSExtentRecord16& e : E) {
        e.xdrStABN = StreamReadWord(Stream);
        e.xdrNumABlks = StreamReadWord(Stream);
    }
}

// Items are read one by one: a count past the bytes left ends in "Read
// Error" without a large allocation first.
template <class TItem, class FRead>
void LoadItems(TStream& Stream, std::vector<TItem>& Items, FRead&& ReadOne) {
    const uint16_t count = StreamReadWord(Stream);
    // Items are gathered in a local list, so an exception halfway through leaves the caller's list
    // as it was.
    std::vector<TItem> items;
    for (uint16_t i = 0; i < count; ++i) {
        TItem item;
        ReadOne(item);
        items.push_back(std::move(item));
    }
    // Replaces the old contents instead of adding to them; a stored count of 0 therefore leaves an
    // empty list.
    Items = std::move(items);
}

// Prints the size and the runs of a file described by an MDB. The three runs are those held in the
// MDB itself, so a more fragmented file has further runs that do not appear here.
void WriteMDBRuns(TStaticReport& Report, const char* Tag, uint32_t Size, const THFSExtentRecord16 (&E)[3]) {
    Report.WriteLn(std::string("<") + Tag + ">");
    Line(Report, "FileSize", Num(Size));
    Report.WriteLn("<runlist>");
    for (const THFSExtentRecord16& e : E) {
        // The first run of length 0 ends the list. Lengths 10, 0, 5 would print only the first
        // run.
        if (e.xdrNumABlks == 0) break;
        Report.WriteLn("<run>");
        Line(Report, "lcn", Num(e.xdrStABN));
        Line(Report, "size", Num(e.xdrNumABlks));
        Report.WriteLn("</run>");
    }
    Report.WriteLn("</runlist>");
    Report.WriteLn(std::string("</") + Tag + ">");
}

// The HFS+ counterpart of WriteMDBRuns: the size comes from the fork's logicalSize, and the fork's
// total block count is printed as well, which may exceed the sum of the runs listed.
void WriteFork(TStaticReport& Report, const char* Tag, const THFSPlusForkData& F) {
    Report.WriteLn(std::string("<") + Tag + ">");
    Line(Report, "FileSize", std::to_string(F.logicalSize));
    Line(Report, "ClustersCount", Num(F.totalBlocks));
    Report.WriteLn("<runlist>");
    for (const TRunListRecord& e : F.extents) {
        // Unused extents have size 0 and follow the used ones, so the first of them closes the run
        // list.
        if (e.Size == 0) break;
        Report.WriteLn("<run>");
        Line(Report, "lcn", Num(e.LCN));
        Line(Report, "size", Num(e.Size));
        Report.WriteLn("</run>");
    }
    Report.WriteLn("</runlist>");
    Report.WriteLn(std::string("</") + Tag + ">");
}

}  // namespace

// Compares the whole record, Sector included: two identical MDBs found at different sectors, such
// as a volume's main one and its backup, are not equal.
bool THFSMDBRecord::operator==(const THFSMDBRecord& O) const {
    auto same = [](const THFSExtentRecord16& a, const THFSExtentRecord16& b) {
        return a.xdrStABN == b.xdrStABN && a.xdrNumABlks == b.xdrNumABlks;
    };
    // All three slots are compared, even those behind an empty run that the report leaves out.
    for (int i = 0; i < 3; ++i)
        if (!same(ExtentsRunList[i], O.ExtentsRunList[i]) || !same(CatalogRunList[i], O.CatalogRunList[i]))
            return false;
    return Sector == O.Sector && CreationDate == O.CreationDate && SectPerCluster == O.SectPerCluster &&
           TotalClusters == O.TotalClusters && ExtentsFileSize == O.ExtentsFileSize &&
           CatalogFileSize == O.CatalogFileSize && ZeroCluster == O.ZeroCluster && EmbedSigWord == O.EmbedSigWord &&
           same(EmbedExtent, O.EmbedExtent) && VolumeLabel == O.VolumeLabel;
}

// Sector takes part here as well, so equal headers at different places differ. The two forks are
// compared as raw bytes, which makes extents behind the first empty one count too.
bool THFSPlusVHRecord::operator==(const THFSPlusVHRecord& O) const {
    return Sector == O.Sector && CreationDate == O.CreationDate && Attributes == O.Attributes &&
           FilesCount == O.FilesCount && FoldersCount == O.FoldersCount && TotalClusters == O.TotalClusters &&
           std::memcmp(&ExtentsFile, &O.ExtentsFile, sizeof ExtentsFile) == 0 &&
           std::memcmp(&CatalogFile, &O.CatalogFile, sizeof CatalogFile) == 0 && Signature == O.Signature &&
           Version == O.Version && SectPerCluster == O.SectPerCluster;
}

// ---- building records ----

void AssignMDB(uint32_t Sector, uint32_t BytesPerSector, THFSMDBRecord& DestMDB, const void* SrcMDB) {
    // Works on a local copy, since the byte order is converted in place and the caller's sector
    // must stay as read. The copy also lifts any alignment demand on SrcMDB, which must only
    // supply sizeof m bytes.
    THFSMasterDirectoryBlock m;
    std::memcpy(&m, SrcMDB, sizeof m);
    // Taken before the conversion, so the record keeps this word as the disk bytes lie in memory.
    // The HFS+ mark, bytes 48 2B, becomes 0x2B48 on a little-endian machine, and the report prints
    // 2B48.
    const uint16_t embedSig = m.drExFields.Embedded.drEmbedSigWord;
    ToIntelByteOrder(m);
    THFSMDBRecord r;
    r.Sector = Sector;
    r.CreationDate = m.drCrDate;
    // Allocation blocks are counted in sectors from here on: 4096 bytes on 512-byte sectors give
    // 8. An unknown sector size of 0 gives 0 instead of a division by zero.
    r.SectPerCluster = BytesPerSector == 0 ? 0 : m.drAlBlkSiz / BytesPerSector;
    r.ZeroCluster = m.drAlBlSt;
    r.TotalClusters = m.drNmAlBlks;
    r.CatalogFileSize = m.drCTFlSize;
    r.ExtentsFileSize = m.drXTFlSize;
    // Catalog and extents runs are copied after the conversion, so their words can be used as
    // numbers directly.
    for (int i = 0; i < 3; ++i) {
        r.CatalogRunList[i] = m.drCTExtRec[i];
        r.ExtentsRunList[i] = m.drXTExtRec[i];
    }
    r.EmbedSigWord = embedSig;
    r.EmbedExtent = m.drExFields.Embedded.drEmbedExtent;
    // The volume name is a Pascal string: the first byte holds the length, the characters follow.
    // The length is capped at the room left in the field, so a damaged length byte of 200 cannot
    // make the conversion read into the fields behind it.
    r.VolumeLabel = WideToAnsi(HFSMacRomanToWide(m.drVN + 1, std::min<size_t>(m.drVN[0], sizeof m.drVN - 1)));
    // The result is assigned last, so DestMDB keeps its old value if building the strings throws.
    DestMDB = std::move(r);
}

void AssignVH(uint32_t Sector, uint32_t BytesPerSector, THFSPlusVHRecord& DestVH, const void* SrcVH) {
    // A private copy for the same reasons as in AssignMDB: the conversion overwrites it, and SrcVH
    // may have any alignment.
    THFSPlusVolumeHeader h;
    std::memcpy(&h, SrcVH, sizeof h);
    // Saved ahead of the conversion, like the embedded signature of an MDB, so both are kept in
    // the same byte order and can be compared with the same constants.
    const uint16_t signature = h.vhSignature;
    ToIntelByteOrder(h);
    THFSPlusVHRecord r;
    r.Sector = Sector;
    r.CreationDate = h.vhDateCreated;
    r.Attributes = h.vhAttributes;
    r.FilesCount = h.vhFileCount;
    r.FoldersCount = h.vhFolderCount;
    r.TotalClusters = h.vhTotalBlocks;
    r.ExtentsFile = h.vhExtentsFile;
    r.CatalogFile = h.vhCatalogFile;
    r.Signature = signature;
    r.Version = h.vhVersion;
    // The quotient is formed in 32 bits first, because large blocks exceed the one-byte field of
    // the record.
    const uint32_t spc = BytesPerSector == 0 ? 0 : h.vhBlockSize / BytesPerSector;
    // Capped rather than cut: 131072-byte blocks on 512-byte sectors are 256 sectors, which a
    // plain cast would turn into 0. The record holds 255 for that and for anything larger.
    r.SectPerCluster = uint8_t(std::min<uint32_t>(spc, 0xFF));
    DestVH = r;
}

std::string HFSDateToReportText(uint32_t Date) {
    // Whole days and the seconds of the day apart, so that no rounding of
    // the day fraction moves a second.
    const uint32_t days = Date / 86400, seconds = Date % 86400;
    int y = 0, m = 0, d = 0, hh = 0, nn = 0, ss = 0, ms = 0;
    // Only whole days go through the conversion, and the time parts it returns are not used. For
    // Date 90061 the split gives day 1 and 3661 seconds, and the latter print as 01:01:01.
    // Multiplying back cannot overflow, as days * 86400 never exceeds Date.
    DecodeDateTime(HFSDateToDateTime(days * 86400), y, m, d, hh, nn, ss, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return buf;
}

// The map entry says nothing that depends on the sector size, so that argument is ignored. Data
// must hold a full TApplePartition; it is copied before the conversion and stays unchanged.
void TSL_ApplePartitionsArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    TApplePartition e;
    std::memcpy(&e, Data, sizeof e);
    ToIntelByteOrder(e);
    TApplePartitionSRRecord r;
    r.Sector = Sector;
    r.PrtMapSectorsCnt = e.pmMapBlkCnt;
    r.PrtStart = e.pmPyPartStart;
    r.PrtSectorsCnt = e.pmPartBlkCnt;
    // The names are byte strings and unaffected by byte order. FieldText needs the field size
    // since a full 32-character name has no terminator.
    r.PrtName = FieldText(e.pmPartName, sizeof e.pmPartName);
    r.PrtType = FieldText(e.pmParType, sizeof e.pmParType);
    r.PrtLgStart = e.pmLgDataStart;
    r.PrtLgSize = e.pmDataCnt;
    FItems.push_back(std::move(r));
}

void TSL_HFSMDBsArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    THFSMDBRecord r;
    AssignMDB(Sector, BytesPerSector, r, Data);
    FItems.push_back(std::move(r));
}

void TSL_HFSPlusVHsArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    THFSPlusVHRecord r;
    AssignVH(Sector, BytesPerSector, r, Data);
    FItems.push_back(r);
}

// Reads the node in place through its own accessors instead of copying and converting it, so Data
// must point to a complete node.
void TSL_HFSBTreeNodesArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    const auto& node = *static_cast<const THFSBTreeNode*>(Data);
    THFSBTreeNodeRecord r;
    r.Sector = Sector;
    const uint32_t sectors = BytesPerSector == 0 ? 1 : node.GetNodeSize() / BytesPerSector;
    // Kept within 1 to 255 to fit one byte: a 4096-byte node on 512-byte sectors counts 8, and a
    // node smaller than a sector still counts as 1. An unknown sector size also gives 1.
    r.SectorsCount = uint8_t(std::clamp<uint32_t>(sectors, 1, 0xFF));
    r.SPC = node.GetSectorsPerCluster(BytesPerSector);
    // Kept with the record but not printed by WriteReportItem.
    r.MaxLCN = node.GetMaxRunListLCN();
    FItems.push_back(r);
}

void TSL_RAWFilesHFSFilesArray::Add(uint32_t, uint32_t, const void* Data) {
    // Here Data is not disk content but a finished TRAWFileHFSFileRecord, which already carries
    // its own sector; the two numeric arguments are therefore ignored.
    FItems.push_back(*static_cast<const TRAWFileHFSFileRecord*>(Data));
}

// ---- stored forms ----

void StreamWrite_ApplePartition(TStream& Stream, const TApplePartitionSRRecord& R) {
    // The order of this list is the stored layout and must match the list in
    // StreamRead_ApplePartition. Swapping two names here would still load without an error, but
    // with the values exchanged.
    for (uint32_t v : {R.Sector, R.PrtMapSectorsCnt, R.PrtStart, R.PrtSectorsCnt, R.PrtLgStart, R.PrtLgSize})
        StreamWriteInteger(Stream, v);
    StreamWriteString(Stream, R.PrtName);
    StreamWriteString(Stream, R.PrtType);
}

void StreamRead_ApplePartition(TStream& Stream, TApplePartitionSRRecord& R) {
    // Filled aside and moved into R only when complete, so a read that throws leaves R untouched.
    // The other record readers below work the same way.
    TApplePartitionSRRecord r;
    for (uint32_t* v : {&r.Sector, &r.PrtMapSectorsCnt, &r.PrtStart, &r.PrtSectorsCnt, &r.PrtLgStart, &r.PrtLgSize})
        *v = StreamReadCardinal(Stream);
    r.PrtName = StreamReadString(Stream);
    r.PrtType = StreamReadString(Stream);
    R = std::move(r);
}

void StreamWrite_MDB(TStream& Stream, const THFSMDBRecord& R) {
    // The extents file comes before the catalog file in the stored form, although the report
    // prints them the other way round. The two orders are independent.
    for (uint32_t v : {R.Sector, R.CreationDate, R.SectPerCluster, R.TotalClusters, R.ExtentsFileSize})
        StreamWriteInteger(Stream, v);
    WriteExtents(Stream, R.ExtentsRunList);
    StreamWriteInteger(Stream, R.CatalogFileSize);
    WriteExtents(Stream, R.CatalogRunList);
    // The last five values before the label are 16-bit words; the fields above them take 32 bits
    // each.
    StreamWriteWord(Stream, R.ZeroCluster);
    StreamWriteWord(Stream, R.EmbedSigWord);
    StreamWriteWord(Stream, R.EmbedExtent.xdrStABN);
    StreamWriteWord(Stream, R.EmbedExtent.xdrNumABlks);
    StreamWriteString(Stream, R.VolumeLabel);
}

void StreamRead_MDB(TStream& Stream, THFSMDBRecord& R) {
    THFSMDBRecord r;
    // The pointers let one loop fill the five 32-bit fields in the order StreamWrite_MDB wrote
    // them.
    for (uint32_t* v : {&r.Sector, &r.CreationDate, &r.SectPerCluster, &r.TotalClusters, &r.ExtentsFileSize})
        *v = StreamReadCardinal(Stream);
    ReadExtents(Stream, r.ExtentsRunList);
    r.CatalogFileSize = StreamReadCardinal(Stream);
    ReadExtents(Stream, r.CatalogRunList);
    r.ZeroCluster = StreamReadWord(Stream);
    r.EmbedSigWord = StreamReadWord(Stream);
    r.EmbedExtent.xdrStABN = StreamReadWord(Stream);
    r.EmbedExtent.xdrNumABlks = StreamReadWord(Stream);
    r.VolumeLabel = StreamReadString(Stream);
    R = std::move(r);
}

void StreamWrite_VH(TStream& Stream, const THFSPlusVHRecord& R) {
    for (uint32_t v : {R.Sector, R.CreationDate, R.Attributes, R.FilesCount, R.FoldersCount, R.TotalClusters})
        StreamWriteInteger(Stream, v);
    // Both forks are stored whole by the shared fork routine, extents file first.
    StreamWrite_Fork(Stream, R.ExtentsFile);
    StreamWrite_Fork(Stream, R.CatalogFile);
    StreamWriteWord(Stream, R.Signature);
    StreamWriteWord(Stream, R.Version);
    // SectPerCluster takes a single byte, which is why AssignVH caps it at 255.
    StreamWriteByte(Stream, R.SectPerCluster);
}

void StreamRead_VH(TStream& Stream, THFSPlusVHRecord& R) {
    THFSPlusVHRecord r;
    // Same six fields in the same order as in StreamWrite_VH.
    for (uint32_t* v : {&r.Sector, &r.CreationDate, &r.Attributes, &r.FilesCount, &r.FoldersCount, &r.TotalClusters})
        *v = StreamReadCardinal(Stream);
    StreamRead_Fork(Stream, r.ExtentsFile);
    StreamRead_Fork(Stream, r.CatalogFile);
    r.Signature = StreamReadWord(Stream);
    r.Version = StreamReadWord(Stream);
    r.SectPerCluster = StreamReadByte(Stream);
    R = r;
}

void TSL_ApplePartitionsArray::SaveToStream(TStream& Stream) {
    // The count must come first, as LoadItems takes it from the stream before any record.
    WriteCount(Stream);
    for (const TApplePartitionSRRecord& r : FItems) StreamWrite_ApplePartition(Stream, r);
}
void TSL_ApplePartitionsArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // The base class has to consume its own part of the stream before LoadItems can find the
    // count.
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](TApplePartitionSRRecord& r) { StreamRead_ApplePartition(Stream, r); });
}
void TSL_HFSMDBsArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    for (const THFSMDBRecord& r : FItems) StreamWrite_MDB(Stream, r);
}
void TSL_HFSMDBsArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](THFSMDBRecord& r) { StreamRead_MDB(Stream, r); });
}
void TSL_HFSPlusVHsArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    for (const THFSPlusVHRecord& r : FItems) StreamWrite_VH(Stream, r);
}
void TSL_HFSPlusVHsArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](THFSPlusVHRecord& r) { StreamRead_VH(Stream, r); });
}

// These two lists have no stream methods of their own here; the explicit instantiations place the
// template's code for both record types in this unit.
template class TSL_FieldsArray<THFSBTreeNodeRecord>;
template class TSL_FieldsArray<TRAWFileHFSFileRecord>;

void TSL_HFSQuickScanInfo::SaveToStream(TStream& Stream) {
    // The inherited part comes first on both sides.
    TSL_AdapterQuickScanInfo::SaveToStream(Stream);
    StreamWriteInteger(Stream, ZeroLCN);
    StreamWriteInteger(Stream, SectorsPerCluster);
    StreamWriteBoolean(Stream, HFSPlus);
    StreamWriteBoolean(Stream, HasWrapper);
    StreamWriteInteger(Stream, CreationDate);
    StreamWriteInteger(Stream, TotalClusters);
    // All three nested records are stored whatever HasWrapper and HFSPlus say. An unused one costs
    // a few bytes, but the layout stays fixed and loading needs no branches.
    StreamWrite_MDB(Stream, WrapperMDB);
    StreamWrite_MDB(Stream, FirstMDB);
    StreamWrite_VH(Stream, FirstVH);
}

void TSL_HFSQuickScanInfo::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // From here the reads mirror SaveToStream one for one, including the nested records that the
    // flags mark as unused.
    TSL_AdapterQuickScanInfo::LoadFromStream(Stream, OnGetVersion);
    ZeroLCN = StreamReadCardinal(Stream);
    SectorsPerCluster = StreamReadCardinal(Stream);
    HFSPlus = StreamReadBoolean(Stream);
    HasWrapper = StreamReadBoolean(Stream);
    CreationDate = StreamReadCardinal(Stream);
    TotalClusters = StreamReadCardinal(Stream);
    StreamRead_MDB(Stream, WrapperMDB);
    StreamRead_MDB(Stream, FirstMDB);
    StreamRead_VH(Stream, FirstVH);
}

// ---- report ----

void WriteReport_ApplePartition(TStaticReport& Report, const TApplePartitionSRRecord& R) {
    Report.WriteLn("<ApplePartition>");
    Line(Report, "sector", Num(R.Sector));
    Line(Report, "PrtMapSectorsCnt", Num(R.PrtMapSectorsCnt));
    Line(Report, "PrtStart", Num(R.PrtStart));
    Line(Report, "PrtSectorsCnt", Num(R.PrtSectorsCnt));
    // Name and type come from the disk and may hold characters such as an ampersand or angle
    // bracket, hence Text.
    Line(Report, "PrtName", Text(R.PrtName));
    Line(Report, "PrtType", Text(R.PrtType));
    Line(Report, "PrtLgStart", Num(R.PrtLgStart));
    Line(Report, "PrtLgSize", Num(R.PrtLgSize));
    Report.WriteLn("</ApplePartition>");
}

// Prints a complete HFSMDB element. WriteReport uses it both for a plain HFS volume and, inside an
// outer element, for the wrapper.
void WriteReport_HFSMDB(TStaticReport& Report, const THFSMDBRecord& R) {
    Report.WriteLn("<HFSMDB>");
    Line(Report, "sector", Num(R.Sector));
    Line(Report, "CreationDate", HFSDateToReportText(R.CreationDate));
    Line(Report, "SPC", Num(R.SectPerCluster));
    Line(Report, "ZeroCluster", Num(R.ZeroCluster));
    Line(Report, "TotalClusters", Num(R.TotalClusters));
    // Printed in the byte order AssignMDB kept, four digits wide.
    Line(Report, "EmbeddedSig", Hex(R.EmbedSigWord, 4));
    Line(Report, "EmbeddedC", Num(R.EmbedExtent.xdrStABN));
    Line(Report, "EmbeddedSz", Num(R.EmbedExtent.xdrNumABlks));
    WriteMDBRuns(Report, "CatalogFile", R.CatalogFileSize, R.CatalogRunList);
    WriteMDBRuns(Report, "ExtentsFile", R.ExtentsFileSize, R.ExtentsRunList);
    Report.WriteLn("</HFSMDB>");
}

// Prints a complete HFSPlusVolumeHeader element. Signature and attributes are hex, as they are a
// mark and a set of bits; the counts are decimal.
void WriteReport_HFSPlusVolumeHeader(TStaticReport& Report, const THFSPlusVHRecord& R) {
    Report.WriteLn("<HFSPlusVolumeHeader>");
    Line(Report, "sector", Num(R.Sector));
    Line(Report, "signature", Hex(R.Signature, 4));
    Line(Report, "version", Num(R.Version));
    Line(Report, "CreationDate", HFSDateToReportText(R.CreationDate));
    Line(Report, "SPC", Num(R.SectPerCluster));
    Line(Report, "TotalClusters", Num(R.TotalClusters));
    Line(Report, "Attr", Hex(R.Attributes, 8));
    Line(Report, "FilesCount", Num(R.FilesCount));
    Line(Report, "FoldersCount", Num(R.FoldersCount));
    WriteFork(Report, "CatalogFile", R.CatalogFile);
    WriteFork(Report, "ExtentsFile", R.ExtentsFile);
    Report.WriteLn("</HFSPlusVolumeHeader>");
}

void TSL_ApplePartitionsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    // Index must lie within FItems, since the vector subscript does no range check. This holds for
    // the other WriteReportItem methods too.
    WriteReport_ApplePartition(Report, FItems[size_t(Index)]);
}
void TSL_HFSMDBsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    WriteReport_HFSMDB(Report, FItems[size_t(Index)]);
}
void TSL_HFSPlusVHsArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    WriteReport_HFSPlusVolumeHeader(Report, FItems[size_t(Index)]);
}

void TSL_HFSBTreeNodesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    // Printed field by field here, as no other report element nests a node record.
    const THFSBTreeNodeRecord& r = FItems[size_t(Index)];
    Report.WriteLn("<BTreeNode>");
    Line(Report, "sector", Num(r.Sector));
    Line(Report, "sectorsCnt", Num(r.SectorsCount));
    Line(Report, "SPC", Num(r.SPC));
    Report.WriteLn("</BTreeNode>");
}

void TSL_RAWFilesHFSFilesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TRAWFileHFSFileRecord& r = FItems[size_t(Index)];
    Report.WriteLn("<HFSFileRec>");
    Line(Report, "sector", Num(r.Sector));
    Line(Report, "clust_size", Num(r.ClustSize));
    Line(Report, "first_lcn", Num(r.FirstLCN));
    Report.WriteLn("</HFSFileRec>");
}

void TSL_HFSQuickScanInfo::WriteReport(TStaticReport& Report) {
    // The opening and closing calls frame the element, so everything specific to HFS has to be
    // written between them.
    WriteReportOpening(Report, *this);
    Line(Report, "ZeroLCN", Num(ZeroLCN));
    Line(Report, "SPC", Num(SectorsPerCluster));
    Line(Report, "TotalClusters", Num(TotalClusters));
    Line(Report, "CrDate", HFSDateToReportText(CreationDate));
    // The wrapper is the outer HFS volume that embeds an HFS+ one. Its extra element keeps it
    // apart from the volume's own MDB.
    if (HasWrapper) {
        Report.WriteLn("<WrapperMDB>");
        WriteReport_HFSMDB(Report, WrapperMDB);
        Report.WriteLn("</WrapperMDB>");
    }
    // Exactly one of the two descriptions is printed. The other record may hold only default
    // values.
    if (HFSPlus)
        WriteReport_HFSPlusVolumeHeader(Report, FirstVH);
    else
        WriteReport_HFSMDB(Report, FirstMDB);
    WriteReportClosing(Report, *this);
}

// ---- registration ----

void RegisterHFSScanResultClasses() {
    static std::once_flag once;
    // Later calls return without doing anything. If a registration throws, the flag stays unset
    // and the next call goes through the list again.
    std::call_once(once, [] {
        for (const TStaticClass* c :
             {&TSR_AppleDriversDescriptors::StaticClass(), &TSL_ApplePartitionsArray::StaticClass(),
              &TSR_ApplePartitions::StaticClass(), &TSL_HFSMDBsArray::StaticClass(), &TSR_HFSMDBs::StaticClass(),
              &TSL_HFSPlusVHsArray::StaticClass(), &TSR_HFSPlusVHs::StaticClass(),
              &TSR_HFSPlusJournalHeaders::StaticClass(), &TSR_HFSPlusJournalClusters::StaticClass(),
              &TSL_HFSBTreeNodesArray::StaticClass(), &TSR_HFSBTHeaderNodes::StaticClass(),
              &TSR_HFSBTMapNodes::StaticClass(), &TSR_HFSBTCatalogNodes::StaticClass(),
              &TSR_HFSBTCatalogIndexNodes::StaticClass(), &TSR_HFSBTExtentsNodes::StaticClass(),
              &TSR_HFSBTExtentsIndexNodes::StaticClass(), &TSR_HFSPlusBTCatalogNodes::StaticClass(),
              &TSR_HFSPlusBTCatalogIndexNodes::StaticClass(), &TSR_HFSPlusBTCatalogRecords::StaticClass(),
              &TSR_HFSPlusBTExtentsNodes::StaticClass(), &TSR_HFSPlusBTExtentsIndexNodes::StaticClass(),
              &TSL_RAWFilesHFSFilesArray::StaticClass(), &TSR_RawFileHFSFiles::StaticClass(),
              &TSL_HFSQuickScanInfo::StaticClass()}) {
            const auto& codes = ClassCodes();
            const auto it = codes.find(c->GetClassCode());
            // Classes already listed under their code with the same object are skipped, which also
            // covers a repeated run after an exception. A code held by a different class still
            // goes to RegisterStaticClass.
            if (it == codes.end() || it->second != c) RegisterStaticClass(*c);
        }
    });
}
