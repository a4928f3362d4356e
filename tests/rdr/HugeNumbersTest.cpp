/*
 * Checks multi-word unsigned arithmetic, prime search and RSA block functions against independent
 * calculators: GMP for the numbers and primes, Python's pow for the RSA blocks. A number is a
 * vector of 32-bit words, least significant first, and TMpz converts it to GMP and back. Operands
 * come from generators with fixed seeds, so the round printed by a failing check can be
 * reproduced. The fixture installs a seeded source for the library's own random draws before each
 * of its tests and takes it out afterwards.
 */
#include "rdr/HugeNumbers.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// A GMP integer for the lifetime of the scope.
struct TMpz {
    mpz_t v;
    TMpz() { mpz_init(v); }
    explicit TMpz(const THugeNumber& n) {
        mpz_init(v);
        // An empty vector has no words to import and keeps the 0 that mpz_init set. The order -1
        // means least significant word first, with native byte order inside a word.
        if (!n.empty()) mpz_import(v, n.size(), -1, sizeof(uint32_t), 0, 0, n.data());
    }
    ~TMpz() { mpz_clear(v); }
    // An mpz_t holds a pointer to its limbs, so a member-wise copy would make two destructors
    // clear the same memory.
    TMpz(const TMpz&) = delete;
    TMpz& operator=(const TMpz&) = delete;
    THugeNumber Words() const {
        // Rounds the bit length up to whole words: 33 bits give (33 + 31) / 32 = 2. For zero
        // mpz_sizeinbase answers 1, which reserves one word, but mpz_export then reports a count
        // of 0. The vector is therefore emptied and gets its single 0 back below, so zero comes
        // out as {0}.
        THugeNumber n((mpz_sizeinbase(v, 2) + 31) / 32, 0);
        size_t count = 0;
        mpz_export(n.data(), &count, -1, sizeof(uint32_t), 0, 0, v);
        n.resize(count);
        if (n.empty()) n.push_back(0);
        return n;
    }
};

// An mpz_t parameter decays to a pointer, so f writes straight into r. The answer has no leading
// zero words, so comparing it with EXPECT_EQ also demands that a routine trims its result.
THugeNumber Expect(const std::function<void(mpz_t)>& f) {
    TMpz r;
    f(r.v);
    return r.Words();
}

// Zero must be the single word {0}; a longer number must not end in a zero word.
bool Normalised(const THugeNumber& n) { return !n.empty() && (n.size() == 1 || n.back() != 0); }

class SeededRandom : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda owns its generator, so each test starts from the same sequence whatever ran
        // before it. The 64-bit range leaves room for a full 2^32, whose remainders still fit the
        // cast.
        SetHugeRandom([g = std::mt19937_64(81)](uint64_t range) mutable { return static_cast<uint32_t>(g() % range); });
    }
    // Keeps the seeded lambda from staying installed for tests that don't use this fixture.
    void TearDown() override { SetHugeRandom(nullptr); }
};

// Operands of every shape: empty, zero, one word, all ones (carries and
// borrows through every word), leading zero words, random.
THugeNumber Operand(std::mt19937& g) {
    // Lengths run from 0 to 8 words. The shape is drawn even for an empty number.
    const size_t length = g() % 9;
    THugeNumber n(length);
    const int shape = static_cast<int>(g() % 6);
    for (auto& w : n) {
        switch (shape) {
            case 0: w = 0xFFFFFFFF; break;
            case 1: w = 0; break;
            case 2: w = g() % 2 ? 0xFFFFFFFF : 0; break;
            default: w = static_cast<uint32_t>(g()); break;
        }
    }
    // The last word is the most significant, so this makes a number whose stored length exceeds
    // what its value needs.
    if (shape == 5 && !n.empty()) n.back() = 0;  // a leading zero word
    return n;
}

using HugeArithmetic = SeededRandom;

