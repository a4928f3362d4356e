/*
 * Checks the packet codec without sockets: the cipher primitives, the byte scrambler, and the
 * frames that TQnFrameWriter makes and TQnFrameReader takes apart. Expected results come from
 * fixed test vectors, an independent Python codec and frames built by hand, so that an error
 * shared by writer and reader still shows. Writer and reader keep their settings from packet to
 * packet, so both must change options at the same packet. Bytes go in through Append, and Next
 * then gives a packet, an error code or, for an incomplete frame, neither.
 */
#include "rdr/QnConnection.h"

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QnUtils.h"
#include "platform/ByteOrder.h"
#include "rdr/QnErrors.h"
#include "support/TestSupport.h"
#include "PythonCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

using qntest::FromHex;
using qntest::ToHex;

// The type word sits at offset 6 of the 10-byte header, after a CRC16 and a CRC32; the payload
// length follows at offset 8. Works only while the header is not encrypted.
uint16_t TypeWord(const Bytes& frame) { return LE16(frame.data() + 6); }

// The padding the Python codec uses: byte n = (37 n + 11) mod 256.
TPaddingRandom TestPadding() {
    // The counter lives in the lambda, so each call to TestPadding starts the sequence anew: 11,
    // 48, 85; at n = 7 the sum 270 wraps to 14.
    return [n = 0u]() mutable { return static_cast<uint8_t>(37 * n++ + 11); };
}

using qntest::HavePythonCodec;
using qntest::RunPythonCodec;

const Bytes SessionKey = FromHex("00112233445566778899aabbccddeeff");

