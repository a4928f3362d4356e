/*
 * Arithmetic on unsigned integers of any length, and on top of it prime search, RSA key generation
 * and the RSA block transform. Numbers are vectors of 32-bit words, lowest word first; results are
 * trimmed to at least one word, while most helpers also accept leading zero words. Key generation
 * draws two primes through a sieve and a probabilistic test, derives both exponents from them and
 * tries the pair on a fixed block. Errors are thrown as EHugeNumberError. The replaceable random
 * source is the only state shared between calls, and a mutex guards it.
 */
#include "rdr/HugeNumbers.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::mutex RandomLock;
THugeRandom RandomSource;

uint64_t SystemRandom64() {
    uint64_t v = 0;
    size_t got = 0;
    auto* p = reinterpret_cast<uint8_t*>(&v);
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all eight are there.
    while (got < sizeof v) {
        const ssize_t n = getrandom(p + got, sizeof v - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseLastOSError();
        }
        got += static_cast<size_t>(n);
    }
    return v;
}

uint32_t SystemRandom(uint64_t Range) {
    // Rejection keeps every value of the range equally likely.
    const uint64_t threshold = (0 - Range) % Range;
    for (;;) {
        const uint64_t x = SystemRandom64();
        if (x >= threshold) return static_cast<uint32_t>(x % Range);
    }
}

[[noreturn]] void Fail(const char* Message) { throw EHugeNumberError(Message); }

// Zero is kept as a single zero word, so code that reads the lowest word of a trimmed number
// always finds one.
void Normalize(THugeNumber& A) {
    while (A.size() > 1 && A.back() == 0) A.pop_back();
    if (A.empty()) A.push_back(0);
}

size_t UsedWords(const THugeNumber& A) {
    size_t n = A.size();
    while (n > 0 && A[n - 1] == 0) --n;
    return n;
}

bool IsZero(const THugeNumber& A) { return UsedWords(A) == 0; }
bool IsOne(const THugeNumber& A) { return UsedWords(A) == 1 && A[0] == 1; }

size_t BitLength(const THugeNumber& A) {
    const size_t n = UsedWords(A);
    if (n == 0) return 0;
    // The top used word is not zero, which __builtin_clz requires. For the words {0, 1} this gives
    // 32 + 1 = 33.
    return (n - 1) * 32 + (32 - static_cast<size_t>(__builtin_clz(A[n - 1])));
}

uint32_t Bit(const THugeNumber& A, size_t Index) {
    const size_t w = Index / 32;
    return w < A.size() ? (A[w] >> (Index % 32)) & 1 : 0;
}

// A - B for A >= B, A at least as long as B's used words.
void SubtractInPlace(THugeNumber& A, const THugeNumber& B) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < A.size(); ++i) {
        // Held in 64 bits because a word of 0xFFFFFFFF plus the borrow does not fit in 32. For {0,
        // 1} minus {1} the low word becomes 0xFFFFFFFF and the borrow clears the high one; such
        // leading zeros are left for the caller to trim.
        const uint64_t b = (i < B.size() ? B[i] : 0) + borrow;
        borrow = A[i] < b ? 1 : 0;
        A[i] = static_cast<uint32_t>((uint64_t{A[i]} + (borrow << 32)) - b);
    }
}

// Quotient and remainder by bitwise long division; B must not be zero.
void DivMod(const THugeNumber& A, const THugeNumber& B, THugeNumber* Quotient, THugeNumber* Remainder) {
    if (IsZero(B)) Fail("Division by zero");
    const size_t bits = BitLength(A);
    THugeNumber q(std::max<size_t>(UsedWords(A), 1), 0);
    THugeNumber r{0};
    for (size_t i = bits; i-- > 0;) {
        if (HugeShl1(Bit(A, i), r)) r.push_back(1);
        // The remainder is below B before each shift, so after it the value is below twice B and
        // one subtraction is enough. Dividing 7 by 2 sets quotient bits 1 and 0 and leaves 1.
        if (HugeCmp(r, B) >= 0) {
            SubtractInPlace(r, B);
            q[i / 32] |= uint32_t{1} << (i % 32);
        }
    }
    Normalize(q);
    Normalize(r);
    // Results are stored only at the end, so either output may be the same object as A, as HugeDiv
    // and HugeMod use it.
    if (Quotient) *Quotient = std::move(q);
    if (Remainder) *Remainder = std::move(r);
}

