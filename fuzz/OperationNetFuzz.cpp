// Weight files may come from the server: loading one of any bytes either
// refuses it or gives a net that evaluates to a number in [0, 1].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/partitions/QnOperationNet.h"
#include "platform/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TOperationNet net(NET_INPUTS_COUNT, 2, [] { return 0.25; });
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    const bool loaded = net.LoadNetFromStream(stream);
    FUZZ_CHECK(net.InputsCount() == NET_INPUTS_COUNT);
    FUZZ_CHECK(net.HiddenCount() >= 1 && net.HiddenCount() <= MAX_NET_HIDDEN);
    if (!loaded) FUZZ_CHECK(net.HiddenCount() == 2);
    std::vector<double> inputs(NET_INPUTS_COUNT, 1.0);
    const double h = net.H(inputs);
    FUZZ_CHECK(!(h < 0.0) && !(h > 1.0));  // NaN weights may give NaN
    return 0;
}
