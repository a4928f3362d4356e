// Scoped holds of the item store's named locks. Where a function holds more
// than one, it takes them in the store's order (filtered index, items,
// folders, wanted set, orphans) and they go in reverse as the scopes end.
#pragma once

#include "ravelcore/RWLocks.h"

namespace ravelcore {

class CReadHold {
public:
    explicit CReadHold(CReaderWriterLock& lock) : m_lock(lock) { m_lock.EnterRead(); }
    ~CReadHold() { m_lock.Leave(); }
    CReadHold(const CReadHold&) = delete;
    CReadHold& operator=(const CReadHold&) = delete;

private:
    CReaderWriterLock& m_lock;
};

class CWriteHold {
public:
    explicit CWriteHold(CReaderWriterLock& lock) : m_lock(lock) { m_lock.EnterWrite(); }
    ~CWriteHold() { m_lock.Leave(); }
    CWriteHold(const CWriteHold&) = delete;
    CWriteHold& operator=(const CWriteHold&) = delete;

private:
    CReaderWriterLock& m_lock;
};

}  // namespace ravelcore
