// The module-wide pools of the file trees: fixed-size record blocks for the
// objects of the pooled file and folder classes, and one block store of the
// NTFS names. A tree is built on the session worker while an older one may
// be freed on the background clearing thread, so every pool call takes the
// pool's own lock; the tree nodes themselves are not locked.
//
// The pools are made on first use and never freed: a tree that is released
// late at exit, or on a thread that outlives the module's shutdown code,
// still returns its memory to a live pool.
//
// Giving a persistent class its own pool:
//
//     class TSL_FooFile : public TSL_File {
//         QN_STATIC_CLASS(TSL_FooFile, TSL_File, CLSCD_FooFile, 0, "Foo File")
//         QN_POOLED_CLASS(TSL_FooFile)
//         ...
//     };
//
// A class derived from a pooled class without its own QN_POOLED_CLASS is
// larger than the pool's records and takes the general heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/base/QnUtilsStorage.h"
#include "platform/Types.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QN_POOLS_LEAK_CHECKED 1
#endif
#endif

// Bytes of one pool block.
constexpr int32_t POOL_BLOCK_SIZE = 0x1FFFF0;

// Records of one class's instance size, in blocks of POOL_BLOCK_SIZE bytes.
class TClassStorage : public TRecordsStorage {
public:
    explicit TClassStorage(int32_t InstanceSize);
    TClassStorage(const TClassStorage&) = delete;
    TClassStorage& operator=(const TClassStorage&) = delete;

    // A zero-filled record; raises EOutOfMemory "Out of memory" when no block
    // can be had.
    void* NewClass();
    void FreeClass(void* Obj);
    int32_t GetAllocatedCount();

private:
    std::mutex FLock;
};

// Null-terminated wide strings in blocks of POOL_BLOCK_SIZE bytes.
class TMTWideStringStorage : public TWideStringStorage {
public:
    explicit TMTWideStringStorage(uint32_t HeapSize);

    // A stored copy of S; nullptr for an empty string. Raises EOutOfMemory
    // "Out of memory" when no block can be had.
    WideChar* MTNewWideString(const WideString& S);
    void MTFreeWideString(const WideChar* P);

private:
    std::mutex FLock;
};

// The shared store of the NTFS file and folder names.
TMTWideStringStorage& FileNamesStorage();

namespace qnpools_detail {
// A pool kept for the life of the process. The module holding the only
// pointer to it may be unloaded before the process ends, which would leave
// the leak checker of a sanitizer build seeing it as lost: it is told so.
template <class T>
T* KeptForTheProcess(T* Pool) {
#ifdef QN_POOLS_LEAK_CHECKED
    __lsan_ignore_object(Pool);
#endif
    return Pool;
}
}  // namespace qnpools_detail

// The pool of class T's objects.
template <class T>
TClassStorage& ClassStorageOf() {
    static TClassStorage* const storage =
        qnpools_detail::KeptForTheProcess(new TClassStorage(static_cast<int32_t>(sizeof(T))));
    return *storage;
}

namespace qnpools_detail {
void* PooledNew(TClassStorage& Storage, std::size_t Size);
void PooledDelete(TClassStorage& Storage, void* P, std::size_t Size) noexcept;
}  // namespace qnpools_detail

// Class-specific allocation from ClassStorageOf<ClassName_>. The sized
// delete receives the size of the object's own class, so objects of larger
// derived classes are told apart and go back to the general heap.
#define QN_POOLED_CLASS(ClassName_)                                                              \
public:                                                                                          \
    static void* operator new(std::size_t Size) {                                                \
        static_assert(alignof(ClassName_) <= alignof(void*), "pool records are pointer-aligned"); \
        return qnpools_detail::PooledNew(ClassStorageOf<ClassName_>(), Size);                    \
    }                                                                                            \
    static void operator delete(void* P, std::size_t Size) noexcept {                           \
        qnpools_detail::PooledDelete(ClassStorageOf<ClassName_>(), P, Size);                     \
    }
