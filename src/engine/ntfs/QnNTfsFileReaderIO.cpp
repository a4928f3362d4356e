// What the reader reads from a drive item (the record, a non-resident
// attribute list) and its stored forms inside session streams.
#include <algorithm>
#include <new>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsConversions.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "platform/Exceptions.h"

namespace {

// Moves reader data between storage and memory: FILE records and attribute lists from a drive
// item, and the stored forms from session streams. Sector reads pass through one replaceable
// procedure, and InitFromStream parses into a temporary reader so that a failure changes nothing.
// SearchSelfNoInNonResidentAttrList works on the pieces such a parse left behind. The writing and
// reading functions form pairs whose field order must stay identical, since the streams carry no
// field names.
constexpr uint32_t MaxRecordSectors = 128;

// The repeat count and cancel pointer are ignored. A failed or short read zeroes the whole buffer,
// including sectors that did arrive, so InitFromStream then finds no signature instead of half a
// record.
void PlainReadSectors(TStream64& DiskStream, uint32_t Sector, int32_t BytesPerSector, int32_t Count, void* pBuffer,
                      int32_t, bool*) {
    const int64_t bytes = int64_t(Count) * BytesPerSector;
    // Widened before multiplying: sector 8388608 of 512 bytes lies at 4294967296, which 32 bits
    // cannot hold.
    const int64_t pos = int64_t(Sector) * BytesPerSector;
    if (DiskStream.Seek64(pos, soFromBeginning) != pos || DiskStream.Read64(pBuffer, bytes) != bytes)
        std::fill_n(static_cast<uint8_t*>(pBuffer), size_t(bytes), uint8_t(0));
}

// One pointer shared by all readers, with no locking, so it should be set before reads begin.
TNTFSReadSectorsProc ReadSectorsProc = PlainReadSectors;

bool Cancelled(const bool* Cancel) { return Cancel != nullptr && *Cancel; }

void WriteBytes(TStream& Stream, const void* P, int32_t N) {
    if (Stream.Write(P, N) != N) throw EWriteError("Write Error");
}

void ReadBytes(TStream& Stream, void* P, int32_t N) {
    if (Stream.Read(P, N) != N) throw EReadError("Read Error");
}

}  // namespace

// Nil brings back the plain read, so the pointer can be called without a test.
void SetNTFSReadSectorsProc(TNTFSReadSectorsProc Proc) { ReadSectorsProc = Proc != nullptr ? Proc : PlainReadSectors; }

bool TNTFSFileReader::InitFromStream(uint32_t Sector, uint32_t BytesPerSector, TStream64& DiskStream,
                                     TNTFSAttrList* AttrList, bool UseAllocatedSize, bool* Cancel,
                                     bool VolumeLabel) {
    // Rules out a division by zero below and keeps the cast to a signed 32-bit value within range.
    if (BytesPerSector == 0 || BytesPerSector > NTFS_MAX_FILE_RECORD_SIZE) return false;
    const int32_t bps = int32_t(BytesPerSector);
    // One sector first: the record's own size decides how much more is
    // read, so a scan over many records does not clear the largest buffer
    // a record may need for each of them.
    std::vector<uint8_t> buffer(BytesPerSector, 0);
    ReadSectorsProc(DiskStream, Sector, bps, 1, buffer.data(), 1, Cancel);
    // Cancellation is asked about first, because the read procedure returns nothing and a stopped
    // read may leave the buffer unfilled.
    if (Cancelled(Cancel) || !std::equal(buffer.begin(), buffer.begin() + 4, "FILE")) return false;
    const uint32_t allocSize = LE32(buffer.data() + TNTFSFileRecord::ofsAllocSize);
    // Bounds the size before it drives an allocation: with 512-byte sectors, 512 to 65536 bytes
    // pass.
    if (allocSize < BytesPerSector || allocSize > MaxRecordSectors * BytesPerSector) return false;
    // Rounds up to whole sectors, so an allocated size of 1000 with 512-byte sectors reads 2.
    const uint32_t sectors = (allocSize + BytesPerSector - 1) / BytesPerSector;
    buffer.resize(size_t(sectors) * BytesPerSector);
    // Reads from the first sector again, so the buffer holds the record from one continuous read.
    ReadSectorsProc(DiskStream, Sector, bps, int32_t(sectors), buffer.data(), 1, Cancel);
    if (Cancelled(Cancel)) return false;
    const uint32_t readBytes = sectors * BytesPerSector;
    // Must come before parsing, since InitFromValidNTFSFileRecord expects a record this check has
    // accepted.
    if (!IsNTFILERecordValid(buffer.data(), DiskStream.GetSize() / BytesPerSector, readBytes)) return false;

    TNTFSFileReader parsed;
    TNTFSAttrList list;
    if (!parsed.InitFromValidNTFSFileRecord(Sector, BytesPerSector, buffer.data(), readBytes, &list,
                                            UseAllocatedSize, VolumeLabel))
        return false;
    // Links made before the read stay with this reader.
    std::swap(parsed.FClassData.Parent, FClassData.Parent);
    // This reader's links go into parsed first, and the full Swap then brings them back with the
    // new data. The old name and pieces end up in parsed and are freed with it.
    std::swap(parsed.FClassData.SubNodes, FClassData.SubNodes);
    Swap(parsed);
    // Written only on success, so a caller's list survives a failed read.
    if (AttrList != nullptr) *AttrList = std::move(list);
    return true;
}

