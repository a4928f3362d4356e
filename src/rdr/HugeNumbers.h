// Unsigned big integers as arrays of 32-bit words and the RSA arithmetic of
// the server connection's key exchange.
//
// The exchange uses primes of 65 bits: a modulus of 129 or 130 bits, which
// factors in seconds. It keeps a session key from being read at a glance on
// the wire and protects nothing from anyone who tries; the server is never
// authenticated. Keys and session keys are never logged or shown.
//
// Operations work in place on their first argument unless a result is named.
// Bad arguments (division by zero, a modulus of 0 or 1, an exponent of 0, a
// block not below its modulus, a buffer shorter than its field) raise
// EHugeNumberError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/Exceptions.h"

QN_DECLARE_EXCEPTION(EHugeNumberError, Exception);

// Least significant word first. Results are normalised: no leading zero
// words, at least one word (zero is one word 0). An empty array reads as zero.
using THugeNumber = std::vector<uint32_t>;

struct TSignedHugeNumber {
    bool Positive = true;
    THugeNumber Number;  // the magnitude
};

struct TRSAKeys {
    int32_t NumberOfBits = 0;  // bits of each prime
    THugeNumber P, Q;
    THugeNumber Modulus;       // P * Q
    THugeNumber PublicKey;     // e
    THugeNumber PrivatKey;     // d
};

// The prime size of the connection's key pairs, and the byte sizes of the
// plain and the encrypted block.
constexpr int32_t RSA_PRIME_BITS = 65;
constexpr size_t RSA_PLAIN_BLOCK_SIZE = 16;
constexpr size_t RSA_BLOCK_SIZE = 17;

// The random source: a number in [0, Range), Range >= 1. nullptr restores the
// system's source (getrandom); tests set a seeded one.
using THugeRandom = std::function<uint32_t(uint64_t Range)>;
void SetHugeRandom(THugeRandom Random);
uint32_t HugeRandom(uint64_t Range);

// A := A + B. The shorter operand is first extended with zero words to the
// longer one's length (B's array grows too).
void HugeAdd(THugeNumber& A, THugeNumber& B);
void HugeAdd_Asm(THugeNumber& A, THugeNumber& B);
// A := A - B; A must not be below B.
void HugeSub(THugeNumber& A, THugeNumber& B);
void HugeMul(THugeNumber& A, const THugeNumber& B);
void HugeMul_Asm(THugeNumber& A, const THugeNumber& B);
// 1, 0 or -1 as A is above, equal to or below B; leading zero words count for nothing.
int32_t HugeCmp(const THugeNumber& A, const THugeNumber& B);
// A := A div B, by bitwise long division.
void HugeDiv(THugeNumber& A, const THugeNumber& B);
// A := A mod B.
void HugeMod(THugeNumber& A, const THugeNumber& B);
// Shifts right by one bit; answers the bit shifted out.
uint32_t HugeShr1(THugeNumber& A);
// Shifts left by one bit without growing, CarryIn into bit 0; answers the bit
// shifted out of the top word.
uint32_t HugeShl1(uint32_t CarryIn, THugeNumber& A);
void CopyArray(THugeNumber& Dest, const THugeNumber& Src);

// R := Base ^ Exponent mod Modulus. An exponent of 1 gives Base as it is, not reduced.
void HugeModPow(const THugeNumber& Base, const THugeNumber& Exponent, const THugeNumber& Modulus, THugeNumber& R);
// The same through Montgomery products; the modulus must be odd.
void HugeModPowMontgomery(const THugeNumber& Base, const THugeNumber& Exponent, const THugeNumber& Modulus,
                          THugeNumber& R);
// X * Y / 2^k mod Modulus for the Montgomery helper MDash = (2^k * (2^k)^-1 - 1) / Modulus,
// k the bit length of Modulus.
void MontgomeryProduct(const THugeNumber& X, const THugeNumber& Y, const THugeNumber& Modulus,
                       const THugeNumber& MDash, int32_t K, THugeNumber& T);

// One probabilistic round: a Fermat test, then one Miller-Rabin round, with
// a random base.
bool HugeIsPrime(const THugeNumber& N);

// The 100 odd primes 3 to 547 with their countdowns, for a search whose
// candidates grow by 2.
struct TSieve {
    static constexpr int Count = 100;
    uint32_t Primes[Count] = {};
    uint32_t Countdown[Count] = {};
    bool Hit[Count] = {};
    TSieve();
};
// Whether a sieve prime divides N, the next candidate of the search.
bool ProcessSieve(const THugeNumber& N, TSieve& Sieve);
// A probable prime of exactly NumberOfBits bits (2 to 4096), both end bits set.
void GeneratePrimeNumber(int32_t NumberOfBits, THugeNumber& Prime);

void GCD(const THugeNumber& A, const THugeNumber& B, THugeNumber& R);
void SignedMul(TSignedHugeNumber& A, const TSignedHugeNumber& B);
// A := A div B (magnitudes divided, signs multiplied).
void SignedDiv(TSignedHugeNumber& A, const TSignedHugeNumber& B);
void SignedAdd(TSignedHugeNumber& A, const TSignedHugeNumber& B);
// R := A^-1 mod M; raises when A has no inverse modulo M.
void MultiplicativeInverse(const THugeNumber& A, const THugeNumber& M, THugeNumber& R);

// One key pair of primes of NumberOfBits bits.
void InternalRSAGenerateKeys(int32_t NumberOfBits, TRSAKeys& Keys);
// Key pairs until one carries a fixed test block there and back.
void RSAGenerateKeys(int32_t NumberOfBits, TRSAKeys& Keys);

// The first 16 bytes of Block as a number X; Block's first 17 bytes :=
// X ^ Key mod Modulus. Key and Modulus in byte form.
void RSAEncrypt65(std::span<uint8_t> Block, std::span<const uint8_t> Key, std::span<const uint8_t> Modulus);
// The first 17 bytes of Block as a number X, which must lie below Modulus;
// Block's first 16 bytes := X ^ Key mod Modulus, which must fit them.
void RSADecrypt65(std::span<uint8_t> Block, std::span<const uint8_t> Key, std::span<const uint8_t> Modulus);

// The byte form: the whole number little-endian, zero-filled to Count bytes
// or cut to its first Count bytes.
void HugeWriteToBuffer(const THugeNumber& N, uint8_t* Buffer, size_t Count);
// The number whose byte form is Size bytes at Buffer.
THugeNumber HugeReadFromBuffer(const uint8_t* Buffer, size_t Size);
