/*
 * Turns a binary Word document into rich text in two stages. Reading takes the FIB first, because
 * its flags pick the table stream and its offsets locate the piece table and the character run
 * pages. Writing then walks the pieces in CP order up to CcpText and converts one character at a
 * time. Pieces and runs share one coordinate, the byte offset in the main stream, so a character's
 * offset is enough to find its bold and italic. Errors travel as FCE results, except in the
 * character runs, where bad data only costs formatting.
 */
#include "standins/wordconv/WordDocument.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace wordconv {

namespace {

// Built byte by byte, lowest first, so neither alignment nor the host's byte order matters: the
// bytes EC A5 give 0xA5EC.
uint16_t Get16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint32_t Get32(const uint8_t* P) {
    // The top byte is widened to unsigned before its shift, which keeps a value of 0x80 or more
    // out of int's sign bit.
    return P[0] | P[1] << 8 | P[2] << 16 | static_cast<uint32_t>(P[3]) << 24;
}

// The FIB's fixed part and the flags the converter reads.
constexpr uint16_t WordIdent = 0xA5EC;
constexpr uint16_t FirstWord97Fib = 0x00C1;
constexpr uint16_t FlagEncrypted = 0x0100;
constexpr uint16_t FlagWhichTableStream = 0x0200;
constexpr size_t FibBaseBytes = 32;
// Indexes in FibRgLw97 and FibRgFcLcb97.
constexpr uint32_t LwCcpText = 3;
constexpr uint32_t FcLcbPlcfBteChpx = 12;
constexpr uint32_t FcLcbClx = 33;
// The character properties this converter reads.
constexpr uint16_t SprmCFBold = 0x0835;
constexpr uint16_t SprmCFItalic = 0x0836;
constexpr uint32_t FkpBytes = 512;
// 101 runs need 102 offsets (408 bytes) and 101 index bytes, 509 in all, so at this limit both
// arrays still end before the count in the page's last byte, 511.
constexpr uint32_t MaxRunsOfPage = 0x65;

// Code page 1252's characters 0x80-0x9F; the others are Latin-1's.
constexpr uint16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80-0x9F go through the table: 0x93 takes entry 19, 0x201C, while 0xE9 is returned
// unchanged.
uint16_t Cp1252ToUnicode(uint8_t C) { return C >= 0x80 && C < 0xA0 ? Cp1252High[C - 0x80] : C; }

// The FIB's fields the converter needs, found through the FIB's own counts.
struct TFib {
    uint16_t Flags = 0;
    uint32_t CcpText = 0;
    uint32_t FcClx = 0, LcbClx = 0;
    uint32_t FcPlcfBteChpx = 0, LcbPlcfBteChpx = 0;
};

FCE ReadFib(TStorageStream& Word, TFib& Fib) {
    // The two bytes after the fixed part are csw, the first of the counts that lead through the
    // rest of the FIB.
    uint8_t base[FibBaseBytes + 2];
    if (Word.Size() < sizeof base || !Word.ReadAt(0, base, sizeof base)) return fceWrongFileType;
    if (Get16(base) != WordIdent || Get16(base + 2) < FirstWord97Fib) return fceWrongFileType;
    Fib.Flags = Get16(base + 10);
    if (Fib.Flags & FlagEncrypted) return fceInvalidDoc;
    // FibRgW97 (csw 16-bit values), FibRgLw97 (cslw 32-bit values), then
    // the FibRgFcLcb pairs (cbRgFcLcb of them).
    uint64_t at = FibBaseBytes + 2 + uint64_t(Get16(base + FibBaseBytes)) * 2;
    // Here at stands on cslw, past the FIB's fixed part, csw and its values. With a csw of 14 that
    // is 32 + 2 + 28 = 62.
    uint8_t count[2];
    if (!Word.ReadAt(at, count, 2)) return fceInvalidFile;
    const uint32_t cslw = Get16(count);
    if (cslw <= LwCcpText) return fceInvalidFile;
    uint8_t ccp[4];
    // The 2 skips the count itself; value 3 then starts 12 bytes into the array.
    if (!Word.ReadAt(at + 2 + LwCcpText * 4, ccp, 4)) return fceInvalidFile;
    Fib.CcpText = Get32(ccp);
    // Moves on to cbRgFcLcb: from 62 with a cslw of 22 that is 62 + 2 + 88 = 152.
    at += 2 + uint64_t(cslw) * 4;
    if (!Word.ReadAt(at, count, 2)) return fceInvalidFile;
    const uint32_t pairs = Get16(count);
    // The CLX has the higher of the two indexes used, so this one check covers both pairs.
    if (pairs <= FcLcbClx) return fceInvalidFile;
    // Each pair is 8 bytes, the offset before the length, and lies after the 2-byte count. With at
    // on 152, pair 33 is read at 152 + 2 + 264 = 418.
    auto pair = [&](uint32_t Index, uint32_t& Fc, uint32_t& Lcb) {
        uint8_t bytes[8];
        if (!Word.ReadAt(at + 2 + uint64_t(Index) * 8, bytes, 8)) return false;
        Fc = Get32(bytes);
        Lcb = Get32(bytes + 4);
        return true;
    };
    if (!pair(FcLcbClx, Fib.FcClx, Fib.LcbClx) || !pair(FcLcbPlcfBteChpx, Fib.FcPlcfBteChpx, Fib.LcbPlcfBteChpx))
        return fceInvalidFile;
    return fceNoErr;
}

// The piece table: the CLX's Prc entries skipped, then its PlcPcd.
FCE ReadPieces(TWordDocument& Document, const TFib& Fib) {
    // The sum is made in 64 bits, since two 32-bit values from the file could wrap and pass the
    // check.
    if (Fib.LcbClx == 0 || uint64_t(Fib.FcClx) + Fib.LcbClx > Document.Table.Size()) return fceInvalidFile;
    std::vector<uint8_t> clx;
    if (!Document.Table.ReadBytes(Fib.FcClx, Fib.LcbClx, clx)) return fceReadErr;
    size_t at = 0;
    // A Prc is the byte 0x01, a signed 16-bit size and that many bytes; a size of 4 moves at on by
    // 7.
    while (at < clx.size() && clx[at] == 0x01) {
        if (clx.size() - at < 3) return fceInvalidFile;
        const int16_t cb = static_cast<int16_t>(Get16(&clx[at + 1]));
        // The sign is tested before the cast, which would turn a negative size into a huge one.
        if (cb < 0 || clx.size() - at - 3 < static_cast<size_t>(cb)) return fceInvalidFile;
        at += 3 + static_cast<size_t>(cb);
    }
    if (clx.size() - at < 5 || clx[at] != 0x02) return fceInvalidFile;
    const uint64_t lcb = Get32(&clx[at + 1]);
    at += 5;
    // For n pieces the table holds n + 1 CPs of 4 bytes and n descriptors of 8, so 12n + 4 bytes.
    // A length of 28 gives n = 2, with the descriptors from byte 12; under 16 there would be no
    // piece at all.
    if (lcb > clx.size() - at || lcb < 16 || (lcb - 4) % 12 != 0) return fceInvalidFile;
    const size_t n = static_cast<size_t>((lcb - 4) / 12);
    const uint8_t* cps = &clx[at];
    const uint8_t* pcds = cps + 4 * (n + 1);
    // Starting at 0, with each piece's end being the next one's start, the pieces cover the text
    // without gaps or overlaps.
    if (Get32(cps) != 0) return fceInvalidFile;
    Document.Pieces.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        TPiece piece;
        piece.CpStart = Get32(cps + 4 * i);
        piece.CpEnd = Get32(cps + 4 * (i + 1));
        if (piece.CpEnd < piece.CpStart) return fceInvalidFile;
        const uint32_t fc = Get32(pcds + 8 * i + 2);
        piece.Compressed = (fc & 0x40000000u) != 0;
        // A compressed piece stores twice its byte offset under the flag bit: 0x40000800 means one
        // byte a character from offset 0x400.
        piece.Fc = piece.Compressed ? (fc & 0x3FFFFFFFu) / 2 : fc & 0x3FFFFFFFu;
        const uint64_t bytes = uint64_t(piece.CpEnd - piece.CpStart) * (piece.Compressed ? 1 : 2);
        // Checks the piece's whole extent, so the offsets WriteRtf derives from it stay inside the
        // stream.
        if (piece.Fc + bytes > Document.Word.Size()) return fceInvalidFile;
        // Empty pieces are valid but carry no text, and leaving them out keeps the CPs ascending.
        if (piece.CpEnd > piece.CpStart) Document.Pieces.push_back(piece);
    }
    // The main text lies in the pieces, and each of its characters takes at
    // least one byte of the stream.
    const uint32_t last = Get32(cps + 4 * n);
    if (Fib.CcpText > last || Fib.CcpText > Document.Word.Size()) return fceInvalidFile;
    Document.CcpText = Fib.CcpText;
    return fceNoErr;
}

