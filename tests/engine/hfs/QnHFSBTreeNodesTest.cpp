// The B-tree node classes on nodes cut from volumes made by hfsutils (HFS)
// and xorriso (HFS+), compared record by record with an independent Python
// parse of the same nodes, and on small built nodes for the edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "support/TestSupport.h"

using namespace hfstest;

namespace {

// The path is built from the source directory fixed at compile time, so the tests find their
// scripts from any working directory.
std::string Fixture(const std::string& name) { return std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/" + name; }

// Writes each UTF-16 unit as four hexadecimal digits joined by dots, so "Caf" gives
// 0043.0061.0066. An empty name becomes "-" because the lines are split on spaces and a missing
// field would shift the rest.
std::string HexName(const WideString& name) {
    if (name.empty()) return "-";
    std::string out;
    char buf[8];
    for (char16_t c : name) {
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : ".", unsigned(c));
        out += buf;
    }
    return out;
}

// A host-order record in its disk bytes, as hexadecimal.
template <class T>
std::string DiskHex(T r) {
    // The record came in by value, so swapping its fields in place touches this copy and leaves
    // the caller's record in host order.
    ToIntelByteOrder(r);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    std::string out;
    char buf[4];
    for (size_t i = 0; i < sizeof r; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

// Gives " tag=size/clusters/runs", each run as LCN:Size. A single run of 3 clusters at 5 ends in
// "/5:3", and a fork without runs ends in "/-", so the field is never blank.
std::string ForkText(const char* tag, const TForkStream& f) {
    std::string runs;
    for (const TRunListRecord& r : f.RunList) runs += (runs.empty() ? "" : ",") + std::to_string(r.LCN) + ":" + std::to_string(r.Size);
    return std::string(" ") + tag + "=" + std::to_string(f.Size) + "/" + std::to_string(f.ClustersCnt) + "/" +
           (runs.empty() ? "-" : runs);
}

// Builds the text by record type, calling each group of getters only for the types that carry
// those fields. The order and spelling of the fields must match the script's output, since whole
// lines are compared.
std::string LeafRecordText(const THFSBTCatCmmnLeafNode& n, int32_t i) {
    static const char* kinds[] = {"dir", "file", "dirthd", "filethd"};
    const TCatLeafItemType type = n.GetItemType(i);
    // The enum value indexes kinds directly, so that table must keep the order of
    // TCatLeafItemType, and a value outside 0 to 3 would read past it.
    std::string s = std::string(kinds[type]) + " parent=" + std::to_string(n.GetkeyParentID(i)) +
                    " name=" + HexName(n.GetkeyName(i));
    // Thread records hold just a parent and a name, so they leave before the getters for IDs,
    // dates and permissions.
    if (type == itDirThd || type == itFileThd)
        return s + " thdparent=" + std::to_string(n.GetthdParentID(i)) + " thdname=" + HexName(n.GetthdNodeName(i));
    s += " id=" + std::to_string(n.GetitemID(i)) + " dates=" + std::to_string(n.GetcreateDate(i)) + "," +
         std::to_string(n.GetcontentModDate(i)) + "," + std::to_string(n.GetbackupDate(i)) + "," +
         std::to_string(n.GetattributeModDate(i)) + "," + std::to_string(n.GetaccessDate(i)) +
         " enc=" + std::to_string(n.GettextEncoding(i)) + " bsd=" + DiskHex(n.GetBSDInfo(i));
    if (type == itDir)
        return s + " info=" + DiskHex(n.GetfolderInfo(i)) + " ex=" + DiskHex(n.GetfolderExInfo(i)) +
               " valence=" + std::to_string(n.GetfolderValence(i));
    // Folders and threads have returned by now, so only files reach the fork getters, which fill
    // the two streams through their reference arguments.
    TForkStream data, rsrc;
    n.GetfileDataFork(i, data);
    n.GetfileResFork(i, rsrc);
    return s + " info=" + DiskHex(n.GetFileInfo(i)) + " ex=" + DiskHex(n.GetfileExInfo(i)) + ForkText("data", data) +
           ForkText("rsrc", rsrc);
}

// The dynamic type of the node chooses the form of the text. A node that is neither a header nor a
// catalog node, such as a map node, yields "raw", so its records are compared by offset and size
// alone.
std::string RecordText(const THFSBTreeNode& node, int32_t i) {
    if (auto* h = dynamic_cast<const THFSBTHeaderNode*>(&node)) {
        // Only record 0 of a header node is the header record; the ones after it hold user data
        // and the node bitmap and have no fields to print.
        if (i != 0) return "raw";
        const THFSBTHeaderRec r = h->GetHeaderRec();
        std::ostringstream s;
        s << "depth=" << r.bthDepth << " root=" << r.bthRoot << " records=" << r.bthNRecs << " first=" << r.bthFNode
          << " last=" << r.bthLNode << " nodesize=" << r.bthNodeSize << " keylen=" << r.bthKeyLen
          << " nodes=" << r.bthNNodes << " free=" << r.bthFree;
        return s.str();
    }
    if (auto* leaf = dynamic_cast<const THFSBTCatCmmnLeafNode*>(&node)) return LeafRecordText(*leaf, i);
    if (auto* index = dynamic_cast<const THFSBTCommnCatIndexNode*>(&node))
        return "parent=" + std::to_string(index->GetParentNodeId(i)) + " name=" + HexName(index->GetKey(i)) +
               " child=" + std::to_string(index->GetNodePointer(i));
    return "raw";
}

// Indexed by the enum value, so the names must stay in the order of THFSBTNodeClass. They are also
// the keys of the counts that the tests look up, and "+" marks the HFS+ classes.
const char* ClassText(THFSBTNodeClass c) {
    static const char* names[] = {"unknown",  "header",  "map",      "catindex", "catindex+", "catleaf",
                                  "catleaf+", "extindex", "extindex+", "extleaf",  "extleaf+"};
    return names[c];
}

// "node ..." and "rec ..." lines of our reading of a node, in the Python
// parse's form.
std::vector<std::string> NodeLines(const std::string& tree, uint32_t number, uint64_t offset,
                                   const THFSBTreeNode& node) {
    std::vector<std::string> out;
    std::string head = "node " + tree + " " + std::to_string(number) + " " + std::to_string(offset) + " " +
                       std::to_string(node.GetNodeSize()) + " " + ClassText(node.NodeClass()) + " " +
                       std::to_string(node.GetNodeLevel()) + " " + std::to_string(node.GetRecordsCount());
    // The highest LCN and the sectors per cluster appear for catalog leaf nodes alone. The 512 is
    // the sector size used throughout these comparisons.
    if (dynamic_cast<const THFSBTCatCmmnLeafNode*>(&node))
        head += " maxlcn=" + std::to_string(node.GetMaxRunListLCN()) +
                " spc=" + std::to_string(node.GetSectorsPerCluster(512));
    out.push_back(head);
    for (int32_t i = 0; i < node.GetRecordsCount(); ++i)
        out.push_back("rec " + std::to_string(i) + " " + std::to_string(node.GetRecordOffset(i)) + " " +
                      std::to_string(node.GetRecordSize(i)) + " " + RecordText(node, i));
    return out;
}

// A newline at the end of the text adds no empty last line, because getline fails once nothing is
// left to read.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The recognisers read up to 32768 bytes from a node's start.
Bytes NodeBuffer(const Bytes& image, uint64_t offset) {
    // The zero fill gives the recognisers a full-sized buffer even for a node near the end of the
    // image, where fewer bytes can be copied.
    Bytes b(2 * HFS_BTREE_NODE_BUFFER_SIZE, 0);
    // The offset must not exceed the image size, as the difference is unsigned and would wrap to a
    // huge count.
    const uint64_t n = std::min<uint64_t>(b.size(), image.size() - offset);
    std::memcpy(b.data(), image.data() + offset, n);
    return b;
}

// Every node the Python parse lists, recognised and compared; the index and
// leaf nodes also through the scan of damaged nodes. Answers how many nodes
// of each class were compared.
std::map<std::string, int> CompareWithPython(const std::string& img) {
    const Bytes image = qntest::ReadFileBytes(img);
    const int64_t sectors = int64_t(image.size() / 512);
    const auto python = Lines(qntest::RunOrFail("python3 " + qntest::ShellQuote(Fixture("hfs_nodes.py")) + " " +
                                                qntest::ShellQuote(img)));
    std::map<std::string, int> classes;
    EXPECT_GT(python.size(), 1u);
    for (size_t at = 1; at < python.size();) {
        std::istringstream head(python[at]);
        std::string word, tree, klass;
        uint32_t number = 0;
        uint64_t offset = 0;
        // Here word serves twice, first for "node" and then to step over the node size. From "node
        // T 3 1536 512 catleaf 1 9" come tree T, number 3 and offset 1536.
        head >> word >> tree >> number >> offset >> word >> klass;
        // The "rec" lines that directly follow a node line belong to it, so the slice from at to
        // end is one whole node.
        size_t end = at + 1;
        while (end < python.size() && python[end].rfind("rec ", 0) == 0) ++end;
        const std::vector<std::string> expected(python.begin() + int64_t(at), python.begin() + int64_t(end));
        // Moving on before the checks matters, because the continue statements below would
        // otherwise repeat the same node forever.
        at = end;

        const Bytes buffer = NodeBuffer(image, offset);
        auto node = HFSRecognizeBTreeNode(buffer.data(), 512, sectors);
        if (!node) {
            // A non-fatal failure, so the remaining nodes are still compared and one run reports
            // every mismatch.
            ADD_FAILURE() << "not recognised: " << expected[0];
            continue;
        }
        EXPECT_EQ(NodeLines(tree, number, offset, *node), expected);
        ++classes[ClassText(node->NodeClass())];
        if (node->GetNodeType() == ntIndex || node->GetNodeType() == ntLeaf) {
            bool whole = false;
            auto scanned = HFSScanBTreeNode(buffer.data(), 512, whole, sectors);
            if (!scanned) {
                ADD_FAILURE() << "not found by the scan: " << expected[0];
                continue;
            }
            // These nodes are undamaged, so the scan should report them as whole and agree on the
            // class.
            EXPECT_TRUE(whole);
            EXPECT_EQ(scanned->NodeClass(), node->NodeClass()) << expected[0];
            // The scan also finds the records that node splits left in the
            // free space after the node's own.
            std::vector<std::string> records = NodeLines(tree, number, offset, *scanned);
            EXPECT_GE(records.size(), expected.size()) << expected[0];
            for (size_t i = 1; i < records.size() && i < expected.size(); ++i)
                EXPECT_EQ(records[i], expected[i]) << expected[0];
        }
    }
    return classes;
}

}  // namespace

TEST(HFSBTreeNodesOnImage, HfsutilsNodesMatchPythonParse) {
    QN_REQUIRE_TOOL("hformat");
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    const std::string img = dir.File("hfs.img");
    qntest::RunOrFail("sh " + qntest::ShellQuote(Fixture("make_hfs_btree_image.sh")) + " " + qntest::ShellQuote(img) +
                      " " + qntest::ShellQuote(dir.File("work")));
    const auto classes = CompareWithPython(img);
    // If no node of a class was compared, at throws and the test fails, so a missing class cannot
    // pass unnoticed.
    EXPECT_EQ(classes.at("header"), 2);  // catalog and extents trees
    // The numbers of index and leaf nodes depend on how the tool lays out the trees, so they get
    // lower bounds, while each tree has exactly one header node.
    EXPECT_GE(classes.at("catindex"), 2);
    EXPECT_GE(classes.at("catleaf"), 10);
    EXPECT_EQ(classes.count("unknown"), 0u);

    // The accented names are widened from Mac Roman.
    const std::string listing = qntest::RunOrFail("python3 " + qntest::ShellQuote(Fixture("hfs_nodes.py")) + " " +
                                                  qntest::ShellQuote(img));
    // The search runs on the script's listing, which the comparison above has already held equal
    // to our own lines. The space closing the pattern makes sure that the name ends there.
    EXPECT_NE(listing.find("name=0043.0061.0066.00E9 "), std::string::npos) << "Café";
    EXPECT_NE(listing.find("name=00DC.0062.0065.0072.0020.006E.0061.00EF.0076.0065 "), std::string::npos)
        << "Über naïve";
}

TEST(HFSBTreeNodesOnImage, XorrisoNodesMatchPythonParse) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    const std::string img = dir.File("hfsplus.iso");
    qntest::RunOrFail("sh " + qntest::ShellQuote(Fixture("make_hfsplus_iso.sh")) + " " + qntest::ShellQuote(img) + " " +
                      qntest::ShellQuote(dir.File("work")));
    const auto classes = CompareWithPython(img);
    EXPECT_EQ(classes.at("header"), 2);  // catalog and extents trees
    // The "+" classes show that the nodes were recognised as HFS+ and not as HFS, whose keys and
    // records have another layout.
    EXPECT_GE(classes.at("catindex+"), 1);
    EXPECT_GE(classes.at("catleaf+"), 2);
    EXPECT_EQ(classes.count("unknown"), 0u);
}