TEST_F(HugeArithmetic, AgreesWithGmp) {
    std::mt19937 g(4122);
    for (int round = 0; round < 3000; ++round) {
        THugeNumber a = Operand(g), b = Operand(g);
        // Converted once, before the routines work in place on copies of a and b.
        const TMpz ma(a), mb(b);
        const std::string where = "round " + std::to_string(round);
        {
            // HugeAdd overwrites its first operand and may lengthen its second, so the two
            // variants each get their own pair of copies.
            THugeNumber x = a, y = b, z = a, w = b;
            HugeAdd(x, y);
            HugeAdd_Asm(z, w);
            const THugeNumber sum = Expect([&](mpz_t r) { mpz_add(r, ma.v, mb.v); });
            EXPECT_EQ(x, sum) << where;
            EXPECT_EQ(z, sum) << where;
            EXPECT_EQ(HugeCmp(y, b), 0) << where;  // B grows, its value stays
        }
        {
            THugeNumber x = a, y = b, z = a;
            HugeMul(x, y);
            // Takes the same y as HugeMul, so the second check also fails if the first call
            // changed the value of y.
            HugeMul_Asm(z, y);
            const THugeNumber product = Expect([&](mpz_t r) { mpz_mul(r, ma.v, mb.v); });
            EXPECT_EQ(x, product) << where;
            EXPECT_EQ(z, product) << where;
        }
        // GMP promises only the sign of mpz_cmp, so it is folded to exactly 1, 0 or -1.
        EXPECT_EQ(HugeCmp(a, b), mpz_cmp(ma.v, mb.v) > 0 ? 1 : mpz_cmp(ma.v, mb.v) < 0 ? -1 : 0) << where;
        // A smaller a would make HugeSub throw, which the test of bad arguments covers.
        if (mpz_cmp(ma.v, mb.v) >= 0) {
            THugeNumber x = a, y = b;
            HugeSub(x, y);
            EXPECT_EQ(x, Expect([&](mpz_t r) { mpz_sub(r, ma.v, mb.v); })) << where;
        }
        // A zero divisor is refused with an exception. With no negative numbers, GMP's floor
        // division is the same as plain truncation.
        if (mpz_sgn(mb.v) != 0) {
            THugeNumber q = a, m = a;
            HugeDiv(q, b);
            HugeMod(m, b);
            EXPECT_EQ(q, Expect([&](mpz_t r) { mpz_fdiv_q(r, ma.v, mb.v); })) << where;
            EXPECT_EQ(m, Expect([&](mpz_t r) { mpz_fdiv_r(r, ma.v, mb.v); })) << where;
            EXPECT_TRUE(Normalised(q) && Normalised(m)) << where;
            THugeNumber gcd;
            GCD(a, b, gcd);
            EXPECT_EQ(gcd, Expect([&](mpz_t r) { mpz_gcd(r, ma.v, mb.v); })) << where;
        }
        {
            THugeNumber x = a;
            // Returns the bit that falls out at the bottom: 5 leaves 2 and returns 1.
            const uint32_t out = HugeShr1(x);
            EXPECT_EQ(out, mpz_tstbit(ma.v, 0)) << where;
            EXPECT_EQ(x, Expect([&](mpz_t r) { mpz_fdiv_q_2exp(r, ma.v, 1); })) << where;
            THugeNumber y = a;
            const uint32_t carryIn = round % 2;
            // Shifts within the given number of words: the carry enters at bit 0 and the old top
            // bit is returned. {0x80000000} with carry 1 becomes {1} and returns 1.
            const uint32_t top = HugeShl1(carryIn, y);
            EXPECT_EQ(y.size(), a.size()) << where;
            const THugeNumber shifted = Expect([&](mpz_t r) {
                mpz_mul_2exp(r, ma.v, 1);
                mpz_add_ui(r, r, carryIn);
                // Drops the bit that left the top word, as the routine does not grow the number.
                // An empty operand gives a remainder modulo 2^0, which is 0.
                mpz_fdiv_r_2exp(r, r, 32 * a.size());
            });
            // Compared by value, because y keeps its word count and may end in zero words that
            // Expect has trimmed.
            EXPECT_EQ(HugeCmp(y, shifted), 0) << where;
            // With no words to pass through, the carry comes straight out again.
            EXPECT_EQ(top, a.empty() ? carryIn : a.back() >> 31) << where;
        }
    }
}

