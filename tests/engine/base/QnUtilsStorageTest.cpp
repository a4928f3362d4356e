/*
 * Exercises the record, wide-string and queue storages and the shared event through their own
 * calls, with two probe subclasses that walk the FHeaps list to count blocks. Storage tests
 * allocate, free in some order and expect the block count to fall to zero, so a block that is kept
 * too long shows up as a number. Random tests run from fixed seeds beside a plain container that
 * models the live items, which makes a failure repeatable.
 */
#include "engine/base/QnUtilsStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"

namespace {

// Exposes the block lists, which are what the storages promise about memory.
class TRecordsProbe : public TRecordsStorage {
public:
    using TRecordsStorage::TRecordsStorage;
    // Walks the list on each call, so the result is what is really linked and not a counter; a
    // null FHeaps gives 0.
    int Blocks() const {
        int n = 0;
        for (auto* b = FHeaps; b; b = b->Next) ++n;
        return n;
    }
    const TRecordsHeap* Front() const { return FHeaps; }
};

class TStringsProbe : public TWideStringStorage {
public:
    using TWideStringStorage::TWideStringStorage;
    int Blocks() const {
        int n = 0;
        for (auto* b = FHeaps; b; b = b->Next) ++n;
        return n;
    }
};

// The size sits in the four bytes just before the first character, so the caller must pass a
// pointer that came from NewWideString. memcpy is used because p is only known to be even, not
// aligned for a uint32_t.
uint32_t StoredSize(const WideChar* p) {
    uint32_t size;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(p) - 4, 4);
    return size;
}

// Units stay between 0x41 and 0x4E40, so none is zero and WideString(p) cannot stop early, and
// none is a surrogate. The seed shifts the start: seed 1 begins with 0x42, seed 2 with 0x43, so
// neighbouring strings differ.
WideString MakeText(size_t length, uint32_t seed) {
    WideString s(length, u'x');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<WideChar>(0x41 + (seed + i * 7) % 0x4E00);
    return s;
}

TEST(RecordsStorage, SizesRoundToPointerStepsAndBadSizesAreRefused) {
    // Sizes go up to the next multiple of eight: 12 becomes 16, and four such records make a heap
    // of 64 bytes. The numbers hold for 8-byte pointers.
    struct Case {
        int32_t perBlock, size, aligned;
    } cases[] = {{4, 1, 8}, {4, 5, 8}, {4, 8, 8}, {4, 12, 16}, {1, 100, 104}};
    for (const auto& c : cases) {
        TRecordsStorage s(c.perBlock, c.size);
        EXPECT_EQ(s.GetAlignedSize(), c.aligned) << c.size;
        EXPECT_EQ(s.GetHeapSize(), c.aligned * c.perBlock) << c.size;
        EXPECT_EQ(s.GetRecordSize(), c.size);
    }
    EXPECT_THROW(TRecordsStorage(0, 8), ERangeError);
    EXPECT_THROW(TRecordsStorage(4, 0), ERangeError);
    // Both arguments fit an int32_t, but their product is 2^32 and does not.
    EXPECT_THROW(TRecordsStorage(0x10000, 0x10000), ERangeError);
}

