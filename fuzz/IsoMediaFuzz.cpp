// The ISO media and JPEG 2000 codestream recognisers over the input as a
// scanned item, then the sub-type and name of the input as a found file.
#include "MediaFuzzDriver.h"
#include "engine/recognizers/RISOMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TISOMediaChecker iso;
    TJPEG2000KChecker j2k;
    mediafuzz::Scan(data, size, {&iso, &j2k});
    TMemoryStream64 stream(std::vector<uint8_t>(data, data + size));
    WideString name;
    const int32_t subType = iso.DetermineSubType(&stream, name);
    FUZZ_CHECK(subType >= -1 && subType < iso.SubTypesCount());
    FUZZ_CHECK(name.size() <= 200 + 4);
    return 0;
}
