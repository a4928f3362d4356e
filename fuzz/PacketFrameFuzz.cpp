// Feeds bytes from the server to the packet frame reader as they might
// arrive, with no key, a Blowfish key or the whole-frame Rijndael mode, and
// checks that every packet it takes out is bounded and codes back to itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rdr/QnConnection.h"
#include "FuzzCheck.h"

namespace {

const std::vector<uint8_t> Key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

}  // namespace

// Input: a mode byte (bits 0-1: 0 no key, 1 Blowfish, 2 whole-frame Rijndael;
// bit 2: compression), a byte giving the size of each receive (1 to 256),
// then the bytes that arrive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 18)) return 0;
    const int mode = data[0] & 3;
    const bool compress = (data[0] & 4) != 0;
    const size_t chunk = static_cast<size_t>(data[1]) + 1;
    data += 2;
    size -= 2;

    TQnFrameReader reader;
    TQnFrameWriter writer([] { return uint8_t{0}; });
    TQnFrameReader check;
    if (mode != 0) {
        reader.SetOptions(mode == 2, compress, Key);
        writer.SetOutPacketsOptions(mode == 2, compress, Key);
        check.SetOptions(mode == 2, compress, Key);
    }
    size_t pos = 0;
    int32_t result = 0;
    while (result == 0 && pos < size) {
        const size_t want = size - pos < chunk ? size - pos : chunk;
        const size_t taken = reader.Append(data + pos, want);
        pos += taken;
        std::unique_ptr<TObjPacket> packet;
        for (;;) {
            result = reader.Next(packet);
            if (result != 0 || !packet) break;
            FUZZ_CHECK(packet->Data.size() <= static_cast<size_t>(MAX_DATA_SIZE));
            FUZZ_CHECK((packet->Id & ID_FLAGS_MASK) == 0);
            std::vector<uint8_t> frame;
            FUZZ_CHECK(writer.EncodePacket(*packet, frame) == 0);
            FUZZ_CHECK(frame.size() <= static_cast<size_t>(MAX_PADDED_DATAPACKET_SIZE));
            FUZZ_CHECK(check.Append(frame.data(), frame.size()) == frame.size());
            std::unique_ptr<TObjPacket> again;
            FUZZ_CHECK(check.Next(again) == 0 && again);
            FUZZ_CHECK(again->Id == packet->Id && again->Data == packet->Data);
        }
        // A full buffer that yields no frame cannot happen: a frame fits.
        if (result == 0 && taken == 0) FUZZ_CHECK(false);
    }
    return 0;
}
