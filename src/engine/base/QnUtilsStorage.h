// Block allocators for the millions of small records and names of a large
// file tree, a doubly linked queue of untyped items, and a reference-counted
// event. None of these classes locks; the event is the synchronisation.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Threads.h"
#include "platform/Types.h"

// One block of TRecordsStorage.
struct TRecordsHeap {
    uint8_t* Data = nullptr;     // the block's first record
    uint8_t* DataEnd = nullptr;  // just past its last record
    int32_t Count = 0;           // records in use
    bool HasFree = false;
    void* FirstFree = nullptr;   // head of the free list threaded through free records
    TRecordsHeap* Next = nullptr;
    TRecordsHeap* Prev = nullptr;
};

// A pool of fixed-size records kept in blocks. Records are zero-filled when
// handed out; a block is given back as soon as its last record is.
class TRecordsStorage {
public:
    // Raises ERangeError when a block would not fit in 2 GiB.
    TRecordsStorage(int32_t RecordsPerBlock, int32_t RecordSize);
    ~TRecordsStorage();
    TRecordsStorage(const TRecordsStorage&) = delete;
    TRecordsStorage& operator=(const TRecordsStorage&) = delete;

    // A zero-filled record of GetAlignedSize() bytes, aligned for pointers.
    void* Alloc();
    // Gives a record back; an address that is no record of this storage is ignored.
    void Delete(void* Rec);
    int32_t GetAllocatedCount() const;

    int32_t GetRecordSize() const { return FRecordSize; }
    int32_t GetAlignedSize() const { return FAlignedSize; }
    int32_t GetHeapSize() const { return FHeapSize; }
    int32_t GetRecordsPerHeap() const { return FRecordsPerHeap; }

protected:
    TRecordsHeap* NewHeap();
    void FreeHeap(TRecordsHeap* Block);
    void MoveToFront(TRecordsHeap* Block);

    int32_t FRecordSize;
    int32_t FAlignedSize;  // a free record holds the next free address, so at least a pointer, in pointer steps
    int32_t FHeapSize;
    int32_t FRecordsPerHeap;
    TRecordsHeap* FHeaps = nullptr;  // most recently used first
};

// One block of TWideStringStorage.
struct TWSHeap {
    uint8_t* Data = nullptr;
    uint8_t* DataEnd = nullptr;
    uint8_t* NextFree = nullptr;  // where the next string goes
    uint32_t AllocFree = 0;       // bytes not yet handed out
    uint32_t DispFree = 0;        // bytes of strings already given back
    TWSHeap* Prev = nullptr;
    TWSHeap* Next = nullptr;
};

// A bump allocator of null-terminated UTF-16 strings. A stored string is a
// 32-bit size in bytes (2 x length + 6), the characters and a 0 code unit;
// callers get the address of the first character. Space of a freed string
// is not reused; its block is given back once all its strings are.
class TWideStringStorage {
public:
    explicit TWideStringStorage(uint32_t HeapSize);
    virtual ~TWideStringStorage();
    TWideStringStorage(const TWideStringStorage&) = delete;
    TWideStringStorage& operator=(const TWideStringStorage&) = delete;

    // Stores a copy of S; nullptr for an empty string. A string larger than
    // a block gets a block of its own.
    WideChar* NewWideString(const WideString& S);
    // Gives a stored string back; nullptr, an address that is no stored
    // string of this storage and a string already given back are ignored.
    void FreeWideString(const WideChar* P);

    uint32_t GetHeapSize() const { return FHeapSize; }

protected:
    TWSHeap* NewHeap(uint32_t Size);
    void FreeHeap(TWSHeap* Block);
    void MoveToFront(TWSHeap* Block);

    TWSHeap* FHeaps = nullptr;  // most recently used first
    uint32_t FHeapSize;
};

struct TRecordsQueueItem {
    void* Item = nullptr;
    TRecordsQueueItem* Prev = nullptr;
    TRecordsQueueItem* Next = nullptr;
};

// A queue of untyped items, taken from either end. The items are the caller's.
class TRecordsQueue {
public:
    TRecordsQueue() = default;
    ~TRecordsQueue();
    TRecordsQueue(const TRecordsQueue&) = delete;
    TRecordsQueue& operator=(const TRecordsQueue&) = delete;

    // Appends after the last item.
    void Put(void* Item);
    // Removes and answers the oldest item; nullptr when empty.
    void* Get();
    // Removes and answers the newest item; nullptr when empty.
    void* GetLast();
    int32_t GetCount() const { return FCount; }

protected:
    TRecordsQueueItem* FFirst = nullptr;
    TRecordsQueueItem* FLast = nullptr;
    int32_t FCount = 0;
};

// An event shared between threads; it lives while anyone holds a reference.
class ISharedEvent {
public:
    virtual ~ISharedEvent() = default;
    // The event to wait on.
    virtual TEvent* Handle() = 0;
    virtual bool SetEvent() = 0;
    virtual bool ResetEvent() = 0;
    virtual bool PulseEvent() = 0;
};

class TSharedEvent : public ISharedEvent {
public:
    // The attributes are accepted for the callers' sake and ignored; events
    // are private to the process, so a name is ignored as well.
    TSharedEvent(const void* lpEventAttributes, bool bManualReset, bool bInitialState, const char* lpName);
    ~TSharedEvent() override;

    // The usual way to make one: a counted reference.
    static std::shared_ptr<ISharedEvent> Create(const void* lpEventAttributes, bool bManualReset, bool bInitialState,
                                                const char* lpName);

    TEvent* Handle() override { return FEvent.get(); }
    bool SetEvent() override;
    bool ResetEvent() override;
    bool PulseEvent() override;

private:
    std::unique_ptr<TEvent> FEvent;
};
