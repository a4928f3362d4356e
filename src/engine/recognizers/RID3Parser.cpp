/*
 * Reads title, subtitle and original file name from an ID3v2 tag in a stream. Parse guards the
 * stream position and turns exceptions into false, while ParseTag loads the whole tag body into
 * memory, undoes unsynchronisation and steps over an extended header. WalkFrames then goes from
 * frame to frame, with IsFrameHeader deciding whether another frame follows, and passes readable
 * contents to OnFrame, which stores the wanted texts. A true result means that the walk ended
 * normally, not that a text was found.
 */
#include "engine/recognizers/RID3Parser.h"

#include <cstring>

#include "engine/base/QnByteOrder.h"

namespace {


// Restores a stream's position when it goes out of scope.
class TPositionKeeper {
public:
    // S must not be null; Parse checks that before it creates the keeper.
    explicit TPositionKeeper(TStream64* S) : FStream(S), FPosition(S->GetPosition()) {}
    ~TPositionKeeper() { FStream->SetPosition(FPosition); }

private:
    TStream64* FStream;
    int64_t FPosition;
};

bool ReadExactly(TStream64* S, void* Buffer, int64_t Count) {
    // An empty tag body counts as read without touching the stream.
    return Count == 0 || S->Read64(Buffer, Count) == Count;
}

void AppendCodePoint(WideString& out, char32_t cp) {
    if (cp >= 0x10000) {
        // Splits the 20 bits left after the subtraction: U+1F600 becomes F600h, which gives D83Dh
        // and DE00h. The caller has already refused surrogates and values above 10FFFFh.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

}  // namespace

// Each byte gives 7 bits, so 00 00 02 01 is 2 * 128 + 1 = 257. High bits are dropped, not refused;
// IsSyncSafe is the test for them.
uint32_t ID3::DecodeSyncSafe(const uint8_t* p) {
    return (uint32_t(p[0] & 0x7F) << 21) | ((p[1] & 0x7F) << 14) | ((p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}
bool ID3::IsSyncSafe(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
bool ID3::IsFrameIDChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Drops the zero after each FFh, in place: FF 00 00 becomes FF 00. Writing never gets ahead of
// reading, so Data[i - 1] is still the original byte when it is tested.
void ID3::RemoveUnsynchronisation(std::vector<uint8_t>& Data) {
    size_t out = 0;
    for (size_t i = 0; i < Data.size(); ++i) {
        if (Data[i] == 0x00 && i > 0 && Data[i - 1] == 0xFF) continue;
        Data[out++] = Data[i];
    }
    Data.resize(out);
}

// Accepts a header when its identifier is made of capitals and digits and the frame fits into
// BytesLeft. Zero padding fails the identifier test, which is how WalkFrames notices the end of
// the frames.
bool TID3Parser::IsFrameHeader(const uint8_t* Frame, int64_t BytesLeft) const {
    using namespace ID3;
    if (FVersion == 1 || FVersion == 2) {
        if (BytesLeft < 6) return false;
        for (int i = 0; i < 3; ++i)
            if (!IsFrameIDChar(Frame[i])) return false;
        return BytesLeft >= int64_t(BE24(Frame + 3)) + 6;
    }
    if (BytesLeft < 10) return false;
    for (int i = 0; i < 4; ++i)
        if (!IsFrameIDChar(Frame[i])) return false;
    const uint8_t flags2 = Frame[9];
    const int64_t plain = BE32(Frame + 4);
    if (FVersion == 3) {
        // A frame needs at least one byte of content, plus the group byte if it has one.
        const int64_t minimum = (flags2 & ID3_V3F2_GROUPED) ? 2 : 1;
        return plain < 0x100000 && plain >= minimum && BytesLeft >= plain + 10;
    }
    // With a group byte and a 4-byte data length the smallest frame body is 6 bytes. Either
    // reading of the size, plain or syncsafe, is enough here; WalkFrames chooses between them.
    const int64_t minimum = ((flags2 & ID3_V4F2_GROUPED) ? 2 : 1) + ((flags2 & ID3_V4F2_DATALENGTH) ? 4 : 0);
    if (plain <= 0xFFFFF && plain >= minimum && plain + 10 <= BytesLeft) return true;
    if (!IsSyncSafe(Frame + 4)) return false;
    const int64_t value = DecodeSyncSafe(Frame + 4);
    return value >= minimum && value + 10 <= BytesLeft;
}

// Call it after IsFrameHeader has accepted the frame; a version 3 size is then below 1 MiB and
// fits the signed result.
int32_t TID3Parser::GetFrameSize(const uint8_t* Frame, int64_t) const {
    if (FVersion == 1 || FVersion == 2) return static_cast<int32_t>(BE24(Frame + 3));
    if (FVersion == 3) return static_cast<int32_t>(BE32(Frame + 4));
    return static_cast<int32_t>(ID3::DecodeSyncSafe(Frame + 4));
}

// The first byte selects the encoding. Text ends at the first character below 32, so a closing
// zero or a line break stops it, and an unknown encoding gives an empty string.
WideString TID3Parser::ReadString(const uint8_t* Data, int32_t Size) {
    WideString out;
    if (Size <= 0 || Data == nullptr) return out;
    const uint8_t encoding = Data[0];
    const uint8_t* p = Data + 1;
    int32_t n = Size - 1;
    switch (encoding) {
    case 0:
        // ISO-8859-1, as the tag format defines it.
        for (int32_t i = 0; i < n && p[i] >= 32; ++i) out += static_cast<char16_t>(p[i]);
        return out;
    case 1:
    case 2: {
        if (n < 2) return out;
        bool little = false;
        // A byte order mark is honoured for both encodings; without one the text is read as
        // big-endian.
        if (p[0] == 0xFF && p[1] == 0xFE) {
            little = true;
            p += 2;
            n -= 2;
        } else if (p[0] == 0xFE && p[1] == 0xFF) {
            p += 2;
            n -= 2;
        }
        if (n < 2) return out;
        // An odd byte at the end is ignored.
        for (int32_t i = 0; i + 1 < n; i += 2) {
            const char16_t c = char16_t(Ordered16(p + i, little));
            if (c < 32) break;
            out += c;
        }
        return out;
    }
    case 3: {
        int32_t i = 0;
        while (i < n) {
            const uint8_t b = p[i];
            if (b < 32) break;
            int extra;
            char32_t cp;
            if (b < 0x80) {
                extra = 0;
                cp = b;
            } else if (b >= 0xC0 && b < 0xE0) {
                extra = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b < 0xF0) {
                extra = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b < 0xF8) {
                extra = 3;
                cp = b & 0x07;
            } else {
                break;  // a lone continuation byte or F8h..FFh
            }
            // For n = 2 and a three-byte sequence at i = 0, 0 + 2 >= 2 stops before p[2] is read.
            if (i + extra >= n) break;  // cut off by the end of the data
            bool broken = false;
            for (int k = 1; k <= extra; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    broken = true;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // Malformed input ends the text but keeps the characters decoded before it.
            if (broken || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) break;
            AppendCodePoint(out, cp);
            i += 1 + extra;
        }
        return out;
    }
    default:
        return out;
    }
}

void TID3Parser::OnFrame(const char* FrameID, const uint8_t* Data, int32_t Size) {
    if (FrameID[0] != 'T' || Size <= 0) return;
    // The literals carry their closing zero, so "TT2" compares as four bytes.
    auto is = [&](const char* id) { return std::memcmp(FrameID, id, 4) == 0; };
    WideString* target = nullptr;
    if (is("TIT2") || is("TT2"))
        target = &FTIT2;
    else if (is("TIT3") || is("TT3"))
        target = &FTIT3;
    else if (is("TOFN") || is("TOF"))
        target = &FTOFN;
    if (target == nullptr) return;
    WideString text = ReadString(Data, Size);
    // An empty text does not replace an earlier one; among several filled frames of the same kind
    // the last wins.
    if (!text.empty()) *target = std::move(text);
}

bool TID3Parser::Parse() {
    if (FStream == nullptr) return false;
    // Created outside the try block, so the position is also restored after a caught exception.
    TPositionKeeper keeper(FStream);
    try {
        return ParseTag();
    } catch (...) {
        return false;
    }
}

bool TID3Parser::ParseTag() {
    uint8_t header[10];
    // FOffset must already point at a tag, as its leading mark is not compared here.
    if (FStream->Seek64(FOffset, soFromBeginning) != FOffset) return false;
    if (!ReadExactly(FStream, header, 10)) return false;
    FVersion = header[3];
    if (FVersion >= 5) return false;
    const uint8_t flags = header[5];
    const uint32_t size = ID3::DecodeSyncSafe(header + 6);
    // Four syncsafe bytes can claim almost 256 MiB, so the limit is tested before the buffer is
    // allocated.
    if (size > uint32_t(MAX_ID3_TAG_SIZE)) return false;
    std::vector<uint8_t> buffer(size);
    if (!ReadExactly(FStream, buffer.data(), size)) return false;
    // Has to precede the steps below, which index the restored bytes. Version 4 marks
    // unsynchronisation frame by frame, and WalkFrames undoes it there.
    if (FVersion < 4 && (flags & 0x80)) ID3::RemoveUnsynchronisation(buffer);

    size_t start = 0;
    if (FVersion > 2 && (flags & 0x40)) {
        if (buffer.size() < 4) return false;
        int64_t E = BE32(buffer.data());
        if (FVersion == 4) {
            // The syncsafe reading wins only if a frame begins where it points. For 00 00 01 00
            // that is offset 128; otherwise the plain value 256 stays.
            const int64_t V = ID3::DecodeSyncSafe(buffer.data());
            if (ID3::IsSyncSafe(buffer.data()) && V + 10 < int64_t(buffer.size()) &&
                IsFrameHeader(buffer.data() + V, int64_t(buffer.size()) - V))
                E = V;
        } else if (FVersion == 3) {
            E += 4;  // the version 3 size does not count its own four bytes
        }
        if (E < 6 || E > MAX_ID3_TAG_SIZE || E + 10 >= int64_t(buffer.size())) return false;
        start = static_cast<size_t>(E);
    }
    return WalkFrames(buffer, start);
}

// Starts at a frame boundary and moves on by at least a header per round, so it ends. Padding or a
// size that does not fit stops the walk with true.
bool TID3Parser::WalkFrames(std::vector<uint8_t>& Buffer, size_t Start) {
    const bool shortFrames = FVersion == 1 || FVersion == 2;
    const int64_t headerSize = shortFrames ? 6 : 10;
    size_t pos = Start;
    while (int64_t(Buffer.size() - pos) >= headerSize) {
        uint8_t* frame = Buffer.data() + pos;
        const int64_t left = int64_t(Buffer.size() - pos);
        if (!IsFrameHeader(frame, left)) return true;
        int64_t Z = GetFrameSize(frame, left);
        if (!shortFrames && FVersion != 3) {
            // Some writers store a plain 32-bit size here; take it when the
            // syncsafe reading leads to no frame and the plain one fits.
            const int64_t plain = BE32(frame + 4);
            const bool plainFits = plain <= MAX_ID3_TAG_SIZE && plain + 10 <= left;
            const bool syncFits = Z + 10 <= left;
            // The readings agree up to 127 and differ from 128 on: 00 00 01 00 is 128 syncsafe and
            // 256 plain.
            if (plain != Z && plainFits) {
                // With 10 bytes or fewer after the frame there is no next header to judge by, and
                // a syncsafe size that fits is kept.
                const bool headerAfterSync = syncFits && Z + 20 < left && IsFrameHeader(frame + 10 + Z, left - 10 - Z);
                if (!syncFits || (Z + 20 < left && !headerAfterSync)) Z = plain;
            }
        }
        if (Z + headerSize > left) return true;  // no reading of the size fits the tag
        uint8_t* data = frame + headerSize;
        // Three-letter identifiers get a zero as fourth byte, which OnFrame's comparison over four
        // bytes relies on.
        char id[4] = {char(frame[0]), char(frame[1]), char(frame[2]), shortFrames ? '\0' : char(frame[3])};
        if (shortFrames) {
            OnFrame(id, data, static_cast<int32_t>(Z));
        } else if (FVersion == 3) {
            const uint8_t flags2 = frame[9];
            // The two top bits mark compressed and encrypted frames; their contents are passed
            // over but the walk goes on.
            if (flags2 < 0x40) {
                const bool grouped = (flags2 & ID3_V3F2_GROUPED) != 0;
                OnFrame(id, data + (grouped ? 1 : 0), static_cast<int32_t>(grouped ? Z - 1 : Z));
            }
        } else {
            const uint8_t flags2 = frame[9];
            if ((flags2 & (ID3_V4F2_COMPRESSED | ID3_V4F2_ENCRYPTED)) == 0) {
                // Works on a copy because removing bytes shortens the contents, while the step to
                // the next frame must use the stored size Z.
                std::vector<uint8_t> payload(data, data + Z);
                if (flags2 & ID3_V4F2_DESYNC) ID3::RemoveUnsynchronisation(payload);
                int64_t skip = 0;
                if (flags2 & ID3_V4F2_GROUPED) skip += 1;
                if (flags2 & ID3_V4F2_DATALENGTH) skip += 4;
                // Measured after the removal: 7 stored bytes with one zero dropped and 5 to skip
                // leave 1 byte of text. A negative result means that the prefix itself is cut off.
                const int64_t length = int64_t(payload.size()) - skip;
                if (length < 0) return false;
                OnFrame(id, payload.data() + skip, static_cast<int32_t>(length));
            }
        }
        pos += static_cast<size_t>(Z + headerSize);
    }
    return true;
}
