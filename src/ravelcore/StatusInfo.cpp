/*
 * Holds a progress pair with its text and a separate status text behind one lock, so that one
 * thread can set them while another reads, and hands the texts out as bounded OEM strings.
 */
#include "ravelcore/StatusInfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "ravelcore/StringTools.h"

namespace ravelcore {

// size counts the terminating zero: with size 8, a 20-byte text is cut to 7 bytes. The check for 0
// keeps size - 1 from wrapping.
void CopyOemText(const WideString& text, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return;
    const std::string oem = WideToOem(text.c_str());
    const size_t n = std::min(oem.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, oem.data(), n);
    buffer[n] = '\0';
}

void CStatusInfo::SetProgress(uint64_t current, uint64_t maximum, const WideString& text) {
    std::lock_guard<TCriticalSection> guard(m_lock);
    m_current = current;
    m_maximum = maximum;
    m_progressText = text;
}

// The values and the text are read under one lock, so they stem from the same SetProgress call.
// Null pointers are skipped.
void CStatusInfo::GetProgress(uint64_t* current, uint64_t* maximum, char* text, uint32_t size) {
    std::lock_guard<TCriticalSection> guard(m_lock);
    if (maximum) *maximum = m_maximum;
    if (current) *current = m_current;
    CopyOemText(m_progressText, text, size);
}

void CStatusInfo::SetStatusText(const WideString& text) {
    std::lock_guard<TCriticalSection> guard(m_lock);
    m_statusText = text;
}

void CStatusInfo::GetStatusText(char* text, uint32_t size) {
    std::lock_guard<TCriticalSection> guard(m_lock);
    CopyOemText(m_statusText, text, size);
}

}  // namespace ravelcore
