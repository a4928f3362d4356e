/*
 * Turns packets into wire frames and takes them back out of a received byte stream. The writer
 * compresses a payload, encrypts or scrambles it, adds the checksums and, in the whole-frame mode,
 * encrypts the finished frame; the reader undoes these steps in reverse. Each side holds a cipher
 * state that moves on with what it codes, so frames must be sent in the order they were encoded
 * and received bytes appended in the order they arrived. Received bytes go in through Append, then
 * Next is called until it yields no packet. Neither class takes a lock, so callers must serialise
 * access to an instance.
 */
#include "rdr/QnConnection.h"

#include <zlib.h>

#include <cstring>
#include <random>

#include "engine/base/QnUtils.h"
#include "platform/ByteOrder.h"
#include "rdr/QnErrors.h"

namespace {

uint16_t HeaderCRC(const uint8_t* Frame) { return CRC16(Frame + 2, DATAPACKET_HEADER_SIZE - 2); }

// Each thread has its own generator, so concurrent writers share no state here.
uint8_t SystemRandomByte() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint8_t>(generator());
}

// zlib's stream form at the default level; false when zlib fails.
bool Compress(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Compressed) {
    // compressBound is the worst case, so even incompressible data fits; size goes in as the
    // capacity and comes back as the length used.
    uLongf size = compressBound(static_cast<uLong>(Data.size()));
    Compressed.resize(size);
    if (compress2(Compressed.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK)
        return false;
    Compressed.resize(size);
    return true;
}

// One whole zlib stream of at most MAX_DATA_SIZE bytes; false for anything else.
bool Decompress(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Plain) {
    // The one spare byte exposes oversized data: 65535 bytes still pass, while a longer stream
    // either fills all 65536 or does not reach its end, and is refused.
    Plain.resize(MAX_DATA_SIZE + 1);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(Data);
    zs.avail_in = static_cast<uInt>(Size);
    zs.next_out = Plain.data();
    zs.avail_out = static_cast<uInt>(Plain.size());
    const int ret = inflate(&zs, Z_FINISH);
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    if (ret != Z_STREAM_END || produced > static_cast<uLong>(MAX_DATA_SIZE)) return false;
    Plain.resize(produced);
    return true;
}

}  // namespace

// With Size zero or negative, Data is never read and may be null.
std::unique_ptr<TObjPacket> CreatePacket(uint16_t Id, const void* Data, int32_t Size) {
    auto packet = std::make_unique<TObjPacket>();
    packet->Id = Id;
    if (Size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(Data);
        packet->Data.assign(bytes, bytes + Size);
    }
    return packet;
}

// TQnFrameWriter

TQnFrameWriter::TQnFrameWriter(TPaddingRandom Random)
    : FRandom(Random ? std::move(Random) : TPaddingRandom(SystemRandomByte)) {}

// A call made while a switch is still pending replaces both its settings and its countdown.
void TQnFrameWriter::SetOutPacketsOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& Key,
                                          int32_t QueuedPackets) {
    FSwitchKeyDelay = QueuedPackets > 0 ? QueuedPackets : 0;
    FNewMacVersion = MacVer;
    FNewUseCompression = UseCompression;
    FNewCipherKey = Key;
    FSwitchKey = true;
}

void TQnFrameWriter::SwitchWhenDue() {
    if (!FSwitchKey) return;
    // With a delay of 2, two packets count it down to 0 under the old settings; the third finds 0
    // and is the first under the new ones.
    if (FSwitchKeyDelay > 0) {
        --FSwitchKeyDelay;
        return;
    }
    FSwitchKey = false;
    FState.SetOptions(FNewMacVersion, FNewUseCompression, FNewCipherKey);
}

int32_t TQnFrameWriter::EncodePacket(const TObjPacket& Packet, std::vector<uint8_t>& Frame) {
    Frame.clear();
    if (Packet.Data.size() > static_cast<size_t>(MAX_DATA_SIZE)) return ERROR_PACKET_TOO_BIG;
    SwitchWhenDue();

    // The flag bits are cut off here, so the don't-compress wish has to be read from Packet.Id
    // below.
    uint16_t type = Packet.Id & 0x0FFF;
    const std::vector<uint8_t>* payload = &Packet.Data;
    std::vector<uint8_t> compressed;
    if (FState.GetUseCompression() && Packet.Data.size() >= static_cast<size_t>(MIN_COMPRESSED_DATA_SIZE) &&
        !(Packet.Id & ID_FLAG_DONT_COMPRESS)) {
        if (!Compress(Packet.Data, compressed)) return ERROR_COMPRESS_FAILED;
        // Keeping only a smaller result also keeps the length within its 16-bit field, since zlib
        // can enlarge incompressible data.
        if (compressed.size() < Packet.Data.size()) {
            payload = &compressed;
            type |= ID_FLAG_COMPRESSED;
        }
    }
    const size_t length = payload->size();
    Frame.resize(DATAPACKET_HEADER_SIZE + length);
    uint8_t* data = Frame.data() + DATAPACKET_HEADER_SIZE;
    if (length) std::memcpy(data, payload->data(), length);

    if (length > 0) {
        // In the whole-frame mode with a key the payload stays as it is here, because the complete
        // frame is encrypted at the end.
        if (!FState.GetMacVersion()) {
            if (FState.HasKey() && type != ID_ERRORCODE) {
                FState.BlowfishEncrypt(data, length);
                type |= ID_FLAG_ENCRYPTED;
            } else {
                EncodeBuffer(data, length);
                type |= ID_FLAG_ENCODED;
            }
        } else if (!FState.HasKey()) {
            EncodeBuffer(data, length);
            type |= ID_FLAG_ENCODED;
        }
    }

    PutLE32(Frame.data() + 2, length ? CRC32(data, static_cast<int32_t>(length)) : 0);
    PutLE16(Frame.data() + 6, type);
    PutLE16(Frame.data() + 8, static_cast<uint16_t>(length));
    // Must come after the other header fields are written, since it covers them.
    PutLE16(Frame.data(), HeaderCRC(Frame.data()));

    // Padding follows the checksums and is covered by neither: a 20-byte payload makes 30 bytes,
    // padded to 32, while the length field still says 20.
    if (FState.GetMacVersion() && FState.HasKey()) {
        while (Frame.size() % 16 != 0) Frame.push_back(FRandom());
        FState.RijndaelEncrypt(Frame.data(), Frame.size());
    }
    return 0;
}