// The bold and italic of a CHPX's properties; a property cut short ends them.
void ReadCharProperties(const uint8_t* Grpprl, size_t Size, TCharRun& Run) {
    size_t at = 0;
    // at never passes Size, because each step forward is checked first; the unsigned subtraction
    // therefore cannot wrap.
    while (Size - at >= 2) {
        const uint16_t sprm = Get16(Grpprl + at);
        at += 2;
        size_t operand = 0;
        // The top three bits of a property's code give its operand size, which lets unknown
        // properties be stepped over. SprmCFBold, 0x0835, has 0 there and so a one-byte operand.
        switch (sprm >> 13) {
        case 0:
        case 1: operand = 1; break;
        case 2:
        case 4:
        case 5: operand = 2; break;
        case 3: operand = 4; break;
        case 7: operand = 3; break;
        default:  // 6: the operand's size comes first
            if (at >= Size) return;
            // The size byte is not counted in its own value, hence the 1 more.
            operand = size_t(Grpprl[at]) + 1;
            break;
        }
        if (Size - at < operand) return;
        if (sprm == SprmCFBold || sprm == SprmCFItalic) {
            // 0: off, 1: on, 0x80: the style's (plain here), 0x81: the
            // opposite of the style's.
            const uint8_t value = Grpprl[at];
            const bool on = value == 1 || value == 0x81;
            (sprm == SprmCFBold ? Run.Bold : Run.Italic) = on;
        }
        at += operand;
    }
}

