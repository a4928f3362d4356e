// The test recovery server of tools/qnserver.py, driven by a raw socket
// that speaks the client's side with the client's own frame codec and key
// exchange: what it answers, byte for byte, and how every run ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "rdr/HugeNumbers.h"
#include "rdr/QnConnection.h"
#include "PythonCodec.h"
#include "QnTestServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qntest::FromHex;
using qntest::ToHex;

using qntest::TServer;

// The caller owns the returned descriptor. TClient closes it in its destructor, while the test of
// a second connection uses it raw and closes it itself.
int Connect(int Port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

// Whether the socket has something (or its end) within Ms.
bool Readable(int S, int Ms) {
    pollfd p{S, POLLIN, 0};
    return poll(&p, 1, Ms) > 0;
}

// The client's side, with the client's codec.
class TClient {
public:
    explicit TClient(int Port) : FSocket(Connect(Port)) {}
    ~TClient() { ::close(FSocket); }
    // Returns void because the ASSERT macros need that. A failed check leaves this method but not
    // the calling test.
    void Send(uint16_t Id, const Bytes& Data) {
        Bytes frame;
        ASSERT_EQ(FWriter.EncodePacket(*CreatePacket(Id, Data.data(), int32_t(Data.size())), frame), 0);
        ASSERT_EQ(::send(FSocket, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    // The next packet, or nullptr when the server closed or said nothing for 5 s.
    std::unique_ptr<TObjPacket> Next() {
        // Asks the reader first, since one recv may have brought several packets, and goes to the
        // socket only when no complete one is buffered. The 5 s apply to each wait, so a packet
        // that trickles in can take longer.
        for (;;) {
            std::unique_ptr<TObjPacket> p;
            EXPECT_EQ(FReader.Next(p), 0);
            if (p) return p;
            if (!Readable(FSocket, 5000)) return nullptr;
            uint8_t buf[65536];
            // The read is limited to the free space in the reader, so Append is not handed more
            // than fits. A result of 0 or less covers both a closed connection and an error.
            ssize_t n = ::recv(FSocket, buf, std::min(sizeof buf, FReader.Free()), 0);
            if (n <= 0) return nullptr;
            FReader.Append(buf, size_t(n));
        }
    }
    // One key serves both directions. It must be set after the key answer has been read and before
    // the authentication packet is sent, because the key exchange itself runs without it.
    void SetKey(const Bytes& Key) {
        FWriter.SetOutPacketsOptions(false, true, Key);
        FReader.SetOptions(false, true, Key);
    }
    int Socket() const { return FSocket; }

private:
    int FSocket;
    TQnFrameWriter FWriter;
    TQnFrameReader FReader;
};

// The fixed length keeps the fields of the key packet at the same offsets however large the number
// is.
Bytes ByteForm(const THugeNumber& N) {
    Bytes b(RSA_BLOCK_SIZE);
    HugeWriteToBuffer(N, b.data(), b.size());
    return b;
}

// Pads with zeros or cuts to Size. Text("alice", 20) gives the five letters and 15 zeros; a text
// that fills the whole field has no ending zero.
Bytes Text(const std::string& S, size_t Size) {
    Bytes b(Size, 0);
    std::copy_n(S.begin(), std::min(S.size(), Size), b.begin());
    return b;
}

// A is taken by value and serves as the result, so nested calls build a packet from the inside out
// and leave the caller's vectors as they were.
Bytes Cat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Least significant byte first: Int32(6) gives 06 00 00 00, which the session test finds in the
// record as 06000000.
Bytes Int32(int32_t V) {
    Bytes b(4);
    PutLE32(b.data(), uint32_t(V));
    return b;
}

// The keys stay with the packet made from them, because the answer can be decrypted only with the
// private half of the same pair.
struct TKeyExchange {
    TRSAKeys Keys;
    Bytes KeyPacket;
};

// Three leading bytes, then the public key and the modulus, then zeros up to 181 bytes. A fresh
// pair is generated on each call.
TKeyExchange KeyPacket() {
    TKeyExchange x;
    RSAGenerateKeys(RSA_PRIME_BITS, x.Keys);
    x.KeyPacket = Cat(Cat(Bytes{2, 0, 1}, ByteForm(x.Keys.PublicKey)), ByteForm(x.Keys.Modulus));
    x.KeyPacket.resize(181, 0);
    return x;
}

// The session key in the key answer, as the client reads it.
Bytes SessionKeyOf(const TKeyExchange& X, const TObjPacket& Answer) {
    // Bytes 3 to 19 of the answer are the encrypted block, 17 bytes long. After decryption the
    // first 16 are the session key and the last one is dropped. The answer must have at least 20
    // bytes.
    Bytes block(Answer.Data.begin() + 3, Answer.Data.begin() + 20);
    const Bytes d = ByteForm(X.Keys.PrivatKey), m = ByteForm(X.Keys.Modulus);
    RSADecrypt65(block, d, m);
    block.resize(16);
    return block;
}

// Offsets in the packet: the number 11 at 0, the user at 4, the mail at 24, the password at 104
// and the number 3 at 120. The rest is zeros up to 179 bytes.
Bytes AuthPacket(const std::string& User, const std::string& Mail, const std::string& Password) {
    Bytes p = Cat(Cat(Cat(Int32(11), Text(User, 20)), Text(Mail, 80)), Text(Password, 16));
    p = Cat(p, Int32(3));
    p.resize(179, 0);
    return p;
}

// Key exchange and authentication; the authentication answer.
std::unique_ptr<TObjPacket> LogIn(TClient& C, const std::string& Password = "s3cret") {
    const TKeyExchange x = KeyPacket();
    C.Send(0, x.KeyPacket);
    auto answer = C.Next();
    EXPECT_TRUE(answer && answer->Id == 0 && answer->Data.size() == 37);
    // EXPECT does not stop the function, so this check keeps a missing or short answer from being
    // read for the key.
    if (!answer || answer->Data.size() < 37) return nullptr;
    C.SetKey(SessionKeyOf(x, *answer));
    C.Send(0, AuthPacket("alice", "alice@example.org", Password));
    return C.Next();
}

// A piece of JSON without braces. The tests put the braces around it and append further settings
// after a comma.
const char* Account = R"("user": "alice", "email": "alice@example.org", "password": "s3cret")";

bool HaveServer() { return qntest::HavePythonCodec(); }

TEST(TestServer, CiphersPassThePublishedVectors) {
    if (!HaveServer()) GTEST_SKIP() << "needs python3-pycryptodome";
    EXPECT_EQ(qntest::RunOrFail("/usr/bin/python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) +
                                                                          "/tools/qnserver.py") + " --self-test"),
              "self-test ok\n");
}

TEST(TestServer, AWholeSessionIsAnsweredAndRecorded) {
    if (!HaveServer()) GTEST_SKIP() << "needs python3-pycryptodome";
    // The session key is fixed so that the test can compare it. The weight order puts 132 before
    // 131, and the after_register step runs after each registration, so both registrations are
    // followed by a sessions list.
    TServer server(std::string("{") + Account + R"(, "session_key": "00112233445566778899aabbccddeeff",
        "user_rights": 5, "tw_user_id": 7, "user_id": 9, "connection_id": "conn-1",
        "weight_order": [132, 131], "logical_nn": "aa", "physical_nn": "bbcc",
        "after_register": [{"sessions_list": {"first": [[1, 2, 3]], "second": []}}]})");
    TClient c(server.Port());
    const TKeyExchange x = KeyPacket();
    c.Send(0, x.KeyPacket);
    auto answer = c.Next();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Data.size(), 37u);
    // Bytes 0-2 and 20-36 are the key packet's own.
    EXPECT_EQ(Bytes(answer->Data.begin(), answer->Data.begin() + 3), Bytes(x.KeyPacket.begin(), x.KeyPacket.begin() + 3));
    EXPECT_EQ(Bytes(answer->Data.begin() + 20, answer->Data.end()),
              Bytes(x.KeyPacket.begin() + 20, x.KeyPacket.begin() + 37));
    EXPECT_EQ(ToHex(SessionKeyOf(x, *answer)), "00112233445566778899aabbccddeeff");
    c.SetKey(SessionKeyOf(x, *answer));
    c.Send(0, AuthPacket("alice", "alice@example.org", "s3cret"));
    auto auth = c.Next();
    ASSERT_TRUE(auth);
    ASSERT_EQ(auth->Data.size(), 179u);
    // The user starts at offset 4, after the leading number, and is read up to its ending zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(auth->Data.data() + 4)), "alice");
    // The rights fill bytes 120 to 123 and the next number starts at 125, not 124. The numbers
    // after that gap are not aligned, so they are read through LEInt32.
    EXPECT_EQ(LEInt32(auth->Data.data() + 120), 5);
    EXPECT_EQ(LEInt32(auth->Data.data() + 125), 7);
    EXPECT_EQ(LEInt32(auth->Data.data() + 129), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(auth->Data.data() + 133)), "conn-1");

    // Registration: a new session for 0, the same one for a given id.
    c.Send(7, Cat(Cat(Cat(Int32(1), Int32(4)), Int32(0x00010200)), Int32(0)));
    auto reg = c.Next();
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->Id, 7);
    EXPECT_EQ(reg->Data, Int32(1000));
    auto list = c.Next();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Id, 10);
    // A count of 1 and its entry 1, 2, 3, then a count of 0 for the empty second list: five
    // numbers, 20 bytes.
    EXPECT_EQ(list->Data, Cat(Cat(Cat(Cat(Int32(1), Int32(1)), Int32(2)), Int32(3)), Int32(0)));
    c.Send(7, Cat(Cat(Cat(Int32(1), Int32(4)), Int32(0)), Int32(1234)));
    ASSERT_TRUE((reg = c.Next()));
    EXPECT_EQ(reg->Data, Int32(1234));
    // This second list has to be taken off the stream, or it would be mistaken for the first
    // weight set below.
    ASSERT_TRUE((list = c.Next()));

    // Weight sets in the script's order.
    c.Send(130, {});
    // The initializers in one declaration run from left to right, so first is the packet that
    // arrived first.
    auto first = c.Next(), second = c.Next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Id, 132);
    EXPECT_EQ(first->Data, (Bytes{0xbb, 0xcc}));
    EXPECT_EQ(second->Id, 131);
    EXPECT_EQ(second->Data, Bytes{0xaa});

    // A job position and a report stream.
    c.Send(129, Int32(6));
    const std::string body(5000, 'r');
    // compressBound gives the worst case for the buffer. compress2 then overwrites packedSize with
    // the real length, and the buffer is cut to it before the report is built.
    uLongf packedSize = compressBound(body.size());
    Bytes packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(body.data()), body.size(), 9), Z_OK);
    packed.resize(packedSize);
    // The report's header is 11 bytes: three single bytes, the packed size and the unpacked size.
    // The server checks it against the data and records header_ok.
    const Bytes report = Cat(Cat(Cat(Bytes{0, 1, 1}, Int32(int32_t(packed.size()))), Int32(int32_t(body.size()))), packed);
    // Packets 3, 4 and 5 open the stream, carry its data and end it. The number 2 at the start of
    // each ties them together.
    c.Send(3, Cat(Cat(Cat(Int32(2), Int32(1)), Bytes{8, 0}), Cat(Int32(1), Int32(2))));
    // The report is already packed, so the flag in the id asks the frame writer not to compress it
    // again.
    c.Send(4 | ID_FLAG_DONT_COMPRESS, Cat(Int32(2), report));
    c.Send(5, Int32(2));
    c.Send(8, {});
    c.Send(137, {1, 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::shutdown(c.Socket(), SHUT_WR);
    // With the sending side shut, the server should finish and close. nullptr would also come
    // after 5 s of silence, so Ended below confirms that the process is gone.
    EXPECT_EQ(c.Next(), nullptr);
    ASSERT_TRUE(server.Ended());

    const std::string record = server.Record();
    EXPECT_EQ(record.find("s3cret"), std::string::npos) << "the password is written out";
    std::vector<std::string> lines;
    std::istringstream in(record);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The checks below index up to 10, so the test must stop here if lines are missing. The line
    // order follows the order of the sends above, one line per packet.
    ASSERT_GE(lines.size(), 11u) << record;
    EXPECT_NE(lines[0].find("\"kind\": \"key\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"password_ok\": true"), std::string::npos);
    EXPECT_NE(lines[1].find("\"user\": \"alice\""), std::string::npos);
    // The record shows the session the client asked for, 0, not the 1000 it was given.
    EXPECT_NE(lines[2].find("\"session\": 0"), std::string::npos);
    EXPECT_NE(lines[3].find("\"session\": 1234"), std::string::npos);
    EXPECT_NE(lines[4].find("\"id\": 130"), std::string::npos);
    EXPECT_NE(lines[5].find("\"id\": 129, \"size\": 4, \"data\": \"06000000\""), std::string::npos);
    EXPECT_NE(lines[8].find("\"header_ok\": true"), std::string::npos) << lines[8];
    EXPECT_NE(lines[8].find("\"body_size\": 5000"), std::string::npos) << lines[8];
    EXPECT_NE(lines[9].find("\"id\": 8"), std::string::npos);
    EXPECT_NE(lines[10].find("\"id\": 137, \"size\": 2, \"data\": \"0102\""), std::string::npos);
    // The server keeps the report unpacked, so the file must equal the 5000 letters and not the
    // compressed bytes.
    const Bytes kept = qntest::ReadFileBytes(server.Dir().File("report-1.bin"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), body);
}

TEST(TestServer, ScriptedFaultsGiveExactlyTheirBytes) {
    if (!HaveServer()) GTEST_SKIP() << "needs python3-pycryptodome";
    {  // A key answer of 36 bytes, still echoing the key packet around the key.
        TServer server(std::string("{") + Account + R"(, "key_answer_size": 36})");
        TClient c(server.Port());
        const TKeyExchange x = KeyPacket();
        c.Send(0, x.KeyPacket);
        auto answer = c.Next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Id, 0);
        ASSERT_EQ(answer->Data.size(), 36u);
        // One byte less than the usual 37, so the echoed part runs from 20 to 35 and is 16 bytes
        // long.
        EXPECT_EQ(Bytes(answer->Data.begin() + 20, answer->Data.end()),
                  Bytes(x.KeyPacket.begin() + 20, x.KeyPacket.begin() + 36));
    }
    {  // A first answer of another type.
        TServer server(std::string("{") + Account + R"(, "key_answer_type": 5})");
        TClient c(server.Port());
        c.Send(0, KeyPacket().KeyPacket);
        auto answer = c.Next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Id, 5);
        EXPECT_EQ(answer->Data.size(), 37u);
    }
    // Script is added to the account settings, and Id, Data and Size describe the packet under
    // test. In the row with n1 the list claims five entries but carries one: 5, 4, 5, 6 and a
    // final 0 make 20 bytes.
    const struct {
        const char* Name;
        std::string Script;
        std::string Password;
        uint16_t Id;
        Bytes Data;  // empty: only the size is checked
        size_t Size;
    } rows[] = {
        {"authentication answer of 178 bytes", R"("auth_answer_size": 178)", "s3cret", 0, {}, 178},
        {"wrong password", "", "guess", 1, Int32(40016), 4},
        {"an error code for the account", R"("auth_error": 40123)", "s3cret", 1, Int32(40123), 4},
        {"sessions list whose count passes its payload",
         R"("after_auth": [{"sessions_list": {"first": [[4, 5, 6]], "second": [], "n1": 5}}])", "s3cret", 10,
         Cat(Cat(Cat(Cat(Int32(5), Int32(4)), Int32(5)), Int32(6)), Int32(0)), 20},
        {"a raw packet", R"("after_auth": [{"send": 2, "data": "0a0b"}])", "s3cret", 2, {0x0a, 0x0b}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The comma goes in only with a script, since JSON allows none before the closing brace.
        TServer server(std::string("{") + Account + (row.Script.empty() ? "" : ", " + row.Script) + "}");
        TClient c(server.Port());
        auto answer = LogIn(c, row.Password);
        // An error with id 1 comes in place of the authentication answer, so it is already the
        // packet to check. The packets 10 and 2 come after that answer, so it is skipped.
        if (row.Id != 0) {
            // Past the authentication answer when one is sent first.
            if (answer && answer->Id == 0 && row.Id != 1) answer = c.Next();
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Id, row.Id);
        EXPECT_EQ(answer->Data.size(), row.Size);
        if (!row.Data.empty()) EXPECT_EQ(answer->Data, row.Data);
    }
    {  // The connection dropped after 100 bytes of a stream.
        TServer server(std::string("{") + Account + R"(, "drop_stream_after": 100})");
        TClient c(server.Port());
        ASSERT_TRUE(LogIn(c));
        c.Send(3, Cat(Cat(Int32(2), Int32(9)), Bytes{0, 0}));
        // The first 80 bytes stay below the limit of 100 and the second 80 pass it, so the drop
        // falls in the middle of the stream.
        c.Send(4, Cat(Int32(2), Bytes(80, 'a')));
        c.Send(4, Cat(Int32(2), Bytes(80, 'b')));
        EXPECT_EQ(c.Next(), nullptr);  // closed
        ASSERT_TRUE(server.Ended());
        EXPECT_NE(server.Record().find("stream dropped"), std::string::npos);
    }
    {  // A stall: nothing for a while, then the script goes on.
        TServer server(std::string("{") + Account + R"(, "after_auth": [{"stall": 1}, {"send": 2, "data": "01"}]})");
        TClient c(server.Port());
        ASSERT_TRUE(LogIn(c));
        // LogIn has already taken the authentication answer, so the socket must stay quiet during
        // the stall. Next then waits up to 5 s, well beyond the scripted 1.
        EXPECT_FALSE(Readable(c.Socket(), 300));
        auto late = c.Next();
        ASSERT_TRUE(late);
        EXPECT_EQ(late->Id, 2);
    }
    {  // A silent server records and answers nothing.
        TServer server(std::string("{") + Account + R"(, "silent": true})", 2);
        TClient c(server.Port());
        c.Send(0, KeyPacket().KeyPacket);
        EXPECT_FALSE(Readable(c.Socket(), 500));
        // The client is still connected here, so it is the run's limit of 2 s that ends the
        // server, not a disconnect.
        ASSERT_TRUE(server.Ended());
        EXPECT_NE(server.Record().find("{\"id\": 0, \"size\": 181}"), std::string::npos);
    }
}

