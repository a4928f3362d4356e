/*
 * Checks TOperationNet, a network with one hidden layer, and the two weight files built into the
 * program. The files are compared with their decimal source texts, and the results of H with a
 * separate Python computation and with hand-written sums. Further tests fix the order in which
 * start weights are drawn and the files that LoadNetFromStream must refuse. A file is a 12-byte
 * header of version, hidden count and input count, followed by 8-byte doubles.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/base/QnByteOrder.h"
#include "PartitionsTestSupport.h"
#include "engine/partitions/QnOperationNet.h"
#include "platform/Classes.h"
#include "support/TestSupport.h"

using prttest::NetFile;

namespace {

// The file must hold at least the 12-byte header, because the subtraction is unsigned; the caller
// asserts the full size first.
std::vector<double> FileWeights(const std::vector<uint8_t>& file) {
    std::vector<double> w((file.size() - 12) / 8);
    for (size_t k = 0; k < w.size(); ++k) {
        uint64_t bits = LE64(file.data() + 12 + 8 * k);
        std::memcpy(&w[k], &bits, 8);
    }
    return w;
}

double Zero() { return 0.5; }  // 20 * 0.5 - 10 = 0: every start weight 0

// Hexadecimal text shows a double exactly, so equal strings mean equal numbers, and even 0 and -0
// differ. std::to_chars writes no 0x, so the prefix is put in after a possible minus sign.
std::string HexDouble(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex);
    std::string s(buf, r.ptr);
    return s[0] == '-' ? "-0x" + s.substr(1) : "0x" + s;
}

// The weights of a decimal text, in the order it lists them.
std::vector<std::string> TextWeights(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        if (!(words >> w) || w == "version" || w == "hidden" || w == "inputs") continue;
        // The first word was already read by the test above, so it is stored before the next one
        // is fetched.
        do out.push_back(w);
        while (words >> w);
    }
    return out;
}

}  // namespace

TEST(BuiltInNets, FilesHoldTheDecimalsExactly) {
    for (const char* name : {"LOGICAL", "PHYSICAL"}) {
        SCOPED_TRACE(name);
        const auto file = qntest::ReadFileBytes(std::string(QN_NETS_DIR) + "/" + name + ".NNF");
        // 12 header bytes plus 33 weights of 8 bytes: 2 hidden neurons with 14 + 1 weights each,
        // and 2 + 1 for the output.
        ASSERT_EQ(file.size(), 276u);
        EXPECT_EQ(file, BuiltInNetFile((std::string(name) + ".nnf").c_str()));  // any case
        EXPECT_EQ(LE32(file.data()), 2u);
        EXPECT_EQ(LE32(file.data() + 4), 2u);
        EXPECT_EQ(LE32(file.data() + 8), 14u);
        const auto texts = TextWeights(std::string(QN_SOURCE_DIR) + "/src/engine/partitions/nets/" + name + ".txt");
        const auto weights = FileWeights(file);
        // Equal counts let the loop below index both lists with k.
        ASSERT_EQ(texts.size(), weights.size());
        for (size_t k = 0; k < texts.size(); ++k) {
            // The shortest text of each stored double is the decimal given.
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, weights[k]);
            std::string shortest(buf, r.ptr);
            double back = 0;
            std::from_chars(texts[k].data(), texts[k].data() + texts[k].size(), back);
            EXPECT_EQ(back, weights[k]) << texts[k];
            EXPECT_EQ(shortest, texts[k]);
        }
    }
    EXPECT_TRUE(BuiltInNetFile("OTHER.NNF").empty());
}

TEST(BuiltInNets, EvaluateBitForBitAsAnIndependentComputation) {
    if (!qntest::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
    qntest::TempDir dir;
    // Inputs of the kind the ranking feeds: zeros, ones, small fractions,
    // large counts, and random mixtures.
    std::vector<std::vector<double>> vectors = {std::vector<double>(14, 0.0), std::vector<double>(14, 1.0)};
    std::vector<double> v(14);
    for (int k = 0; k < 14; ++k) v[k] = (k % 3) * 0.25 - 0.1 * k;
    vectors.push_back(v);
    auto noise = qntest::RandomBytes(14 * 40, 7);
    for (int n = 0; n < 40; ++n) {
        // A byte less 128 lies between -128 and 127. Odd rows divide it by 7 and stay within about
        // 18 either way; even rows divide by 0.013 and reach about 9846.
        for (int k = 0; k < 14; ++k) v[k] = (noise[n * 14 + k] - 128) / (n % 2 ? 7.0 : 0.013);
        vectors.push_back(v);
    }
    std::string input;
    for (const auto& x : vectors) {
        // Hexadecimal text hands the script the very same doubles, with no decimal rounding on the
        // way.
        for (double d : x) input += HexDouble(d) + " ";
        input += "\n";
    }
    qntest::WriteFileBytes(dir.File("in.txt"), std::vector<uint8_t>(input.begin(), input.end()));
    for (const char* name : {"LOGICAL.NNF", "PHYSICAL.NNF"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(QN_NETS_DIR) + "/" + name;
        const std::string expected = qntest::RunOrFail("python3 " + qntest::ShellQuote(std::string(QN_TEST_DIR) + "/net_eval.py") +
                                                       " " + qntest::ShellQuote(file) + " < " + qntest::ShellQuote(dir.File("in.txt")));
        TOperationNet net(14, 2);
        // The net loads the built-in copy while the script reads the file on disk.
        TMemoryStream stream(BuiltInNetFile(name));
        ASSERT_TRUE(net.LoadNetFromStream(stream));
        std::istringstream lines(expected);
        for (const auto& x : vectors) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            const double got = net.H(x);
            double want = 0;
            // std::from_chars accepts neither 0x nor a sign in front of it, so "-0x" or "0x" is
            // skipped and the sign is restored afterwards.
            std::from_chars(line.data() + (line[0] == '-' ? 3 : 2), line.data() + line.size(), want, std::chars_format::hex);
            if (line[0] == '-') want = -want;
            EXPECT_EQ(HexDouble(got), HexDouble(want));
        }
    }
}

TEST(BuiltInNets, LogicalNetOnZeroInputs) {
    TOperationNet net(14, 2);
    TMemoryStream stream(BuiltInNetFile("LOGICAL.NNF"));
    ASSERT_TRUE(net.LoadNetFromStream(stream));
    const double out = net.H(std::vector<double>(14, 0.0));
    // With zero inputs a hidden neuron's sum is its constant weight alone.
    const double h0 = TOperationNet::Activation(20448.748710828142);
    const double h1 = TOperationNet::Activation(20447.84065602511);
    EXPECT_EQ(net.Hidden()[0].Output, h0);
    EXPECT_EQ(net.Hidden()[1].Output, h1);
    // A plain logistic function would round to exactly 1.0 at a sum near 20448, so this pins an
    // activation that nears 1 much more slowly.
    EXPECT_LT(h0, 1.0);
    EXPECT_GT(h0, 0.999);
    EXPECT_EQ(out, TOperationNet::Activation(-10621.135275580687 + 12184.20796724859 * h0 + 12183.467967248589 * h1));
}

TEST(OperationNet, StartWeightsComeFromTheRandomSourceInOrder) {
    int calls = 0;
    // The source cycles through 0, 0.25, 0.5 and 0.75, and each draw r becomes 20 * r - 10, that
    // is -10, -5, 0 and 5. The cycle runs on from one neuron to the next, which makes the order of
    // the draws visible.
    TOperationNet net(2, 2, [&] { return (calls++ % 4) / 4.0; });
    // 2 hidden neurons of 3 weights, then 3 output weights: 9 draws.
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(net.Hidden()[0].Weights, (std::vector<double>{-10, -5, 0}));
    EXPECT_EQ(net.Hidden()[1].Weights, (std::vector<double>{5, -10, -5}));
    EXPECT_EQ(net.Output().Weights, (std::vector<double>{0, 5, -10}));
    TOperationNet zero(14, 2, &Zero);
    EXPECT_EQ(zero.H(std::vector<double>(14, 3.0)), 0.5);
    EXPECT_EQ(TOperationNet::Activation(0), 0.5);
}

TEST(OperationNet, LoadingRefusesAnythingButAWellFormedFile) {
    const auto good = BuiltInNetFile("LOGICAL.NNF");
    // Every truncation fails and leaves the net as it was.
    for (size_t len = 0; len < good.size(); ++len) {
        // Zero weights make H return 0.5 for these inputs, so a different result after the failed
        // load would reveal weights taken from the truncated file.
        TOperationNet net(14, 2, &Zero);
        TMemoryStream stream(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
        ASSERT_FALSE(net.LoadNetFromStream(stream)) << len;
        ASSERT_EQ(net.H(std::vector<double>(14, 1.0)), 0.5) << len;
    }
    // A matching size is hidden * (inputs + 1) + hidden + 1 weights. Three hidden neurons load
    // although the net was built with two, so that count comes from the file, whereas the input
    // count must equal the net's own: the rows for 13 and 15 inputs have consistent sizes and are
    // still refused.
    struct Row {
        const char* what;
        int32_t version, hidden, inputs;
        size_t weights;
        bool loads;
    } rows[] = {
        {"version 1", 1, 2, 14, 33, false},
        {"three hidden neurons", 2, 3, 14, 3 * 15 + 4, true},
        {"13 inputs", 2, 2, 13, 2 * 14 + 3, false},
        {"15 inputs", 2, 2, 15, 2 * 16 + 3, false},
        {"no hidden neuron", 2, 0, 14, 1, false},
        {"negative hidden count", 2, -1, 14, 0, false},
        {"huge hidden count", 2, 0x7FFFFFFF, 14, 33, false},
        {"negative inputs", 2, 2, -14, 33, false},
        {"bytes after the weights", 2, 2, 14, 34, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<double> w(r.weights, 0.0);
        TOperationNet net(14, 2);
        TMemoryStream stream(NetFile(r.version, r.hidden, r.inputs, w));
        EXPECT_EQ(net.LoadNetFromStream(stream), r.loads);
        if (r.loads) {
            EXPECT_EQ(net.HiddenCount(), 3);
            EXPECT_EQ(net.H(std::vector<double>(14, 2.0)), 0.5);  // all-zero weights
        } else {
            // A refused file leaves the neuron count as constructed.
            EXPECT_EQ(net.HiddenCount(), 2);
        }
    }
    // Too few inputs give no opinion instead of a read past them.
    TOperationNet net(14, 2);
    EXPECT_EQ(net.H(std::vector<double>(13, 1.0)), 0.5);
}
