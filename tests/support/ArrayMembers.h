// Member images of an array laid out by the independent reference model of
// the array layouts, for tests that read arrays and dynamic-disk volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qntest {

// The member images of an array of Members members that holds Data (Count
// 512-byte sectors) in Layout (raid0, bk, fw, bkdyn, fwdyn, hp), laid out by
// tests/fixtures/raid/raid_layouts.py; each parity stripe is the XOR of its
// row's data stripes.
std::vector<std::vector<uint8_t>> ArrayMembers(const std::string& Layout, int32_t Members, uint32_t StripeSectors,
                                               uint32_t Delay, int64_t Count, const std::vector<uint8_t>& Data);

}  // namespace qntest