// A's lowest K bits.
THugeNumber LowBits(const THugeNumber& A, size_t K) {
    THugeNumber r(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(std::min(A.size(), (K + 31) / 32)));
    // The mask is for a partly used top word: with K = 40 the second word keeps 8 bits. For a K
    // that is a multiple of 32 it would be zero and wipe a word that must stay whole.
    if (K % 32 != 0 && r.size() == (K + 31) / 32) r.back() &= (uint32_t{1} << (K % 32)) - 1;
    Normalize(r);
    return r;
}

// A shifted right by K bits.
THugeNumber ShiftRight(const THugeNumber& A, size_t K) {
    const size_t words = K / 32, bits = K % 32;
    if (words >= A.size()) return {0};
    THugeNumber r(A.size() - words, 0);
    for (size_t i = 0; i < r.size(); ++i) {
        uint64_t v = A[i + words];
        // Joining two neighbouring words in 64 bits brings the upper word's bits down, and avoids
        // a shift by 32 on a 32-bit word when the bit part of K is 0.
        if (i + words + 1 < A.size()) v |= uint64_t{A[i + words + 1]} << 32;
        r[i] = static_cast<uint32_t>(v >> bits);
    }
    Normalize(r);
    return r;
}

THugeNumber PowerOfTwo(size_t K) {
    THugeNumber r(K / 32 + 1, 0);
    r.back() = uint32_t{1} << (K % 32);
    return r;
}

void CheckModulus(const THugeNumber& Modulus) {
    if (UsedWords(Modulus) == 0 || IsOne(Modulus)) Fail("The modulus must be above 1");
}

void CheckExponent(const THugeNumber& Exponent) {
    if (IsZero(Exponent)) Fail("The exponent must be at least 1");
}

uint32_t SmallMod(const THugeNumber& N, uint32_t D) {
    uint64_t r = 0;
    // The remainder stays below D and so fits 32 bits, which leaves room to append the next word
    // without overflow.
    for (size_t i = N.size(); i-- > 0;) r = ((r << 32) | N[i]) % D;
    return static_cast<uint32_t>(r);
}

}  // namespace

void SetHugeRandom(THugeRandom Random) {
    std::lock_guard<std::mutex> guard(RandomLock);
    RandomSource = std::move(Random);
}

uint32_t HugeRandom(uint64_t Range) {
    if (Range == 0) Fail("An empty random range");
    std::lock_guard<std::mutex> guard(RandomLock);
    // The source runs with the lock held, so it must not call HugeRandom or SetHugeRandom itself.
    if (RandomSource) return RandomSource(Range);
    return SystemRandom(Range);
}