TEST_F(HugeArithmetic, ModularPowersAndInversesAgreeWithGmp) {
    std::mt19937 g(65);
    for (int round = 0; round < 400; ++round) {
        THugeNumber base = Operand(g), exponent = Operand(g), modulus = Operand(g);
        // Cuts off the high words, which bounds the work of a power to a 96-bit exponent.
        if (exponent.size() > 3) exponent.resize(3);
        const TMpz mb(base), me(exponent), mm(modulus);
        // Moduli 0 and 1 and exponent 0 make the routines throw, so these rounds are skipped.
        if (mpz_cmp_ui(mm.v, 2) < 0 || mpz_sgn(me.v) == 0) continue;
        const std::string where = "round " + std::to_string(round);
        const THugeNumber expected = Expect([&](mpz_t r) { mpz_powm(r, mb.v, me.v, mm.v); });
        THugeNumber r;
        HugeModPow(base, exponent, modulus, r);
        // HugeModPow hands the base back as it is for exponent 1, even when it exceeds the
        // modulus; the Montgomery variant below does reduce it.
        if (mpz_cmp_ui(me.v, 1) == 0) {
            EXPECT_EQ(HugeCmp(r, base), 0) << where;  // not reduced
        } else {
            EXPECT_EQ(r, expected) << where;
        }
        // The Montgomery variant refuses even moduli.
        if (mpz_odd_p(mm.v)) {
            HugeModPowMontgomery(base, exponent, modulus, r);
            EXPECT_EQ(r, expected) << where;
        }
        TMpz inverse;
        // mpz_invert returns 0 when base and modulus share a factor, and then there is no inverse
        // to compare.
        if (mpz_invert(inverse.v, mb.v, mm.v)) {
            MultiplicativeInverse(base, modulus, r);
            EXPECT_EQ(r, inverse.Words()) << where;
        }
    }
}

TEST(HugeNumbers, CasesOfTheRoutines) {
    // Missing high words count as zeros, so numbers of different lengths can be equal.
    EXPECT_EQ(HugeCmp({5}, {5, 0}), 0);
    EXPECT_EQ(HugeCmp({0, 1}, {7}), 1);
    EXPECT_EQ(HugeCmp({}, {0, 0}), 0);
    EXPECT_EQ(HugeCmp({7}, {0, 1}), -1);
    THugeNumber a{0xFFFFFFFF}, b{1};
    HugeAdd(a, b);
    EXPECT_EQ(a, (THugeNumber{0, 1}));
    THugeNumber r;
    HugeModPow({100}, {1}, {7}, r);
    EXPECT_EQ(r, THugeNumber{100});
    // 100^2 = 10000 = 7 * 1428 + 4. With exponent 1 above, the 100 came back unreduced.
    HugeModPow({100}, {2}, {7}, r);
    EXPECT_EQ(r, THugeNumber{4});
    uint8_t buffer[17];
    // The filler shows that the five trailing zeros are written by the function and were not there
    // before.
    std::memset(buffer, 0xAA, sizeof buffer);
    HugeWriteToBuffer({0x04030201, 0x08070605, 0x0C0B0A09}, buffer, 17);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 17),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0}));
    // A buffer shorter than the number receives just its low bytes.
    HugeWriteToBuffer({0x04030201, 0x08070605}, buffer, 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(HugeReadFromBuffer(buffer, 3), THugeNumber{0x030201});
    THugeNumber zero{0};
    HugeDiv(zero, {3});
    EXPECT_EQ(zero, THugeNumber{0});
}