TEST(TestServer, ListensOnLoopbackServesOneClientAndEndsByItself) {
    if (!HaveServer()) GTEST_SKIP() << "needs python3-pycryptodome";
    TServer server(std::string("{") + Account + "}", 3);
    // Bound to 127.0.0.1 only, as the kernel lists it.
    std::ifstream tcp("/proc/net/tcp");
    char port[8];
    // The kernel's table writes ports as four upper-case hex digits: 8080 would appear as 1F90.
    snprintf(port, sizeof port, "%04X", server.Port());
    bool loopback = false, other = false;
    for (std::string line; std::getline(tcp, line);) {
        if (line.find(std::string(":") + port + " 00000000:0000 0A") == std::string::npos) continue;
        (line.find("0100007F:") != std::string::npos ? loopback : other) = true;
    }
    EXPECT_TRUE(loopback);
    EXPECT_FALSE(other);
    TClient first(server.Port());
    first.Send(0, KeyPacket().KeyPacket);
    // Having an answer proves that the server has taken the first client, so the next connection
    // is certain to be the second.
    ASSERT_TRUE(first.Next());
    // A second connection while the first runs is closed at once.
    int second = Connect(server.Port());
    ASSERT_TRUE(Readable(second, 3000));
    char c;
    // 0 means an orderly close; a reset connection would give -1.
    EXPECT_EQ(::recv(second, &c, 1, 0), 0);
    ::close(second);
    // The first client stays connected: the run ends at its limit.
    EXPECT_TRUE(server.Ended());

    TServer lonely("{}", 1);  // no client ever comes
    // Ended comes before Record so that the server has finished writing when the file is read. An
    // empty script is enough, as nobody logs in.
    EXPECT_TRUE(lonely.Ended());
    EXPECT_NE(lonely.Record().find("no client"), std::string::npos);
}

}  // namespace
