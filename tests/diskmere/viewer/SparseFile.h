// The large file of the viewer's tests: 2 GiB, sparse, with "START" at its
// start, "MIDDLE" at 1 GiB and "0123456789ABCDEF" in its last 16 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qntest {

constexpr int64_t SparseFileSize = int64_t(2) << 30;

// False when the file cannot be written.
inline bool WriteSparseFile(const std::string& Path) {
    FILE* fp = fopen(Path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fputs("START", fp) >= 0 && fseeko(fp, int64_t(1) << 30, SEEK_SET) == 0 && fputs("MIDDLE", fp) >= 0 &&
              fseeko(fp, SparseFileSize - 16, SEEK_SET) == 0 && fputs("0123456789ABCDEF", fp) >= 0;
    return fclose(fp) == 0 && ok;
}

}  // namespace qntest