TEST(HugeNumbers, BadArgumentsAreRefused) {
    const std::vector<uint8_t> key{3}, modulus{0x21};  // 33 = 3 * 11
    const struct {
        const char* Name;
        std::function<void()> Call;
    } cases[] = {
        {"division by zero", [] { THugeNumber a{5}; HugeDiv(a, {0}); }},
        {"division by an empty number", [] { THugeNumber a{5}; HugeDiv(a, {}); }},
        {"remainder by zero", [] { THugeNumber a{5}; HugeMod(a, {0, 0}); }},
        {"subtraction below zero", [] { THugeNumber a{5}, b{6}; HugeSub(a, b); }},
        {"modulus 0", [] { THugeNumber r; HugeModPow({2}, {3}, {0}, r); }},
        {"modulus 1", [] { THugeNumber r; HugeModPow({2}, {3}, {1}, r); }},
        {"exponent 0", [] { THugeNumber r; HugeModPow({2}, {0}, {7}, r); }},
        {"Montgomery, exponent 0", [] { THugeNumber r; HugeModPowMontgomery({2}, {}, {7}, r); }},
        {"Montgomery, modulus 1", [] { THugeNumber r; HugeModPowMontgomery({2}, {3}, {1}, r); }},
        {"Montgomery, even modulus", [] { THugeNumber r; HugeModPowMontgomery({2}, {3}, {8}, r); }},
        {"no inverse", [] { THugeNumber r; MultiplicativeInverse({6}, {9}, r); }},
        {"inverse modulo 0", [] { THugeNumber r; MultiplicativeInverse({6}, {0}, r); }},
        {"block not below the modulus", [&] {
             std::vector<uint8_t> block(17, 0);
             // Blocks are little-endian, so this one has the value 33, equal to the modulus; a
             // block must be strictly below it.
             block[0] = 0x21;
             RSADecrypt65(block, key, modulus);
         }},
        {"block shorter than its field", [&] {
             // One byte short of the 17 that a block takes.
             std::vector<uint8_t> block(16, 0);
             RSAEncrypt65(block, key, modulus);
         }},
        {"key 0", [&] {
             std::vector<uint8_t> block(17, 0);
             RSAEncrypt65(block, std::vector<uint8_t>{0, 0}, modulus);
         }},
        {"prime of 1 bit", [] { THugeNumber p; GeneratePrimeNumber(1, p); }},
    };
    // The type matters too: another exception, or none, fails the case under its name.
    for (const auto& c : cases) EXPECT_THROW(c.Call(), EHugeNumberError) << c.Name;
}

using HugePrimes = SeededRandom;

TEST_F(HugePrimes, SieveFindsExactlyTheCandidatesWithASmallDivisor) {
    // Both starts are odd and the step is 2, so even candidates never occur. The second start has
    // 65 bits, like the generated primes.
    for (const THugeNumber& start : {THugeNumber{1}, THugeNumber{0x89ABCDEF, 0x12345678, 1}}) {
        TSieve sieve;
        THugeNumber candidate = start, two{2};
        for (int i = 0; i < 3000; ++i) {
            // This may lengthen two to the candidate's word count, but its value stays 2 for the
            // next step.
            HugeAdd(candidate, two);
            const TMpz c(candidate);
            bool divisible = false;
            // A small prime counts as divisible by itself: the first candidate after 1 is 3, and
            // the sieve must report it.
            for (uint32_t p : sieve.Primes) divisible = divisible || mpz_divisible_ui_p(c.v, p);
            ASSERT_EQ(ProcessSieve(candidate, sieve), divisible) << i;
        }
    }
    EXPECT_EQ(TSieve().Primes[0], 3u);
    EXPECT_EQ(TSieve().Primes[TSieve::Count - 1], 547u);
}

TEST_F(HugePrimes, SixRoundsTellPrimesFromComposites) {
    for (uint32_t n = 0; n < 3000; ++n) {
        bool prime = true;
        // A number passes only if six calls in a row accept it; the first refusal settles it as
        // composite.
        for (int round = 0; round < 6 && prime; ++round) prime = HugeIsPrime({n});
        TMpz m(THugeNumber{n});
        // Even numbers, 2 among them, are never candidates.
        ASSERT_EQ(prime, n != 2 && mpz_probab_prime_p(m.v, 25) > 0) << n;
    }
    EXPECT_TRUE(HugeIsPrime({0xFFFFFFFF, 0x1FFFFFFF}));  // 2^61 - 1
    EXPECT_FALSE(HugeIsPrime({}));
}

