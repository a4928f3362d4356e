// The MPEG audio recogniser over the input as a scanned item, then the ID3
// tag reader naming the input as a found file.
#include "MediaFuzzDriver.h"
#include "engine/recognizers/RID3Parser.h"
#include "engine/recognizers/RMP3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMP3Checker mp3;
    mediafuzz::Scan(data, size, {&mp3});
    TMemoryStream64 stream(std::vector<uint8_t>(data, data + size));
    stream.SetPosition(1);
    TID3Parser parser(&stream, 0);
    parser.Parse();
    FUZZ_CHECK(stream.GetPosition() == 1);
    mp3.ExtractFileName(&stream);
    return 0;
}