// Must run before CustomizeDataStreams, which drops the attribute-list piece needed here. Without
// such a piece, or without votes, SelfNo stays 0.
void TNTFSFileReader::SearchSelfNoInNonResidentAttrList(uint32_t ZeroSector, uint32_t SectPerClust,
                                                        TStream64& DiskStream, bool* Cancel,
                                                        uint32_t BytesPerSector) {
    if (FClassData.SelfNo != 0 || BytesPerSector == 0 || BytesPerSector > NTFS_MAX_FILE_RECORD_SIZE) return;
    const TNTFSReaderDataStream* list = nullptr;
    for (const TNTFSReaderDataStream& p : FClassData.DataStreams)
        if ((p.Flags & NTFS_DATA_STREAM_ATTRLIST) && !p.IsResident() && p.GetInwardAttrs() != 0) {
            list = &p;
            break;
        }
    if (list == nullptr) return;

    // The size comes from the record, so it is capped before it sets the reservation and the
    // amount read.
    const uint32_t want = std::min(list->GetAttrSize(), NTFS_MAX_ATTRLIST_READ);
    std::vector<uint8_t> bytes;
    bytes.reserve(want);
    std::vector<uint8_t> sector(BytesPerSector);
    // One sector at a time; false once enough is read, the read is cancelled
    // or a sector lies where a 32-bit sector number cannot reach it.
    auto readSector = [&](uint64_t At) {
        if (bytes.size() >= want || Cancelled(Cancel) || At > UINT32_MAX) return false;
        ReadSectorsProc(DiskStream, uint32_t(At), int32_t(BytesPerSector), 1, sector.data(), 1, Cancel);
        // Cuts the last sector to what is still wanted: for 700 bytes and 512-byte sectors, 512
        // are taken and then 188.
        const size_t take = std::min<size_t>(BytesPerSector, want - bytes.size());
        bytes.insert(bytes.end(), sector.begin(), sector.begin() + long(take));
        return true;
    };
    bool more = SectPerClust != 0;
    for (size_t r = 0; more && r < list->RunList.size(); ++r) {
        const TRunListRecord run = list->RunList[r];
        // Turns a cluster into a device sector: LCN 100 with 8 sectors per cluster and ZeroSector
        // 63 gives 863.
        const uint64_t first = uint64_t(run.LCN) * SectPerClust + ZeroSector;
        for (uint64_t s = 0; more && s < uint64_t(run.Size) * SectPerClust; ++s) more = readSector(first + s);
    }

    std::vector<uint32_t> types;
    // Example: 0x00080301 holds the bytes 1, 3, 8 and 0, giving types 16, 48 and 128 before the 0
    // ends the loop.
    for (int i = 0; i < 4; ++i) {
        const uint32_t t = (list->GetInwardAttrs() >> (8 * i)) & 0xFF;
        if (t == 0) break;
        types.push_back(t * 16);
    }
    using L = TAttrListAttr;
    std::vector<uint32_t> votes;
    size_t pos = 0;
    // Uses whatever bytes arrived, even after an early stop; the condition keeps the fixed part of
    // an entry inside them.
    while (pos + L::SizeOf <= bytes.size()) {
        const L e = L::Read(bytes.data() + pos);
        const size_t remaining = bytes.size() - pos;
        // The minimum length also guarantees progress, as a length of 0 would keep pos in place
        // forever. A bad entry ends the walk, but votes already gathered count.
        if (e.RecordLength < L::SizeOf || e.RecordLength > remaining ||
            e.RecordLength < L::SizeOf + 2 * uint32_t(e.NameSize))
            break;
        // Entries whose type this record holds probably name this record, yet the same type may
        // also sit in an extension; hence a vote and not the first match.
        if (std::find(types.begin(), types.end(), e.AttrType) != types.end())
            votes.push_back(e.FileRef.FILERecordNumber_low);
        // Entries start on 8-byte boundaries: a length of 34 advances 40, while 32 stays 32.
        pos += (uint32_t(e.RecordLength) + 7) & ~7u;
    }
    if (!votes.empty()) FClassData.SelfNo = NTFSMostFrequentRecord(std::move(votes));
}

