// HFS+ names through the disk engine's one decomposition table.
#include <algorithm>

#include "engine/hfs/QnHFSUnicode.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/HfsPlus.h"

namespace ravelcore {

// The pointer leads into m_oResult and holds only until the next call, so the result must be
// copied at once.
const WideChar* CHfsCharConverter::Lookup(const uint8_t* unit) {
    const WideString one(1, ReadBigEndianWChar(unit));
    HFSUnicodeDecompose(one, m_oResult);
    return m_oResult.c_str();
}

void CHfsCharConverter::ConvertHfsName(const uint8_t* name, size_t available, WideString& out) {
    out.clear();
    if (name == nullptr || available < 2) return;
    size_t length = ReadBigEndianU16(name);
    // Caps the claimed length at the units present: with 10 bytes available, a claim of 255
    // becomes 4.
    length = std::min(length, (available - 2) / 2);
    for (size_t i = 0; i < length; ++i) out += Lookup(name + 2 + 2 * i);
}

}  // namespace ravelcore
