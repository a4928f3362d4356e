// Helpers shared by the B-tree node classes: disk-order fields turned in
// place at byte offsets (records are packed and may be shorter than their
// declared structure), and the node bounds derived from the item's size.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/hfs/QnHFSBTreeNodes.h"

namespace hfsbtree {

// Host-order fields of converted records.
template <class T>
inline T HostValue(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void SwapAt(uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    v = SwapBytes(v);
    std::memcpy(p, &v, sizeof v);
}

// A whole record of the conversion table, converted in place.
template <class T>
inline void ConvertAt(uint8_t* p) {
    T r;
    std::memcpy(&r, p, sizeof r);
    ToIntelByteOrder(r);
    std::memcpy(p, &r, sizeof r);
}

template <class T>
inline T RecordAt(const uint8_t* p) {
    T r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Node numbers from item sizes: (S div 4) × B div NodeSize, and S div 2,
// kept to the 32 bits of a node number.
inline uint32_t ClampNode(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }
inline uint32_t MaxNodeOf(int64_t SectorsCount, uint32_t BytesPerSector, uint32_t NodeSize) {
    if (SectorsCount <= 0 || NodeSize == 0) return 0;
    const unsigned __int128 bytes = (unsigned __int128)(uint64_t(SectorsCount) / 4) * BytesPerSector;
    const unsigned __int128 nodes = bytes / NodeSize;
    return nodes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(nodes);
}
inline uint32_t HalfSectors(int64_t SectorsCount) {
    return SectorsCount <= 0 ? 0 : ClampNode(uint64_t(SectorsCount) / 2);
}

// The record check of one node class (the form of the HFS+ catalog record
// checks).
using TRecordCheck = bool (*)(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                              uint32_t MaxNode);
// Whether Node has at least one record and every record passes Check, each
// given exactly its own bytes.
bool AllRecordsValid(const THFSBTreeNode& Node, TRecordCheck Check, int64_t Bound, uint32_t MaxNode);

// HFS+ catalog keys in host order: the key's size with its padding.
inline int32_t PlusKeySize(uint16_t KeyLength) { return KeyLength + 2 + (KeyLength & 1); }
// HFS catalog keys.
inline int32_t HFSKeySize(uint8_t KeyLength) { return (KeyLength + 2) & ~1; }

}  // namespace hfsbtree