// B is not const because it is padded with zero words to A's length. Its value stays the same, but
// callers that need it untouched pass a copy.
void HugeAdd(THugeNumber& A, THugeNumber& B) {
    const size_t n = std::max(A.size(), B.size());
    A.resize(n, 0);
    B.resize(n, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t s = uint64_t{A[i]} + B[i] + carry;
        A[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    if (carry) A.push_back(static_cast<uint32_t>(carry));
    Normalize(A);
}

void HugeAdd_Asm(THugeNumber& A, THugeNumber& B) {
    const size_t n = std::max(A.size(), B.size());
    A.resize(n, 0);
    B.resize(n, 0);
    bool carry = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t s;
        const bool c1 = __builtin_add_overflow(A[i], B[i], &s);
        const bool c2 = __builtin_add_overflow(s, uint32_t{carry}, &A[i]);
        // At most one of the two can be set: if the first addition wraps, its result is at most
        // 0xFFFFFFFE, and adding the carry cannot wrap again.
        carry = c1 || c2;
    }
    if (carry) A.push_back(1);
    Normalize(A);
}

void HugeSub(THugeNumber& A, THugeNumber& B) {
    if (HugeCmp(A, B) < 0) Fail("Subtraction below zero");
    const size_t n = std::max(A.size(), B.size());
    A.resize(n, 0);
    B.resize(n, 0);
    SubtractInPlace(A, B);
    Normalize(A);
}

void HugeMul(THugeNumber& A, const THugeNumber& B) {
    const size_t na = UsedWords(A), nb = UsedWords(B);
    // The product is built apart from the operands, so A and B may be the same object, as when
    // HugeModPow squares. The extra word keeps the vector non-empty when both are zero.
    THugeNumber r(na + nb + 1, 0);
    for (size_t i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            // Cannot overflow: (2^32 - 1)^2 plus two more values of 2^32 - 1 is exactly 2^64 - 1.
            const uint64_t t = uint64_t{A[i]} * B[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        r[i + nb] = static_cast<uint32_t>(carry);
    }
    Normalize(r);
    A = std::move(r);
}

void HugeMul_Asm(THugeNumber& A, const THugeNumber& B) {
    // 64-bit limbs multiplied into 128-bit products.
    auto limbs = [](const THugeNumber& X) {
        // Rounds up, so three words make two limbs, the second with an empty upper half.
        std::vector<uint64_t> l((UsedWords(X) + 1) / 2, 0);
        for (size_t i = 0; i < UsedWords(X); ++i) l[i / 2] |= uint64_t{X[i]} << (32 * (i % 2));
        return l;
    };
    const std::vector<uint64_t> a = limbs(A), b = limbs(B);
    std::vector<uint64_t> r(a.size() + b.size() + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned __int128 carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint64_t>(t);
            carry = t >> 64;
        }
        r[i + b.size()] = static_cast<uint64_t>(carry);
    }
    THugeNumber out(2 * r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) {
        out[2 * i] = static_cast<uint32_t>(r[i]);
        out[2 * i + 1] = static_cast<uint32_t>(r[i] >> 32);
    }
    Normalize(out);
    A = std::move(out);
}

int32_t HugeCmp(const THugeNumber& A, const THugeNumber& B) {
    const size_t na = UsedWords(A), nb = UsedWords(B);
    // Used words are compared, not vector sizes, so numbers that differ only in leading zero words
    // count as equal.
    if (na != nb) return na > nb ? 1 : -1;
    for (size_t i = na; i-- > 0;)
        if (A[i] != B[i]) return A[i] > B[i] ? 1 : -1;
    return 0;
}

void HugeDiv(THugeNumber& A, const THugeNumber& B) {
    if (IsZero(B)) Fail("Division by zero");
    if (IsZero(A)) {
        Normalize(A);
        return;
    }
    DivMod(A, B, &A, nullptr);
}

void HugeMod(THugeNumber& A, const THugeNumber& B) { DivMod(A, B, nullptr, &A); }

uint32_t HugeShr1(THugeNumber& A) {
    if (A.empty()) {
        A.push_back(0);
        return 0;
    }
    const uint32_t out = A[0] & 1;
    for (size_t i = 0; i < A.size(); ++i) {
        A[i] >>= 1;
        // Working upwards, the next word is still unshifted when its lowest bit is taken.
        if (i + 1 < A.size()) A[i] |= A[i + 1] << 31;
    }
    Normalize(A);
    return out;
}

uint32_t HugeShl1(uint32_t CarryIn, THugeNumber& A) {
    uint32_t carry = CarryIn & 1;
    for (auto& w : A) {
        const uint32_t out = w >> 31;
        w = (w << 1) | carry;
        carry = out;
    }
    // The number is not lengthened; the bit pushed out is returned and the caller decides whether
    // to append it, as DivMod does.
    return carry;
}

void CopyArray(THugeNumber& Dest, const THugeNumber& Src) { Dest = Src; }

void HugeModPow(const THugeNumber& Base, const THugeNumber& Exponent, const THugeNumber& Modulus, THugeNumber& R) {
    CheckModulus(Modulus);
    CheckExponent(Exponent);
    // From the exponent's top bit down: the result for the exponent's leading
    // bits, squared, times the base for a one bit, reduced.
    THugeNumber result = Base;
    Normalize(result);
    const THugeNumber base = result;
    // The top bit is already covered by starting from the base. Exponent 5, binary 101, squares to
    // the 2nd power, then squares and multiplies to the 5th. CheckExponent keeps the subtraction
    // from wrapping.
    for (size_t i = BitLength(Exponent) - 1; i-- > 0;) {
        HugeMul(result, result);
        if (Bit(Exponent, i)) HugeMul(result, base);
        HugeMod(result, Modulus);
    }
    R = std::move(result);
}

// Gives X * Y / 2^K modulo Modulus without a long division, by adding the multiple of Modulus that
// clears the low K bits and shifting them away. With modulus 7, K = 3, MDash = 1 and the factors 3
// and 5: 15 + 49 = 64, shifted to 8, reduced to 1. Both factors must be below Modulus, or the
// single subtraction would not suffice. T may be one of the inputs, since it is written last.
void MontgomeryProduct(const THugeNumber& X, const THugeNumber& Y, const THugeNumber& Modulus,
                       const THugeNumber& MDash, int32_t K, THugeNumber& T) {
    const auto k = static_cast<size_t>(K);
    THugeNumber t = X;
    HugeMul(t, Y);
    THugeNumber u = LowBits(t, k);
    HugeMul(u, MDash);
    u = LowBits(u, k);
    HugeMul(u, Modulus);
    HugeAdd(t, u);
    t = ShiftRight(t, k);
    if (HugeCmp(t, Modulus) >= 0) SubtractInPlace(t, Modulus);
    Normalize(t);
    T = std::move(t);
}

void HugeModPowMontgomery(const THugeNumber& Base, const THugeNumber& Exponent, const THugeNumber& Modulus,
                          THugeNumber& R) {
    CheckModulus(Modulus);
    CheckExponent(Exponent);
    if ((Modulus[0] & 1) == 0) Fail("Montgomery products need an odd modulus");
    const size_t k = BitLength(Modulus);
    const THugeNumber r = PowerOfTwo(k);
    THugeNumber rModM = r;
    HugeMod(rModM, Modulus);
    THugeNumber rInverse;
    MultiplicativeInverse(rModM, Modulus, rInverse);
    // Computes (r * rInverse - 1) / Modulus, which divides exactly and gives the factor with mDash
    // * Modulus equal to -1 modulo r. An odd modulus is needed for the inverse of a power of two
    // to exist.
    THugeNumber mDash = r;
    HugeMul(mDash, rInverse);
    THugeNumber one{1};
    HugeSub(mDash, one);
    HugeDiv(mDash, Modulus);

    THugeNumber base = Base;
    HugeMod(base, Modulus);
    HugeMul(base, r);
    HugeMod(base, Modulus);
    // r modulo Modulus stands for 1 in Montgomery form, where each value carries a factor r. The
    // base was brought into the same form above, and the last product with a plain 1 takes the
    // factor out again.
    THugeNumber x = rModM;
    const auto K = static_cast<int32_t>(k);
    for (size_t i = BitLength(Exponent); i-- > 0;) {
        MontgomeryProduct(x, x, Modulus, mDash, K, x);
        if (Bit(Exponent, i)) MontgomeryProduct(x, base, Modulus, mDash, K, x);
    }
    MontgomeryProduct(x, THugeNumber{1}, Modulus, mDash, K, R);
}

// One round with a random base: a prime from 3 up always passes, while a composite may pass by
// chance, so GeneratePrimeNumber repeats it. Even numbers, 2 among them, are refused.
bool HugeIsPrime(const THugeNumber& N) {
    const size_t n = UsedWords(N);
    if (n == 0 || (N[0] & 1) == 0 || HugeCmp(N, THugeNumber{3}) < 0) return false;

    THugeNumber nMinus1 = N;
    Normalize(nMinus1);
    THugeNumber one{1};
    HugeSub(nMinus1, one);
    THugeNumber d = nMinus1;
    size_t s = 0;
    // Splits N - 1 into d * 2^s with d odd. It ends because N - 1 is at least 2 here.
    while ((d[0] & 1) == 0) {
        HugeShr1(d);
        ++s;
    }

    // A random base in [1, N): from the top word down, each word at most N's
    // until one is below it, the rest free.
    THugeNumber a;
    for (;;) {
        a.assign(n, 0);
        bool below = false;
        for (size_t i = n; i-- > 0;) {
            if (below) {
                a[i] = HugeRandom(uint64_t{1} << 32);
            } else {
                a[i] = HugeRandom(uint64_t{N[i]} + 1);
                below = a[i] < N[i];
            }
        }
        Normalize(a);
        // Drawing N itself or zero starts over. Keeping the words that equal N's as long as none
        // is below favours no value of the range.
        if (below && !IsZero(a)) break;
    }

    THugeNumber x;
    HugeModPowMontgomery(a, nMinus1, N, x);
    if (!IsOne(x)) return false;
    HugeModPowMontgomery(a, d, N, x);
    if (IsOne(x)) return true;
    for (size_t i = 0; i < s; ++i) {
        // For a prime, repeated squaring of a^d can reach 1 only by way of N - 1, unless it was 1
        // from the start. A composite that passed the first power check is caught here when that
        // value never appears.
        if (HugeCmp(x, nMinus1) == 0) return true;
        HugeMul(x, x);
        HugeMod(x, N);
    }
    return false;
}

// Collects the first odd primes by trial division; 2 is left out because the candidates are odd.
TSieve::TSieve() {
    int found = 0;
    for (uint32_t p = 3; found < Count; p += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= p; d += 2)
            if (p % d == 0) prime = false;
        if (prime) Primes[found++] = p;
    }
}

