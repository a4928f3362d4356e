// The text of a Word 97-2003 document read from its compound storage: the
// FIB of the "WordDocument" stream, the piece table of the table stream and
// the bold and italic character runs, and the document's main text written
// as rich text. Every offset and count read from the document is checked
// against the real sizes of the streams before it is used, so a damaged or
// hostile document is refused or read plain, never read past its streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modulecommon/TextConverterAbi.h"

// libgsf's stream object (gsf/gsf-fwd.h declares it the same way).
typedef struct _GsfInput GsfInput;

namespace wordconv {

// The rich text written at most: what the viewer's rich-text reader reads.
inline constexpr uint64_t MaxRtfBytes = uint64_t(16) << 20;
// The output block's size the converter delivers in.
inline constexpr uint32_t OutputBlockBytes = 65536;

// A piece of the text: CPs [CpStart, CpEnd) stored at the stream offset Fc,
// one byte a character (Compressed, code page 1252) or UTF-16.
struct TPiece {
    uint32_t CpStart = 0;
    uint32_t CpEnd = 0;
    uint64_t Fc = 0;
    bool Compressed = false;
};

// A character run: stream offsets [FcStart, FcEnd) and its format.
struct TCharRun {
    uint32_t FcStart = 0;
    uint32_t FcEnd = 0;
    bool Bold = false;
    bool Italic = false;
};

// A stream of the storage, read at offsets.
class TStorageStream {
public:
    TStorageStream() = default;
    ~TStorageStream();
    TStorageStream(const TStorageStream&) = delete;
    TStorageStream& operator=(const TStorageStream&) = delete;
    // Opens the child Name of Storage; false when there is none.
    bool Open(GsfInfile* Storage, const char* Name);
    uint64_t Size() const { return FSize; }
    // Count bytes at Offset; false when they are not all inside the stream
    // or cannot be read.
    bool ReadAt(uint64_t Offset, void* Buffer, size_t Count);
    // The bytes [Offset, Offset + Count), or false as ReadAt.
    bool ReadBytes(uint64_t Offset, uint64_t Count, std::vector<uint8_t>& Bytes);

private:
    GsfInput* FInput = nullptr;
    uint64_t FSize = 0;
};

// What the converter reads of a document.
struct TWordDocument {
    TStorageStream Word;  // "WordDocument"
    TStorageStream Table; // "0Table" or "1Table"
    uint32_t CcpText = 0;
    std::vector<TPiece> Pieces;   // ascending CPs, from 0
    std::vector<TCharRun> Runs;   // ascending FcStart
};

// Reads the FIB, the piece table and the character runs of Storage.
// Answers fceNoErr, fceWrongFileType (no "WordDocument" stream, not a Word
// document, or one older than Word 97), fceInvalidDoc (an encrypted
// document), fceInvalidFile (a structure that leaves its stream or
// contradicts itself), fceReadErr or fceNoMemory.
FCE ReadWordDocument(GsfInfile* Storage, TWordDocument& Document);

// Writes the document's main text as rich text into Buffer, handing each
// full block (and the last one) to Out with the percentage of CPs done.
// Answers fceNoErr, Out's own error when it stops the conversion
// (fceUserCancel when it answers a positive value), or fceReadErr.
FCE WriteRtf(TWordDocument& Document, QnGlobalHandle Buffer, PFN_RTF Out);

// ReadWordDocument and WriteRtf, exceptions turned into results.
FCE ConvertWordToRtf(GsfInfile* Storage, QnGlobalHandle Buffer, PFN_RTF Out);

}  // namespace wordconv
