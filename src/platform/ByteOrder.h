// Integers read from and written to on-disk bytes in a fixed byte order,
// whatever the host order and alignment.
//
// LE*/BE* read at a pointer the caller has already checked. The *At forms
// take the buffer's size and an offset and answer 0 for a field that does
// not lie wholly inside the buffer, so a parser can read a field named by
// an on-disk offset without checking it first.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }
inline uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t LE48(const uint8_t* p) { return uint64_t{LE32(p)} | (uint64_t{LE16(p + 4)} << 32); }
inline uint64_t LE64(const uint8_t* p) { return uint64_t{LE32(p)} | (uint64_t{LE32(p + 4)} << 32); }

inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]}; }
inline uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t BE64(const uint8_t* p) { return (uint64_t{BE32(p)} << 32) | uint64_t{BE32(p + 4)}; }

// Signed forms: the same bytes read as two's complement.
inline int16_t LEInt16(const uint8_t* p) { return static_cast<int16_t>(LE16(p)); }
inline int32_t LEInt32(const uint8_t* p) { return static_cast<int32_t>(LE32(p)); }
inline int64_t LEInt64(const uint8_t* p) { return static_cast<int64_t>(LE64(p)); }
inline int64_t BEInt64(const uint8_t* p) { return static_cast<int64_t>(BE64(p)); }

// A number of Bytes (0 to 8) bytes, for fields whose width is stored with them.
inline uint64_t LEN(const uint8_t* p, size_t Bytes) {
    uint64_t v = 0;
    for (size_t i = Bytes; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}
// The same, sign-extended from the top bit of its last byte (1 to 8 bytes).
inline int64_t LEIntN(const uint8_t* p, size_t Bytes) {
    uint64_t v = LEN(p, Bytes);
    if (Bytes > 0 && Bytes < 8 && (p[Bytes - 1] & 0x80) != 0) v |= ~uint64_t{0} << (8 * Bytes);
    return static_cast<int64_t>(v);
}
inline uint64_t BEN(const uint8_t* p, size_t Bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < Bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// A little-endian field as wide as T: for records whose fields are read and
// written by their declared types.
template <class T>
inline T LEAs(const uint8_t* p) {
    return static_cast<T>(LEN(p, sizeof(T)));
}
template <class T>
inline void PutLEAs(uint8_t* p, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// Fields of formats that name their own byte order ("II" or "MM").
inline uint16_t Ordered16(const uint8_t* p, bool LittleEndian) { return LittleEndian ? LE16(p) : BE16(p); }
inline uint32_t Ordered32(const uint8_t* p, bool LittleEndian) { return LittleEndian ? LE32(p) : BE32(p); }

inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE48(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline void PutBE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}

// True when Count bytes at Offset lie inside a buffer of Size bytes.
inline bool FieldFits(size_t Size, size_t Offset, size_t Count) {
    return Offset <= Size && Count <= Size - Offset;
}

inline uint16_t LE16At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 2) ? LE16(p + Offset) : 0;
}
inline uint32_t LE32At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 4) ? LE32(p + Offset) : 0;
}
inline uint64_t LE64At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 8) ? LE64(p + Offset) : 0;
}
inline uint16_t BE16At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 2) ? BE16(p + Offset) : 0;
}
inline uint32_t BE32At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 4) ? BE32(p + Offset) : 0;
}
inline uint64_t BE64At(const uint8_t* p, size_t Size, size_t Offset) {
    return FieldFits(Size, Offset, 8) ? BE64(p + Offset) : 0;
}