TEST(PacketCiphers, KnownAnswersOfTheBlockPrimitives) {
    const struct {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    } blowfish[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const auto& v : blowfish) {
        const Bytes key = FromHex(v.Key);
        Bytes block = FromHex(v.Plain);
        CryptoPP::Blowfish::Encryption e(key.data(), key.size());
        e.ProcessBlock(block.data());
        EXPECT_EQ(ToHex(block), v.Cipher) << v.Key;
    }
    // FIPS-197, appendix C.1.
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes block = FromHex("00112233445566778899aabbccddeeff");
    CryptoPP::AES::Encryption aes(key.data(), key.size());
    aes.ProcessBlock(block.data());
    EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(PacketCiphers, ScramblerRecoversEveryByteFromEveryRunningValue) {
    // All 65,536 pairs are tried because decoding works only if the multiplier is odd. With an
    // even one, b = 0 and b = 128 would give the same encoded byte for a given running value, and
    // one of them could not be recovered.
    for (int running = 0; running < 256; ++running)
        for (int b = 0; b < 256; ++b) {
            const auto encoded = static_cast<uint8_t>(running + b * SCRAMBLER_MULTIPLIER);
            ASSERT_EQ(DecodeSymbol(encoded, static_cast<uint8_t>(running)), b) << running;
        }
    Bytes data = qntest::RandomBytes(300, 5);
    const Bytes plain = data;
    EncodeBuffer(data.data(), data.size());
    // Two functions that did nothing would pass the round trip below, so the data must be seen to
    // change first.
    EXPECT_NE(data, plain);
    DecodeBuffer(data.data(), data.size());
    EXPECT_EQ(data, plain);
}

struct TSendCase {
    const char* Name;
    uint16_t Id;
    Bytes Data;
    uint16_t Flags;       // the flags the frame carries; unseen when the whole frame is encrypted
    const char* Options;  // new options of both codecs before the packet, or nullptr
    bool WholeFrame = false;
};

// The rows share one writer, so their order is part of the test. The first three go out without a
// key; the fourth sets one with compression on. 99 and 100 repeated bytes stand on either side of
// the size from which compression is tried, and 100 random bytes are sent uncompressed, since zlib
// cannot shrink them. The error packet stays merely scrambled although a key is set.
std::vector<TSendCase> BlowfishCases() {
    const Bytes random100 = qntest::RandomBytes(100, 11);
    return {
        {"empty before a key", 7, {}, 0, nullptr},
        {"scrambled before a key", 6, {'h', 'e', 'l', 'l', 'o'}, ID_FLAG_ENCODED, nullptr},
        {"repeated 100 bytes, compression not yet on", 6, Bytes(100, 'A'), ID_FLAG_ENCODED, nullptr},
        {"empty with a key", 7, {}, 0, "0 1 00112233445566778899aabbccddeeff"},
        {"99 repeated bytes", 6, Bytes(99, 'A'), ID_FLAG_ENCRYPTED, nullptr},
        {"100 repeated bytes", 6, Bytes(100, 'A'), ID_FLAG_ENCRYPTED | ID_FLAG_COMPRESSED, nullptr},
        {"100 incompressible bytes", 6, random100, ID_FLAG_ENCRYPTED, nullptr},
        {"don't compress", 200 | ID_FLAG_DONT_COMPRESS, Bytes(200, 'B'), ID_FLAG_ENCRYPTED, nullptr},
        {"error packet", ID_ERRORCODE, {0x70, 0x9c, 0, 0}, ID_FLAG_ENCODED, nullptr},
        {"13 bytes", 6, qntest::RandomBytes(13, 12), ID_FLAG_ENCRYPTED, nullptr},
        {"feedback 1", 6, qntest::RandomBytes(20, 13), ID_FLAG_ENCRYPTED, nullptr},
        {"feedback 2", 6, qntest::RandomBytes(20, 14), ID_FLAG_ENCRYPTED, nullptr},
        {"feedback 3", 6, qntest::RandomBytes(21, 15), ID_FLAG_ENCRYPTED, nullptr},
        {"largest payload", 6, qntest::RandomBytes(MAX_DATA_SIZE, 16), ID_FLAG_ENCRYPTED, nullptr},
    };
}

// Reads "mac compress key" separated by spaces. The same text goes to the Python codec, so both
// get their settings from one string. A null Writer or Reader is skipped.
void SetOptions(const char* Options, TQnFrameWriter* Writer, TQnFrameReader* Reader) {
    std::istringstream in(Options);
    int mac = 0, compress = 0;
    std::string key;
    in >> mac >> compress >> key;
    if (Writer) Writer->SetOutPacketsOptions(mac, compress, FromHex(key));
    if (Reader) Reader->SetOptions(mac, compress, FromHex(key));
}

TEST(PacketFrames, EqualThePythonCodecsFramesBothWays) {
    if (!HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
    for (const auto& cases : {BlowfishCases(),
                              std::vector<TSendCase>{
                                  {"whole-frame, no key", 6, {1, 2, 3}, ID_FLAG_ENCODED, "1 1 -"},
                                  {"whole-frame 1", 6, Bytes(120, 'A'), ID_FLAG_COMPRESSED,
                                   "1 1 00112233445566778899aabbccddeeff", true},
                                  {"whole-frame 2", 6, qntest::RandomBytes(37, 3), 0, nullptr, true},
                                  {"whole-frame empty", 8, {}, 0, nullptr, true},
                              }}) {
        // The padding has to be predictable: with random padding, two correct codecs would give
        // different encrypted frames and the comparison by bytes would fail.
        TQnFrameWriter writer(TestPadding());
        std::string commands;
        std::vector<Bytes> frames;
        for (const auto& c : cases) {
            if (c.Options) {
                SetOptions(c.Options, &writer, nullptr);
                commands += std::string("options ") + c.Options + "\n";
            }
            Bytes frame;
            ASSERT_EQ(writer.EncodePacket(TObjPacket{c.Id, c.Data, {}}, frame), 0) << c.Name;
            frames.push_back(frame);
            commands += "send " + std::to_string(c.Id) + " " + (c.Data.empty() ? "-" : ToHex(c.Data)) + "\n";
        }
        // The Python codec reads the C++ frames back, with the options at the same places.
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].Options) commands += std::string("rxoptions ") + cases[i].Options + "\n";
            commands += "receive " + ToHex(frames[i]) + "\n";
        }
        const auto lines = RunPythonCodec(commands);
        // An options command prints nothing, while each send and receive prints one line. With 14
        // cases there are 28 lines: lines[i] is the Python frame of case i, and lines[14 + i] is
        // what Python read from the C++ frame.
        ASSERT_EQ(lines.size(), 2 * cases.size());

        TQnFrameReader reader;
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            const Bytes& frame = frames[i];
            EXPECT_EQ(ToHex(frame), lines[i]) << c.Name;
            if (c.WholeFrame) {
                EXPECT_EQ(frame.size() % 16, 0u) << c.Name;
            } else {
                EXPECT_EQ(TypeWord(frame) & ID_FLAGS_MASK, c.Flags) << c.Name;
                // The low 12 bits are the packet id. The caller's "don't compress" flag is passed
                // in the id too, so 200 with the flag must be sent as id 200.
                EXPECT_EQ(TypeWord(frame) & 0x0FFF, c.Id & 0x0FFF) << c.Name;
                // An empty payload: length 0 and CRC32 0, whatever the key.
                if (c.Data.empty())
                    EXPECT_EQ(ToHex(Bytes(frame.begin() + 2, frame.end())), "0000000007000000") << c.Name;
            }
            const uint16_t id = c.Id & 0x0FFF;
            EXPECT_EQ(lines[cases.size() + i], std::to_string(id) + " " + (c.Data.empty() ? "-" : ToHex(c.Data)))
                << c.Name;

            // The C++ reader takes the Python codec's frames, a byte at a time.
            if (c.Options) SetOptions(c.Options, nullptr, &reader);
            const Bytes python = FromHex(lines[i]);
            std::unique_ptr<TObjPacket> packet;
            for (size_t b = 0; b < python.size(); ++b) {
                ASSERT_EQ(reader.Append(&python[b], 1), 1u);
                // Next answers 0 for an incomplete frame and leaves packet null, so "need more
                // bytes" differs from an error. The packet has to come with the last byte and not
                // before.
                ASSERT_EQ(reader.Next(packet), 0) << c.Name << " at byte " << b;
                if (b + 1 < python.size()) ASSERT_EQ(packet, nullptr) << c.Name;
            }
            ASSERT_NE(packet, nullptr) << c.Name;
            EXPECT_EQ(packet->Id, id) << c.Name;
            EXPECT_EQ(packet->Data, c.Data) << c.Name;
        }
    }
}

