/*
 * Runs the fixture scripts and turns their text output into maps that tests can compare with.
 * Images() makes the images on its first call and keeps them in a static object for the rest of
 * the program. Walk() files each printed line under its byte offset, and PlusVolume() uses the
 * volume offset and size found that way to cut the volume out of the image.
 */
#include "HfsScanTestSupport.h"

#include <sstream>

namespace hfsscantest {

std::string Fixture(const std::string& Name) { return std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfsadapter/" + Name; }

TImages& Images() {
    static TImages images;
    if (!images.Made) {
        qntest::RunOrFail("sh " + qntest::ShellQuote(Fixture("make_scan_images.sh")) + " " +
                          qntest::ShellQuote(images.Dir.Path()));
        images.Made = true;
    }
    return images;
}

TWalk Walk(const std::string& Image) {
    TWalk w;
    std::istringstream in(qntest::RunOrFail("python3 " + qntest::ShellQuote(Fixture("hfs_structures.py")) + " " +
                                            qntest::ShellQuote(Image)));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string kind;
        uint64_t at = 0;
        l >> kind >> at;
        if (kind == "ddm") l >> w.Ddm[at];
        if (kind == "vh") l >> w.Vh[at];
        if (kind == "mdb") l >> w.Mdb[at];
        // Only the first volume line with a nonzero size counts; later ones do not replace it.
        if (kind == "volume" && w.VolumeSize == 0) {
            w.VolumeOffset = at;
            l >> w.VolumeSize;
        }
        if (kind == "pm") {
            std::string a, b, c, d;
            l >> a >> b >> c >> d;
            w.Pm[at] = a + " " + b + " " + c + " " + d;
        }
        if (kind == "node") {
            std::string cls;
            uint64_t offset = 0;
            uint32_t size = 0;
            // The class stands where other lines have their offset, so the line is parsed again
            // from after the five characters of "node ".
            std::istringstream n(line.substr(5));
            n >> cls >> offset >> size;
            w.Nodes[offset] = {cls, size};
        }
        if (kind == "file") {
            TWalk::TFile f;
            f.Node = at;
            l >> f.Parent >> f.Name >> f.Data;
            w.Files.push_back(f);
        }
    }
    return w;
}

std::vector<std::pair<uint32_t, uint32_t>> DataRuns(const std::string& Data) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // For "5000/10/7:3,20:7" the text after the last slash gives (7, 3) and (20, 7); stoul stops
    // at the colon by itself.
    std::istringstream in(Data.substr(Data.rfind('/') + 1));
    for (std::string run; std::getline(in, run, ',');)
        out.emplace_back(uint32_t(std::stoul(run)), uint32_t(std::stoul(run.substr(run.find(':') + 1))));
    return out;
}

Bytes PlusVolume() {
    const std::string image = Images().Plus();
    const TWalk walk = Walk(image);
    const Bytes iso = qntest::ReadFileBytes(image);
    return Bytes(iso.begin() + long(walk.VolumeOffset), iso.begin() + long(walk.VolumeOffset + walk.VolumeSize));
}

}  // namespace hfsscantest
