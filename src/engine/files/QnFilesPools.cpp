// Pool calls translate an exhausted heap into the platform's out-of-memory
// exception, which the constructor of a pooled node passes on before any
// part of the node exists.
#include "engine/files/QnFilesPools.h"

#include <new>

#include "platform/Exceptions.h"

namespace {

[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory"); }

// Rounds down, so the tail of a block may stay unused: with 0x1FFFF0 (2097136) bytes, an
// InstanceSize of 100 gives 20971 records and leaves 36 bytes. It runs in the constructor's base
// initializer, so a size outside 1 to POOL_BLOCK_SIZE throws before any storage is built and
// before the division.
int32_t RecordsPerBlock(int32_t InstanceSize) {
    if (InstanceSize < 1 || InstanceSize > POOL_BLOCK_SIZE) throw ERangeError("Invalid record storage size.");
    return POOL_BLOCK_SIZE / InstanceSize;
}

}  // namespace

// ---- TClassStorage ----

TClassStorage::TClassStorage(int32_t InstanceSize)
    : TRecordsStorage(RecordsPerBlock(InstanceSize), InstanceSize) {}

void* TClassStorage::NewClass() {
    std::lock_guard<std::mutex> lock(FLock);
    try {
        return Alloc();
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

void TClassStorage::FreeClass(void* Obj) {
    if (Obj == nullptr) return;
    std::lock_guard<std::mutex> lock(FLock);
    Delete(Obj);
}

// The call is qualified because an unqualified one would re-enter this method and lock the
// non-recursive FLock a second time.
int32_t TClassStorage::GetAllocatedCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return TRecordsStorage::GetAllocatedCount();
}

// ---- TMTWideStringStorage ----

TMTWideStringStorage::TMTWideStringStorage(uint32_t HeapSize) : TWideStringStorage(HeapSize) {}

WideChar* TMTWideStringStorage::MTNewWideString(const WideString& S) {
    std::lock_guard<std::mutex> lock(FLock);
    try {
        return NewWideString(S);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

void TMTWideStringStorage::MTFreeWideString(const WideChar* P) {
    if (P == nullptr) return;
    std::lock_guard<std::mutex> lock(FLock);
    FreeWideString(P);
}

TMTWideStringStorage& FileNamesStorage() {
    // Only a pointer is static, so no destructor runs at exit; concurrent first callers wait for
    // the one initialisation.
    static TMTWideStringStorage* const storage =
        qnpools_detail::KeptForTheProcess(new TMTWideStringStorage(POOL_BLOCK_SIZE));
    return *storage;
}

// ---- class-specific allocation ----

void* qnpools_detail::PooledNew(TClassStorage& Storage, std::size_t Size) {
    // PooledDelete makes the same comparison on the same size, which is how memory returns to the
    // allocator it came from. The two tests must change together.
    if (Size != static_cast<std::size_t>(Storage.GetRecordSize())) return ::operator new(Size);
    return Storage.NewClass();
}

void qnpools_detail::PooledDelete(TClassStorage& Storage, void* P, std::size_t Size) noexcept {
    if (P == nullptr) return;
    if (Size != static_cast<std::size_t>(Storage.GetRecordSize())) {
        ::operator delete(P);
        return;
    }
    Storage.FreeClass(P);
}
