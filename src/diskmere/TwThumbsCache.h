// A least-recently-used cache of thumbnail bitmaps keyed by item: a balanced
// search tree finds an item's entry, a doubly linked list keeps the entries
// from the most recent (head) to the least recent (tail).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/AVLTree.h"

class TBitmap;

class TThumbnailsCache {
public:
    TThumbnailsCache();
    ~TThumbnailsCache();
    TThumbnailsCache(const TThumbnailsCache&) = delete;
    TThumbnailsCache& operator=(const TThumbnailsCache&) = delete;

    // Stores a copy of Bitmap (an empty one for null) for Item and makes it
    // the most recent; the least recent entry goes when Count would exceed
    // Capacity.
    void Add(const void* Item, const TBitmap* Bitmap);
    // The cache's own bitmap for Item, made the most recent; it stays valid
    // until the entry is replaced or evicted. False and null when absent.
    bool Get(const void* Item, TBitmap*& Bitmap);
    void Clear();

    int32_t GetCapacity() const { return FCapacity; }
    // Evicts the least recent entries beyond the new capacity.
    void SetCapacity(int32_t Value);
    int32_t GetCount() const { return FCount; }

private:
    struct TEntry;
    class TThumbNode;
    void MoveToHead(TEntry* Entry);
    void Unlink(TEntry* Entry);
    void PushHead(TEntry* Entry);
    // Unlinks the tail entry, removes its node from the tree and frees both.
    void Evict();

    std::unique_ptr<TAVLTree> FTree;
    TPointerAVLNode FKeyNode;
    TEntry* FHead = nullptr;
    TEntry* FTail = nullptr;
    int32_t FCapacity = 100;
    int32_t FCount = 0;
};