// Expects one call for each number of a series that rises by 2, with the same sieve throughout. An
// odd prime p divides such a series at every p-th call, so after the first hit counting replaces
// division: 5 divides 15, and its countdown reaches 0 five calls later, at 25.
bool ProcessSieve(const THugeNumber& N, TSieve& Sieve) {
    bool divisible = false;
    for (int i = 0; i < TSieve::Count; ++i) {
        if (Sieve.Hit[i]) {
            if (--Sieve.Countdown[i] == 0) {
                divisible = true;
                Sieve.Countdown[i] = Sieve.Primes[i];
            }
        } else if (!divisible && SmallMod(N, Sieve.Primes[i]) == 0) {
            divisible = true;
            Sieve.Hit[i] = true;
            Sieve.Countdown[i] = Sieve.Primes[i];
        }
    }
    return divisible;
}

void GeneratePrimeNumber(int32_t NumberOfBits, THugeNumber& Prime) {
    if (NumberOfBits < 2 || NumberOfBits > 4096) Fail("A prime of 2 to 4096 bits");
    THugeNumber candidate((static_cast<size_t>(NumberOfBits) + 31) / 32, 0);
    // Builds the start bit by bit: a leading 1, NumberOfBits - 2 random bits and a closing 1. For
    // 8 bits that is an odd number from 129 to 255.
    HugeShl1(1, candidate);
    for (int32_t i = 0; i < NumberOfBits - 2; ++i) HugeShl1(HugeRandom(2), candidate);
    HugeShl1(1, candidate);

    TSieve sieve;
    THugeNumber two{2};
    for (;;) {
        // Adding first makes the search begin two above the random start, and the step of 2 keeps
        // candidates odd and matches what ProcessSieve counts on.
        HugeAdd(candidate, two);
        if (ProcessSieve(candidate, sieve)) continue;
        bool prime = true;
        for (int round = 0; round < 6 && prime; ++round) prime = HugeIsPrime(candidate);
        if (prime) break;
    }
    Prime = candidate;
}

