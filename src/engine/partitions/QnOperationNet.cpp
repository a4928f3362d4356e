/*
 * Runs a two-layer network of weighted sums and hands out the weight files built into the program.
 * The constructor sizes both layers and fills them with random weights; LoadNetFromStream replaces
 * size and weights together, and H computes the output from the layers as they stand. H keeps its
 * sums and outputs in the neurons themselves, so one net must not be evaluated on two threads at
 * once.
 */
#include "engine/partitions/QnOperationNet.h"

#include <cmath>
#include <cstring>
#include <random>
#include <strings.h>

#include "engine/base/QnByteOrder.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"

namespace {

#include "QnBuiltInNets.inc"

constexpr int32_t NET_FILE_VERSION = 2;

// The generator is per thread and seeded on that thread's first call, so callers need no lock.
double DefaultRandom() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

double ReadDouble(const uint8_t* p) {
    uint64_t bits = LE64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

TOperationNet::TOperationNet(int32_t InputsCount, int32_t HiddenCount, TRandomSource Random)
    : FRandom(Random ? std::move(Random) : TRandomSource(&DefaultRandom)) {
    Resize(InputsCount, HiddenCount);
    Clear();
}

// Each neuron gets one weight more than it has inputs, the last being the bias: 14 inputs and 2
// hidden neurons make two vectors of 15 and one of 3.
void TOperationNet::Resize(int32_t InputsCount, int32_t HiddenCount) {
    minp_cnt = InputsCount;
    mmidp_cnt = HiddenCount;
    Layers[0].assign(static_cast<size_t>(HiddenCount), TNeuron{});
    for (TNeuron& n : Layers[0]) n.Weights.assign(static_cast<size_t>(InputsCount) + 1, 0.0);
    Layers[1].assign(1, TNeuron{});
    Layers[1][0].Weights.assign(static_cast<size_t>(HiddenCount) + 1, 0.0);
}

void TOperationNet::Clear() {
    for (auto& layer : Layers)
        for (TNeuron& n : layer)
            for (double& w : n.Weights) w = 20 * FRandom() - 10;
}

// A sum of 0 gives 0.5, 20 gives 0.75 and -20 gives 0.25; large sums level off without an
// exponential that could overflow.
double TOperationNet::Activation(double S) { return 0.5 * S / (std::fabs(S) + 20) + 0.5; }

bool TOperationNet::LoadNetFromStream(TStream& Stream) {
    try {
        // The header and the whole file are checked before anything is sized
        // from them: a weight file may come from the server.
        uint8_t head[12];
        if (Stream.Read(head, 4) != 4 || static_cast<int32_t>(LE32(head)) != NET_FILE_VERSION) return false;
        if (Stream.Read(head + 4, 8) != 8) return false;
        const int32_t hidden = static_cast<int32_t>(LE32(head + 4));
        const int32_t inputs = static_cast<int32_t>(LE32(head + 8));
        if (inputs != NET_INPUTS_COUNT || hidden < 1 || hidden > MAX_NET_HIDDEN) return false;
        // With 2 hidden neurons and 14 inputs this is 2 * 15 + 2 + 1 = 33 doubles, or 264 bytes.
        // The rest of the stream must be exactly that long, so trailing bytes are refused too.
        const size_t count = static_cast<size_t>(hidden) * (inputs + 1) + hidden + 1;
        const int64_t left = int64_t{Stream.GetSize()} - Stream.GetPosition();
        if (left != static_cast<int64_t>(count * 8)) return false;
        std::vector<uint8_t> body(count * 8);
        if (Stream.Read(body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size()))
            return false;
        // The net changes only from here on, so a file refused above leaves the old weights in
        // place.
        Resize(inputs, hidden);
        const uint8_t* p = body.data();
        for (auto& layer : Layers)
            for (TNeuron& n : layer)
                for (double& w : n.Weights) {
                    w = ReadDouble(p);
                    p += 8;
                }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

double TOperationNet::H(const double* Inputs, int32_t Count) {
    if (Count < minp_cnt) return 0.5;
    for (TNeuron& n : Layers[0]) {
        double s = n.Weights[static_cast<size_t>(minp_cnt)];
        for (int32_t k = 0; k < minp_cnt; ++k) s += n.Weights[static_cast<size_t>(k)] * Inputs[k];
        n.Sum = s;
        n.Output = Activation(s);
    }
    TNeuron& out = Layers[1][0];
    double s = out.Weights[static_cast<size_t>(mmidp_cnt)];
    for (int32_t j = 0; j < mmidp_cnt; ++j) s += out.Weights[static_cast<size_t>(j)] * Layers[0][static_cast<size_t>(j)].Output;
    out.Sum = s;
    out.Output = Activation(s);
    return out.Output;
}

// An unknown name answers an empty vector, which LoadNetFromStream would refuse for lack of a
// header.
const std::vector<uint8_t>& BuiltInNetFile(const char* Name) {
    static const std::vector<uint8_t> logical(std::begin(kLOGICAL_NNF), std::end(kLOGICAL_NNF));
    static const std::vector<uint8_t> physical(std::begin(kPHYSICAL_NNF), std::end(kPHYSICAL_NNF));
    static const std::vector<uint8_t> none;
    if (strcasecmp(Name, "LOGICAL.NNF") == 0) return logical;
    if (strcasecmp(Name, "PHYSICAL.NNF") == 0) return physical;
    return none;
}
