// Reader of ID3 version 2 tags: walks the frames of a tag in a stream and
// keeps the title, subtitle and original file name.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "platform/Types.h"

constexpr int32_t MAX_ID3_TAG_SIZE = 0x100000;

// Frame flags, second flags byte.
constexpr uint8_t ID3_V3F2_COMPRESSED = 0x80;
constexpr uint8_t ID3_V3F2_ENCRYPTED = 0x40;
constexpr uint8_t ID3_V3F2_GROUPED = 0x20;
constexpr uint8_t ID3_V4F2_GROUPED = 0x40;
constexpr uint8_t ID3_V4F2_COMPRESSED = 0x08;
constexpr uint8_t ID3_V4F2_ENCRYPTED = 0x04;
constexpr uint8_t ID3_V4F2_DESYNC = 0x02;
constexpr uint8_t ID3_V4F2_DATALENGTH = 0x01;

namespace ID3 {
// 28 bits in four bytes of 7 bits each, most significant first; the low 7
// bits of each byte are taken whether or not the value is valid.
uint32_t DecodeSyncSafe(const uint8_t* p);
bool IsSyncSafe(const uint8_t* p);
bool IsFrameIDChar(uint8_t c);
// Drops every 00h that directly follows an FFh of the input.
void RemoveUnsynchronisation(std::vector<uint8_t>& Data);
}  // namespace ID3

class TID3Parser {
public:
    TID3Parser(TStream64* Stream, int64_t Offset) : FStream(Stream), FOffset(Offset) {}
    virtual ~TID3Parser() = default;

    // Reads the tag at Offset, calling OnFrame for each usable frame. True when
    // the frames were walked to the end or to the first thing that is no frame
    // header. The stream's position is restored in every case.
    bool Parse();

    const WideString& TIT2() const { return FTIT2; }
    const WideString& TIT3() const { return FTIT3; }
    const WideString& TOFN() const { return FTOFN; }

    // FrameID: four bytes (three-character identifiers closed by a zero byte).
    virtual void OnFrame(const char* FrameID, const uint8_t* Data, int32_t Size);

    bool IsFrameHeader(const uint8_t* Frame, int64_t BytesLeft) const;
    int32_t GetFrameSize(const uint8_t* Frame, int64_t BytesLeft) const;
    static WideString ReadString(const uint8_t* Data, int32_t Size);

private:
    bool ParseTag();
    bool WalkFrames(std::vector<uint8_t>& Buffer, size_t Start);

    TStream64* FStream;
    int64_t FOffset;
    uint8_t FVersion = 0;
    WideString FTIT2, FTIT3, FTOFN;
};
