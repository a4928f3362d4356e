// The payload codings of the packet transport: the byte scrambler and the
// chaining of the two block ciphers over Crypto++'s block primitives.
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>

#include <algorithm>
#include <cstring>

#include "rdr/QnConnection.h"

// Scrambles packet payloads and chains Blowfish and AES over them, in place and without changing
// their length. The scrambler is stateless between buffers: each call restarts from the seed and
// lets every plain byte shift the running value for the next. The block ciphers keep a feedback
// block that carries over from call to call, so SetOptions must come first, and payloads must be
// decrypted in the order and with the lengths they were encrypted in. Both directions of a cipher
// share that one feedback block, so one state object can follow only one stream.
void EncodeBuffer(uint8_t* Buffer, size_t Size) {
    uint8_t running = SCRAMBLER_SEED;
    for (size_t i = 0; i < Size; ++i) {
        const uint8_t b = Buffer[i];
        Buffer[i] = static_cast<uint8_t>(running + b * SCRAMBLER_MULTIPLIER);
        running = static_cast<uint8_t>(running + b + SCRAMBLER_ADDEND);
    }
}

// If the multiplier were 3, an Encoded minus Running of 1 would go 1, 257, 513, and 513 / 3 gives
// 171; indeed 171 * 3 leaves 1 modulo 256.
uint8_t DecodeSymbol(uint8_t Encoded, uint8_t Running) {
    // The multiplier is odd, so exactly one b below 256 has
    // b * multiplier = Encoded - Running (mod 256); it is found within
    // multiplier steps of 256.
    uint32_t sum = static_cast<uint8_t>(Encoded - Running);
    while (sum % SCRAMBLER_MULTIPLIER != 0) sum += 256;
    return static_cast<uint8_t>(sum / SCRAMBLER_MULTIPLIER);
}

void DecodeBuffer(uint8_t* Buffer, size_t Size) {
    uint8_t running = SCRAMBLER_SEED;
    for (size_t i = 0; i < Size; ++i) {
        const uint8_t b = DecodeSymbol(Buffer[i], running);
        Buffer[i] = b;
        // The running value advances by the decoded byte, as EncodeBuffer advances it by the plain
        // one, so a wrong byte spoils what follows it.
        running = static_cast<uint8_t>(running + b + SCRAMBLER_ADDEND);
    }
}

struct TQnPacketCipherState::TCiphers {
    CryptoPP::Blowfish::Encryption BlowfishE;
    CryptoPP::Blowfish::Decryption BlowfishD;
    uint8_t BlowfishFeedback[8] = {};
    CryptoPP::AES::Encryption AesE;
    CryptoPP::AES::Decryption AesD;
    uint8_t AesFeedback[16] = {};
};

TQnPacketCipherState::TQnPacketCipherState() : FCiphers(std::make_unique<TCiphers>()) {}
// Defaulted here and not in the header because unique_ptr needs the complete TCiphers to delete
// it.
TQnPacketCipherState::~TQnPacketCipherState() = default;

void TQnPacketCipherState::SetOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& Key) {
    FMacVersion = MacVer;
    FUseCompression = UseCompression;
    FKey = Key;
    // Fresh ciphers also reset the feedback, so setting options restarts the chain even with the
    // same key. An empty key leaves them unkeyed.
    FCiphers = std::make_unique<TCiphers>();
    if (FKey.empty()) return;
    if (FMacVersion) {
        FCiphers->AesE.SetKey(FKey.data(), FKey.size());
        FCiphers->AesD.SetKey(FKey.data(), FKey.size());
    } else {
        FCiphers->BlowfishE.SetKey(FKey.data(), FKey.size());
        FCiphers->BlowfishD.SetKey(FKey.data(), FKey.size());
        std::memset(FCiphers->BlowfishFeedback, 0xFF, 8);
        // The starting feedback is a block of 0xFF bytes encrypted under the key, so both ends
        // derive it without sending it.
        FCiphers->BlowfishE.ProcessBlock(FCiphers->BlowfishFeedback);
    }
}

namespace {

void XorInto(uint8_t* Target, const uint8_t* Source, size_t Size) {
    for (size_t i = 0; i < Size; ++i) Target[i] ^= Source[i];
}

}  // namespace

// A last part of a payload, shorter than a block, the same both ways.
void TQnPacketCipherState::BlowfishTail(uint8_t* Buffer, size_t Size) {
    uint8_t* f = FCiphers->BlowfishFeedback;
    uint8_t ef[8];
    FCiphers->BlowfishE.ProcessBlock(f, ef);
    // Only the encryption of the feedback is used as a key stream, never the data, which is why
    // the same routine encrypts and decrypts.
    XorInto(Buffer, ef, Size);
    // All 8 bytes are mixed in even for a tail of 1, which keeps both ends in step for the next
    // payload.
    XorInto(f, ef, 8);
}

void TQnPacketCipherState::BlowfishEncrypt(uint8_t* Buffer, size_t Size) {
    uint8_t* f = FCiphers->BlowfishFeedback;
    size_t pos = 0;
    for (; pos + 8 <= Size; pos += 8) {
        uint8_t* block = Buffer + pos;
        XorInto(block, f, 8);
        FCiphers->BlowfishE.ProcessBlock(block);
        // The feedback gathers every cipher block so far by XOR; it is not replaced by the last
        // one as in the AES chain.
        XorInto(f, block, 8);
    }
    if (pos < Size) BlowfishTail(Buffer + pos, Size - pos);
}

void TQnPacketCipherState::BlowfishDecrypt(uint8_t* Buffer, size_t Size) {
    uint8_t* f = FCiphers->BlowfishFeedback;
    size_t pos = 0;
    for (; pos + 8 <= Size; pos += 8) {
        uint8_t* block = Buffer + pos;
        uint8_t cipher[8];
        // Decryption overwrites the block, yet the feedback needs its encrypted form, so that is
        // saved first.
        std::memcpy(cipher, block, 8);
        FCiphers->BlowfishD.ProcessBlock(block);
        XorInto(block, f, 8);
        XorInto(f, cipher, 8);
    }
    if (pos < Size) BlowfishTail(Buffer + pos, Size - pos);
}

void TQnPacketCipherState::RijndaelEncrypt(uint8_t* Buffer, size_t Size) {
    uint8_t* f = FCiphers->AesFeedback;
    for (size_t pos = 0; pos + 16 <= Size; pos += 16) {
        uint8_t* block = Buffer + pos;
        XorInto(block, f, 16);
        FCiphers->AesE.ProcessBlock(block);
        std::memcpy(f, block, 16);
    }
}

void TQnPacketCipherState::RijndaelDecrypt(uint8_t* Buffer, size_t Size) {
    uint8_t* f = FCiphers->AesFeedback;
    for (size_t pos = 0; pos + 16 <= Size; pos += 16) {
        uint8_t* block = Buffer + pos;
        uint8_t cipher[16];
        std::memcpy(cipher, block, 16);
        FCiphers->AesD.ProcessBlock(block);
        XorInto(block, f, 16);
        std::memcpy(f, cipher, 16);
    }
}
