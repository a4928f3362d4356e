/*
 * Carves small records and strings out of larger heap blocks, queues untyped pointers in linked
 * cells, and wraps an event behind a shared pointer. Both allocators keep their blocks in a doubly
 * linked list and move the block just used to the front, where the next search starts. Giving
 * memory back finds the owning block by address range, updates its accounting and releases the
 * block once nothing in it is in use.
 */
#include "engine/base/QnUtilsStorage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"

namespace {

// Pointers into different allocations have no dependable order under <, so the range checks
// compare them as integers.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Unlinks Block from a Prev/Next list headed by Head and puts it first.
template <typename THeap>
void LinkFirst(THeap*& Head, THeap* Block) {
    // Without this test Block->Next would be set to Head, which is Block itself, and every walk of
    // the list would loop.
    if (Head == Block) return;
    // A new block has null links, so these two lines skip it; a block from further down is cut out
    // here before it is relinked.
    if (Block->Prev) Block->Prev->Next = Block->Next;
    if (Block->Next) Block->Next->Prev = Block->Prev;
    Block->Prev = nullptr;
    Block->Next = Head;
    if (Head) Head->Prev = Block;
    Head = Block;
}

template <typename THeap>
void Unlink(THeap*& Head, THeap* Block) {
    // No Prev means Block is the head, so the head itself has to move on.
    if (Block->Prev)
        Block->Prev->Next = Block->Next;
    else
        Head = Block->Next;
    if (Block->Next) Block->Next->Prev = Block->Prev;
    Block->Prev = Block->Next = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRecordsStorage

TRecordsStorage::TRecordsStorage(int32_t RecordsPerBlock, int32_t RecordSize) {
    if (RecordsPerBlock < 1 || RecordSize < 1) throw ERangeError("Invalid record storage size.");
    // Records hold pointers (the free list, and the callers' own fields), so
    // they are sized and placed in pointer steps.
    constexpr int64_t step = sizeof(void*);
    // Rounds up to whole pointers: with 8-byte pointers a 20-byte record takes (20 + 7) / 8 * 8 =
    // 24 bytes. The 64-bit type keeps this sum and the product below from overflowing before the
    // range check.
    const int64_t aligned = (static_cast<int64_t>(RecordSize) + step - 1) / step * step;
    const int64_t heap = aligned * RecordsPerBlock;
    if (heap > INT32_MAX) throw ERangeError("Invalid record storage size.");
    FRecordSize = RecordSize;
    FAlignedSize = static_cast<int32_t>(aligned);
    FRecordsPerHeap = RecordsPerBlock;
    FHeapSize = static_cast<int32_t>(heap);
}

TRecordsStorage::~TRecordsStorage() {
    while (FHeaps) FreeHeap(FHeaps);
}

TRecordsHeap* TRecordsStorage::NewHeap() {
    auto* block = new TRecordsHeap;
    // The block is not in the list yet, so if its data cannot be allocated the header must be
    // deleted here or it would leak.
    try {
        block->Data = static_cast<uint8_t*>(::operator new(static_cast<size_t>(FHeapSize)));
    } catch (...) {
        delete block;
        throw;
    }
    block->DataEnd = block->Data + FHeapSize;
    for (int32_t i = 0; i < FRecordsPerHeap; ++i) {
        // Threads the free list in address order, with null in the last record: of three 24-byte
        // records, the one at 0 points to 24, that one to 48, and 48 ends the list.
        void* next = i + 1 < FRecordsPerHeap ? block->Data + static_cast<size_t>(i + 1) * FAlignedSize : nullptr;
        std::memcpy(block->Data + static_cast<size_t>(i) * FAlignedSize, &next, sizeof(next));
    }
    block->FirstFree = block->Data;
    block->HasFree = true;
    block->Count = 0;
    LinkFirst(FHeaps, block);
    return block;
}

// Unlinking advances FHeaps when Block is the head, which is what lets the destructor's loop end.
void TRecordsStorage::FreeHeap(TRecordsHeap* Block) {
    Unlink(FHeaps, Block);
    ::operator delete(Block->Data);
    delete Block;
}

void TRecordsStorage::MoveToFront(TRecordsHeap* Block) { LinkFirst(FHeaps, Block); }

void* TRecordsStorage::Alloc() {
    // Takes the first block with a free record; if all are full, NewHeap adds one.
    TRecordsHeap* block = FHeaps;
    while (block && !block->HasFree) block = block->Next;
    if (!block) block = NewHeap();
    void* rec = block->FirstFree;
    void* next;
    // The link lies in the record's own first bytes, so it must be read before the record is
    // cleared below.
    std::memcpy(&next, rec, sizeof(next));
    block->FirstFree = next;
    block->HasFree = next != nullptr;
    ++block->Count;
    std::memset(rec, 0, static_cast<size_t>(FAlignedSize));
    MoveToFront(block);
    return rec;
}

void TRecordsStorage::Delete(void* Rec) {
    const uintptr_t p = Address(Rec);
    for (TRecordsHeap* block = FHeaps; block; block = block->Next) {
        if (p < Address(block->Data) || p >= Address(block->DataEnd)) continue;
        // Inside a block but not at a record's start: no record of ours.
        if ((p - Address(block->Data)) % static_cast<uintptr_t>(FAlignedSize) != 0) return;
        // The old list head overwrites the record's first bytes, so within a block the record
        // given back last is handed out first.
        std::memcpy(Rec, &block->FirstFree, sizeof(void*));
        block->FirstFree = Rec;
        block->HasFree = true;
        if (--block->Count <= 0)
            FreeHeap(block);
        else
            MoveToFront(block);
        // The walk must stop here: block may be deleted by now, and the loop step would read its
        // Next.
        return;
    }
}

int32_t TRecordsStorage::GetAllocatedCount() const {
    int32_t count = 0;
    for (const TRecordsHeap* block = FHeaps; block; block = block->Next) count += block->Count;
    return count;
}

// ---------------------------------------------------------------------------
// TWideStringStorage

namespace {

constexpr uint32_t kSizeField = sizeof(uint32_t);

}  // namespace

TWideStringStorage::TWideStringStorage(uint32_t HeapSize) : FHeapSize(HeapSize) {}

TWideStringStorage::~TWideStringStorage() {
    while (FHeaps) FreeHeap(FHeaps);
}

TWSHeap* TWideStringStorage::NewHeap(uint32_t Size) {
    auto* block = new TWSHeap;
    try {
        block->Data = static_cast<uint8_t*>(::operator new(Size));
    } catch (...) {
        delete block;
        throw;
    }
    block->DataEnd = block->Data + Size;
    block->NextFree = block->Data;
    block->AllocFree = Size;
    block->DispFree = 0;
    LinkFirst(FHeaps, block);
    return block;
}

void TWideStringStorage::FreeHeap(TWSHeap* Block) {
    Unlink(FHeaps, Block);
    ::operator delete(Block->Data);
    delete Block;
}

void TWideStringStorage::MoveToFront(TWSHeap* Block) { LinkFirst(FHeaps, Block); }

WideChar* TWideStringStorage::NewWideString(const WideString& S) {
    if (S.empty()) return nullptr;
    // Keeps need from wrapping to a small number: the longest string let through gives 4294967294,
    // which still fits in 32 bits.
    if (S.size() > (UINT32_MAX - 6) / 2) throw ERangeError("String too long to store.");
    const uint32_t need = static_cast<uint32_t>(S.size()) * 2 + 6;
    TWSHeap* block = FHeaps;
    while (block && block->AllocFree < need) block = block->Next;
    if (!block) block = NewHeap(std::max(FHeapSize, need));
    uint8_t* head = block->NextFree;
    // Sizes are multiples of 2 but not always of 4: after a 10-byte string the next size field is
    // at offset 10, so it is copied bytewise rather than stored through a uint32_t pointer.
    std::memcpy(head, &need, kSizeField);
    std::memcpy(head + kSizeField, S.data(), S.size() * 2);
    std::memset(head + kSizeField + S.size() * 2, 0, 2);
    block->NextFree += need;
    block->AllocFree -= need;
    MoveToFront(block);
    // Every stored size is even and blocks start aligned, so characters are aligned too.
    return reinterpret_cast<WideChar*>(head + kSizeField);
}

void TWideStringStorage::FreeWideString(const WideChar* P) {
    if (!P) return;
    const uintptr_t p = Address(P);
    for (TWSHeap* block = FHeaps; block; block = block->Next) {
        // The size field comes first, so no string's characters start at Data itself, hence <=.
        if (p <= Address(block->Data) || p >= Address(block->DataEnd)) continue;
        // A string given back must be one handed out: its size field lies
        // inside the used part and the size fits there, ending in the 0 unit.
        // Any other address would corrupt the block's accounting, so it is ignored.
        const uintptr_t offset = p - Address(block->Data);
        if (offset < kSizeField || (offset & 1) != 0) return;
        uint8_t* head = block->Data + (offset - kSizeField);
        if (head >= block->NextFree) return;
        uint32_t size;
        std::memcpy(&size, head, kSizeField);
        // Bounds size before it serves as an index below. A size cleared by an earlier call is 0
        // and also ends here.
        if (size < 6 || (size & 1) != 0 || size > static_cast<uintptr_t>(block->NextFree - head)) return;
        if (head[size - 1] != 0 || head[size - 2] != 0) return;
        // Clear the size so that giving the same string back twice counts once.
        const uint32_t cleared = 0;
        std::memcpy(head, &cleared, kSizeField);
        block->DispFree += size;
        const uint64_t blockSize = static_cast<uint64_t>(block->DataEnd - block->Data);
        // Untouched plus given-back bytes covering the block mean no string is in use. With
        // strings of 10 and 16 bytes in a 100-byte block AllocFree is 74; freeing both makes
        // DispFree 26, and 74 + 26 = 100.
        if (static_cast<uint64_t>(block->DispFree) + block->AllocFree >= blockSize)
            FreeHeap(block);
        else
            MoveToFront(block);
        return;
    }
}

// ---------------------------------------------------------------------------
// TRecordsQueue

TRecordsQueue::~TRecordsQueue() {
    while (FFirst) {
        TRecordsQueueItem* next = FFirst->Next;
        delete FFirst;
        FFirst = next;
    }
}

// A null Item can be queued, but Get then answers the same as for an empty queue; only GetCount
// tells the two apart.
void TRecordsQueue::Put(void* Item) {
    auto* cell = new TRecordsQueueItem;
    cell->Item = Item;
    cell->Prev = FLast;
    if (FLast)
        FLast->Next = cell;
    else
        FFirst = cell;
    FLast = cell;
    ++FCount;
}

void* TRecordsQueue::Get() {
    TRecordsQueueItem* cell = FFirst;
    if (!cell) return nullptr;
    FFirst = cell->Next;
    // Taking the last cell must clear FLast too, or the next Put would write through a deleted
    // cell.
    if (FFirst)
        FFirst->Prev = nullptr;
    else
        FLast = nullptr;
    --FCount;
    void* item = cell->Item;
    delete cell;
    return item;
}

void* TRecordsQueue::GetLast() {
    TRecordsQueueItem* cell = FLast;
    if (!cell) return nullptr;
    FLast = cell->Prev;
    // The mirror case of Get: an emptied queue must not keep FFirst on the deleted cell.
    if (FLast)
        FLast->Next = nullptr;
    else
        FFirst = nullptr;
    --FCount;
    void* item = cell->Item;
    delete cell;
    return item;
}

// ---------------------------------------------------------------------------
// TSharedEvent

TSharedEvent::TSharedEvent(const void* /*lpEventAttributes*/, bool bManualReset, bool bInitialState,
                           const char* /*lpName*/)
    : FEvent(std::make_unique<TEvent>(bManualReset, bInitialState)) {}

TSharedEvent::~TSharedEvent() = default;

std::shared_ptr<ISharedEvent> TSharedEvent::Create(const void* lpEventAttributes, bool bManualReset,
                                                   bool bInitialState, const char* lpName) {
    return std::make_shared<TSharedEvent>(lpEventAttributes, bManualReset, bInitialState, lpName);
}

// The answer is constant and says nothing about the event; the same goes for the next two methods.
bool TSharedEvent::SetEvent() {
    FEvent->SetEvent();
    return true;
}

bool TSharedEvent::ResetEvent() {
    FEvent->ResetEvent();
    return true;
}

bool TSharedEvent::PulseEvent() {
    FEvent->PulseEvent();
    return true;
}