TEST_F(HugePrimes, GeneratedPrimesHaveExactly65Bits) {
    for (int i = 0; i < 8; ++i) {
        THugeNumber p;
        GeneratePrimeNumber(RSA_PRIME_BITS, p);
        ASSERT_EQ(p.size(), 3u);
        // 65 bits are two full words and one bit, so the third word must be exactly 1.
        EXPECT_EQ(p[2], 1u);
        EXPECT_EQ(p[0] & 1, 1u);
        TMpz m(p);
        EXPECT_GT(mpz_probab_prime_p(m.v, 30), 0);
    }
}

using RSAKeys = SeededRandom;

// Gives the fixed-width little-endian form that the block functions take, padded with zeros at the
// high end.
std::vector<uint8_t> ByteForm(const THugeNumber& n, size_t size) {
    std::vector<uint8_t> b(size);
    HugeWriteToBuffer(n, b.data(), size);
    return b;
}

std::string Decimal(const THugeNumber& n) {
    TMpz m(n);
    // Given a null buffer, GMP allocates the text with its own allocator, malloc by default, so
    // the caller must free it once it is copied.
    char* text = mpz_get_str(nullptr, 10, m.v);
    std::string s(text);
    free(text);
    return s;
}

// Encrypts blocks here while collecting one Python print statement for each. The script runs once
// at the end, and its lines must match the collected hex texts in order.
TEST_F(RSAKeys, KeyPairsCarryBlocksThereAndBackAsPythonComputesThem) {
    std::string program = "import sys\n";
    std::vector<std::string> expected;
    for (int pair = 0; pair < 4; ++pair) {
        TRSAKeys keys;
        RSAGenerateKeys(RSA_PRIME_BITS, keys);
        EXPECT_EQ(keys.NumberOfBits, RSA_PRIME_BITS);
        const size_t bits = mpz_sizeinbase(TMpz(keys.Modulus).v, 2);
        // Two factors from 2^64 up to, but not including, 2^65 have a product from 2^128 up to
        // below 2^130, which takes 129 or 130 bits.
        EXPECT_TRUE(bits == 129 || bits == 130) << bits;
        const auto e = ByteForm(keys.PublicKey, RSA_BLOCK_SIZE), d = ByteForm(keys.PrivatKey, RSA_BLOCK_SIZE),
                   m = ByteForm(keys.Modulus, RSA_BLOCK_SIZE);
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> plain = qntest::RandomBytes(RSA_PLAIN_BLOCK_SIZE, 100 * pair + i);
            std::vector<uint8_t> block(plain);
            // The added high byte is 0, so the value stays below 2^128 and thus below every such
            // modulus, as encryption requires.
            block.resize(RSA_BLOCK_SIZE, 0);
            RSAEncrypt65(block, e, m);
            std::ostringstream hex;
            // The cast to int is needed because a uint8_t would be streamed as a character; the
            // extra 0 keeps two digits a byte.
            for (uint8_t x : block) hex << std::hex << (x < 16 ? "0" : "") << int(x);
            expected.push_back(hex.str());
            program += "print(pow(int.from_bytes(bytes.fromhex('" + [&] {
                std::ostringstream p;
                for (uint8_t x : plain) p << std::hex << (x < 16 ? "0" : "") << int(x);
                return p.str();
            }() + "'), 'little'), " + Decimal(keys.PublicKey) + ", " + Decimal(keys.Modulus) +
                       ").to_bytes(17, 'little').hex())\n";
            RSADecrypt65(block, d, m);
            EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16), plain);
        }
    }
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("pow.py"), std::vector<uint8_t>(program.begin(), program.end()));
    std::istringstream lines(qntest::RunOrFail("python3 " + qntest::ShellQuote(dir.File("pow.py"))));
    for (const auto& want : expected) {
        std::string line;
        // If Python prints too few lines, line stays empty and the comparison fails.
        std::getline(lines, line);
        EXPECT_EQ(line, want);
    }
}

}  // namespace
