// HFS tree nodes over images made by the real tools: an hformat volume
// filled with hcopy (a MacBinary file with both forks among them) and an
// xorriso -hfsplus image. Each file's node is made from its catalog record
// as a Python walk reads it; its streams must give the source files' bytes
// (and sleuthkit's icat's on HFS+), its dates what istat (HFS+) or hls
// (HFS) shows, under two time zones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "platform/Time.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string FixtureDir() { return std::string(QN_SOURCE_DIR) + "/tests/fixtures/"; }

// The static directory lasts until the program ends, so the script runs once for all tests here.
// The tests also use it for their own output, such as icat's files and the home directory for hls.
const qntest::TempDir& NodeImages() {
    static qntest::TempDir dir;
    static bool made = false;
    if (!made) {
        qntest::RunOrFail("python3 " + qntest::ShellQuote(FixtureDir() + "hfsadapter/make_node_images.py") + " " +
                          qntest::ShellQuote(dir.Path()));
        made = true;
    }
    return dir;
}

#define QN_REQUIRE_NODE_TOOLS()  \
    QN_REQUIRE_TOOL("hformat");  \
    QN_REQUIRE_TOOL("xorriso");  \
    QN_REQUIRE_TOOL("python3");  \
    QN_REQUIRE_TOOL("icat");     \
    QN_REQUIRE_TOOL("istat")

// One file record of the catalog in plain numbers. Id is the number icat and istat are asked for;
// Dates stay as printed, with no conversion, so that the node does the converting under test.
struct TCatFile {
    uint32_t Parent = 0, Id = 0;
    std::u16string Name;
    uint32_t Dates[5] = {};  // created, content modified, backed up, attributes modified, accessed
    TForkStream Data, Rsrc;
};

struct TCatalog {
    bool Plus = false;
    uint64_t Base = 0;  // image offset of allocation block 0
    uint32_t Block = 0;
    std::vector<TCatFile> Files;
};

// "1500/3/40:2,90:1" gives Size 1500, the runs 40:2 and 90:1, and ClustersCnt 3. The middle field
// is read only to get past it, since the cluster count is summed from the runs. A fork whose runs
// are "-" keeps its size and has no runs.
TForkStream ParseFork(const std::string& Text) {
    // size/blocks/start:count,...
    TForkStream f;
    std::istringstream in(Text);
    std::string size, blocks, runs;
    std::getline(in, size, '/');
    std::getline(in, blocks, '/');
    std::getline(in, runs);
    f.Size = std::stoll(size);
    if (runs == "-") return f;
    std::istringstream r(runs);
    for (std::string run; std::getline(r, run, ',');) {
        const size_t colon = run.find(':');
        f.RunList.push_back({uint32_t(std::stoul(run.substr(0, colon))), uint32_t(std::stoul(run.substr(colon + 1)))});
        f.ClustersCnt += f.RunList.back().Size;
    }
    return f;
}

// Builds the catalog from two kinds of lines: the volume line sets the type and geometry, and each
// file record adds one entry to Files. Other lines are passed over.
TCatalog ReadCatalog(const std::string& Image) {
    TCatalog c;
    std::istringstream in(qntest::RunOrFail("python3 " + qntest::ShellQuote(FixtureDir() + "hfs/hfs_nodes.py") +
                                            " " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word;
        l >> word;
        if (word == "volume") {
            std::string kind;
            l >> kind >> c.Base >> c.Block;
            c.Plus = kind == "hfsplus";
            continue;
        }
        if (word != "rec" || line.find(" file parent=") == std::string::npos) continue;
        TCatFile f;
        // The rest of the line is read as key=value words in whatever order they come. Words
        // without "=" and unknown keys are ignored, so the script may print more than is used
        // here.
        while (l >> word) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "parent") f.Parent = uint32_t(std::stoul(value));
            if (key == "id") f.Id = uint32_t(std::stoul(value));
            if (key == "name") {
                std::istringstream n(value);
                // Names come as hexadecimal UTF-16 units joined by dots, so "0053.006D" becomes
                // "Sm". A name with spaces in it therefore still arrives as one word.
                for (std::string unit; std::getline(n, unit, '.');) f.Name += char16_t(std::stoul(unit, nullptr, 16));
            }
            if (key == "dates") {
                std::istringstream d(value);
                std::string v;
                // If fewer than five dates are given, the remaining ones stay 0.
                for (uint32_t& x : f.Dates)
                    if (std::getline(d, v, ',')) x = uint32_t(std::stoul(v));
            }
            if (key == "data") f.Data = ParseFork(value);
            if (key == "rsrc") f.Rsrc = ParseFork(value);
        }
        c.Files.push_back(f);
    }
    return c;
}

