// What the HFS scan-adapter tests share: the images made by the real tools
// (once per program) and the Python walk that lists their structures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace hfsscantest {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& Name);

struct TImages {
    qntest::TempDir Dir;
    bool Made = false;
    std::string Plus() const { return Dir.File("plus.iso"); }  // xorriso -hfsplus
    std::string Hfs() const { return Dir.File("hfs.img"); }    // hformat and hcopy
};
TImages& Images();

#define QN_REQUIRE_HFS_TOOLS()  \
    QN_REQUIRE_TOOL("xorriso"); \
    QN_REQUIRE_TOOL("hformat"); \
    QN_REQUIRE_TOOL("python3")

// What the Python walk lists, byte offsets in the image.
struct TWalk {
    uint64_t VolumeOffset = 0, VolumeSize = 0;
    std::map<uint64_t, uint64_t> Ddm;                            // offset -> the bytes it says the disk has
    std::map<uint64_t, uint32_t> Vh, Mdb;                        // offset -> allocation block size
    std::map<uint64_t, std::string> Pm;                          // offset -> "start count name type"
    std::map<uint64_t, std::pair<std::string, uint32_t>> Nodes;  // offset -> (class, size)
    struct TFile {
        uint64_t Node;
        uint32_t Parent;
        std::string Name, Data;  // name as hexadecimal UTF-16; "size/blocks/start:count,..."
    };
    std::vector<TFile> Files;
};
TWalk Walk(const std::string& Image);
// The (start block, block count) runs of a file's Data text.
std::vector<std::pair<uint32_t, uint32_t>> DataRuns(const std::string& Data);

// The HFS+ volume of the xorriso image on its own, as the item it would be
// on a drive whose partition was opened.
Bytes PlusVolume();

}  // namespace hfsscantest