TEST(PacketFrames, NewSettingsWaitForThePacketsQueuedBeforeThem) {
    TQnFrameWriter writer;
    // The last argument leaves the next 3 packets under the old settings, so frames 1 to 3 are
    // scrambled and frames 4 and 5 encrypted. Compression is on as well, but 8 bytes are too few
    // for it, so its flag does not appear.
    writer.SetOutPacketsOptions(false, true, SessionKey, 3);
    std::vector<uint16_t> flags;
    for (int i = 0; i < 5; ++i) {
        Bytes frame;
        ASSERT_EQ(writer.EncodePacket(TObjPacket{6, Bytes(8, 'x'), {}}, frame), 0);
        flags.push_back(TypeWord(frame) & ID_FLAGS_MASK);
    }
    EXPECT_EQ(flags, (std::vector<uint16_t>{ID_FLAG_ENCODED, ID_FLAG_ENCODED, ID_FLAG_ENCODED, ID_FLAG_ENCRYPTED,
                                            ID_FLAG_ENCRYPTED}));
}

// A frame with the given type word and payload as sent, its CRCs right.
Bytes RawFrame(uint16_t Type, const Bytes& Payload) {
    Bytes f(10);
    PutLE32(f.data() + 2, Payload.empty() ? 0 : CRC32(Payload.data(), static_cast<int32_t>(Payload.size())));
    PutLE16(f.data() + 6, Type);
    PutLE16(f.data() + 8, static_cast<uint16_t>(Payload.size()));
    // The header CRC covers bytes 2 to 9, so it has to be computed after the other three fields
    // are in place, and again whenever one of them is changed.
    PutLE16(f.data(), CRC16(f.data() + 2, 8));
    f.insert(f.end(), Payload.begin(), Payload.end());
    return f;
}