// The character runs of the PlcBteChpx's pages; a page that leaves the
// stream or contradicts itself gives no runs, so its text stays plain.
void ReadCharRuns(TWordDocument& Document, const TFib& Fib) {
    const uint64_t lcb = Fib.LcbPlcfBteChpx;
    // n pages take n + 1 offsets and n page numbers of 4 bytes each, 8n + 4 in all: a length of 20
    // gives n = 2, with the page numbers from byte 12. Returning here leaves Runs empty, and the
    // text is written plain.
    if (lcb < 12 || (lcb - 4) % 8 != 0 || uint64_t(Fib.FcPlcfBteChpx) + lcb > Document.Table.Size()) return;
    std::vector<uint8_t> plc;
    if (!Document.Table.ReadBytes(Fib.FcPlcfBteChpx, lcb, plc)) return;
    const size_t n = static_cast<size_t>((lcb - 4) / 8);
    std::vector<uint32_t> pages;
    pages.reserve(n);
    // The low 22 bits are the page number. The table's own offsets go unused, because each page
    // repeats the offsets of its runs.
    for (size_t i = 0; i < n; ++i) pages.push_back(Get32(&plc[4 * (n + 1) + 4 * i]) & 0x3FFFFFu);
    // A page named twice is read once.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    uint8_t page[FkpBytes];
    for (const uint32_t pn : pages) {
        const uint64_t offset = uint64_t(pn) * FkpBytes;
        if (offset + FkpBytes > Document.Word.Size() || !Document.Word.ReadAt(offset, page, FkpBytes)) continue;
        const uint32_t crun = page[FkpBytes - 1];
        if (crun == 0 || crun > MaxRunsOfPage) continue;
        for (uint32_t i = 0; i < crun; ++i) {
            TCharRun run;
            run.FcStart = Get32(page + 4 * i);
            run.FcEnd = Get32(page + 4 * (i + 1));
            if (run.FcEnd <= run.FcStart) continue;
            // One index byte per run follows the crun + 1 offsets and counts in 2-byte units: with
            // 2 runs they are bytes 12 and 13, and a value of 0xF0 points to byte 480. Zero means
            // the run has no properties.
            const size_t chpx = size_t(page[4 * (crun + 1) + i]) * 2;
            if (chpx != 0) {
                if (chpx >= FkpBytes - 1) continue;
                const size_t cb = page[chpx];
                // The properties must end before byte 511, which holds the run count.
                if (chpx + 1 + cb > FkpBytes - 1) continue;
                ReadCharProperties(page + chpx + 1, cb, run);
            }
            // Plain runs are not kept, since Format treats an offset that no run covers as plain.
            if (run.Bold || run.Italic) Document.Runs.push_back(run);
        }
    }
    // Format's binary search relies on this order. Runs with equal starts keep the order in which
    // they were read.
    std::stable_sort(Document.Runs.begin(), Document.Runs.end(),
                     [](const TCharRun& A, const TCharRun& B) { return A.FcStart < B.FcStart; });
}

