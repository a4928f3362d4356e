// What the partition-search tests over real disk images share: numbers read
// from sleuthkit's fsstat and the FAT layout it reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/TestSupport.h"

namespace prttest {

// The number after Key in Text (0, and a failure, when Key is missing).
inline uint32_t NumberAfter(const std::string& Text, const std::string& Key) {
    const size_t at = Text.find(Key);
    EXPECT_NE(at, std::string::npos) << Key;
    return at == std::string::npos ? 0 : uint32_t(std::stoul(Text.substr(at + Key.size())));
}

// Where fsstat puts a FAT volume's structures, in sectors of the disk.
struct TFATLayout {
    uint32_t Start = 0, FAT1 = 0, FAT2 = 0, SC = 0, SPC = 0, Reserved = 0;
};

inline TFATLayout FsstatLayout(const std::string& Image, uint32_t Start) {
    const std::string s = qntest::RunOrFail("fsstat -o " + std::to_string(Start) + " " + qntest::ShellQuote(Image));
    TFATLayout l;
    l.Start = Start;
    l.FAT1 = Start + NumberAfter(s, "* FAT 0: ");
    l.FAT2 = Start + NumberAfter(s, "* FAT 1: ");
    l.SC = Start + NumberAfter(s, "Cluster Area: ");
    l.SPC = NumberAfter(s, "Cluster Size: ") / 512;
    l.Reserved = NumberAfter(s, "* FAT 0: ");
    return l;
}

}  // namespace prttest