// The record InitializeFromTempFileRecord fills a node from. What the walk does not supply, such
// as flags, type and creator, stays zero. fKeyName only points at a name kept elsewhere, so that
// string must live until the node has been filled.
struct TFileRecord {
    uint32_t fSector = 0, fFlags = 0;
    const char16_t* fKeyName = nullptr;
    uint32_t fParentID = 0, fFileID = 0;
    uint32_t fCreateDate = 0, fContentModDate = 0, fAccessDate = 0, fBackupDate = 0;
    TForkStream fDataFork, fResFork;
    uint32_t ffileType = 0, ffileCreator = 0;
    uint16_t ffinderFlags = 0, ffinderExFlags = 0, fBSDFileMode = 0;
    TBSDExtraUnion fBSDExtraUnion = {};
};

// The volume of an image with a node per catalog file record.
struct TImageTree {
    TCatalog Catalog;
    Bytes Image;
    std::unique_ptr<TSR_HFSVolume> Volume = NewStatic<TSR_HFSVolume>();
    // Files and Ids are keyed by the name alone, without the folder. A second file of the same
    // name would replace the first, which the tests would notice when they check the number of
    // files.
    std::map<std::u16string, TSL_HFSFile*> Files;
    std::map<std::u16string, uint32_t> Ids;

    // Converts the byte geometry to 512-byte sectors: a Base of 1024 gives FZeroLCN 2, and a Block
    // of 4096 gives FSPC 8. The cluster count runs to the end of the image, with a partial last
    // block dropped. The files all go directly under one root folder, whatever their parent ID
    // says.
    explicit TImageTree(const std::string& Path) : Catalog(ReadCatalog(Path)), Image(qntest::ReadFileBytes(Path)) {
        Volume->FFSType = Catalog.Plus ? ptHFSPlus : ptHFS;
        Volume->FZeroLCN = uint32_t(Catalog.Base / 512);
        Volume->FSPC = Catalog.Block / 512;
        Volume->FTotalClusters = uint32_t((Image.size() - Catalog.Base) / Catalog.Block);
        auto* root = NewStaticChild<TST_HFSFolder>(*Volume);
        Volume->UpdatePointers();
        for (const TCatFile& c : Catalog.Files) {
            TFileRecord r;
            r.fKeyName = c.Name.c_str();
            r.fParentID = c.Parent, r.fFileID = c.Id;
            // Dates[3], the attribute change, has no field in the record and is left out.
            r.fCreateDate = c.Dates[0], r.fContentModDate = c.Dates[1], r.fBackupDate = c.Dates[2];
            r.fAccessDate = c.Dates[4];
            r.fDataFork = c.Data, r.fResFork = c.Rsrc;
            auto* f = NewStaticChild<TSL_HFSFile>(*root);
            f->InitializeFromTempFileRecord(r);
            Files[c.Name] = f;
            Ids[c.Name] = c.Id;
        }
    }

    // Reads a whole stream in one call and expects to get as many bytes as the stream says it has.
    // An unknown name makes at() throw. The stream is declared after the disk it reads from and so
    // is destroyed before it.
    Bytes Read(const std::u16string& Name, int32_t Stream, WideString* StreamName = nullptr) {
        TSL_HFSFile* f = Files.at(Name);
        TMemoryStream64 disk(Image);
        auto s = f->GetDataStream(Stream, &disk, false, 0, 0, 512);
        if (StreamName != nullptr) *StreamName = s->GetStreamName();
        Bytes out(size_t(s->GetSize()));
        EXPECT_EQ(s->Read64(out.data(), int64_t(out.size())), int64_t(out.size()));
        return out;
    }
};

