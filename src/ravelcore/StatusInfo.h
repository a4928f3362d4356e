// The shared progress and status record: written by the work thread and the
// readers, read by the exports on the caller's thread. Each operation holds
// the record's lock for its whole body.
#pragma once

#include <cstdint>

#include "platform/Threads.h"
#include "platform/Types.h"

namespace ravelcore {

class CStatusInfo {
public:
    void SetProgress(uint64_t current, uint64_t maximum, const WideString& text);
    // Each pointer may be null. The text arrives in the OEM code page, cut to
    // size - 1 bytes and NUL-terminated; a size of 0 writes nothing.
    void GetProgress(uint64_t* current, uint64_t* maximum, char* text, uint32_t size);
    void SetStatusText(const WideString& text);
    void GetStatusText(char* text, uint32_t size);

private:
    TCriticalSection m_lock;
    uint64_t m_current = 0;
    uint64_t m_maximum = 0;
    WideString m_progressText;
    WideString m_statusText;
};

// Valid while the library is loaded.
CStatusInfo& StatusInfo();

// Copies the OEM form of text into a caller's buffer of size bytes, cut and
// always NUL-terminated; nothing for a null buffer or a size of 0.
void CopyOemText(const WideString& text, char* buffer, uint32_t size);

}  // namespace ravelcore
