// The remote-storage client: its chunk decoder and listing parse on their own,
// then against the test recovery server's in-memory storage: the folders, the
// listing, the order of answers and the server's faults. The client's calls
// run on a worker thread, as the session worker makes them; the test thread
// plays the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Dispatcher.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "PythonCodec.h"
#include "QnTestServer.h"
#include "RemoteStorageTestSupport.h"

namespace {

using qntest::TServer;
using qntest::ToHex;

// Encodes one control chunk: an id byte, the payload length as a little-endian 32-bit number, then
// the payload. Chunk(23, 16 bytes) gives 5 + 16 = 21 bytes, the count the decoder test expects to
// be used.
std::vector<uint8_t> Chunk(uint8_t Id, const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> out(5);
    out[0] = Id;
    // The length covers the payload alone, without the 5 header bytes.
    PutLE32(out.data() + 1, static_cast<uint32_t>(Payload.size()));
    out.insert(out.end(), Payload.begin(), Payload.end());
    return out;
}

// Encodes one listing entry: flags at 0, three 64-bit times at 4, 12 and 20, the size at 28, the
// name length at 36 and the UTF-16 name from 38 on. The times are 1, 2 and 3 so that a parser
// mixing them up is noticed; the third is read back as the last write time.
std::vector<uint8_t> Entry(const std::u16string& Name, uint32_t Flags, int64_t Size) {
    std::vector<uint8_t> e(38 + 2 * Name.size());
    PutLE32(e.data(), Flags);
    PutLE64(e.data() + 4, 1);
    PutLE64(e.data() + 12, 2);
    PutLE64(e.data() + 20, 3);
    PutLE64(e.data() + 28, static_cast<uint64_t>(Size));
    // Counts characters, not bytes: "a.txt" is stored as 5 although its name takes 10 bytes, which
    // makes the entry 38 + 10 = 48 bytes long.
    PutLE16(e.data() + 36, static_cast<uint16_t>(Name.size()));
    for (size_t i = 0; i < Name.size(); ++i) PutLE16(e.data() + 38 + 2 * i, Name[i]);
    return e;
}

// Takes A by value, so the caller's vector stays as it was and calls can be nested to join several
// pieces.
std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Pins the three answers of TakeFTCChunk: result 0 with a used count is a whole chunk, result 0
// with nothing used means that more bytes are needed, and an error code means that no further
// bytes could make the input valid.
TEST(FTCChunks, TakeChunkAcceptsWholeChunksAndRefusesWhatNoServerSends) {
    const std::vector<uint8_t> answer = Chunk(23, std::vector<uint8_t>(16, 7));
    // The length bytes read as -1 when taken as a signed 32-bit number.
    std::vector<uint8_t> negative = {25, 0xFF, 0xFF, 0xFF, 0xFF};
    // The length is 2147483647 with a single payload byte behind it. It must be refused at once;
    // answering "more bytes needed" would leave the client collecting data without end.
    std::vector<uint8_t> huge = {10, 0xFF, 0xFF, 0xFF, 0x7F, 0};
    // File data has a shorter header than other chunks. In {0x85, 2, 0, ...} the high bit marks
    // file data, the low seven bits give stream 5, and the 16-bit value 2 means 3 bytes, one more
    // than stored. The chunk therefore uses 3 + 3 = 6 bytes and leaves the 'd'. The "bad id alone"
    // row shows that a wrong id is refused before its length has arrived.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Result;
        size_t Used;
        bool FileData;
        uint8_t Id;
        size_t Size;
    } cases[] = {
        {"empty", {}, 0, 0, false, 0, 0},
        {"an answer", answer, 0, 21, false, 23, 16},
        {"an answer and more", Cat(answer, {0x99}), 0, 21, false, 23, 16},
        {"header cut", {23, 16, 0}, 0, 0, false, 0, 0},
        {"payload cut", std::vector<uint8_t>(answer.begin(), answer.end() - 1), 0, 0, false, 0, 0},
        {"file data", {0x85, 2, 0, 'a', 'b', 'c', 'd'}, 0, 6, true, 5, 3},
        {"file data cut", {0x85, 2, 0, 'a', 'b'}, 0, 0, false, 0, 0},
        {"negative length", negative, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"huge length", huge, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 20", Chunk(20, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 21", Chunk(21, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 9", Chunk(9, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 27", Chunk(27, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"bad id alone", {0}, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFTCChunk chunk;
        // Starts at a value that no row expects, so a decoder that forgets to set the count fails
        // the check.
        size_t used = 99;
        EXPECT_EQ(TakeFTCChunk(c.Bytes.data(), c.Bytes.size(), chunk, used), c.Result);
        EXPECT_EQ(used, c.Used);
        // Without a whole chunk there are no chunk fields to compare.
        if (c.Used == 0) continue;
        EXPECT_EQ(chunk.FileData, c.FileData);
        EXPECT_EQ(chunk.Id, c.Id);
        EXPECT_EQ(chunk.Size, c.Size);
        // The payload points into the input itself and ends where the used bytes end. The input
        // must therefore outlive the chunk.
        EXPECT_EQ(chunk.Payload + c.Size, c.Bytes.data() + c.Used);
    }
}

// Feeds ParseItemsList whole and damaged listings. Entries read before the damage stay in the
// result, so a caller has to look at the code and not at the list being filled.
TEST(FTCChunks, ListingParseBoundsEveryNameByThePayload) {
    const std::vector<uint8_t> two = Cat(Entry(u"a.txt", 0x20, 5), Entry(u"Docs", 0x10, 0));
    std::vector<uint8_t> pastEnd = two;
    // The listing has 48 + 46 = 94 bytes, and 94 - 8 - 2 = 84 is the second entry's length field
    // (48 + 36). Five characters need 10 bytes where 8 are left.
    PutLE16(pastEnd.data() + two.size() - 8 - 2, 5);  // "Docs" claims 5 characters
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Result;
        // Entries found up to the end or the fault. The damaged rows spoil the second entry, so
        // they all expect 1.
        size_t Entries;
    } cases[] = {
        {"two entries", two, 0, 2},
        {"empty folder", {}, 0, 0},
        {"a name past the payload", pastEnd, ERROR_FTC_INVALID_RESPONCE, 1},
        {"an entry cut in its fields", std::vector<uint8_t>(two.begin(), two.begin() + 38 + 10 + 20),
         ERROR_FTC_INVALID_RESPONCE, 1},
        {"an entry cut in its name", std::vector<uint8_t>(two.begin(), two.end() - 1), ERROR_FTC_INVALID_RESPONCE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TListFileEntry> entries;
        EXPECT_EQ(ParseItemsList(c.Bytes.data(), c.Bytes.size(), entries), c.Result);
        ASSERT_EQ(entries.size(), c.Entries);
        // The first entry is intact in all the rows that return one, so its fields can be checked
        // in the damaged ones too.
        if (!entries.empty()) {
            EXPECT_EQ(entries[0].FileName, u"a.txt");
            EXPECT_EQ(entries[0].Flags, 0x20u);
            EXPECT_EQ(entries[0].FileSize, 5);
            EXPECT_EQ(FileTimeToUInt64(entries[0].ftLastWrite), 3u);
        }
    }
    // The exception text is the message followed by the code in brackets. For a code without a
    // message the number is what still tells the failures apart.
    EXPECT_EQ(std::string(EFTCException(ERROR_CONNECTION_LOST).what()), "Connection lost (40035)");
    EXPECT_EQ(std::string(EFTCException(ERROR_FTC_UNEXPECTED_CHUNK).what()), "Unknown error (40115)");
    EXPECT_EQ(std::string(EFTCException(ERROR_FTC_FILE_EXISTS).what()), "Remote storage: file already exists (40133)");
}

// A client that keeps the payloads of the change notifications it gets
// before it decodes them.
class TRecordingFTC : public TQnFileTransfereClientConnection {
public:
    using TQnFileTransfereClientConnection::TQnFileTransfereClientConnection;
    // Detached while whole: the reader thread calls nothing after it.
    ~TRecordingFTC() override { Leave(); }
    // Payloads without their chunk headers, in order of arrival.
    std::vector<std::vector<uint8_t>> Notifications;

protected:
    // Copies the bytes first and then lets the base class work as usual, so a payload that the
    // decoder refuses is still recorded.
    void ProcessChangeNotifications(const uint8_t* Data, size_t Size) override {
        Notifications.emplace_back(Data, Data + Size);
        TQnFileTransfereClientConnection::ProcessChangeNotifications(Data, Size);
    }
};

// Drives the receive path by hand, with no connection behind the client. The bytes are cut at
// awkward places to show that a partial chunk is kept until the rest comes.
TEST(FTCChunks, ReceiveBufferJoinsPiecesAndStopsAtAnAnswerNeverAsked) {
    TCriticalSection lock;
    TRecordingFTC client(&lock, nullptr, nullptr);
    // A notification behind an unasked I/O error chunk, the two cut in odd places.
    const std::vector<uint8_t> stream =
        Cat(Cat(Chunk(CHUNK_FILE_IO_ERROR, {3}), {0x83, 0, 0, 'x'}), Chunk(CHUNK_NOTIFICATIONS, {1, 2, 3, 4}));
    // The stream is 6 + 4 + 9 = 19 bytes. Cut 2 falls inside the first header, cut 7 just after
    // the file data chunk's first byte, and cut 18 holds back the very last payload byte.
    for (size_t cut : {size_t{2}, size_t{7}, stream.size() - 1}) {
        // One client serves all three rounds, so a byte left over from one round would spoil the
        // next.
        client.Notifications.clear();
        EXPECT_EQ(client.InStreamRead(stream.data(), static_cast<int32_t>(cut)), 0);
        EXPECT_EQ(client.InStreamRead(stream.data() + cut, static_cast<int32_t>(stream.size() - cut)), 0);
        ASSERT_EQ(client.Notifications.size(), 1u) << cut;
        EXPECT_EQ(client.Notifications[0], (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    // An answer while nothing was asked: refused, and so is all that follows.
    const std::vector<uint8_t> answer = Cat(Chunk(CHUNK_DISK_INFO, std::vector<uint8_t>(16)),
                                            Chunk(CHUNK_NOTIFICATIONS, {9}));
    EXPECT_EQ(client.InStreamRead(answer.data(), static_cast<int32_t>(answer.size())), ERROR_FTC_UNEXPECTED_CHUNK);
    // Still the notification from the last round: the {9} behind the refused answer was not
    // delivered.
    EXPECT_EQ(client.Notifications.size(), 1u);
    // The same bytes were accepted three times above. The refusal is remembered by the client and
    // does not depend on the new input.
    EXPECT_EQ(client.InStreamRead(stream.data(), static_cast<int32_t>(stream.size())), ERROR_FTC_UNEXPECTED_CHUNK);
    EXPECT_EQ(client.Notifications.size(), 1u);
}

// ---- change notifications ----

// A notification tree node: its name, its changes (encoded), its children.
struct TNode {
    std::u16string Name;
    // Each element is one change in wire form, its kind byte first. They are reported in this
    // order, ahead of the children's changes.
    std::vector<std::vector<uint8_t>> Changes;
    std::vector<TNode> Children;
};

// Writes a node as a start byte 1, the 16-bit name length in characters, the UTF-16 name, a change
// count, the changes, the children and an end byte 2. A node "a" with nothing in it becomes 1, 1,
// 0, 'a', 0, 0, 2.
void PutNode(std::vector<uint8_t>& Out, const TNode& N) {
    Out.push_back(1);
    Out.push_back(static_cast<uint8_t>(N.Name.size()));
    Out.push_back(static_cast<uint8_t>(N.Name.size() >> 8));
    for (char16_t c : N.Name) {
        Out.push_back(static_cast<uint8_t>(c));
        Out.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The count is a single byte, so a test node can carry at most 255 changes; 256 would be
    // written as 0.
    Out.push_back(static_cast<uint8_t>(N.Changes.size()));
    for (const auto& c : N.Changes) Out.insert(Out.end(), c.begin(), c.end());
    // Children have no count. The reader knows that they are over when it meets the end byte
    // instead of another start byte, so the end byte has to come after them.
    for (const auto& k : N.Children) PutNode(Out, k);
    Out.push_back(2);
}

// Puts the two leading bytes before a tree. The decode test also sends the short forms: {0, 0}
// reports no changes, and a lone 1 reports the cleaned-up account.
std::vector<uint8_t> Notification(const TNode& Root) {
    std::vector<uint8_t> out = {0, 1};
    PutNode(out, Root);
    return out;
}

// Builds a size or time change: the kind byte, then a 64-bit value.
std::vector<uint8_t> Value64(uint8_t Kind, uint64_t V) {
    // Fills all nine bytes with Kind; the next line overwrites the last eight, which leaves the
    // kind in front.
    std::vector<uint8_t> out(9, Kind);
    PutLE64(out.data() + 1, V);
    return out;
}

// A created item: its 36 bytes of fields, then Extra bytes the client skips.
std::vector<uint8_t> Created(uint32_t Flags, int64_t Size, uint16_t Length = 36) {
    // Three bytes go before the fields: the kind and the 16-bit length. The fields take 4 + 3 * 8
    // + 8 = 36 bytes.
    std::vector<uint8_t> out(3 + Length);
    out[0] = chItemCreated;
    PutLE16(out.data() + 1, Length);
    // A shorter item keeps zeros, because the fields would not fit. With Length 35 the buffer has
    // 38 bytes, while the size field would end at 39.
    if (Length >= 36) {
        PutLE32(out.data() + 3, Flags);
        // The times 11, 12 and 13 differ so that they can be told apart later; 11 comes back as
        // the creation time.
        PutLE64(out.data() + 3 + 4, 11);
        PutLE64(out.data() + 3 + 12, 12);
        PutLE64(out.data() + 3 + 20, 13);
        PutLE64(out.data() + 3 + 28, static_cast<uint64_t>(Size));
    }
    return out;
}

// A deletion is its kind byte alone, with no value after it.
const std::vector<uint8_t> Deleted = {chItemDeleted};

// Turns a change into one line of text, so that whole sequences can be compared and a mismatch can
// be read. A size change of "deep" in Alpha\Beta becomes "/Alpha/Beta/ 5 deep size=5". Empty path
// parts are left out, so the root is just "/".
std::string Describe(const TItemPath& Path, TFTChange Change, const TListFileEntry& E) {
    std::string s = "/";
    for (const auto& n : Path)
        if (!n.empty()) s += Utf16ToUtf8(n) + "/";
    s += " " + std::to_string(Change) + " " + Utf16ToUtf8(E.FileName);
    // From here on only the fields that belong to the kind are printed.
    if (Change == chItemCreated) s += " flags=" + std::to_string(E.Flags) + " size=" + std::to_string(E.FileSize);
    if (Change == chFileSize) s += " size=" + std::to_string(E.FileSize);
    if (Change == chLastWrite) s += " w=" + std::to_string(FileTimeToUInt64(E.ftLastWrite));
    if (Change == chLastAccess) s += " a=" + std::to_string(FileTimeToUInt64(E.ftLastAccess));
    return s;
}

// Decoding is all or nothing: a payload refused near its end gives no changes at all, even when
// good ones came earlier. ParseItemsList differs here, as it keeps what it read before the fault.
TEST(FTCChanges, DecodeFollowsTheGrammarAndRefusesHostileTrees) {
    // Covers the tolerant sides of the format: a created item of 40 bytes whose last 4 are
    // skipped, and a kind with its high bit set, which is reported without that bit. The bit does
    // not rescue an unknown kind, as the 0x86 row shows.
    const TNode tree{u"Alpha",
                     {},
                     {{u"n.txt", {Created(0x20, 77, 40)}, {}},
                      {u"Beta", {Deleted, {chSubItems}}, {{u"deep", {Value64(0x80 | chFileSize, 5)}, {}}}},
                      {u"d.bin", {Value64(chLastWrite, 7), Value64(chLastAccess, 8)}, {}}}};
    // 100,000 nodes opened inside each other and never closed. The decoder has to stop at its
    // depth limit; recursion without one could use up the stack.
    std::vector<uint8_t> deep = {0, 1};
    for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {1, 1, 0, 'x', 0, 0});
    // Each {1, 0, 0, 0} opens a node with an empty name and no changes. The two payloads sit on
    // either side of the limit: 256 levels decode, 257 are refused.
    std::vector<uint8_t> level256 = {0, 1}, level257 = {0, 1};
    for (int i = 0; i < 256; ++i) level256.insert(level256.end(), {1, 0, 0, 0});
    level257 = level256;
    level257.insert(level257.end(), {1, 0, 0, 0});
    // The end bytes must match the number of open nodes, or the payload would be refused for its
    // ends and not for its depth.
    level256.insert(level256.end(), 256, 2);
    level257.insert(level257.end(), 257, 2);
    std::vector<uint8_t> noEnd = Notification(tree);
    noEnd.pop_back();
    std::vector<uint8_t> badDelimiter = Notification(tree);
    badDelimiter.back() = 3;
    // The name claims 5 characters, which is 10 bytes, but 2 bytes follow.
    std::vector<uint8_t> nameCut = {0, 1, 1, 5, 0, 'a', 0};
    // Claims 65535 characters with none behind them.
    std::vector<uint8_t> longName = {0, 1, 1, 0xFF, 0xFF};
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Result;
        std::vector<std::string> Changes;
    } cases[] = {
        {"a tree of every kind", Notification(tree), 0,
         {"/Alpha/ 2 n.txt flags=32 size=77", "/Alpha/ 1 Beta", "/Alpha/ 0 Beta", "/Alpha/Beta/ 5 deep size=5",
          "/Alpha/ 4 d.bin w=7", "/Alpha/ 3 d.bin a=8"}},
        {"account cleaned up", {1}, 0, {"/ 0 "}},
        {"no changes", {0, 0}, 0, {}},
        {"256 levels", level256, 0, {}},
        {"empty", {}, ERROR_FTC_INVALID_RESPONCE, {}},
        {"created with 35 bytes", Notification({u"a", {Created(0x20, 1, 35)}, {}}), ERROR_FTC_INVALID_RESPONCE, {}},
        {"created past the payload", {0, 1, 1, 0, 0, 1, chItemCreated, 36, 0, 1, 2}, ERROR_FTC_INVALID_RESPONCE, {}},
        {"kind 6", Notification({u"a", {{6}}, {}}), ERROR_FTC_INVALID_RESPONCE, {}},
        {"kind 6 behind good changes", Notification({u"a", {Deleted, {0x86}}, {}}), ERROR_FTC_INVALID_RESPONCE, {}},
        {"257 levels", level257, ERROR_FTC_INVALID_RESPONCE, {}},
        {"nesting far deeper than any tree", deep, ERROR_FTC_INVALID_RESPONCE, {}},
        {"a node end missing", noEnd, ERROR_FTC_INVALID_RESPONCE, {}},
        {"a delimiter neither start nor end", badDelimiter, ERROR_FTC_INVALID_RESPONCE, {}},
        {"no node start", {0, 1, 5}, ERROR_FTC_INVALID_RESPONCE, {}},
        {"a name cut", nameCut, ERROR_FTC_INVALID_RESPONCE, {}},
        {"a name longer than the payload", longName, ERROR_FTC_INVALID_RESPONCE, {}},
        {"a time cut", {0, 1, 1, 0, 0, 1, chLastWrite, 1, 2, 3}, ERROR_FTC_INVALID_RESPONCE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // An exact heap copy, so that a read past the payload is caught.
        const std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.Bytes.size() + 1]);
        std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.get());
        std::vector<TQueuedChange> changes;
        EXPECT_EQ(DecodeChangeNotifications(bytes.get(), c.Bytes.size(), changes), c.Result);
        std::vector<std::string> got;
        for (const auto& q : changes) got.push_back(Describe(*q.ItemPath, q.Change, q.Entry));
        EXPECT_EQ(got, c.Changes);
    }
    // The empty root name adds nothing, and each named part is followed by a backslash, so the
    // result can be put directly before a file name.
    EXPECT_EQ(ItemPathToString({u"", u"A", u"B"}), u"A\\B\\");
    EXPECT_EQ(ItemPathToString({}), u"");
}

// ---- against the test server ----

using qntest::TTestClient;

// The server's record: the chunk ids of the requests that reached it, in order.
std::vector<int> Requests(const std::string& Record) {
    std::vector<int> out;
    size_t at = 0;
    // The record is searched as text, so this key depends on the exact spacing and field order of
    // the server's output.
    const std::string key = "\"kind\": \"chunk\", \"chunk\": ";
    while ((at = Record.find(key, at)) != std::string::npos) {
        // Steps past the key, which puts the number under atoi and also keeps the search moving
        // forward.
        at += key.size();
        out.push_back(std::atoi(Record.c_str() + at));
    }
    return out;
}

// Keeps the order of the list, so comparisons on the result check the order as well as the names.
std::vector<std::u16string> Names(const std::vector<TListFileEntry>& List) {
    std::vector<std::u16string> out;
    for (const auto& e : List) out.push_back(e.FileName);
    return out;
}

// Sets up the thread roles: the test thread pumps the dispatcher while client calls run on a
// worker. A test opens the storage with Connect or Opened and at its end releases the client,
// closes the connection and waits for the server, in that order.
class RemoteStorage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
        FUI = std::make_shared<TQueueDispatcher>();
        SetDispatcher(FUI);
        // Connections now create the recording client. The cast in Connect relies on this.
        SetFTConnectionFactory([](TCriticalSection* Lock,
                                      TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
                                      TCustomQnConnection* Connection) {
            return new TRecordingFTC(Lock, std::move(OnLeave), Connection);
        });
    }
    void TearDown() override {
        // The factory and the dispatcher are set through free functions and would outlast the
        // fixture, so both are cleared for the next test.
        SetFTConnectionFactory(nullptr);
        SetDispatcher(nullptr);
    }

    // Limit only guards against a hang.
    bool Pump(const std::function<bool()>& Done, int Limit = 20) { return qntest::PumpUntil(*FUI, Done, Limit); }
    // Runs Call on a worker thread while the test thread serves the UI.
    void Run(const std::function<void()>& Call, int Limit = 20) { ASSERT_TRUE(qntest::RunOnWorker(*FUI, Call, Limit)); }

    // Connects, registers and opens the remote storage; nullptr on failure.
    std::unique_ptr<TRecordingFTC> Connect(TQnClientConnection& C, TServer& Server, int32_t& OpenResult,
                                           bool WantNotifications = false) {
        TQnAbstractFileTransfereClientConnection* ftc = qntest::ConnectRemoteStorage(
            C, Server.Port(), FClient, [this](std::function<bool()> Done) { return Pump(Done); });
        if (!ftc) return nullptr;
        // Takes ownership. The static cast holds because SetUp's factory creates nothing but
        // TRecordingFTC.
        std::unique_ptr<TRecordingFTC> client(static_cast<TRecordingFTC*>(ftc));
        // Open waits for the folder listing, so it runs on the worker while the test thread keeps
        // pumping.
        Run([&] { OpenResult = client->Open(WantNotifications); });
        return client;
    }

    // Connect with Open answering 0; nullptr otherwise.
    std::unique_ptr<TRecordingFTC> Opened(TQnClientConnection& C, TServer& Server, bool WantNotifications = false) {
        // Stays -1 when Connect fails before Open is reached, so that failure is reported by the
        // check below as well.
        int32_t opened = -1;
        auto client = Connect(C, Server, opened, WantNotifications);
        EXPECT_EQ(opened, 0);
        // The move must be written out, as a conditional expression does not move a local by
        // itself. When Open failed, the client is destroyed on return.
        return opened == 0 ? std::move(client) : nullptr;
    }

    // Cancels Client once the server has its N-th request.
    static std::thread CancelAtRequest(TRecordingFTC& Client, TServer& Server, size_t N) {
        // The thread holds references to both objects, so callers join it before they release the
        // client or the server.
        return std::thread([&Client, &Server, N] {
            // Polls for at most 4000 * 5 ms, about 20 seconds, and then cancels in any case, so
            // the waiting call ends even if the request never shows up.
            for (int i = 0; i < 4000 && Requests(Server.Record()).size() < N; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Client.Cancel();
        });
    }

    std::shared_ptr<TQueueDispatcher> FUI;
    TTestClient FClient;
};

// A piece of JSON that the tests wrap in the storage object. Numbers are file sizes and nested
// objects are folders. The files add up to 3 + 4 + 9 = 16 bytes, which leaves 984 of the quota of
// 1000.
const char* Tree = R"("tree": {"Alpha": {"Beta": {"c.txt": 3, "Gamma": {}}, "d.bin": 4}, "x.bin": 9},
                      "quota": 1000)";

// Follows one client through the folders and then compares the server's record with the requests
// the calls should have caused.
TEST_F(RemoteStorage, FoldersListingAndNamesFollowTheServer) {
    TServer server(std::string(R"({"storage": {)") + Tree + "}}");
    TQnClientConnection c;
    int32_t opened = -1;
    auto ftc = Connect(c, server, opened);
    ASSERT_NE(ftc, nullptr);
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(ftc->GetActive());
    EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Alpha", u"x.bin"}));
    EXPECT_EQ(ftc->GetCurPath(), u"");
    size_t before = 0;
    Run([&] {
        int64_t size = 0;
        // Names are matched without regard to letter case, and the size comes from the listing
        // already held: the record shows no request for this call.
        EXPECT_TRUE(ftc->FileExistsEx(u"X.BIN", size));
        EXPECT_EQ(size, 9);
        // The name exists but is a folder, so it does not count as a file.
        EXPECT_FALSE(ftc->FileExists(u"alpha"));
        EXPECT_TRUE(ftc->DirExists(u"alpha\\"));
        ASSERT_TRUE(ftc->ChangeDir(u"Alpha"));
        ASSERT_TRUE(ftc->ChangeDir(u"Beta"));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\Beta\\");
        EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"c.txt", u"Gamma"}));
        // Going up works like any folder change: a request 15 followed by a fresh listing, request
        // 10. The "." below costs the same two requests.
        ASSERT_TRUE(ftc->ChangeDir(u".."));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Beta", u"d.bin"}));
        ASSERT_TRUE(ftc->ChangeDir(u"."));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        // An existing folder, whatever its letter case: nothing is sent.
        before = Requests(server.Record()).size();
        EXPECT_TRUE(ftc->CreateDir(u"BETA"));
        EXPECT_EQ(Requests(server.Record()).size(), before);
        EXPECT_TRUE(ftc->CreateDir(u"New\\"));
        // The record shows no listing after the create request 14, so the client has added the
        // folder to its own list.
        EXPECT_TRUE(ftc->DirExists(u"new"));
        // A path from the root switches folders.
        int64_t size2 = 0;
        // The "*:" prefix marks a path from the root. The client moves to the parent folder, lists
        // it and looks up the last part there.
        EXPECT_TRUE(ftc->FileExistsEx(u"*:Alpha\\Beta\\C.TXT", size2));
        EXPECT_EQ(size2, 3);
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\Beta\\");
        EXPECT_TRUE(ftc->DirExists(u"*:Alpha\\New"));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        // A failed change returns false, keeps the old folder and asks for no listing, which is
        // why a 15 without a 10 appears in the record.
        EXPECT_FALSE(ftc->ChangeDir(u"Nowhere"));
        EXPECT_EQ(ftc->GetLastError(), ERROR_FTC_DIR_NOT_EXISTS);
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        try {
            // Unlike ChangeDir, this call reports a missing folder by raising.
            ftc->NavigateToFile(u"*:Nowhere\\f");
            ADD_FAILURE() << "no exception";
        } catch (const EFTCException& e) {
            EXPECT_EQ(e.Code(), ERROR_FTC_DIR_NOT_EXISTS);
        }
        int64_t total = 0, avail = 0;
        ftc->GetDiskInfo(total, avail);
        EXPECT_EQ(total, 1000);
        // The 16 bytes are the files of the tree; the new empty folder takes no space.
        EXPECT_EQ(avail, 1000 - 16);
        EXPECT_EQ(ftc->GetFreeSpaceOnServer(), 1000 - 16);
    });
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
    // Listing, change to Alpha, listing, ... as the calls above asked.
    const std::vector<int> expected = {10, 15, 10, 15, 10, 15, 10, 15, 10, 14, 25, 10, 25, 10, 15, 25, 23, 23};
    EXPECT_EQ(Requests(server.Record()), expected);
    // The last info byte carries the wish for notifications: 00 here, and 01 in the test that
    // opens with them.
    EXPECT_NE(server.Record().find(R"("stream_type": -1, "info": "0000")"), std::string::npos);
}