void GCD(const THugeNumber& A, const THugeNumber& B, THugeNumber& R) {
    THugeNumber a = A, b = B;
    Normalize(a);
    Normalize(b);
    while (!IsZero(b)) {
        HugeMod(a, b);
        std::swap(a, b);
    }
    R = std::move(a);
}

void SignedMul(TSignedHugeNumber& A, const TSignedHugeNumber& B) {
    HugeMul(A.Number, B.Number);
    // Zero is always marked positive, so that no negative zero can upset later sign comparisons.
    A.Positive = A.Positive == B.Positive || IsZero(A.Number);
}

void SignedDiv(TSignedHugeNumber& A, const TSignedHugeNumber& B) {
    HugeDiv(A.Number, B.Number);
    A.Positive = A.Positive == B.Positive || IsZero(A.Number);
}

void SignedAdd(TSignedHugeNumber& A, const TSignedHugeNumber& B) {
    THugeNumber b = B.Number;
    if (A.Positive == B.Positive) {
        HugeAdd(A.Number, b);
        return;
    }
    // With unlike signs the smaller magnitude is taken from the larger, whose sign the result
    // keeps; HugeSub would throw the other way round.
    if (HugeCmp(A.Number, b) >= 0) {
        HugeSub(A.Number, b);
    } else {
        HugeSub(b, A.Number);
        A.Number = std::move(b);
        A.Positive = B.Positive;
    }
    if (IsZero(A.Number)) A.Positive = true;
}