// ---- stored forms ----

namespace {

// Shared by both stored forms. Flags go ahead of the shape bytes because a loader needs them to
// choose the shape.
void WritePieceHead(TStream& Stream, const TNTFSReaderDataStream& P) {
    StreamWriteWideString(Stream, P.Name);
    StreamWriteByte(Stream, P.Flags);
    StreamWriteInteger(Stream, P.StartVCN);
    StreamWriteInteger(Stream, P.LastVCN);
    StreamWriteRunList(Stream, P.RunList);
}

// Mirrors WritePieceHead field by field; change the two together.
void ReadPieceHead(TStream& Stream, TNTFSReaderDataStream& P) {
    P.Name = StreamReadWideString(Stream);
    P.Flags = StreamReadByte(Stream);
    P.StartVCN = StreamReadCardinal(Stream);
    P.LastVCN = StreamReadCardinal(Stream);
    StreamReadRunList(Stream, P.RunList);
}

}  // namespace

void StreamWriteReaderDataStream(TStream& Stream, const TNTFSReaderDataStream& Piece) {
    WritePieceHead(Stream, Piece);
    StreamWriteInteger(Stream, LE32(Piece.Shape));
    StreamWriteInteger(Stream, LE32(Piece.Shape + 4));
}

void StreamReadReaderDataStream(TStream& Stream, TNTFSReaderDataStream& Piece) {
    // Filled aside and moved at the end, so a read error leaves Piece as it was.
    TNTFSReaderDataStream p;
    ReadPieceHead(Stream, p);
    // These two setters cover all eight shape bytes as 32-bit halves, so they restore any shape
    // and not just an attribute list.
    p.SetInwardAttrs(StreamReadCardinal(Stream));
    p.SetAttrSize(StreamReadCardinal(Stream));
    Piece = std::move(p);
}