TEST(RecordsStorage, FifthRecordOpensASecondBlockAndAnEmptiedBlockIsGivenBack) {
    TRecordsProbe s(4, 5);
    std::vector<uint8_t*> first;
    for (int i = 0; i < 4; ++i) first.push_back(static_cast<uint8_t*>(s.Alloc()));
    EXPECT_EQ(s.Blocks(), 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(first[i] - first[i - 1], 8);  // handed out in address order
    void* fifth = s.Alloc();
    EXPECT_EQ(s.Blocks(), 2);
    EXPECT_EQ(s.GetAllocatedCount(), 5);
    // Three of the four records go, yet first[3] still holds the block.
    for (int i = 0; i < 3; ++i) s.Delete(first[i]);
    EXPECT_EQ(s.Blocks(), 2);
    // This was the first block's last live record, so that block goes while the one with the fifth
    // record stays.
    s.Delete(first[3]);
    EXPECT_EQ(s.Blocks(), 1);
    EXPECT_EQ(s.GetAllocatedCount(), 1);
    s.Delete(fifth);
    EXPECT_EQ(s.Blocks(), 0);
    EXPECT_EQ(s.GetAllocatedCount(), 0);
}

TEST(RecordsStorage, ReusedRecordComesBackZeroed) {
    TRecordsProbe s(4, 5);
    // Keeps the block in use. Without it, deleting rec would empty the block and give it back, and
    // there would be no record to reuse.
    void* keep = s.Alloc();
    void* rec = s.Alloc();
    // Dirties all 8 aligned bytes, not just the 5 asked for, so the check below covers the padding
    // too.
    std::memset(rec, 0xFF, 8);
    s.Delete(rec);
    uint8_t* again = static_cast<uint8_t*>(s.Alloc());
    EXPECT_EQ(again, rec);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(again[i], 0) << i;
    s.Delete(again);
    s.Delete(keep);
}

TEST(RecordsStorage, AddressesThatAreNoRecordAreIgnored) {
    TRecordsProbe s(4, 16);
    auto* a = static_cast<uint8_t*>(s.Alloc());
    int outside = 0;
    // Null, a stack address and two addresses inside the live 16-byte record: Delete must accept
    // only the exact start of a record.
    for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&outside), static_cast<void*>(a + 4),
                    static_cast<void*>(a + 15)}) {
        s.Delete(p);
        EXPECT_EQ(s.GetAllocatedCount(), 1);
        EXPECT_EQ(s.Blocks(), 1);
    }
    s.Delete(a);
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(RecordsStorage, MixedAllocationsNeverOverlapAndLeaveNoBlocks) {
    TRecordsProbe s(16, 24);
    std::mt19937 rng(7);
    std::vector<uint8_t*> live;
    for (int step = 0; step < 20000; ++step) {
        // Two steps in three allocate, so the live set grows by about one every three steps and
        // spans many blocks of 16.
        if (live.empty() || rng() % 3 != 0) {
            auto* p = static_cast<uint8_t*>(s.Alloc());
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % sizeof(void*), 0u);
            for (int i = 0; i < 24; ++i) ASSERT_EQ(p[i], 0);
            // The fill also leaves old data in the record, which gives the zero check above
            // something to find when the record is reused.
            std::memset(p, static_cast<int>(live.size() & 0xFF), 24);  // ASan sees any overlap or overrun
            live.push_back(p);
        } else {
            const size_t i = rng() % live.size();
            s.Delete(live[i]);
            // The last entry fills the gap, which avoids shifting the vector; the order of live
            // has no meaning.
            live[i] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(s.GetAllocatedCount(), static_cast<int32_t>(live.size()));
    }
    // A set drops duplicates, so equal sizes mean no two live records share an address.
    EXPECT_EQ(std::set<uint8_t*>(live.begin(), live.end()).size(), live.size());
    for (auto* p : live) s.Delete(p);
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(WideStringStorage, StoresStringsOfEveryLengthWithSizeAndTerminator) {
    TStringsProbe s(100);
    // An empty string is stored as null and opens no block.
    EXPECT_EQ(s.NewWideString(u""), nullptr);
    EXPECT_EQ(s.Blocks(), 0);
    std::vector<std::pair<WideChar*, WideString>> stored;
    // Up to 47 characters fit a 100-byte block; longer ones need a block of their own.
    for (size_t length : {1, 2, 3, 20, 46, 47, 48, 60, 1000}) {
        WideString text = MakeText(length, static_cast<uint32_t>(length));
        WideChar* p = s.NewWideString(text);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 2, 0u);
        // Four bytes of size, two per character and two for the terminator: 47 characters take
        // exactly 100 bytes, 48 take 102.
        EXPECT_EQ(StoredSize(p), 2 * length + 6);
        EXPECT_EQ(WideString(p), text);  // stops at the terminator
        stored.emplace_back(p, text);
    }
    // Reads everything again after the last store, so a later string that overwrote an earlier one
    // is caught.
    for (const auto& [p, text] : stored) EXPECT_EQ(WideString(p), text);
    for (const auto& [p, text] : stored) s.FreeWideString(p);
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(WideStringStorage, TwoStringsFillABlockAndFreeingBothGivesItBack) {
    TStringsProbe s(100);
    WideChar* a = s.NewWideString(MakeText(20, 1));
    WideChar* b = s.NewWideString(MakeText(20, 2));
    EXPECT_EQ(s.Blocks(), 1);
    // A string of 20 characters takes 4 + 40 + 2 = 46 bytes, and the next one follows without a
    // gap; the two use 92 of the 100 bytes.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b) - reinterpret_cast<uint8_t*>(a), 46);
    s.FreeWideString(a);
    EXPECT_EQ(s.Blocks(), 1);
    s.FreeWideString(b);
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(WideStringStorage, ForeignAndRepeatedFreesDoNotReleaseLiveStrings) {
    TStringsProbe s(100);
    WideChar* a = s.NewWideString(MakeText(10, 1));
    WideChar* b = s.NewWideString(MakeText(10, 2));
    const WideString bText(b);
    WideChar outside[4] = {};
    s.FreeWideString(nullptr);
    s.FreeWideString(outside);
    s.FreeWideString(a + 1);  // inside a string
    // Ten characters and the terminator are 11 units, so this points just behind b's bytes.
    s.FreeWideString(b + 11);  // past the last string handed out
    s.FreeWideString(a);
    // If this counted as a free of b, the block would be given back while b is still in use.
    s.FreeWideString(a);  // second time
    EXPECT_EQ(s.Blocks(), 1);
    EXPECT_EQ(WideString(b), bText);
    s.FreeWideString(b);
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(WideStringStorage, RandomLifetimesEndWithNoBlocks) {
    // The longest text here, 300 characters, takes 606 bytes, so strings share blocks and a block
    // goes only when all of its strings are freed.
    TStringsProbe s(0x1000);
    std::mt19937 rng(11);
    std::vector<std::pair<WideChar*, WideString>> live;
    for (int step = 0; step < 5000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            WideString text = MakeText(1 + rng() % 300, static_cast<uint32_t>(step));
            live.emplace_back(s.NewWideString(text), text);
        } else {
            const size_t i = rng() % live.size();
            ASSERT_EQ(WideString(live[i].first), live[i].second);
            s.FreeWideString(live[i].first);
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (const auto& [p, text] : live) {
        ASSERT_EQ(WideString(p), text);
        s.FreeWideString(p);
    }
    EXPECT_EQ(s.Blocks(), 0);
}

TEST(RecordsQueue, TakesFromBothEndsLikeADeque) {
    TRecordsQueue q;
    // Only the addresses are queued; the values are not read, so they need no initialisation.
    int a, b, c;
    EXPECT_EQ(q.Get(), nullptr);
    EXPECT_EQ(q.GetLast(), nullptr);
    q.Put(&a);
    q.Put(&b);
    q.Put(&c);
    EXPECT_EQ(q.GetCount(), 3);
    // Takes the item out as well as returning it: after c from the back and a and b from the
    // front, the queue is empty.
    EXPECT_EQ(q.GetLast(), &c);
    EXPECT_EQ(q.Get(), &a);
    EXPECT_EQ(q.Get(), &b);
    EXPECT_EQ(q.Get(), nullptr);
    EXPECT_EQ(q.GetCount(), 0);

    // Random operations against a model; the queue is left non-empty for the destructor.
    std::deque<void*> model;
    std::vector<int> items(64);
    std::mt19937 rng(3);
    for (int step = 0; step < 2000; ++step) {
        const unsigned op = rng() % 4;
        if (op < 2) {
            // The same address may be queued several times, and each entry must come back
            // separately.
            void* item = &items[rng() % items.size()];
            q.Put(item);
            model.push_back(item);
        } else if (op == 2) {
            void* expected = model.empty() ? nullptr : model.front();
            if (!model.empty()) model.pop_front();
            ASSERT_EQ(q.Get(), expected);
        } else {
            void* expected = model.empty() ? nullptr : model.back();
            if (!model.empty()) model.pop_back();
            ASSERT_EQ(q.GetLast(), expected);
        }
        ASSERT_EQ(q.GetCount(), static_cast<int32_t>(model.size()));
    }
}

TEST(SharedEvent, LivesWhileAnyThreadHoldsItAndSignalsAcrossThreads) {
    // The second argument selects manual reset and the third the initial state, so this event
    // starts unsignalled and resets itself after a wait.
    auto event = TSharedEvent::Create(nullptr, false, false, nullptr);
    // A weak pointer sees the event without keeping it alive.
    std::weak_ptr<ISharedEvent> watch = event;
    EXPECT_EQ(event->Handle()->WaitFor(0), wrTimeout);

    auto reply = TSharedEvent::Create(nullptr, true, false, nullptr);
    // The worker holds its own reference; mutable lets it drop that reference before the thread
    // ends.
    std::thread worker([held = event, reply]() mutable {
        held->Handle()->WaitFor(INFINITE);
        held.reset();
        reply->SetEvent();
    });
    event->SetEvent();
    // The worker may still be waiting at this moment, so its copy alone has to keep the event
    // alive.
    event.reset();
    ASSERT_EQ(reply->Handle()->WaitFor(INFINITE), wrSignaled);
    worker.join();
    EXPECT_TRUE(watch.expired());

    auto manual = TSharedEvent::Create(nullptr, true, true, "named");
    EXPECT_EQ(manual->Handle()->WaitFor(0), wrSignaled);
    // A manual-reset event stays signalled after a successful wait; with automatic reset this
    // second wait would time out.
    EXPECT_EQ(manual->Handle()->WaitFor(0), wrSignaled);
    EXPECT_TRUE(manual->ResetEvent());
    EXPECT_EQ(manual->Handle()->WaitFor(0), wrTimeout);
    // With nobody waiting, a pulse releases no one and leaves the event unsignalled.
    EXPECT_TRUE(manual->PulseEvent());
    EXPECT_EQ(manual->Handle()->WaitFor(0), wrTimeout);
}

}  // namespace