void MultiplicativeInverse(const THugeNumber& A, const THugeNumber& M, THugeNumber& R) {
    if (IsZero(M)) Fail("Division by zero");
    // The extended Euclidean algorithm on (M, A mod M), keeping only A's coefficient.
    THugeNumber r0 = M, r1 = A;
    Normalize(r0);
    HugeMod(r1, M);
    TSignedHugeNumber t0{true, {0}}, t1{true, {1}};
    // Each remainder equals its coefficient times A modulo M. For A = 3 and M = 7 the remainders
    // run 7, 3, 1, 0 and the coefficient belonging to 1 is -2, which becomes 7 - 2 = 5; and 3 * 5
    // = 15 leaves 1.
    while (!IsZero(r1)) {
        THugeNumber q, rest;
        DivMod(r0, r1, &q, &rest);
        TSignedHugeNumber qt1{t1.Positive, t1.Number};
        SignedMul(qt1, TSignedHugeNumber{true, q});
        // Turns the product into its negative, so the addition below computes t0 - q * t1.
        qt1.Positive = !qt1.Positive || IsZero(qt1.Number);
        SignedAdd(t0, qt1);
        std::swap(t0, t1);
        r0 = std::move(r1);
        r1 = std::move(rest);
    }
    // The last nonzero remainder is the greatest common divisor, and an inverse exists only when
    // that is 1.
    if (!IsOne(r0)) Fail("The number has no inverse for this modulus");
    THugeNumber c = t0.Number;
    HugeMod(c, M);
    if (!t0.Positive && !IsZero(c)) {
        THugeNumber m = M;
        HugeSub(m, c);
        c = std::move(m);
    }
    Normalize(c);
    R = std::move(c);
}

void InternalRSAGenerateKeys(int32_t NumberOfBits, TRSAKeys& Keys) {
    Keys.NumberOfBits = NumberOfBits;
    GeneratePrimeNumber(NumberOfBits, Keys.P);
    GeneratePrimeNumber(NumberOfBits, Keys.Q);
    Keys.Modulus = Keys.P;
    HugeMul(Keys.Modulus, Keys.Q);

    // phi is (P - 1) * (Q - 1), computed as P * Q - (P + Q) + 1; P = 5 and Q = 11 give 40. Q is
    // copied because HugeAdd may pad its second operand.
    THugeNumber phi = Keys.Modulus, sum = Keys.P, q = Keys.Q, one{1};
    HugeAdd(sum, q);
    HugeSub(phi, sum);
    HugeAdd(phi, one);

    // e = phi/4 + phi/8 + phi/32 + phi/128 + ..., about five twelfths of phi.
    THugeNumber e = ShiftRight(phi, 2), t = ShiftRight(phi, 2);
    const size_t steps = BitLength(phi) > 0 ? BitLength(phi) - 1 : 0;
    for (size_t k = 0; k < steps; ++k) {
        if (k % 2 == 1) {
            THugeNumber term = t;
            HugeAdd(e, term);
        }
        HugeShr1(t);
    }
    // phi is even, so only an odd exponent can share no factor with it. With phi = 40 the sum is
    // 10 + 5 + 1 = 16, made 17, which is coprime to 40; the private exponent is then 33, as 17 *
    // 33 = 561 = 14 * 40 + 1.
    e[0] |= 1;
    THugeNumber two{2}, g;
    for (;;) {
        GCD(e, phi, g);
        if (IsOne(g)) break;
        HugeAdd(e, two);
    }
    Keys.PublicKey = e;
    MultiplicativeInverse(e, phi, Keys.PrivatKey);
}

