// The small feed-forward network that scores how plausible a combination of
// partition candidates is: one hidden layer, one output neuron, weights read
// from a weight file (".NNF").
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TStream;

// Longest hidden layer a weight file may ask for. The built-in files have 2;
// the bound keeps a file from the server from sizing an allocation.
constexpr int32_t MAX_NET_HIDDEN = 64;
// Inputs every weight file must have: the criteria vector of a combination.
constexpr int32_t NET_INPUTS_COUNT = 14;

class TOperationNet {
public:
    // Answers a number uniformly distributed in [0, 1).
    using TRandomSource = std::function<double()>;

    struct TNeuron {
        std::vector<double> Weights;  // input weights, then the bias
        double Sum = 0;
        double Output = 0;
    };

    TOperationNet(int32_t InputsCount, int32_t HiddenCount, TRandomSource Random = {});

    // Every weight and bias random in [-10, 10): hidden neurons first, in
    // weight order, then the output neuron.
    void Clear();
    // Reads a weight file from the stream's position. Never raises: a short,
    // wrong-version or malformed file answers false.
    bool LoadNetFromStream(TStream& Stream);
    // The net's output, in (0, 1), for InputsCount inputs. Answers 0.5 (no
    // opinion) when fewer inputs are given than the net has.
    double H(const double* Inputs, int32_t Count);
    double H(const std::vector<double>& Inputs) { return H(Inputs.data(), static_cast<int32_t>(Inputs.size())); }

    int32_t InputsCount() const { return minp_cnt; }
    int32_t HiddenCount() const { return mmidp_cnt; }
    const std::vector<TNeuron>& Hidden() const { return Layers[0]; }
    const TNeuron& Output() const { return Layers[1][0]; }
    bool Trained = false;

    static double Activation(double S);

private:
    void Resize(int32_t InputsCount, int32_t HiddenCount);

    int32_t minp_cnt = 0;
    int32_t mmidp_cnt = 0;
    std::vector<TNeuron> Layers[2];
    TRandomSource FRandom;
};

// The built-in weight files, as the build generated them.
const std::vector<uint8_t>& BuiltInNetFile(const char* Name);  // "LOGICAL.NNF" or "PHYSICAL.NNF", any case
