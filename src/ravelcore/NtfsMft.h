// The volume's MFT: what the cluster reader and the attribute objects need
// of it, the size of one MFT record.
#pragma once

#include <cstdint>

namespace ravelcore {

class CNtfsMftFile {
public:
    // Bytes of one MFT record; 0 until the MFT is set up.
    uint32_t GetRecordSize() const { return m_iRecordSize; }
    void SetRecordSize(uint32_t size) { m_iRecordSize = size; }

private:
    uint32_t m_iRecordSize = 0;
};

}  // namespace ravelcore
