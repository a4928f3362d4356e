// The session's exchange with the recovery server: the report streams, their
// upload in blocks, and end to end against the test recovery server the four
// uploads, the weight sets, the activity notice, a connection dropped during
// an upload and the cancels.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <functional>
#include <string>
#include <thread>

#include "ClientTestSupport.h"
#include "SessionTestSupport.h"
#include "engine/base/ZLibStreams.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/partitions/QnOperationNet.h"
#include "platform/ByteOrder.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "rdr/QnTestServer.h"

using namespace clienttest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Inflate(const Bytes& Z) {
    TMemoryStream source(Z);
    TDecompressionStream z(source);
    Bytes out;
    uint8_t buf[65536];
    for (int32_t n; (n = z.Read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    return out;
}

Bytes TreeBytes(TStaticTree& Tree) {
    TMemoryStream m;
    TStaticWriter(m).Write(Tree);
    return m.Bytes();
}

Bytes XMLBytes(TStaticLeaf& Node) {
    TStaticReport r;
    Node.WriteReport(r);
    TMemoryStream m;
    r.SaveToStream(m);
    return m.Bytes();
}

bool ParsesAsXML(const Bytes& B) {
    pugi::xml_document doc;
    return bool(doc.load_buffer(B.data(), B.size())) && doc.first_child();
}

// A weight file the partition search loads, other than the built-in one.
Bytes OtherWeights(const char* Name) {
    Bytes b = BuiltInNetFile(Name);
    b.at(12) ^= 1;
    return b;
}

std::string HexOf(const Bytes& B) { return qntest::ToHex(B); }

// The script's entries of two weight sets the partition search loads.
std::string WeightSetsScript() {
    return R"("logical_nn": ")" + HexOf(BuiltInNetFile("LOGICAL.NNF")) + R"(", "physical_nn": ")" +
           HexOf(BuiltInNetFile("PHYSICAL.NNF")) + "\"";
}

// An out-stream that keeps the sizes of the blocks flushed; the flush of
// block FailAt (1-based) fails.
class TBlockRecorder : public TOutStream {
public:
    TBlockRecorder(std::vector<int32_t>& Blocks, size_t FailAt)
        : TOutStream(nullptr, false, true, 1, STREAM_TYPE_REPORT, nullptr, 0, REPORT_STREAM_BUFFER_SIZE),
          FBlocks(Blocks), FFailAt(FailAt) {}
    int32_t Write(const void*, int32_t Count) override {
        FPending += Count;
        return Count;
    }
    bool FlushBuffers() override {
        FBlocks.push_back(FPending);
        FPending = 0;
        return FBlocks.size() != FFailAt;
    }

private:
    std::vector<int32_t>& FBlocks;
    size_t FFailAt;
    int32_t FPending = 0;
};

}  // namespace