// The order of writes is the format: LoadFromStream must follow it exactly, and a change makes
// sessions already stored unreadable.
void TNTFSFileReader::SaveToStream(TStream& Stream) const {
    const TNTFSFileReaderData& d = FClassData;
    StreamWriteInteger(Stream, d.Sector);
    StreamWriteByte(Stream, d.ClustSize);
    StreamWriteByte(Stream, d.FileRecSize);
    StreamWriteWord(Stream, d.SeqNumber);
    StreamWriteByte(Stream, d.NameSpace);
    StreamWriteInteger(Stream, d.Flags);
    for (uint16_t w : {d.MTime, d.MDate, d.CTime, d.CDate, d.ATime, d.ADate}) StreamWriteWord(Stream, w);
    StreamWriteInteger(Stream, d.SelfNo);
    StreamWriteInteger(Stream, d.BASE_File);
    StreamWriteWord(Stream, d.BASE_Seq);
    StreamWriteInteger(Stream, d.ParentFile);
    StreamWriteWord(Stream, d.ParentSeq);
    StreamWriteWideChar(Stream, d.Name);
    // Refuses before the count is written, keeping it within a signed 32-bit integer.
    if (d.DataStreams.size() > size_t(INT32_MAX)) throw EWriteError("Write Error");
    StreamWriteInteger(Stream, uint32_t(d.DataStreams.size()));
    for (const TNTFSReaderDataStream& p : d.DataStreams) {
        WritePieceHead(Stream, p);
        // Same order of tests as the shape rule, and LoadFromStream repeats it; the two must agree
        // or later fields shift.
        if (p.IsResident()) {
            StreamWriteWord(Stream, p.GetResOffs());
            StreamWriteInteger(Stream, p.GetSector());
            StreamWriteWord(Stream, p.GetResSize());
        } else if (p.Flags & NTFS_DATA_STREAM_ATTRLIST) {
            StreamWriteInteger(Stream, p.GetInwardAttrs());
            StreamWriteInteger(Stream, p.GetAttrSize());
        } else {
            StreamWriteWord(Stream, p.GetCompressBase());
            // RealSize goes out as its six raw bytes, exactly as held in Shape.
            WriteBytes(Stream, p.Shape + 2, 6);
        }
    }
}

// Fills this reader in place, so a read error leaves it partly loaded. Tree links are not touched.
void TNTFSFileReader::LoadFromStream(TStream& Stream) {
    TNTFSFileReaderData& d = FClassData;
    d.DataStreams.clear();
    // Also sets the name to nil, so an exception further on leaves no dangling pointer for the
    // destructor.
    ReleaseWideString(d.Name);
    d.Sector = StreamReadCardinal(Stream);
    d.ClustSize = StreamReadByte(Stream);
    d.FileRecSize = StreamReadByte(Stream);
    d.SeqNumber = StreamReadWord(Stream);
    d.NameSpace = StreamReadByte(Stream);
    d.Flags = StreamReadCardinal(Stream);
    for (uint16_t* w : {&d.MTime, &d.MDate, &d.CTime, &d.CDate, &d.ATime, &d.ADate}) *w = StreamReadWord(Stream);
    d.SelfNo = StreamReadCardinal(Stream);
    d.BASE_File = StreamReadCardinal(Stream);
    d.BASE_Seq = StreamReadWord(Stream);
    d.ParentFile = StreamReadCardinal(Stream);
    d.ParentSeq = StreamReadWord(Stream);
    const std::unique_ptr<WideChar[]> name = StreamReadWideChar(Stream);
    // Makes a copy of its own, because the temporary buffer is freed when name goes out of scope.
    AssignWideString(d.Name, name.get());
    // Pieces are read one by one: a count larger than the stream ends in
    // "Read Error" when the bytes run out, without a large allocation first.
    const uint32_t count = StreamReadCardinal(Stream);
    for (uint32_t i = 0; i < count; ++i) {
        TNTFSReaderDataStream p;
        ReadPieceHead(Stream, p);
        // The flags just read by ReadPieceHead decide which fields follow.
        if (p.IsResident()) {
            p.SetResOffs(StreamReadWord(Stream));
            p.SetSector(StreamReadCardinal(Stream));
            p.SetResSize(StreamReadWord(Stream));
        } else if (p.Flags & NTFS_DATA_STREAM_ATTRLIST) {
            p.SetInwardAttrs(StreamReadCardinal(Stream));
            p.SetAttrSize(StreamReadCardinal(Stream));
        } else {
            p.SetCompressBase(StreamReadWord(Stream));
            ReadBytes(Stream, p.Shape + 2, 6);
        }
        d.DataStreams.push_back(std::move(p));
    }
}
