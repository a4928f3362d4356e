/*
 * Drives testdisk from its command line and reads the volumes back from the log it leaves, turning
 * cylinder, head and sector into a sector number.
 */
#include "support/Testdisk.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qntest {

std::vector<TTestdiskVolume> TestdiskSearch(const std::string& Image, const std::string& Table, const TempDir& Dir) {
    const std::string kind = Table == "gpt" ? "partition_gpt" : "partition_i386";
    Run("cd " + ShellQuote(Dir.Path()) + " && timeout 300 testdisk /log /cmd " + ShellQuote(Image) + " " + kind +
        ",analyze,search");
    std::ifstream log(Dir.File("testdisk.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    // The last matching line wins, so earlier lists are passed over; with no match the whole log
    // is parsed.
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("search_part()") != std::string::npos) from = i;
    std::vector<TTestdiskVolume> out;
    for (size_t i = from; i < lines.size(); ++i) {
        // "     HPFS - NTFS   2  75 10     5 220 23      57344 [label]": CHS of
        // the first and last sector (255 heads, 63 sectors), then the size.
        const std::string& l = lines[i];
        const size_t open = l.find('[');
        // Only the text before the bracket is split, so words in a label cannot shift the fields
        // counted from the end.
        std::istringstream f(l.substr(0, open));
        std::vector<std::string> w;
        for (std::string s; f >> s;) w.push_back(s);
        if (w.size() < 8 || l.find("found using") != std::string::npos) continue;
        const size_t n = w.size();
        try {
            TTestdiskVolume p;
            const int64_t c = std::stoll(w[n - 7]), h = std::stoll(w[n - 6]), s = std::stoll(w[n - 5]);
            // Sector numbers start at 1, hence the -1: 2 75 10 gives (2 * 255 + 75) * 63 + 10 - 1
            // = 36864.
            p.Start = (c * 255 + h) * 63 + s - 1;
            p.Sectors = std::stoll(w[n - 1]);
            // The kind may be several words: whatever stands before the last seven fields.
            for (size_t k = 0; k + 7 < n; ++k) p.Kind += (k ? " " : "") + w[k];
            const size_t close = l.find(']', open == std::string::npos ? 0 : open);
            if (open != std::string::npos && close != std::string::npos) p.Label = l.substr(open + 1, close - open - 1);
            out.push_back(p);
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace qntest