TEST(SessionReports, ReportStreamsInflateToTheTreeOrTheXMLText) {
    auto e = sessiontest::EngineWithFiles(3, 4);
    TFiles& files = *e->GetFiles();
    const struct {
        const char* Name;
        uint8_t Type;
        std::function<int32_t(TMemoryStream&)> Write;
        Bytes Body;
    } rows[] = {
        {"object tree", REPORT_TYPE_STATIC_TREE,
         [&](TMemoryStream& S) { return TQnClientThread::WriteStaticTreeReport(files, S); }, TreeBytes(files)},
        {"XML report", REPORT_TYPE_XML, [&](TMemoryStream& S) { return TQnClientThread::WriteXMLReport(files, S); },
         XMLBytes(files)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream s;
        s.WriteBuffer("stale", 5);  // emptied first
        ASSERT_EQ(row.Write(s), 0);
        const Bytes& b = s.Bytes();
        ASSERT_GT(b.size(), size_t(REPORT_HEADER_SIZE));
        EXPECT_EQ(b[0], REPORT_VERSION);
        EXPECT_EQ(b[1], row.Type);
        EXPECT_EQ(b[2], REPORT_COMPRESSION_ZLIB);
        EXPECT_EQ(LE32(b.data() + 3), b.size() - REPORT_HEADER_SIZE);
        EXPECT_EQ(LE32(b.data() + 7), row.Body.size());
        EXPECT_EQ(b[REPORT_HEADER_SIZE + 1] & 0xC0, 0xC0) << "not the highest compression";
        EXPECT_EQ(Inflate(Bytes(b.begin() + REPORT_HEADER_SIZE, b.end())), row.Body);
        if (row.Type == REPORT_TYPE_XML) EXPECT_TRUE(ParsesAsXML(row.Body));
    }

    // A tree too deep for the object stream cannot be reported.
    TStaticTree* parent = NewStaticChild<TSR_FATVolume>(files);
    for (int32_t i = 0; i <= MAX_STATIC_TREE_DEPTH; ++i) parent = NewStaticChild<TST_FATFolder>(*parent);
    TMemoryStream s;
    EXPECT_EQ(TQnClientThread::WriteStaticTreeReport(files, s), ERROR_WRITE_REPORT_FAILED);
}

TEST(SessionReports, ReportsGoOutInWholeBlocksWithProgress) {
    const int64_t B = OUTGOING_BLOCK_SIZE;
    const struct {
        const char* Name;
        int64_t Size;
        size_t FailAt;        // the flush that fails, 0: none
        int64_t CancelAt;     // the progress position at which the user cancels, -1: none
        bool Ok;
        std::vector<int32_t> Blocks;
        std::vector<int64_t> Progress;  // positions, each of Size + 1
    } rows[] = {
        {"one whole block, no remainder", B, 0, -1, true, {int32_t(B)}, {0, B, B, B + 1}},
        {"a remainder only", B - 1, 0, -1, true, {int32_t(B - 1)}, {0, B - 1, B}},
        {"two blocks and a remainder", 2 * B + 5, 0, -1, true, {int32_t(B), int32_t(B), 5},
         {0, B, 2 * B, 2 * B + 5, 2 * B + 6}},
        {"an empty report", 0, 0, -1, true, {}, {0, 0, 1}},
        {"the second block does not go out", 2 * B + 5, 2, -1, false, {int32_t(B), int32_t(B)}, {0, B}},
        {"canceled after the first block", 2 * B + 5, 0, B, false, {int32_t(B)}, {0, B}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        qntest::TempDir dir;
        TQnClient client;
        uint32_t tick = 0;
        // Every report a second apart, so that the relay drops none.
        TQnClientThread worker(&client, dir.Path(), 0, true, nullptr, [&] { return tick += 1000; });
        std::vector<int64_t> progress;
        client.OnProgress = [&](TQnClient*, int32_t Step, int64_t Max, int64_t Position, const std::string&) {
            EXPECT_EQ(Step, EP_QN_SENDING_FILES_REPORT);
            EXPECT_EQ(Max, row.Size + 1);
            progress.push_back(Position);
            if (Position == row.CancelAt) worker.CancelOperation();
        };
        std::vector<int32_t> blocks;
        auto report = std::make_unique<TMemoryStream>(Bytes(size_t(row.Size), 0x5A));
        EXPECT_EQ(worker.SendReport(std::make_unique<TBlockRecorder>(blocks, row.FailAt), std::move(report),
                                    EP_QN_SENDING_FILES_REPORT),
                  row.Ok);
        EXPECT_EQ(blocks, row.Blocks);
        EXPECT_EQ(progress, row.Progress);
    }
}

namespace {

// A files tree large enough for a report of several blocks.
void BigFilesTree(TEngine& E) {
    // Folders under the root, named with bytes that do not compress.
    auto* volume = NewStaticChild<TSR_FATVolume>(*E.GetFiles());
    auto* root = NewStaticChild<TST_FATFolder>(*volume);
    volume->UpdatePointers();
    uint32_t x = 2463534242u;
    for (int32_t f = 0; f < 3000; ++f) {
        std::u16string name;
        for (int32_t i = 0; i < 40; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            name += char16_t("0123456789ABCDEF"[x & 15]);
        }
        NewStaticChild<TST_FATFolder>(*root)->SetName(name);
    }
    TMemoryStream report;
    ASSERT_EQ(TQnClientThread::WriteXMLReport(*E.GetFiles(), report), 0);
    ASSERT_GT(report.GetSize(), 3 * OUTGOING_BLOCK_SIZE);
}

// A session client and its connection to a test server, on the harness's
// user-interface thread.
class ReportsAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
    }

    // Runs the harness's calls until Done holds; false after 20 s.
    static bool Pump(THarness& H, const std::function<bool()>& Done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (H.FDispatcher->ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static void Prepare(TQnClientConnection& C, int Port) {
        C.SetHost("127.0.0.1");
        C.SetPort(Port);
        C.SetAutoProxy(false);
        C.SetUserName("user");
        C.SetUserEmail("user@example.com");
        C.SetUserPassword("password");
    }

    // Opens and waits for the authentication.
    static void OpenAndWait(THarness& H, TQnClientConnection& C) {
        C.Open();
        ASSERT_TRUE(Pump(H, [&] { return C.GetAuthenticated(); }));
    }

    // Runs Step on the user-interface thread until it answers true, from
    // the dispatcher's queue, a few ms apart.
    static void PostUntil(THarness& H, std::function<bool()> Step) {
        auto again = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = again;
        *again = [&H, Step, self] {
            if (Step()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (auto next = self.lock()) H.FDispatcher->Post([next] { (*next)(); });
        };
        H.FDispatcher->Post([again] { (*again)(); });
    }

    // The finished report streams the server recorded: kind -> entries.
    struct TReport {
        int32_t Type;
        bool HeaderOk;
        Bytes Body;
    };
    static std::map<int32_t, std::vector<TReport>> Reports(qntest::TServer& Server) {
        std::map<int32_t, std::vector<TReport>> out;
        for (const std::string& line : qntest::Lines(Server.Record())) {
            if (qntest::Field(line, "id") != "5" || qntest::Field(line, "report_kind").empty()) continue;
            TReport r{std::stoi(qntest::Field(line, "report_type")), qntest::Field(line, "header_ok") == "true", {}};
            const std::string kept = qntest::Field(line, "kept");
            if (!kept.empty()) r.Body = qntest::ReadFileBytes(kept);
            out[std::stoi(qntest::Field(line, "report_kind"))].push_back(r);
        }
        return out;
    }
    // How many report streams of Kind the server saw start.
    static int32_t Starts(qntest::TServer& Server, int32_t Kind) {
        uint8_t info[8];
        PutLE32(info, uint32_t(Kind == REPORT_KIND_DRIVES_LIST || Kind == REPORT_KIND_PARTITIONS ? 1 : 2));
        PutLE32(info + 4, uint32_t(Kind));
        const std::string hex = qntest::ToHex(Bytes(info, info + 8));
        int32_t n = 0;
        for (const std::string& line : qntest::Lines(Server.Record()))
            if (qntest::Field(line, "id") == "3" && qntest::Field(line, "info") == hex) ++n;
        return n;
    }
    static Trace JobPositions(qntest::TServer& Server) {
        Trace out;
        for (const std::string& line : qntest::Lines(Server.Record()))
            if (qntest::Field(line, "id") == "129") {
                const Bytes b = qntest::FromHex(qntest::Field(line, "data"));
                if (b.size() == 4) out.push_back(int32_t(LE32(b.data())));
            }
        return out;
    }
    static bool Recorded(qntest::TServer& Server, const std::string& Id) {
        for (const std::string& line : qntest::Lines(Server.Record()))
            if (qntest::Field(line, "id") == Id) return true;
        return false;
    }

    // A new session registered through Connection, whose files tree makes
    // a report of several blocks.
    static void StartUploadingABigFilesTree(THarness& H, TQnClientConnection& Connection, int Port,
                                            const std::string& File) {
        Prepare(Connection, Port);
        Connection.SetQnClient(H.C.get());
        H.Script->OnBuild = BigFilesTree;
        EveryReport(H);
        OpenAndWait(H, Connection);
        ASSERT_TRUE(H.C->StartNewSession(File));
        ASSERT_TRUE(Pump(H, [&] { return H.C->GetActive(); }));
    }

    // A clock a second further on at every look, so that the progress relay
    // passes every report of an upload.
    static void EveryReport(THarness& H) {
        H.C->SetTickSource([&H] { return H.Clock += 1000; });
    }
};

}  // namespace

// Registered with the server, a session tells it every position, uploads the
// four reports and takes the server's weight sets; the saving page's notice
// goes out only while registered.
TEST_F(ReportsAgainstServer, FourReportsPositionsWeightSetsAndActivityNotice) {
    const Bytes logical = OtherWeights("LOGICAL.NNF"), physical = OtherWeights("PHYSICAL.NNF");
    qntest::TServer server(R"({"weight_order": [132, 131], "logical_nn": ")" + HexOf(logical) +
                           R"(", "physical_nn": ")" + HexOf(physical) + R"("})");
    qntest::TempDir dir;
    const std::string file = dir.File("s.qnb");
    THarness h;
    EXPECT_FALSE(h.C->SendActivityNotice());  // no connection
    TQnClientConnection connection;
    Prepare(connection, server.Port());
    connection.SetQnClient(h.C.get());
    h.Script->MarkEngine = true;
    h.Script->OnBuild = [](TEngine& E) { sessiontest::AddFilesVolume(E, 2, 3); };
    OpenAndWait(h, connection);
    EXPECT_FALSE(h.C->SendActivityNotice());  // not registered
    ASSERT_TRUE(h.C->StartNewSession(file));
    ASSERT_TRUE(Pump(h, [&] { return h.C->GetActive(); }));

    std::map<int32_t, Bytes> expected;
    bool notice = false;
    h.OnPage = [&](int32_t P) {
        TEngine& e = *h.C->GetEngine();
        if (P == JP_SelectingDrive) expected[REPORT_KIND_DRIVES_LIST] = TreeBytes(*e.GetDrives());
        if (P == JP_SelectingPartitions) {
            expected[REPORT_KIND_SCAN_RESULT] = XMLBytes(*e.GetScanResult());
            expected[REPORT_KIND_PARTITIONS] = TreeBytes(*e.GetPartitions());
        }
        if (P == JP_Files) {
            expected[REPORT_KIND_FILES] = XMLBytes(*e.GetFiles());
            notice = h.C->SendActivityNotice();
        }
    };
    h.Answers = {Scan(scWholeScan), Partitions()};
    h.Run();
    const Trace positions = {3, 4, 1, 5, 6, 7, 1, 8, 9, 10, 1, 11, 12, 1, 13, 1, 14, 15};
    EXPECT_EQ(h.Positions, positions);
    EXPECT_TRUE(h.Errors.empty());
    EXPECT_TRUE(notice);
    connection.Close();
    ASSERT_TRUE(server.Ended());

    EXPECT_EQ(JobPositions(server), positions);
    EXPECT_TRUE(Recorded(server, "137"));
    {
        std::lock_guard<std::mutex> g(h.Script->NetsLock);
        EXPECT_EQ(h.Script->LogicalNetBytes, logical);
        EXPECT_EQ(h.Script->PhysicalNetBytes, physical);
    }
    const auto reports = Reports(server);
    for (int32_t kind = REPORT_KIND_DRIVES_LIST; kind <= REPORT_KIND_FILES; ++kind) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(reports.count(kind), 1u);
        ASSERT_EQ(reports.at(kind).size(), 1u);
        const TReport& r = reports.at(kind)[0];
        const bool xml = kind == REPORT_KIND_SCAN_RESULT || kind == REPORT_KIND_FILES;
        EXPECT_EQ(r.Type, xml ? REPORT_TYPE_XML : REPORT_TYPE_STATIC_TREE);
        EXPECT_TRUE(r.HeaderOk);
        EXPECT_EQ(r.Body, expected[kind]);
        if (xml) EXPECT_TRUE(ParsesAsXML(r.Body));
    }
    // The server's session id went into the session file's header.
    const Bytes header = qntest::ReadFileBytes(file);
    ASSERT_GE(header.size(), 36u);
    EXPECT_EQ(LE32(header.data() + 32), 1000u);
}

