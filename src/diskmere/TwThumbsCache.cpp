/*
 * Keeps thumbnails in a tree for lookup and in a linked list for order of use. A tree node and its
 * list entry point to each other, so a hit in the tree moves its entry without a search, and the
 * tail leads straight to the node to evict. Tree, list and FCount must change together.
 */
#include "diskmere/TwThumbsCache.h"

#include "ui/Graphics.h"

struct TThumbnailsCache::TEntry {
    TThumbNode* Node = nullptr;
    TEntry* Prev = nullptr;
    TEntry* Next = nullptr;
};

class TThumbnailsCache::TThumbNode : public TPointerAVLNode {
public:
    explicit TThumbNode(uintptr_t Item) : TPointerAVLNode(Item) {}
    TBitmap Bitmap;
    TEntry* Entry = nullptr;
};

namespace {

// A null source is stored as an empty bitmap, so Get can still report the item as present.
void CopyInto(TBitmap& Target, const TBitmap* Source) {
    if (Source) Target.Assign(*Source);
    else Target.SetSize(0, 0);
}

}  // namespace

TThumbnailsCache::TThumbnailsCache() : FTree(std::make_unique<TAVLTree>()) {}

TThumbnailsCache::~TThumbnailsCache() { Clear(); }

// An entry without a neighbour on one side is the head or the tail, so the list's own pointer is
// moved instead.
void TThumbnailsCache::Unlink(TEntry* Entry) {
    (Entry->Prev ? Entry->Prev->Next : FHead) = Entry->Next;
    (Entry->Next ? Entry->Next->Prev : FTail) = Entry->Prev;
    Entry->Prev = Entry->Next = nullptr;
}

void TThumbnailsCache::PushHead(TEntry* Entry) {
    Entry->Prev = nullptr;
    Entry->Next = FHead;
    if (FHead) FHead->Prev = Entry;
    FHead = Entry;
    if (!FTail) FTail = Entry;
}

void TThumbnailsCache::MoveToHead(TEntry* Entry) {
    if (Entry == FHead) return;
    Unlink(Entry);
    PushHead(Entry);
}

void TThumbnailsCache::Add(const void* Item, const TBitmap* Bitmap) {
    FKeyNode.Value = reinterpret_cast<uintptr_t>(Item);
    if (auto* found = static_cast<TThumbNode*>(FTree->Find(&FKeyNode))) {
        CopyInto(found->Bitmap, Bitmap);
        MoveToHead(found->Entry);
        return;
    }
    auto node = std::make_unique<TThumbNode>(reinterpret_cast<uintptr_t>(Item));
    CopyInto(node->Bitmap, Bitmap);
    // The tree owns the node once Insert hands the same pointer back; otherwise the unique_ptr
    // frees it.
    if (FTree->Insert(node.get()) != node.get()) return;
    TThumbNode* owned = node.release();
    owned->Entry = new TEntry{owned};
    PushHead(owned->Entry);
    ++FCount;
    // The new entry is already at the head, so the one dropped is the oldest. At capacity 100 the
    // 101st item causes one eviction.
    if (FCount > FCapacity) Evict();
}

bool TThumbnailsCache::Get(const void* Item, TBitmap*& Bitmap) {
    FKeyNode.Value = reinterpret_cast<uintptr_t>(Item);
    auto* found = static_cast<TThumbNode*>(FTree->Find(&FKeyNode));
    if (!found) {
        Bitmap = nullptr;
        return false;
    }
    // Reading counts as use, so Get changes the list order too.
    MoveToHead(found->Entry);
    Bitmap = &found->Bitmap;
    return true;
}

void TThumbnailsCache::Evict() {
    TEntry* entry = FTail;
    if (!entry) return;
    Unlink(entry);
    // Taking the node out of the tree does not free it, so node and entry are deleted separately.
    TAVLNode* node = FTree->Remove(entry->Node);
    delete node;
    delete entry;
    --FCount;
}

void TThumbnailsCache::Clear() {
    // The tree frees every node with its bitmap; the list entries go after.
    FTree = std::make_unique<TAVLTree>();
    for (TEntry* e = FHead; e;) {
        TEntry* next = e->Next;
        delete e;
        e = next;
    }
    FHead = FTail = nullptr;
    FCount = 0;
}

// Lowering the capacity from 100 to 60 on a full cache evicts 40 entries; the FTail test ends the
// loop for a negative value.
void TThumbnailsCache::SetCapacity(int32_t Value) {
    if (Value == FCapacity) return;
    FCapacity = Value;
    while (FCount > FCapacity && FTail) Evict();
}