// The rich text, delivered in blocks of the output buffer.
class TRtfOutput {
public:
    TRtfOutput(QnGlobalHandle Buffer, PFN_RTF Out) : FBuffer(Buffer), FOut(Out) {
        // A block never exceeds the caller's buffer. A size of 0 makes Usable false, which must be
        // checked before Write, whose loop could not advance with an empty block.
        FBlock = static_cast<uint32_t>(std::min<uint64_t>(QnGlobalSize(Buffer), OutputBlockBytes));
        FPending.reserve(FBlock);
    }
    // Whether Count more bytes fit under the cap with the closing brace.
    bool Fits(size_t Count) const { return FTotal + FPending.size() + Count + 1 <= MaxRtfBytes; }
    FCE Write(const char* Text, size_t Count, int32_t Percent) {
        while (Count > 0) {
            // FPending is below a full block on each pass, because a full one is flushed at once;
            // part is therefore at least 1. A text may be split across two blocks.
            const size_t part = std::min<size_t>(Count, FBlock - FPending.size());
            FPending.append(Text, part);
            Text += part;
            Count -= part;
            if (FPending.size() == FBlock) {
                const FCE result = Flush(Percent);
                if (result != fceNoErr) return result;
            }
        }
        return fceNoErr;
    }
    FCE Write(const std::string& Text, int32_t Percent) { return Write(Text.data(), Text.size(), Percent); }
    FCE Flush(int32_t Percent) {
        if (FPending.empty()) return fceNoErr;
        auto* data = static_cast<char*>(QnGlobalLock(FBuffer));
        if (!data) return fceNoMemory;
        std::memcpy(data, FPending.data(), FPending.size());
        // Unlocked before Out is called, so the callback can lock the buffer itself. It gets the
        // byte count, as no terminator is written.
        QnGlobalUnlock(FBuffer);
        FTotal += FPending.size();
        const int32_t count = static_cast<int32_t>(FPending.size());
        FPending.clear();
        // Zero goes on, a negative answer is passed back as the error, and a positive one becomes
        // fceUserCancel.
        const int32_t answer = FOut(count, Percent);
        return answer == 0 ? fceNoErr : answer < 0 ? answer : fceUserCancel;
    }
    bool Usable() const { return FBlock > 0 && FOut; }

private:
    QnGlobalHandle FBuffer;
    PFN_RTF FOut;
    uint32_t FBlock = 0;
    std::string FPending;
    uint64_t FTotal = 0;
};

// Turns characters into rich text: fields, tables, breaks, escapes and the
// runs' bold and italic.
class TRtfText {
public:
    explicit TRtfText(const std::vector<TCharRun>& Runs) : FRuns(Runs) {}