// Where the weight sets come from, and what the worker does when they do not
// all come.
TEST_F(ReportsAgainstServer, WeightSets) {
    const Bytes logical = OtherWeights("LOGICAL.NNF"), physical = OtherWeights("PHYSICAL.NNF");
    const Bytes builtInLogical = BuiltInNetFile("LOGICAL.NNF"), builtInPhysical = BuiltInNetFile("PHYSICAL.NNF");
    const std::string sets = R"("logical_nn": ")" + HexOf(logical) + R"(", "physical_nn": ")" + HexOf(physical) + "\"";
    const struct {
        const char* Name;
        const char* Script;  // nullptr: no server
        bool CancelAtNine;
        std::vector<int32_t> Errors;
        bool Searched;       // the partition search ran
        bool ServerSets;     // with the server's sets, else the built-in ones
    } rows[] = {
        {"without a connection", nullptr, false, {}, true, false},
        {"an empty logical set", R"({"weight_order": [132, 131], "logical_nn": ""})", false,
         {ERROR_EMPTY_NEURAL_NETWORK}, false, false},
        {"the connection lost after one set",
         R"({"weight_order": [], "on_packet": {"130": [{"send": 132, "data": "00"}, {"close": true}]}})", false, {ERROR_EMPTY_NEURAL_NETWORK}, false, false},
        {"canceled while the sets never come", R"({"weight_order": []})", true, {}, true, false},
        {"132, then 131", nullptr, false, {}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const bool online = row.Script != nullptr || row.ServerSets;
        std::unique_ptr<qntest::TServer> server;
        if (online)
            server = std::make_unique<qntest::TServer>(
                row.ServerSets ? "{\"weight_order\": [132, 131], " + sets + "}" : std::string(row.Script));
        qntest::TempDir dir;
        THarness h;
        std::unique_ptr<TQnClientConnection> connection;
        if (online) {
            connection = std::make_unique<TQnClientConnection>();
            Prepare(*connection, server->Port());
            connection->SetQnClient(h.C.get());
            OpenAndWait(h, *connection);
        }
        ASSERT_TRUE(h.C->StartNewSession(dir.File("s.qnb")));
        ASSERT_TRUE(Pump(h, [&] { return h.C->GetActive(); }));
        if (row.CancelAtNine)
            h.OnPosition = [&](int32_t P) {
                if (P != JP_WaitingNeuralData) return;
                // Once the request is at the server, the worker waits.
                PostUntil(h, [&] {
                    if (!Recorded(*server, "130")) return false;
                    h.C->CancelOperation();
                    return true;
                });
            };
        h.Answers = {Scan(scWholeScan)};
        h.Run();
        EXPECT_EQ(h.Errors, row.Errors);
        const int32_t after = row.Searched ? JP_SelectingPartitions : JP_SelectingDrive;
        EXPECT_EQ(h.Positions.back(), after);
        EXPECT_EQ(std::count(h.Positions.begin(), h.Positions.end(), JP_WaitingNeuralData), 1);
        if (row.Searched) {
            std::lock_guard<std::mutex> g(h.Script->NetsLock);
            EXPECT_EQ(h.Script->LogicalNetBytes, row.ServerSets ? logical : builtInLogical);
            EXPECT_EQ(h.Script->PhysicalNetBytes, row.ServerSets ? physical : builtInPhysical);
        }
        if (connection) {
            connection->Close();
            EXPECT_TRUE(server->Ended());
            EXPECT_TRUE(Recorded(*server, "130"));
        }
    }
}