// TQnFrameReader

size_t TQnFrameReader::Append(const uint8_t* Data, size_t Size) {
    // FDecrypted counts from FStart, so it stays valid when the taken bytes are dropped.
    if (FStart > 0) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart));
        FStart = 0;
    }
    const size_t n = Size < Free() ? Size : Free();
    FBuffer.insert(FBuffer.end(), Data, Data + n);
    return n;
}

int32_t TQnFrameReader::Next(std::unique_ptr<TObjPacket>& Packet) {
    Packet.reset();
    const size_t have = FBuffer.size() - FStart;
    uint8_t* const at = FBuffer.data() + FStart;
    if (have < static_cast<size_t>(DATAPACKET_HEADER_SIZE)) return 0;
    const bool wholeFrame = FState.GetMacVersion() && FState.HasKey();
    if (wholeFrame) {
        if (have < 16) return 0;
        const size_t blocks = have / 16 * 16;
        // Only newly completed blocks are decrypted, as the chaining allows each block one pass.
        // With 40 bytes present, 32 are decrypted; once 50 are there, only the 16 from offset 32
        // follow.
        if (blocks > FDecrypted) {
            FState.RijndaelDecrypt(at + FDecrypted, blocks - FDecrypted);
            FDecrypted = blocks;
        }
    }
    size_t frameSize = DATAPACKET_HEADER_SIZE + LE16(at + 8);
    if (wholeFrame) frameSize = (frameSize + 15) / 16 * 16;
    if (have < frameSize) {
        // A damaged length could keep the reader waiting for bytes that never come, so the header
        // is checked before waiting on it. A complete frame gets the same check in ExtractPacket.
        if (!FGotValidHeader) {
            ++FIncompleteHeaderChecks;
            if (HeaderCRC(at) != LE16(at)) return ERROR_BAD_PACKET_HEADER_CRC;
            FGotValidHeader = true;
        }
        return 0;
    }
    const int32_t result = ExtractPacket(at, frameSize, Packet);
    if (result != 0) return result;
    FStart += frameSize;
    // Decryption may have run into the following frames: with 48 bytes decrypted and a 32-byte
    // frame taken, 16 still count for the next one.
    FDecrypted = FDecrypted > frameSize ? FDecrypted - frameSize : 0;
    FGotValidHeader = false;
    return 0;
}

int32_t TQnFrameReader::ExtractPacket(uint8_t* Frame, size_t FrameSize, std::unique_ptr<TObjPacket>& Packet) {
    Packet.reset();
    if (FrameSize < static_cast<size_t>(DATAPACKET_HEADER_SIZE)) return ERROR_BAD_PACKET_RECEIVED;
    if (HeaderCRC(Frame) != LE16(Frame)) return ERROR_BAD_PACKET_HEADER_CRC;
    const size_t length = LE16(Frame + 8);
    // The frame may be longer than header and payload, because whole-frame padding follows them.
    if (DATAPACKET_HEADER_SIZE + length > FrameSize) return ERROR_BAD_PACKET_RECEIVED;
    uint8_t* data = Frame + DATAPACKET_HEADER_SIZE;
    const uint32_t crc = LE32(Frame + 2);
    // Checked before any decoding, so a damaged payload does not advance the Blowfish chaining.
    if (crc != (length ? CRC32(data, static_cast<int32_t>(length)) : 0)) return ERROR_BAD_PACKET_DATA_CRC;

    const uint16_t type = LE16(Frame + 6);
    if (length > 0) {
        if (type & ID_FLAG_ENCRYPTED) {
            if (!FState.HasKey()) return ERROR_ENC_KEY_NOT_ASSIGNED;
            // The whole-frame mode encrypts frames, never payloads.
            if (FState.GetMacVersion()) return ERROR_BAD_PACKET_RECEIVED;
            FState.BlowfishDecrypt(data, length);
        } else if (type & ID_FLAG_ENCODED) {
            DecodeBuffer(data, length);
        }
    }

    auto packet = std::make_unique<TObjPacket>();
    packet->Id = type & 0x0FFF;
    if (length > 0) {
        // Decompression comes after decryption or unscrambling, because the sender compressed
        // first.
        if (type & ID_FLAG_COMPRESSED) {
            if (!Decompress(data, length, packet->Data)) return ERROR_DECOMPRESS_FAILED;
        } else {
            packet->Data.assign(data, data + length);
        }
    }
    Packet = std::move(packet);
    return 0;
}
