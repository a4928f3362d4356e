/*
 * Runs the layout model as a separate process, copies each sector of the data to the member and
 * sector that its output names, and computes the parity from the filled images at the end.
 */
#include "support/ArrayMembers.h"

#include <algorithm>
#include <sstream>

#include "support/TestSupport.h"

namespace qntest {

std::vector<std::vector<uint8_t>> ArrayMembers(const std::string& Layout, int32_t Members, uint32_t StripeSectors,
                                               uint32_t Delay, int64_t Count, const std::vector<uint8_t>& Data) {
    const std::string model = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_layouts.py";
    const std::string lines = RunOrFail("python3 " + ShellQuote(model) + " " + Layout + "," + std::to_string(Members) +
                                        "," + std::to_string(StripeSectors) + "," + std::to_string(Delay) + "," +
                                        std::to_string(Count));
    std::vector<std::vector<uint8_t>> members(static_cast<size_t>(Members));
    std::vector<int32_t> parityAt;
    std::istringstream in(lines);
    int64_t c, logical, member, sector, parity;
    while (in >> c >> logical >> member >> sector >> parity) {
        auto& m = members[size_t(member)];
        // Members grow as sectors arrive, and the new bytes are zero: sector 7 needs (7 + 1) * 512
        // = 4096 bytes.
        if (m.size() < size_t(sector + 1) * 512) m.resize(size_t(sector + 1) * 512);
        std::copy_n(Data.begin() + logical * 512, 512, m.begin() + sector * 512);
        // Rows that no output line mentions keep -1 and get no parity.
        if (parityAt.size() <= size_t(sector)) parityAt.resize(size_t(sector + 1), -1);
        parityAt[size_t(sector)] = int32_t(parity);
    }
    size_t size = 0;
    for (const auto& m : members) size = std::max(size, m.size());
    // The XOR below reads the same offset in each member, so all must be equally long; the zero
    // padding leaves the parity unchanged.
    for (auto& m : members) m.resize(size);
    for (size_t s = 0; s < parityAt.size(); ++s) {
        if (parityAt[s] < 0) continue;
        for (int32_t m = 0; m < Members; ++m) {
            if (m == parityAt[s]) continue;
            for (size_t b = 0; b < 512; ++b) members[size_t(parityAt[s])][s * 512 + b] ^= members[size_t(m)][s * 512 + b];
        }
    }
    return members;
}

}  // namespace qntest