// The server drops the connection in the middle of the file-tree upload: the
// user interface is asked for a connection, reconnects and registers again,
// and the upload runs again from its start.
TEST_F(ReportsAgainstServer, AnUploadCutOffRunsAgainAfterTheReconnection) {
    qntest::TServer server(R"({"connections": 2, "drop_report": {"kind": 4, "after": 8178}, )" + WeightSetsScript() +
                           "}", 20);
    qntest::TempDir dir;
    THarness h;
    TQnClientConnection connection;
    StartUploadingABigFilesTree(h, connection, server.Port(), dir.File("s.qnb"));
    if (HasFatalFailure()) return;

    bool held = false;
    h.OnProgressAct = [&](int32_t Step) {
        if (Step != EP_QN_SENDING_FILES_REPORT || held) return;
        if (h.Log.back().rfind("p34:8178/", 0) != 0) return;
        // The first block is out: hold the worker until the connection has
        // noticed the server's drop, so that the next block fails.
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connection.GetClientConnected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    int32_t asked = 0;
    bool reconnecting = false;
    h.C->OnNeedConnection = [&](TQnClient*) {
        ++asked;
        if (reconnecting) return;
        reconnecting = true;
        bool opened = false;
        PostUntil(h, [&, opened]() mutable {
            if (!opened) {
                if (connection.GetActive()) return false;  // the old connection is still ending
                connection.Open();
                opened = true;
                return false;
            }
            if (!connection.GetAuthenticated()) return false;
            h.C->Connect();
            return true;
        });
    };
    h.Answers = {Scan(scWholeScan), Partitions()};
    h.Run();
    EXPECT_TRUE(h.Errors.empty());
    EXPECT_GE(asked, 1);
    EXPECT_EQ(h.Positions.back(), JP_Files);
    EXPECT_EQ(std::count(h.Positions.begin(), h.Positions.end(), JP_SendingFilesReport), 1);
    connection.Close();
    ASSERT_TRUE(server.Ended());
    const auto reports = Reports(server);
    ASSERT_EQ(reports.count(REPORT_KIND_FILES), 1u);
    ASSERT_EQ(reports.at(REPORT_KIND_FILES).size(), 1u);
    EXPECT_TRUE(reports.at(REPORT_KIND_FILES)[0].HeaderOk);
    EXPECT_GT(reports.at(REPORT_KIND_FILES)[0].Body.size(), 0u);
    EXPECT_EQ(Starts(server, REPORT_KIND_FILES), 2);
    // The registration again, under the session's id.
    int32_t registrations = 0;
    for (const std::string& line : qntest::Lines(server.Record()))
        if (qntest::Field(line, "id") == "7" || qntest::Field(line, "id") == "19") {
            EXPECT_EQ(qntest::Field(line, "session"), registrations == 0 ? "0" : "1000");
            ++registrations;
        }
    EXPECT_EQ(registrations, 2);
}

// A cancel during an upload ends it without an error and without a second
// try: the worker goes on as after the upload, without that report.
TEST_F(ReportsAgainstServer, ACanceledUploadGoesOnWithoutTheReport) {
    qntest::TServer server("{" + WeightSetsScript() + "}");
    qntest::TempDir dir;
    THarness h;
    TQnClientConnection connection;
    StartUploadingABigFilesTree(h, connection, server.Port(), dir.File("s.qnb"));
    if (HasFatalFailure()) return;
    int32_t asked = 0;
    h.C->OnNeedConnection = [&](TQnClient*) { ++asked; };
    h.OnProgressAct = [&](int32_t Step) {
        if (Step == EP_QN_SENDING_FILES_REPORT && h.Log.back().rfind("p34:8178/", 0) == 0) h.C->CancelOperation();
    };
    h.Answers = {Scan(scWholeScan), Partitions()};
    h.Run();
    EXPECT_TRUE(h.Errors.empty());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(h.Positions.back(), JP_Files);
    connection.Close();
    ASSERT_TRUE(server.Ended());
    const auto reports = Reports(server);
    EXPECT_EQ(Starts(server, REPORT_KIND_FILES), 1);
    ASSERT_EQ(reports.count(REPORT_KIND_FILES), 1u);
    EXPECT_FALSE(reports.at(REPORT_KIND_FILES)[0].HeaderOk);  // ended after its first block
    EXPECT_TRUE(reports.at(REPORT_KIND_PARTITIONS)[0].HeaderOk);
}