    // The rich text of character C stored at stream offset Fc; empty when
    // the character is dropped.
    const std::string& Convert(uint16_t C, uint64_t Fc) {
        // The result refers to this one reused string, so it holds only until the next call.
        FText.clear();
        // Taken and cleared up front, so that a character of any kind between two 0x07 marks
        // breaks the pair.
        const bool afterCellEnd = FAfterCellEnd;
        FAfterCellEnd = false;
        switch (C) {
        // 0x13 opens a field, 0x14 ends its instruction and 0x15 closes it. Only the result is
        // kept: 0x13 PAGE 0x14 7 0x15 yields 7. Fields nest, hence the stack.
        case 0x13:
            FFields.push_back(true);
            ++FInstructions;
            return FText;
        case 0x14:
            // A stray or second separator changes nothing, which keeps FInstructions equal to the
            // number of true entries in FFields.
            if (!FFields.empty() && FFields.back()) {
                FFields.back() = false;
                --FInstructions;
            }
            return FText;
        case 0x15:
            if (!FFields.empty()) {
                // A field without a separator closes while still in its instruction, so its count
                // has to be taken back here.
                if (FFields.back()) --FInstructions;
                FFields.pop_back();
            }
            return FText;
        default: break;
        }
        // Tested after the field marks, which must be followed even inside an instruction, or the
        // nesting would be lost.
        if (FInstructions > 0) return FText;
        const char* word = nullptr;
        switch (C) {
        case 0x0D: word = "\\par\n"; break;
        case 0x07:
            // A cell's end, or the row's end right after the last cell's.
            word = afterCellEnd ? "\\par\n" : "\\tab ";
            // A row of two cells, a 0x07 b 0x07 0x07, gives a tab, a tab and a paragraph end, and
            // the flag is clear again for the next row.
            FAfterCellEnd = !afterCellEnd;
            break;
        case 0x0B: word = "\\line "; break;
        case 0x0C: word = "\\page\n"; break;
        case 0x09: word = "\\tab "; break;
        case 0x1E: word = "\\_"; break;
        case 0x1F: word = "\\-"; break;
        case 0xA0: word = "\\~"; break;
        default:
            if (C < 0x20 || C == 0x7F) return FText;
            break;
        }
        // Comes after the dropped characters have returned, so they cause no format switch, and
        // before the text the switch applies to.
        Format(Fc);
        if (word) {
            FText += word;
        } else if (C == '\\' || C == '{' || C == '}') {
            FText += '\\';
            FText += static_cast<char>(C);
        } else if (C < 0x80) {
            FText += static_cast<char>(C);
        } else {
            // Rich text takes the number as signed 16-bit: 0x20AC is written as 8364, 0xF0B7 as
            // -3913. The question mark is the single fallback character that the header's uc1
            // announces.
            FText += "\\u" + std::to_string(static_cast<int16_t>(C)) + "?";
        }
        return FText;
    }

private:
    // Switches bold and italic to those of the run holding Fc.
    void Format(uint64_t Fc) {
        // The last run found is tried first, so neighbouring characters of one run need no new
        // search.
        if (FRun >= FRuns.size() || Fc < FRuns[FRun].FcStart || Fc >= FRuns[FRun].FcEnd) {
            auto next = std::upper_bound(FRuns.begin(), FRuns.end(), Fc,
                                         [](uint64_t F, const TCharRun& R) { return F < R.FcStart; });
            // An index equal to the size stands for no run, and so for plain text.
            FRun = FRuns.size();
            // Runs may overlap in a damaged document: the nearest start that
            // still covers Fc, looking back a bounded way.
            for (int32_t back = 0; next != FRuns.begin() && back < 4; ++back) {
                --next;
                if (Fc < next->FcEnd) {
                    FRun = static_cast<size_t>(next - FRuns.begin());
                    break;
                }
            }
        }
        const bool bold = FRun < FRuns.size() && FRuns[FRun].Bold;
        const bool italic = FRun < FRuns.size() && FRuns[FRun].Italic;
        if (bold != FBold) FText += bold ? "\\b " : "\\b0 ";
        if (italic != FItalic) FText += italic ? "\\i " : "\\i0 ";
        FBold = bold;
        FItalic = italic;
    }

    // Held by reference: the runs must outlive this object and stay unchanged while it is used, as
    // FRun is an index into them.
    const std::vector<TCharRun>& FRuns;
    size_t FRun = SIZE_MAX;
    bool FBold = false;
    bool FItalic = false;
    bool FAfterCellEnd = false;
    std::vector<bool> FFields;  // per open field: still in its instruction
    size_t FInstructions = 0;
    std::string FText;
};

}  // namespace

TStorageStream::~TStorageStream() {
    if (FInput) g_object_unref(FInput);
}

bool TStorageStream::Open(GsfInfile* Storage, const char* Name) {
    GsfInput* input = gsf_infile_child_by_name(Storage, Name);
    if (!input) return false;
    const gsf_off_t size = gsf_input_size(input);
    // A child that is itself a storage is refused; libgsf reports -1 children for a plain stream.
    if (size < 0 || (GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0)) {
        g_object_unref(input);
        return false;
    }
    // Set only on success, and from then on the destructor releases the reference. After a failed
    // first Open the size stays 0 and ReadAt answers false.
    FInput = input;
    FSize = static_cast<uint64_t>(size);
    return true;
}

bool TStorageStream::ReadAt(uint64_t Offset, void* Buffer, size_t Count) {
    // The offset is compared first, so that FSize - Offset cannot wrap.
    if (!FInput || Offset > FSize || Count > FSize - Offset) return false;
    if (Count == 0) return true;
    // gsf_input_seek answers true on failure.
    if (gsf_input_seek(FInput, static_cast<gsf_off_t>(Offset), G_SEEK_SET)) return false;
    return gsf_input_read(FInput, Count, static_cast<guint8*>(Buffer)) != nullptr;
}