namespace {

std::vector<uint8_t> ByteForm(const THugeNumber& N) {
    std::vector<uint8_t> b(std::max<size_t>(UsedWords(N), 1) * 4);
    HugeWriteToBuffer(N, b.data(), b.size());
    return b;
}

// A block of our own, carried there and back by every new key pair.
constexpr uint8_t SelfTestBlock[RSA_PLAIN_BLOCK_SIZE] = {0x51, 0x75, 0x69, 0x6C, 0x6C, 0x6F, 0x6E, 0x61,
                                                         0x64, 0x65, 0x20, 0x6B, 0x65, 0x79, 0x73, 0x21};

}  // namespace

void RSAGenerateKeys(int32_t NumberOfBits, TRSAKeys& Keys) {
    // A pair fails the test only by rare chance (a prime that is not one);
    // a run of failures means primes of this size cannot carry the block.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Stands outside the try, so an error such as a bit count out of range goes straight to
        // the caller instead of using up attempts.
        InternalRSAGenerateKeys(NumberOfBits, Keys);
        const std::vector<uint8_t> e = ByteForm(Keys.PublicKey), d = ByteForm(Keys.PrivatKey),
                                   m = ByteForm(Keys.Modulus);
        uint8_t block[RSA_BLOCK_SIZE] = {};
        std::memcpy(block, SelfTestBlock, sizeof SelfTestBlock);
        try {
            RSAEncrypt65(block, e, m);
            RSADecrypt65(block, d, m);
        } catch (const EHugeNumberError&) {
            continue;
        }
        if (std::memcmp(block, SelfTestBlock, sizeof SelfTestBlock) == 0) return;
    }
    Fail("No key pair of this size passes the self-test");
}

namespace {

// Reads the block as a number, raises it to the key and writes the result back over it. Writing is
// the last step, so a failed check leaves the block unchanged.
void ModPowBlock(std::span<uint8_t> Block, size_t InSize, size_t OutSize, std::span<const uint8_t> Key,
                 std::span<const uint8_t> Modulus) {
    if (Block.size() < RSA_BLOCK_SIZE) Fail("The block is shorter than its 17-byte field");
    const THugeNumber m = HugeReadFromBuffer(Modulus.data(), Modulus.size());
    CheckModulus(m);
    const THugeNumber e = HugeReadFromBuffer(Key.data(), Key.size());
    CheckExponent(e);
    const THugeNumber x = HugeReadFromBuffer(Block.data(), InSize);
    // A value from the modulus up would come back reduced by decryption, not as it went in.
    if (HugeCmp(x, m) >= 0) Fail("The block is not below the modulus");
    THugeNumber r;
    HugeModPow(x, e, m, r);
    if (BitLength(r) > 8 * OutSize) Fail("The result does not fit its field");
    HugeWriteToBuffer(r, Block.data(), OutSize);
}

}  // namespace

void RSAEncrypt65(std::span<uint8_t> Block, std::span<const uint8_t> Key, std::span<const uint8_t> Modulus) {
    ModPowBlock(Block, RSA_PLAIN_BLOCK_SIZE, RSA_BLOCK_SIZE, Key, Modulus);
}

// Only the plain field is written, so the bytes of the block behind it keep their encrypted
// values.
void RSADecrypt65(std::span<uint8_t> Block, std::span<const uint8_t> Key, std::span<const uint8_t> Modulus) {
    ModPowBlock(Block, RSA_BLOCK_SIZE, RSA_PLAIN_BLOCK_SIZE, Key, Modulus);
}

void HugeWriteToBuffer(const THugeNumber& N, uint8_t* Buffer, size_t Count) {
    std::memset(Buffer, 0, Count);
    // Lowest byte first. What does not fit into Count is dropped silently, which is why
    // ModPowBlock checks the length beforehand.
    for (size_t i = 0; i < Count && i / 4 < N.size(); ++i) Buffer[i] = static_cast<uint8_t>(N[i / 4] >> (8 * (i % 4)));
}

THugeNumber HugeReadFromBuffer(const uint8_t* Buffer, size_t Size) {
    // Rounded up to whole words; the bytes 0x01, 0x02 read as 0x0201, and a size of 0 gives zero.
    THugeNumber n((Size + 3) / 4, 0);
    for (size_t i = 0; i < Size; ++i) n[i / 4] |= uint32_t{Buffer[i]} << (8 * (i % 4));
    Normalize(n);
    return n;
}