Bytes Source(const std::string& Name) { return qntest::ReadFileBytes(NodeImages().File("src/" + Name)); }

// Gives the same 19-character form that istat prints, so the two can be compared as text;
// milliseconds are dropped.
std::string Text(TDateTime D) {
    int y, m, d, hh, nn, ss, ms;
    DecodeDateTime(D, y, m, d, hh, nn, ss, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, nn, ss);
    return buf;
}

// Sets the time zone of this process for one scope. The destructor puts back UTC and not the
// earlier value, so code that runs after it sees UTC.
class TZone {
public:
    explicit TZone(const std::string& Zone) { setenv("TZ", Zone.c_str(), 1); }
    ~TZone() { setenv("TZ", "UTC", 1); }
};

// With UTC alone, a missing conversion to local time would go unnoticed; the second zone has an
// offset and daylight saving time.
const char* const kZones[] = {"UTC", "America/New_York"};

}  // namespace

TEST(HFSNodeImages, PlainHFSForksReadAsTheSourceFiles) {
    QN_REQUIRE_NODE_TOOLS();
    TImageTree t(NodeImages().File("hfs.img"));
    ASSERT_EQ(t.Files.size(), 4u);
    for (const char* name : {"Small", "Blocks", "Inner"}) {
        SCOPED_TRACE(name);
        const std::u16string n(name, name + std::strlen(name));
        EXPECT_EQ(t.Files.at(n)->GetStreamsCount(), 1);
        EXPECT_EQ(t.Read(n, 0), Source(name));
    }
    // The MacBinary file: its data fork as the default stream, its resource
    // fork as the second.
    TSL_HFSFile* forked = t.Files.at(u"Forked");
    EXPECT_EQ(forked->GetStreamsCount(), 2);
    // The size of a forked file is the sum of both forks, not that of its default stream.
    EXPECT_EQ(forked->GetFileSize(), int64_t(Source("Forked.data").size() + Source("Forked.rsrc").size()));
    EXPECT_EQ(t.Read(u"Forked", DEFAULT_STREAM), Source("Forked.data"));
    WideString name;
    EXPECT_EQ(t.Read(u"Forked", 1, &name), Source("Forked.rsrc"));
    EXPECT_EQ(name, u"Forked:AFP_Resource");

    // Stored and loaded back, the node reads the same.
    TMemoryStream64 stored;
    forked->SaveToStream(stored);
    // Saving leaves the position behind the last byte written, so loading needs the stream
    // rewound.
    stored.Seek64(0, soFromBeginning);
    forked->LoadFromStream(stored, [](const TStaticClass&) -> uint16_t { return 1; });
    EXPECT_EQ(t.Read(u"Forked", 1), Source("Forked.rsrc"));
}

TEST(HFSNodeImages, HFSPlusForksReadAsTheSourceFilesAndAsIcat) {
    QN_REQUIRE_NODE_TOOLS();
    const std::string iso = NodeImages().File("plus.iso");
    TImageTree t(iso);
    ASSERT_EQ(t.Files.size(), 3u);
    for (const char* name : {"Small", "Blocks", "Inner"}) {
        SCOPED_TRACE(name);
        const std::u16string n(name, name + std::strlen(name));
        const Bytes got = t.Read(n, 0);
        EXPECT_EQ(got, Source(name));
        const std::string out = NodeImages().File(std::string("icat.") + name);
        // icat wants the volume's start in sectors. The offset of block 0 serves for that because
        // allocation blocks on HFS+ are counted from the start of the volume, which does not hold
        // for plain HFS.
        qntest::RunOrFail("icat -o " + std::to_string(t.Catalog.Base / 512) + " " + qntest::ShellQuote(iso) +
                          " " + std::to_string(t.Ids.at(n)) + " > " + qntest::ShellQuote(out));
        EXPECT_EQ(got, qntest::ReadFileBytes(out));
    }
}

