// Decrypts a session-key block from the server with a fixed key pair: a
// block is refused with EHugeNumberError or gives 16 bytes that encrypt back
// to it. Also carries the input's first 16 bytes there and back, and checks
// the division under it on the input's numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rdr/HugeNumbers.h"
#include "FuzzCheck.h"

namespace {

struct TFixedKeys {
    std::vector<uint8_t> E, D, M;
    TFixedKeys() {
        SetHugeRandom(
            [g = std::mt19937_64(122)](uint64_t range) mutable { return static_cast<uint32_t>(g() % range); });
        TRSAKeys keys;
        RSAGenerateKeys(RSA_PRIME_BITS, keys);
        for (auto* p : {&E, &D, &M}) p->resize(RSA_BLOCK_SIZE);
        HugeWriteToBuffer(keys.PublicKey, E.data(), E.size());
        HugeWriteToBuffer(keys.PrivatKey, D.data(), D.size());
        HugeWriteToBuffer(keys.Modulus, M.data(), M.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    static const TFixedKeys keys;

    std::vector<uint8_t> block(data, data + size);
    try {
        RSADecrypt65(block, keys.D, keys.M);
        FUZZ_CHECK(size >= RSA_BLOCK_SIZE);
        std::vector<uint8_t> again(block.begin(), block.begin() + RSA_PLAIN_BLOCK_SIZE);
        again.resize(RSA_BLOCK_SIZE, 0);
        RSAEncrypt65(again, keys.E, keys.M);
        FUZZ_CHECK(std::memcmp(again.data(), data, RSA_BLOCK_SIZE) == 0);
    } catch (const EHugeNumberError&) {
    }

    // The input's first 16 bytes as a session key go there and back.
    if (size >= RSA_PLAIN_BLOCK_SIZE) {
        std::vector<uint8_t> key(data, data + RSA_PLAIN_BLOCK_SIZE);
        key.resize(RSA_BLOCK_SIZE, 0);
        RSAEncrypt65(key, keys.E, keys.M);
        RSADecrypt65(key, keys.D, keys.M);
        FUZZ_CHECK(std::memcmp(key.data(), data, RSA_PLAIN_BLOCK_SIZE) == 0);
    }

    // The input's halves as numbers: A = q * B + r with r < B.
    const THugeNumber a = HugeReadFromBuffer(data, size / 2);
    const THugeNumber b = HugeReadFromBuffer(data + size / 2, size - size / 2);
    if (HugeCmp(b, THugeNumber{0}) != 0) {
        THugeNumber q = a, r = a;
        HugeDiv(q, b);
        HugeMod(r, b);
        FUZZ_CHECK(HugeCmp(r, b) < 0);
        HugeMul(q, b);
        HugeAdd(q, r);
        FUZZ_CHECK(HugeCmp(q, a) == 0);
    }
    return 0;
}