bool TStorageStream::ReadBytes(uint64_t Offset, uint64_t Count, std::vector<uint8_t>& Bytes) {
    // Checked before the resize, so a count larger than the stream never leads to an allocation.
    if (Offset > FSize || Count > FSize - Offset) return false;
    Bytes.resize(static_cast<size_t>(Count));
    return ReadAt(Offset, Bytes.data(), Bytes.size());
}

FCE ReadWordDocument(GsfInfile* Storage, TWordDocument& Document) {
    if (!Storage) return fceOpenInFileErr;
    if (!Document.Word.Open(Storage, "WordDocument")) return fceWrongFileType;
    TFib fib;
    if (const FCE result = ReadFib(Document.Word, fib); result != fceNoErr) return result;
    if (!Document.Table.Open(Storage, (fib.Flags & FlagWhichTableStream) ? "1Table" : "0Table")) return fceInvalidFile;
    if (const FCE result = ReadPieces(Document, fib); result != fceNoErr) return result;
    // Has no result to check: without usable runs the document is still readable, only plain.
    ReadCharRuns(Document, fib);
    return fceNoErr;
}

FCE WriteRtf(TWordDocument& Document, QnGlobalHandle Buffer, PFN_RTF Out) {
    TRtfOutput output(Buffer, Out);
    if (!output.Usable()) return fceNoMemory;
    FCE result = output.Write("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\uc1\n", 0);
    TRtfText text(Document.Runs);
    const uint32_t total = Document.CcpText;
    bool full = false;
    constexpr uint32_t ChunkChars = 16384;
    std::vector<uint8_t> bytes;
    for (const TPiece& piece : Document.Pieces) {
        // The pieces ascend, so the first one at or beyond the main text's end finishes the loop.
        if (result != fceNoErr || full || piece.CpStart >= total) break;
        // The pieces may go on past CcpText; what lies there is not main text and is cut off.
        const uint32_t end = std::min(piece.CpEnd, total);
        const uint32_t width = piece.Compressed ? 1 : 2;
        for (uint32_t cp = piece.CpStart; cp < end && result == fceNoErr && !full;) {
            // Reading in chunks keeps the byte buffer at 32768 bytes or less, however long a piece
            // is.
            const uint32_t count = std::min(end - cp, ChunkChars);
            const uint64_t fc = piece.Fc + uint64_t(cp - piece.CpStart) * width;
            if (!Document.Word.ReadBytes(fc, uint64_t(count) * width, bytes)) return fceReadErr;
            // Multiplied in 64 bits to avoid overflow. The whole chunk reports the percentage of
            // its start: CP 5000 of 20000 gives 25.
            const int32_t percent = static_cast<int32_t>(uint64_t(cp) * 100 / std::max<uint32_t>(total, 1));
            for (uint32_t i = 0; i < count; ++i) {
                const uint16_t c = piece.Compressed ? Cp1252ToUnicode(bytes[i]) : Get16(&bytes[2 * i]);
                const std::string& rtf = text.Convert(c, fc + uint64_t(i) * width);
                if (rtf.empty()) continue;
                // The rest no longer fits under the cap: the text ends here.
                if (!output.Fits(rtf.size())) {
                    full = true;
                    break;
                }
                result = output.Write(rtf, percent);
                if (result != fceNoErr) break;
            }
            cp += count;
        }
    }
    // Reaching the cap leaves result at fceNoErr, so a shortened text still gets its closing
    // brace, for which Fits kept a byte free.
    if (result == fceNoErr) result = output.Write("}", 100);
    if (result == fceNoErr) result = output.Flush(100);
    return result;
}

FCE ConvertWordToRtf(GsfInfile* Storage, QnGlobalHandle Buffer, PFN_RTF Out) {
    try {
        // Lives inside the try block, so its streams are released on every way out, including an
        // exception thrown while Out runs.
        TWordDocument document;
        const FCE result = ReadWordDocument(Storage, document);
        if (result != fceNoErr) return result;
        return WriteRtf(document, Buffer, Out);
    } catch (const std::bad_alloc&) {
        return fceNoMemory;
    } catch (...) {
        return fceReadErr;
    }
}

}  // namespace wordconv