TEST(HFSNodeImages, HFSPlusDatesAreWhatIstatShows) {
    QN_REQUIRE_NODE_TOOLS();
    const std::string iso = NodeImages().File("plus.iso");
    TImageTree t(iso);
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        TZone z(zone);
        for (const auto& [name, file] : t.Files) {
            // The TZ prefix sets the zone for istat and the TZone object sets it for this process;
            // both must be the same for the dates to agree.
            const std::string out = qntest::RunOrFail(std::string("TZ=") + zone + " istat -o " +
                                                      std::to_string(t.Catalog.Base / 512) + " " +
                                                      qntest::ShellQuote(iso) + " " + std::to_string(t.Ids.at(name)));
            auto shown = [&](const std::string& Label) {
                // The leading newline ties the label to the start of a line. The value begins
                // after that newline, the label, the colon and the tab, hence the length plus 3,
                // and 19 characters take the date and time without the zone name. A missing label
                // gives an empty string, which matches no date.
                const size_t at = out.find("\n" + Label + ":\t");
                return at == std::string::npos ? std::string() : out.substr(at + Label.size() + 3, 19);
            };
            EXPECT_EQ(Text(file->GetCTime()), shown("Created"));
            EXPECT_EQ(Text(file->GetMTime()), shown("Content Modified"));
            EXPECT_EQ(Text(file->GetATime()), shown("Accessed"));
            // These volumes carry no backup date: istat shows zeros, and the node must give 0 and
            // not a converted epoch date.
            EXPECT_EQ(shown("Backed Up"), "0000-00-00 00:00:00");
            EXPECT_EQ(file->GetBackupDate(), 0);
        }
    }
}

TEST(HFSNodeImages, PlainHFSDatesAreWhatHlsShows) {
    QN_REQUIRE_NODE_TOOLS();
    const std::string img = NodeImages().File("hfs.img");
    TImageTree t(img);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        TZone z(zone);
        const std::string home = NodeImages().File("hls-home");
        // hmount remembers the mounted volume in a file under HOME, so a directory of its own
        // keeps the test away from the user's. The status is saved in r before humount runs;
        // otherwise a failed hls would be hidden by a humount that succeeds.
        const std::string out = qntest::RunOrFail(
            "mkdir -p " + qntest::ShellQuote(home) + " && export HOME=" + qntest::ShellQuote(home) + " TZ=" + zone +
            " && hmount " + qntest::ShellQuote(img) + " >/dev/null && hls -l -i -R; r=$?; humount >/dev/null; exit $r");
        // "<id> f <type/creator> <rsrc> <data> <Mon> <day> <hh:mm | year> <name>"
        std::istringstream in(out);
        int seen = 0;
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            std::string id, kind, tc, rsrc, data, mon, day, when, name;
            l >> id >> kind >> tc >> rsrc >> data >> mon >> day >> when >> name;
            // The recursive listing also has folder lines, headings and blank lines; none of them
            // has "f" as its second word.
            if (kind != "f") continue;
            const std::u16string n(name.begin(), name.end());
            ASSERT_TRUE(t.Files.count(n)) << line;
            int y, m, d, hh, nn, ss, ms;
            // The node's date is split in the current zone, the same one hls was run with.
            DecodeDateTime(t.Files.at(n)->GetMTime(), y, m, d, hh, nn, ss, ms);
            EXPECT_EQ(mon, kMonths[m - 1]) << line;
            EXPECT_EQ(std::stoi(day), d) << line;
            char buf[16];
            // hls prints the time for recent files and the year for the others, so the column
            // itself tells which part of the date to compare.
            if (when.find(':') != std::string::npos)
                std::snprintf(buf, sizeof buf, "%02d:%02d", hh, nn);
            else
                std::snprintf(buf, sizeof buf, "%d", y);
            EXPECT_EQ(when, buf) << line;
            ++seen;
        }
        // Without this count an empty listing would pass, as the loop would compare nothing.
        EXPECT_EQ(seen, 4);
    }
}
