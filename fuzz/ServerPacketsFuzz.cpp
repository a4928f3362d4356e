// The server's own packets as the connection thread reads them: the key
// answer, the authentication answer, the user and the remote-storage account
// information and the sessions list. Every input gives 0 or an error code,
// and a list never holds more entries than its payload has room for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "FuzzCheck.h"

// Input: a selector byte, then the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: {
        static const TRSAKeys keys = [] {
            TRSAKeys k;
            RSAGenerateKeys(RSA_PRIME_BITS, k);
            return k;
        }();
        std::vector<uint8_t> key;
        const int32_t r = ReadSessionKey(p, n, keys, key);
        FUZZ_CHECK(r == 0 ? key.size() == RSA_PLAIN_BLOCK_SIZE : r == ERROR_AUTH_BAD_KEY_PACKET);
        break;
    }
    case 1: {
        TQnAuthAnswer a;
        const int32_t r = ReadAuthAnswer(p, n, a);
        FUZZ_CHECK(r == 0 || r == ERROR_AUTH_BAD_PACKET);
        FUZZ_CHECK(a.UserName.size() <= 20 && a.UserEmail.size() <= 80 && a.ConnectionIdStr.size() <= 46);
        break;
    }
    case 2: {
        TQnUserInfo u;
        const int32_t r = ReadUserInfo(p, n, u);
        FUZZ_CHECK(r == 0 || r == ERROR_BAD_PACKET);
        FUZZ_CHECK(u.UserPassword.size() <= 16);
        break;
    }
    case 3: {
        TFTCAccountInfo f;
        const int32_t r = ReadFTCInfo(p, n, f);
        FUZZ_CHECK(r == 0 || r == ERROR_BAD_PACKET);
        break;
    }
    default: {
        TSessionsList l;
        const int32_t r = ReadSessionsList(p, n, l);
        FUZZ_CHECK(r == 0 || r == ERROR_WRONG_PACKET);
        FUZZ_CHECK(8 + l.Accounts.size() * 12 + l.Sessions.size() * 65 <= n || r != 0);
        break;
    }
    }
    return 0;
}