// Applies one server fault to the second request per row. Damage inside a well-formed answer fails
// that call but keeps the connection, while a broken chunk frame, a wrong answer or an unasked one
// ends it.
TEST_F(RemoteStorage, ServerFaultsEndTheCallWithACodeAndNeverHang) {
    // Request 1 is the listing of Open, request 2 the call under test.
    enum TCall { cDiskInfo, cListing };
    // The hex texts are raw chunks. 1a0200000001ff is id 26, a little-endian length of 2 and the
    // payload 01 ff, which the check further down expects in Notifications.
    const struct {
        const char* Name;
        const char* Fault;
        TCall Call;
        int32_t Raised;     // the call's exception code, 0 for none
        int32_t LastError;  // after a call that answered false
        bool StaysActive;
    } cases[] = {
        {"split answer", R"({"split": true})", cDiskInfo, 0, 0, true},
        {"unasked io error first", R"({"before": "160100000005"})", cDiskInfo, 0, 0, true},
        {"notification after the answer", R"({"extra": "1a0200000001ff"})", cListing, 0, 0, true},
        {"answer for another request", R"({"answer_id": 10})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"answer never asked", R"({"extra": "0e0400000000000000"})", cDiskInfo, 0, 0, false},
        {"negative length", R"({"length": -1})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"huge length", R"({"length": 2147483647})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"name past the payload", R"({"name_past_payload": true})", cListing, 0, ERROR_FTC_INVALID_RESPONCE, true},
        {"listing cut short", R"({"cut": 3})", cListing, 0, ERROR_FTC_INVALID_RESPONCE, true},
        {"disk info cut short", R"({"cut": 1})", cDiskInfo, ERROR_FTC_INVALID_RESPONCE, 0, true},
        {"disconnect mid-request", R"({"drop": true})", cDiskInfo, ERROR_CONNECTION_LOST, 0, false},
        {"never answers", R"({"silent": true})", cDiskInfo, ERROR_CONNECTION_LOST, 0, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        TServer server(std::string(R"({"storage": {)") + Tree + R"(, "faults": {"2": )" + t.Fault + "}}}");
        TQnClientConnection c;
        int32_t opened = -1;
        auto ftc = Connect(c, server, opened);
        ASSERT_NE(ftc, nullptr);
        ASSERT_EQ(opened, 0);
        // This fault leaves the call waiting with nothing to end it, so a second thread has to
        // cancel.
        const bool silent = std::strstr(t.Fault, "silent") != nullptr;
        std::thread canceller;
        if (silent) canceller = CancelAtRequest(*ftc, server, 2);
        int32_t raised = 0;
        // Disk information rows have no yes or no answer. The starting value true fits their
        // LastError of 0.
        bool answer = true;
        Run([&] {
            try {
                if (t.Call == cDiskInfo) {
                    int64_t total = 0, avail = 0;
                    ftc->GetDiskInfo(total, avail);
                    // Not reached when the call raises, so the rows with an exception skip it.
                    EXPECT_EQ(total, 1000);
                } else {
                    answer = ftc->UpdateItemsList();
                }
            } catch (const EFTCException& e) {
                raised = e.Code();
            }
        });
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(raised, t.Raised);
        EXPECT_EQ(answer, t.LastError == 0);
        if (t.LastError) {
            EXPECT_EQ(ftc->GetLastError(), t.LastError);
            // A listing that fails halfway leaves nothing behind, although the parser had already
            // returned some entries.
            EXPECT_TRUE(ftc->GetItemsList().empty());
        }
        if (t.Call == cListing && t.LastError == 0)
            EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Alpha", u"x.bin"}));
        if (std::strstr(t.Fault, "1a02")) {
            // The notification follows the answer that let the call return, so it may still be on
            // its way.
            ASSERT_TRUE(Pump([&] { return !ftc->Notifications.empty(); }));
            EXPECT_EQ(ftc->Notifications[0], (std::vector<uint8_t>{0x01, 0xFF}));
        }
        if (t.StaysActive) {
            EXPECT_TRUE(ftc->GetActive());
            // A further request shows that the stream is still in step after the fault.
            Run([&] { EXPECT_TRUE(ftc->UpdateItemsList()); });
        } else {
            // Later calls fail as after a lost connection.
            ASSERT_TRUE(Pump([&] { return !ftc->GetActive(); }));
            EXPECT_EQ(ftc->CheckConnection(), ERROR_CONNECTION_LOST);
            Run([&] {
                try {
                    // A lost connection raises, whereas a missing folder made the same call return
                    // false.
                    ftc->ChangeDir(u"Alpha");
                    ADD_FAILURE() << "no exception";
                } catch (const EFTCException& e) {
                    EXPECT_EQ(e.Code(), ERROR_CONNECTION_LOST);
                }
            });
        }
        ftc.reset();
        c.Close();
        ASSERT_TRUE(server.Ended());
    }
}

// Open reports failures through its return value. A listing cut short leaves the client active,
// while a drop or a wrong answer ends it.
TEST_F(RemoteStorage, OpenAnswersTheCodeOfWhatStoppedIt) {
    TCriticalSection lock;
    // With no connection behind it, the client answers at once and sends nothing.
    EXPECT_EQ(TQnFileTransfereClientConnection(&lock, nullptr, nullptr).Open(false), ERROR_NOT_CONNECTED);
    // Request 1 is the listing that Open reads.
    const struct {
        const char* Fault;
        int32_t Result;
        bool Active;
    } cases[] = {
        {"{}", 0, true},
        {R"({"drop": true})", ERROR_CONNECTION_LOST, false},
        {R"({"cut": 1})", ERROR_FTC_INVALID_RESPONCE, true},
        {R"({"answer_id": 23})", ERROR_CONNECTION_LOST, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Fault);
        TServer server(std::string(R"({"storage": {)") + Tree + R"(, "faults": {"1": )" + t.Fault + "}}}");
        TQnClientConnection c;
        int32_t opened = -1;
        auto ftc = Connect(c, server, opened, true);
        ASSERT_NE(ftc, nullptr);
        EXPECT_EQ(opened, t.Result);
        // Rows that expect an active client must not wait here, since their condition would never
        // come true.
        if (!t.Active) ASSERT_TRUE(Pump([&] { return !ftc->GetActive(); }));
        EXPECT_EQ(ftc->GetActive(), t.Active);
        ftc.reset();
        c.Close();
        ASSERT_TRUE(server.Ended());
        // Found in the failing rows too, as the stream is opened before the listing is asked for.
        EXPECT_NE(server.Record().find(R"("stream_type": -1, "info": "0001")"), std::string::npos);
    }
}

// A cancelled request still has an answer coming. The client must match that answer to its request
// to stay in step, yet may no longer touch the event the caller passed in.
TEST_F(RemoteStorage, ACancelledCallsLateAnswerIsTakenInTurnAndSignalsNothing) {
    // The disk information is answered only when the test asks, followed by a notification.
    TServer server(std::string(R"({"storage": {)") + Tree +
                   R"(, "faults": {"2": {"hold": true, "extra": "1a0100000007"}}}})");
    TQnClientConnection c;
    int32_t opened = -1;
    auto ftc = Connect(c, server, opened);
    ASSERT_NE(ftc, nullptr);
    ASSERT_EQ(opened, 0);
    auto event = std::make_unique<TEvent>(false, false);
    std::thread canceller = CancelAtRequest(*ftc, server, 2);
    int32_t raised = 0;
    Run([&] {
        try {
            int64_t total = 0, avail = 0;
            ftc->GetDiskInfo(total, avail, event.get());
        } catch (const EFTCException& e) {
            raised = e.Code();
        }
    });
    canceller.join();
    EXPECT_EQ(raised, ERROR_CONNECTION_LOST);
    EXPECT_EQ(ftc->GetLastError(), ERROR_CONNECTION_LOST);
    // The caller's event is gone before the answer comes.
    event.reset();
    // Packet 200 is the signal on which the server sends the held answer.
    auto release = CreatePacket(200, nullptr, 0);
    ASSERT_TRUE(c.PostPacket(release));
    // The notification stands behind the late answer in the same stream, so its arrival proves
    // that the answer was accepted and taken.
    ASSERT_TRUE(Pump([&] { return !ftc->Notifications.empty(); }));
    EXPECT_EQ(ftc->Notifications[0], std::vector<uint8_t>{7});
    // Cancelling ended the client for its callers, even though incoming chunks are still read.
    EXPECT_FALSE(ftc->GetActive());
    EXPECT_EQ(ftc->CheckConnection(), ERROR_CONNECTION_LOST);
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

// ---- file streams ----

// The test server's content of a file it was given by size.
uint8_t PatternByte(int64_t I) { return static_cast<uint8_t>(7 * I + I / 2048); }

bool IsPattern(const std::vector<uint8_t>& B, int64_t From = 0) {
    for (size_t i = 0; i < B.size(); ++i)
        if (B[i] != PatternByte(From + static_cast<int64_t>(i))) return false;
    return true;
}

// Block sizes that cross every chunk and packet boundary in turn.
const size_t UnevenBlocks[] = {1, 32750, 32751, 32752, 100000, 7, 65503, 4096, 200001};

std::unique_ptr<TQnFTCStream> OpenRead(TQnFileTransfereClientConnection& Ftc, const std::u16string& Name,
                                       int32_t& Result, uint32_t PreRead = 0) {
    // FileOpen needs somewhere to put the time and the size; the tests that use this helper look
    // at the code and the stream.
    FILETIME lastWrite{};
    int64_t size = 0;
    std::unique_ptr<TQnFTCStream> stream;
    Result = Ftc.FileOpen(nullptr, Name, lastWrite, size, stream, PreRead, 0, false, false, smRead);
    return stream;
}

// Reads the stream to its end in uneven blocks.
std::vector<uint8_t> ReadAll(TQnFTCStream& S) {
    // A read that returns less than was asked marks the end. If the file ends exactly on a block
    // boundary, one more read returns 0 and finishes the loop.
    std::vector<uint8_t> out;
    for (size_t i = 0;; ++i) {
        std::vector<uint8_t> block(UnevenBlocks[i % std::size(UnevenBlocks)]);
        const int64_t got = S.Read64(block.data(), static_cast<int64_t>(block.size()));
        // Appends the bytes delivered, not the whole block.
        out.insert(out.end(), block.begin(), block.begin() + got);
        if (got < static_cast<int64_t>(block.size())) return out;
    }
}

// Fixed-seed pseudo-random bytes: the same on each run, so a failure can be repeated, and without
// the regular shape of the pattern files.
std::vector<uint8_t> Noise(size_t Size) {
    std::vector<uint8_t> out(Size);
    uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245 + 12345;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Writes Data in uneven blocks: true when every block was taken whole.
bool WriteAll(TQnFTCStream& S, const std::vector<uint8_t>& Data) {
    size_t at = 0;
    for (size_t i = 0; at < Data.size(); ++i) {
        // The last block is trimmed to the bytes that are left.
        const size_t n = std::min(UnevenBlocks[i % std::size(UnevenBlocks)], Data.size() - at);
        // Gives up at the first block not taken whole; the rest of Data is not tried.
        if (S.Write64(Data.data() + at, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return false;
        at += n;
    }
    return true;
}

// Writes 10 MB on one stream while a second thread reads another file over the same connection, so
// chunks of both streams mix and must find their own owners.
TEST_F(RemoteStorage, AWrittenFileReadsBackWhileAnotherStreamReads) {
    TServer server(R"({"storage": {"tree": {"x.bin": 1000000}}})", 300);
    TQnClientConnection c;
    auto ftc = Opened(c, server);
    ASSERT_NE(ftc, nullptr);
    const std::vector<uint8_t> data = Noise(10 * 1024 * 1024);
    Run([&] {
        std::unique_ptr<TQnFTCStream> out = ftc->OpenFile_Write(u"big.bin", true);
        int32_t r = -1;
        std::unique_ptr<TQnFTCStream> in = OpenRead(*ftc, u"x.bin", r, FTC_MAX_PREREAD_COUNT);
        ASSERT_EQ(r, 0);
        // Asks for the size without moving the position: the reader below still gets the file from
        // its first byte.
        EXPECT_EQ(in->Seek64(0, soFromEnd), 1000000);
        std::vector<uint8_t> read;
        std::thread reader([&] { read = ReadAll(*in); });
        // EXPECT and not ASSERT, because returning early with the reader thread unjoined would end
        // the program.
        EXPECT_TRUE(WriteAll(*out, data));
        reader.join();
        EXPECT_EQ(read.size(), 1000000u);
        EXPECT_TRUE(IsPattern(read));
        EXPECT_EQ(out->Seek64(0, soFromCurrent), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out->Seek64(0, soFromEnd), static_cast<int64_t>(data.size()));
        // A write stream knows two questions, offset 0 from the current position and from the end,
        // and both give the bytes written. Any real move is refused with -1.
        for (auto [offset, origin] : {std::pair{1, soFromCurrent}, {-1, soFromEnd}, {0, soFromBeginning}})
            EXPECT_EQ(out->Seek64(offset, origin), -1);
        // Closing explicitly is how the caller learns whether the file was completed; a destructor
        // could not return that.
        EXPECT_TRUE(out->CloseGracefully());
        EXPECT_TRUE(in->CloseGracefully());
    }, 240);
    EXPECT_NE(server.Record().find(R"("kind": "stored", "name": "big.bin", "size": 10485760)"), std::string::npos);
    Run([&] {
        int32_t r = -1;
        std::unique_ptr<TQnFTCStream> back = OpenRead(*ftc, u"big.bin", r);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(back->Seek64(0, soFromEnd), static_cast<int64_t>(data.size()));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 10 MB of bytes.
        EXPECT_TRUE(ReadAll(*back) == data);
        // Writing on a read stream and reading on a write stream do nothing.
        std::unique_ptr<TQnFTCStream> again = ftc->OpenFile_Write(u"big.bin", false);
        uint8_t b = 0;
        EXPECT_EQ(back->Write64(&b, 1), 0);
        EXPECT_EQ(again->Read64(&b, 1), 0);
    }, 240);
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

// Stream ids run from 0 to 127, which fits the seven bits beside the file data flag in a chunk's
// first byte.
TEST_F(RemoteStorage, StreamIdsWrapSkipThoseInUseAndStopAt128) {
    TServer server(std::string(R"({"storage": {)") + Tree + "}}", 60);
    TQnClientConnection c;
    auto ftc = Opened(c, server);
    ASSERT_NE(ftc, nullptr);
    Run([&] {
        std::vector<std::unique_ptr<TQnFTCStream>> open;
        std::vector<int32_t> ids;
        int32_t r = 0;
        for (int i = 0; i < 128; ++i) {
            open.push_back(OpenRead(*ftc, u"x.bin", r));
            ASSERT_EQ(r, 0) << i;
            ids.push_back(open.back()->GetStreamId());
        }
        // Counting starts at 1, so the 127th stream has id 127 and the 128th wraps to 0.
        EXPECT_EQ(ids.front(), 1);
        EXPECT_EQ(ids[126], 127);
        EXPECT_EQ(ids.back(), 0);
        EXPECT_EQ(OpenRead(*ftc, u"x.bin", r), nullptr);
        EXPECT_EQ(r, ERROR_FTC_TOO_MANY_FILES_OPENED);
        // Two closed: their ids come next, once the server has closed them.
        open[4].reset();
        open[8].reset();
        // Used as a round trip: when the listing arrives, the answers to the two closes have
        // arrived before it.
        EXPECT_TRUE(ftc->UpdateItemsList());
        auto a = OpenRead(*ftc, u"x.bin", r);
        ASSERT_NE(a, nullptr);
        auto b = OpenRead(*ftc, u"x.bin", r);
        ASSERT_NE(b, nullptr);
        // The search goes on after the last id given, 0. Ids 1 to 4 are taken, so 5 comes first
        // and 9 next.
        EXPECT_EQ(a->GetStreamId(), 5);
        EXPECT_EQ(b->GetStreamId(), 9);
        std::vector<uint8_t> nine(9);
        EXPECT_EQ(b->Read64(nine.data(), 100), 9);
        EXPECT_TRUE(IsPattern(nine));
        // 126 streams kept plus the two new ones make 128 again.
        EXPECT_EQ(OpenRead(*ftc, u"x.bin", r), nullptr);
        EXPECT_EQ(r, ERROR_FTC_TOO_MANY_FILES_OPENED);
    });
    Run([&] {
        // The streams above keep their ids until the server's close answers,
        // which come before this listing's.
        EXPECT_TRUE(ftc->UpdateItemsList());
        // The open failures, each with its code and no stream left behind.
        int32_t r = 0;
        EXPECT_EQ(OpenRead(*ftc, u"x.bin", r, FTC_MAX_PREREAD_COUNT + 1), nullptr);
        EXPECT_EQ(r, ERROR_FTC_PREREAD_COUNT_TOO_BIG);
        EXPECT_EQ(OpenRead(*ftc, u"missing.bin", r), nullptr);
        EXPECT_EQ(r, ERROR_FTC_FILE_NOT_FOUND);
        FILETIME t{};
        int64_t size = 0;
        std::unique_ptr<TQnFTCStream> s;
        // Asking for a new file under a name already taken fails and leaves the stream pointer
        // empty.
        EXPECT_EQ(ftc->FileOpen(nullptr, u"x.bin", t, size, s, 0, 0, true, true, smWrite), ERROR_FTC_FILE_EXISTS);
        EXPECT_EQ(s, nullptr);
        try {
            // With false as the second argument the file must already exist; with true it is
            // created.
            ftc->OpenFile_Write(u"missing.bin", false);
            ADD_FAILURE() << "no exception";
        } catch (const EFTCException& e) {
            EXPECT_EQ(e.Code(), ERROR_FTC_FILE_NOT_FOUND);
        }
        // A new file is listed at once; one named from the root is not.
        EXPECT_NE(ftc->OpenFile_Write(u"new.bin", true), nullptr);
        EXPECT_NE(ftc->OpenFile_Write(u"*:Alpha\\other.bin", true), nullptr);
        // Opening for writing by a path from the root leaves the current folder alone, while the
        // existence checks switch to the file's folder.
        EXPECT_EQ(ftc->GetCurPath(), u"");
        EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Alpha", u"x.bin", u"new.bin"}));
    });
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

TEST_F(RemoteStorage, AReadWhoseOwnerLeavesAnswersTheBytesThatArrived) {
    // Request 3 is the read: a part comes, then a notification behind it.
    TServer server(R"({"storage": {"tree": {"f.bin": 5000},
                       "faults": {"3": {"short": 1000, "extra": "1a0100000001"}}}})");
    TQnClientConnection c;
    auto ftc = Opened(c, server);
    ASSERT_NE(ftc, nullptr);
    int32_t r = -1;
    std::unique_ptr<TQnFTCStream> in;
    Run([&] { in = OpenRead(*ftc, u"f.bin", r); });
    ASSERT_EQ(r, 0);
    std::vector<uint8_t> block(5000);
    int64_t got = -1;
    // The read blocks, so it gets its own thread and the test thread stays free to pump.
    std::thread reader([&] { got = in->Read64(block.data(), 5000); });
    // Chunks are taken in order: once the notification is in, so is the part.
    EXPECT_TRUE(Pump([&] { return ftc->GetChangeBytes() > 0; }));
    ftc->Cancel();
    reader.join();
    // The read hands over the 1000 bytes that came instead of dropping them or reporting 0.
    EXPECT_EQ(got, 1000);
    block.resize(1000);
    EXPECT_TRUE(IsPattern(block));
    // Once the owner has left, a read returns 0 at once and the position stays at the bytes
    // already delivered.
    EXPECT_EQ(in->Read64(block.data(), 1000), 0);
    EXPECT_EQ(in->Seek64(0, soFromCurrent), 1000);
    in.reset();
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

// The quota of 200009 is the 9 bytes of x.bin plus 200,000. Writing 300,000 bytes must fail
// whether they come as six blocks or as one.
TEST_F(RemoteStorage, AFullStorageFailsTheWriteAndKeepsNoFile) {
    // Room for 200,000 bytes more; blocks of 50,000 or one large write.
    for (size_t block : {size_t{50000}, size_t{300000}}) {
        SCOPED_TRACE(block);
        TServer server(R"({"storage": {"tree": {"x.bin": 9}, "quota": 200009}})");
        TQnClientConnection c;
        auto ftc = Opened(c, server);
        ASSERT_NE(ftc, nullptr);
        Run([&] {
            auto out = ftc->OpenFile_Write(u"full.bin", true);
            const std::vector<uint8_t> data = Noise(300000);
            bool whole = true;
            // The write stands before "whole" in the condition below, so all the blocks are still
            // sent after one has failed.
            for (size_t at = 0; at < data.size(); at += block)
                whole = out->Write64(data.data() + at, static_cast<int64_t>(block)) == static_cast<int64_t>(block) &&
                        whole;
            // A write may be accepted before the server's refusal arrives, so closing is the step
            // that has to report the failure.
            const bool closed = out->CloseGracefully();
            EXPECT_FALSE(closed);
            EXPECT_FALSE(whole && closed);
            // The saver tells a full storage from other failures by this.
            EXPECT_LT(ftc->GetFreeSpaceOnServer(), 300000);
            // A full storage is an error of one file. The client stays usable, and the listing
            // shows the unfinished file gone.
            EXPECT_TRUE(ftc->GetActive());
            EXPECT_TRUE(ftc->UpdateItemsList());
            EXPECT_EQ(Names(ftc->GetItemsList()), std::vector<std::u16string>{u"x.bin"});
        });
        ftc.reset();
        c.Close();
        ASSERT_TRUE(server.Ended());
        EXPECT_EQ(server.Record().find(R"("kind": "stored")"), std::string::npos);
    }
}

TEST_F(RemoteStorage, ADroppedConnectionReleasesEveryWaitingStream) {
    // The read (request 4) is never answered; the connection goes mid-write.
    TServer server(R"({"storage": {"tree": {"x.bin": 5000}, "faults": {"4": {"silent": true}}},
                       "drop_stream_after": 2000000})");
    TQnClientConnection c;
    auto ftc = Opened(c, server);
    ASSERT_NE(ftc, nullptr);
    Run([&] {
        int32_t r = -1;
        auto in = OpenRead(*ftc, u"x.bin", r);
        ASSERT_EQ(r, 0);
        // Both files are opened before the reader thread starts, which makes the read request
        // number 4, after the listing and the two opens.
        auto out = ftc->OpenFile_Write(u"w.bin", true);
        int64_t got = -1;
        std::thread reader([&] {
            std::vector<uint8_t> block(5000);
            got = in->Read64(block.data(), 5000);
        });
        // 10 MB goes far past the 2,000,000 bytes after which the server drops the connection, so
        // the loss comes in the middle of the writing.
        EXPECT_FALSE(WriteAll(*out, Noise(10 * 1024 * 1024)));
        // Would hang here if the loss did not also wake the read that the server never answers.
        reader.join();
        EXPECT_EQ(got, 0);
        EXPECT_FALSE(out->CloseGracefully());
        EXPECT_FALSE(ftc->GetActive());
    });
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

// ---- notifications against the test server ----

TEST_F(RemoteStorage, NotificationsUpdateTheCurrentFolderAndReachOnItemChanged) {
    // Changes inside the folder that will be current: one file added, one folder deleted and one
    // file with a new size and new times.
    const TNode alpha{u"Alpha",
                      {},
                      {{u"new.txt", {Created(0x20, 77)}, {}},
                       {u"Beta", {Deleted}, {}},
                       {u"d.bin", {Value64(chFileSize, 99), Value64(chLastWrite, 7), Value64(chLastAccess, 8)}, {}}}};
    // A change in a folder that is not current is announced but must not enter the list.
    const TNode other{u"Other", {}, {{u"z.bin", {Created(0x20, 1)}, {}}}};
    // The root's empty name puts Alpha's own deletion at the top level. The client still keeps
    // Alpha as its current path.
    const TNode current{u"", {}, {{u"Alpha", {Deleted}, {}}}};
    std::vector<uint8_t> bytes;
    // Each tree travels in its own chunk, so refusing one does not take the others with it.
    for (const auto& n : {alpha, other, current}) bytes = Cat(bytes, Chunk(CHUNK_NOTIFICATIONS, Notification(n)));
    bytes = Cat(bytes, Chunk(CHUNK_NOTIFICATIONS, Notification({u"a", {{6}}, {}})));  // refused whole
    bytes = Cat(bytes, Chunk(CHUNK_NOTIFICATIONS, {1}));                             // account cleaned up
    TServer server(std::string(R"({"storage": {)") + Tree + R"(}, "on_packet": {"201": [{"storage": ")" + ToHex(bytes) +
                   R"("}]}})");
    TQnClientConnection c;
    auto ftc = Opened(c, server, true);
    ASSERT_NE(ftc, nullptr);
    std::vector<std::string> seen;
    // Set before packet 201 is sent, so the callback is in place for the first change.
    ftc->SetOnItemChanged([&](const TItemPath& Path, TFTChange Change, const TListFileEntry& Entry) {
        seen.push_back(Describe(Path, Change, Entry));
    });
    // Alpha has to be the current folder, otherwise its changes would be announced without
    // touching the list.
    Run([&] { ASSERT_TRUE(ftc->ChangeDir(u"Alpha")); });
    EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Beta", u"d.bin"}));
    auto go = CreatePacket(201, nullptr, 0);
    ASSERT_TRUE(c.PostPacket(go));
    // The number after the path is the kind: 2 created, 1 deleted, 5 size, 4 last write, 3 last
    // access. The refused chunk adds no line, and the "/ 0 " at the end, from the chunk after it,
    // shows that the client went on reading.
    const std::vector<std::string> expected = {
        "/Alpha/ 2 new.txt flags=32 size=77", "/Alpha/ 1 Beta", "/Alpha/ 5 d.bin size=99", "/Alpha/ 4 d.bin w=7",
        "/Alpha/ 3 d.bin a=8", "/Other/ 2 z.bin flags=32 size=1", "/ 1 Alpha", "/ 0 "};
    ASSERT_TRUE(Pump([&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(seen, expected);
    // Beta gone, d.bin moved up and changed, new.txt added; Other's file not.
    const std::vector<TListFileEntry> list = ftc->GetItemsList();
    // ASSERT, because the checks below index both entries.
    ASSERT_EQ(Names(list), (std::vector<std::u16string>{u"d.bin", u"new.txt"}));
    EXPECT_EQ(list[0].FileSize, 99);
    EXPECT_EQ(FileTimeToUInt64(list[0].ftLastWrite), 7u);
    EXPECT_EQ(FileTimeToUInt64(list[0].ftLastAccess), 8u);
    EXPECT_EQ(list[1].FileSize, 77);
    EXPECT_EQ(FileTimeToUInt64(list[1].ftCreation), 11u);
    int64_t size = 0;
    // The lookup uses the updated list, so it gives 99 and not the 4 bytes the server's tree
    // holds.
    Run([&] { EXPECT_TRUE(ftc->FileExistsEx(u"D.BIN", size)); });
    EXPECT_EQ(size, 99);
    EXPECT_TRUE(ftc->GetActive());
    // A file opened by a path from the root is announced for its own folder.
    seen.clear();
    Run([&] { EXPECT_NE(ftc->OpenFile_Write(u"*:Alpha\\Beta\\w.bin", true), nullptr); });
    ASSERT_TRUE(Pump([&] { return !seen.empty(); }));
    // The path names the file's folder, Alpha\Beta, although the current folder is Alpha, so the
    // list checked next stays unchanged.
    EXPECT_EQ(seen[0], "/Alpha/Beta/ 2 w.bin flags=128 size=0");
    EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"d.bin", u"new.txt"}));
    EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

}  // namespace