Bytes ZlibOf(const Bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

TEST(PacketFrames, CorruptFramesAreRefusedWithTheirCodes) {
    auto frameOf = [](const Bytes& data, bool key) {
        TQnFrameWriter writer;
        if (key) writer.SetOutPacketsOptions(false, false, SessionKey);
        Bytes frame;
        EXPECT_EQ(writer.EncodePacket(TObjPacket{6, data, {}}, frame), 0);
        return frame;
    };
    const Bytes good = frameOf(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, true);
    Bytes headerFlip = good, payloadFlip = good, shortHeaderFlip = good;
    headerFlip[7] ^= 0x01;
    payloadFlip[12] ^= 0x10;
    // Byte 9 is the high byte of the length, so the flip adds 256. A reader that went by the
    // length first would wait for bytes that never come; the expected answer is an immediate
    // header CRC error.
    shortHeaderFlip[9] ^= 0x01;  // a length that makes the frame look incomplete
    const struct {
        const char* Name;
        Bytes Frame;
        bool ReaderKey;
        int32_t Expected;
    } cases[] = {
        {"header bit", headerFlip, true, ERROR_BAD_PACKET_HEADER_CRC},
        {"header bit of an incomplete frame", shortHeaderFlip, true, ERROR_BAD_PACKET_HEADER_CRC},
        {"payload bit", payloadFlip, true, ERROR_BAD_PACKET_DATA_CRC},
        {"CRC32 of an empty payload not 0", [] {
             Bytes f = RawFrame(6, {});
             // Sets the CRC32 field to 1 and then renews the header CRC, so that the payload CRC
             // alone is wrong.
             f[2] = 1;
             PutLE16(f.data(), CRC16(f.data() + 2, 8));
             return f;
         }(), false, ERROR_BAD_PACKET_DATA_CRC},
        {"encrypted before a key", good, false, ERROR_ENC_KEY_NOT_ASSIGNED},
        {"flagged payload not zlib", RawFrame(6 | ID_FLAG_COMPRESSED, Bytes(40, 0x55)), false, ERROR_DECOMPRESS_FAILED},
        {"zlib cut short", RawFrame(6 | ID_FLAG_COMPRESSED, [] {
             // zlib data ends with a 4-byte checksum. Cutting 3 bytes leaves the compressed data
             // whole but the stream unfinished, which must count as a failure even if all 5000
             // bytes came out.
             Bytes z = ZlibOf(Bytes(5000, 7));
             z.resize(z.size() - 3);
             return z;
         }()), false, ERROR_DECOMPRESS_FAILED},
        {"inflates past 65,535 bytes", RawFrame(6 | ID_FLAG_COMPRESSED, ZlibOf(Bytes(MAX_DATA_SIZE + 1, 0))), false,
         ERROR_DECOMPRESS_FAILED},
        {"inflates to 65,535 bytes", RawFrame(6 | ID_FLAG_COMPRESSED, ZlibOf(Bytes(MAX_DATA_SIZE, 0))), false, 0},
    };
    for (const auto& c : cases) {
        TQnFrameReader reader;
        if (c.ReaderKey) reader.SetOptions(false, false, SessionKey);
        ASSERT_EQ(reader.Append(c.Frame.data(), c.Frame.size()), c.Frame.size());
        std::unique_ptr<TObjPacket> packet;
        EXPECT_EQ(reader.Next(packet), c.Expected) << c.Name;
        EXPECT_EQ(packet != nullptr, c.Expected == 0) << c.Name;
    }

    TQnFrameWriter writer;
    Bytes frame;
    // One byte over the limit is refused at encoding, since the 16-bit length field cannot hold
    // 65,536. The output frame stays empty.
    EXPECT_EQ(writer.EncodePacket(TObjPacket{6, Bytes(MAX_DATA_SIZE + 1, 1), {}}, frame), ERROR_PACKET_TOO_BIG);
    EXPECT_TRUE(frame.empty());
}

TEST(PacketFrames, ReaderHoldsNoMoreThanOneFrameAndTakesSeveralFromOneReceive) {
    TQnFrameWriter writer;
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        Bytes frame;
        ASSERT_EQ(writer.EncodePacket(TObjPacket{static_cast<uint16_t>(130 + i), Bytes(i, 'z'), {}}, frame), 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    TQnFrameReader reader;
    ASSERT_EQ(reader.Append(stream.data(), stream.size()), stream.size());
    std::unique_ptr<TObjPacket> packet;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.Next(packet), 0);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->Id, 130 + i);
        EXPECT_EQ(packet->Data, Bytes(i, 'z'));
    }
    // packet still holds the third packet here, so this also checks that Next clears it when
    // nothing is left.
    ASSERT_EQ(reader.Next(packet), 0);
    EXPECT_EQ(packet, nullptr);

    const Bytes flood(TQnFrameReader::BufferSize + 100, 0);
    // Append takes what fits and returns that count; the caller has to offer the other 100 bytes
    // again. The full BufferSize is free only because the three frames read before have left the
    // buffer.
    EXPECT_EQ(reader.Append(flood.data(), flood.size()), TQnFrameReader::BufferSize);
    EXPECT_EQ(reader.Free(), 0u);
}

}  // namespace
