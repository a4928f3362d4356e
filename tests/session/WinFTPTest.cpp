// The FTP client against real servers on loopback: vsftpd (passive and
// active) and pyftpdlib (tools/ftp_test_server.py) with scripted faults.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestSupport.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Exceptions.h"
#include "session/WinFTP.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace qntest;

namespace {

using ftptest::FreePorts;
using ftptest::Probe;
using ftptest::Start;
using ftptest::TServer;

std::string Message(const std::function<void()>& F) {
    try {
        F();
    } catch (const EInOutError& e) {
        return e.Message();
    }
    return "(no error)";
}

void WriteAll(TFtpStream& S, const std::vector<uint8_t>& Data) {
    for (size_t at = 0; at < Data.size(); at += 65536) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(65536, Data.size() - at));
        ASSERT_EQ(S.Write(Data.data() + at, n), n);
    }
    S.Finish();
}

std::string ReadText(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool ConnectionGoneCode(uint32_t Code) {
    for (uint32_t c : {6u, 12012u, 12017u, 12023u, 12030u, 12031u, 12111u, 12163u})
        if (c == Code) return true;
    return false;
}

// ---------------------------------------------------------------------------

class VsftpdTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/sbin/vsftpd")) GTEST_SKIP() << "vsftpd is not installed";
        if (geteuid() != 0) GTEST_SKIP() << "vsftpd runs its sessions as the ftp user: needs root";
        FDir = fs::temp_directory_path() / ("qn-vsftpd-" + std::to_string(getpid()));
        fs::remove_all(FDir);
        FRoot = FDir / "root";
        fs::create_directories(FRoot / "with space" / "inner");
        fs::create_directories(FRoot / "pub");
        fs::create_directories(FDir / "empty");
        WriteFileBytes((FRoot / "with space" / "inner" / "marker.txt").string(), {'m', 'a', 'r', 'k'});
        WriteFileBytes((FRoot / "with space" / "other.txt").string(), {'o'});
        const passwd* ftp = getpwnam("ftp");  // the anonymous user vsftpd writes as
        ASSERT_NE(ftp, nullptr);
        ASSERT_EQ(chown((FRoot / "pub").c_str(), ftp->pw_uid, ftp->pw_gid), 0);
        const int base = FreePorts(12);
        ASSERT_NE(base, 0);
        FLog = (FDir / "vsftpd.log").string();
        ftptest::StartVsftpd(FServer, FDir, FRoot, base, FLog);
    }
    void TearDown() override {
        FServer.Stop();
        // The server's session process may still be leaving the mounted
        // folder: it is detached at once and freed when the last user goes.
        if (FMounted) umount2((FRoot / "pub" / "full").c_str(), MNT_DETACH);
        if (!FDir.empty()) fs::remove_all(FDir);
    }
    std::string Address(const std::string& Path) const {
        return "ftp://127.0.0.1:" + std::to_string(FServer.Port) + Path;
    }

    fs::path FDir, FRoot;
    std::string FLog;
    TServer FServer;
    bool FMounted = false;
};

TEST_P(VsftpdTest, PathsEnterTheNamedFoldersOnly) {
    {
        // A percent-encoded space, and a trailing slash that adds no folder.
        TFtpConnection c(Address("/with%20space/inner/"), "", "");
        c.Open(GetParam());
        EXPECT_TRUE(c.Active());
        EXPECT_TRUE(c.FileExists("MARKER.txt"));
        EXPECT_FALSE(c.FileExists("other.txt"));
        EXPECT_EQ(c.Host() + c.Path(), "127.0.0.1/with space/inner/");
    }
    {
        TFtpConnection c(Address("/with%20space"), "", "");
        c.Open(GetParam());
        EXPECT_TRUE(c.FolderExists("Inner"));
        EXPECT_TRUE(c.FileExists("other.txt"));
    }
    // Two slashes give an empty folder name, which the server refuses.
    TFtpConnection c(Address("//"), "", "");
    const std::string text = Message([&] { c.Open(GetParam()); });
    EXPECT_NE(text.find("550"), std::string::npos) << text;
    EXPECT_FALSE(c.Active());
}

TEST_P(VsftpdTest, WrittenFilesFoldersAndReading) {
    TFtpConnection c(Address("/pub"), "", "");
    c.Open(GetParam());
    const std::vector<uint8_t> data = RandomBytes(200000, 7);
    {
        auto s = c.CreateFileStream("Written.BIN", FTP_GENERIC_WRITE, static_cast<int64_t>(data.size()));
        EXPECT_EQ(s->Seek(0, 0), -1);
        uint8_t byte = 0;
        EXPECT_EQ(Message([&] { s->Read(&byte, 1); }), "Invalid direction.");
        WriteAll(*s, data);
    }
    EXPECT_EQ(ReadFileBytes((FRoot / "pub" / "Written.BIN").string()), data);
    for (bool relisted : {false, true}) {
        if (relisted) c.UpdateFilesList();
        int64_t size = -1;
        EXPECT_TRUE(c.FileExists("written.bin"));
        EXPECT_TRUE(c.FileExistsEx("WRITTEN.bin", size));
        EXPECT_EQ(size, static_cast<int64_t>(data.size()));
        EXPECT_FALSE(c.FolderExists("Written.BIN"));
    }
    // A folder made, entered and left.
    c.CreateFolder("New Folder");
    EXPECT_TRUE(c.FolderExists("NEW FOLDER"));
    c.SetCurrentFolder("New Folder");
    EXPECT_FALSE(c.FileExists("written.bin"));
    {
        auto s = c.CreateFileStream("inside.txt", FTP_GENERIC_WRITE, 2);
        WriteAll(*s, {'h', 'i'});
    }
    EXPECT_EQ(ReadText((FRoot / "pub" / "New Folder" / "inside.txt").string()), "hi");
    c.SetCurrentFolder("..");
    EXPECT_TRUE(c.FolderExists("New Folder"));
    // Reading back what is listed.
    {
        auto s = c.CreateFileStream("written.bin", FTP_GENERIC_READ, 0);
        uint8_t byte = 0;
        EXPECT_EQ(Message([&] { s->Write(&byte, 1); }), "Invalid direction.");
        std::vector<uint8_t> back(data.size() + 10);
        size_t got = 0;
        for (int32_t n; (n = s->Read(back.data() + got, static_cast<int32_t>(back.size() - got))) > 0;) got += n;
        back.resize(got);
        EXPECT_EQ(back, data);
        s->Finish();
    }
    // An unlisted name is refused without asking the server.
    EXPECT_EQ(Message([&] { c.CreateFileStream("NotThere.bin", FTP_GENERIC_READ, 0); }), "File not exists.");
    c.Close();
    FServer.Stop();
    const std::string log = ReadText(FLog);
    EXPECT_NE(log.find("STOR Written.BIN"), std::string::npos);
    EXPECT_EQ(log.find("NotThere"), std::string::npos);
    EXPECT_NE(log.find("RETR Written.BIN"), std::string::npos);  // as the server spells it
}

TEST_P(VsftpdTest, FullDiskFailsTheUploadWithTheServersAnswer) {
    const fs::path full = FRoot / "pub" / "full";
    fs::create_directories(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    FMounted = true;
    TFtpConnection c(Address("/pub/full"), "", "");
    c.Open(GetParam());
    const std::vector<uint8_t> data = RandomBytes(4 << 20, 3);
    auto s = c.CreateFileStream("big.bin", FTP_GENERIC_WRITE, static_cast<int64_t>(data.size()));
    bool shortWrite = false;
    for (size_t at = 0; at < data.size() && !shortWrite; at += 65536)
        shortWrite = s->Write(data.data() + at, 65536) != 65536;
    const std::string text = Message([&] { s->Finish(); });
    EXPECT_NE(text, "(no error)") << "shortWrite=" << shortWrite;
    // The server's refusal, not a lost connection: the saver asks the user.
    EXPECT_EQ(text, TFtpConnection::ErrorText(12003) + "\r\n451 Failure writing to local file.\r\n");
    EXPECT_TRUE(c.Active());
    EXPECT_LT(fs::file_size(full / "big.bin"), data.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// ---------------------------------------------------------------------------

class PyftpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/lib/python3/dist-packages/pyftpdlib")) GTEST_SKIP() << "pyftpdlib is not installed";
        FDir = fs::temp_directory_path() / ("qn-pyftpd-" + std::to_string(getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir / "root");
    }
    void TearDown() override {
        FServer.Stop();
        fs::remove_all(FDir);
    }
    void Serve(const std::string& Mode, const std::string& Listing = "") {
        std::vector<std::string> extra;
        if (!Listing.empty()) {
            WriteFileBytes((FDir / "listing").string(), std::vector<uint8_t>(Listing.begin(), Listing.end()));
            extra = {"--listing", (FDir / "listing").string()};
        }
        ftptest::StartPyftpd(FServer, FDir / "root", kUser, kPassword, Mode, extra);
    }
    std::string Address() const {
        return "ftp://" + URLEncode(kUser) + ":" + URLEncode(kPassword) + "@127.0.0.1:" + std::to_string(FServer.Port) + "/";
    }
    static constexpr const char* kUser = "saver";
    static constexpr const char* kPassword = "p:ss@w rd";
    fs::path FDir;
    TServer FServer;
};

TEST_F(PyftpdTest, LoginFromTheAddressAndFilesArriveIntact) {
    Serve("normal");
    TFtpConnection c(Address(), "", "");
    c.Open(true);
    for (size_t size : {size_t(0), size_t(1), size_t(50) << 20}) {
        const std::string name = "f" + std::to_string(size);
        const std::vector<uint8_t> data = RandomBytes(size, static_cast<uint32_t>(size + 1));
        auto s = c.CreateFileStream(name, FTP_GENERIC_WRITE, static_cast<int64_t>(size));
        WriteAll(*s, data);
        s.reset();
        EXPECT_EQ(ReadFileBytes((FDir / "root" / name).string()), data) << name;
    }
    c.UpdateFilesList();  // as MLSD lists it
    int64_t size = 0;
    EXPECT_TRUE(c.FileExistsEx("F1", size));
    EXPECT_EQ(size, 1);
    // Given credentials win over the address's.
    TFtpConnection wrong(Address(), "saver", "wrong");
    const std::string text = Message([&] { wrong.Open(true); });
    EXPECT_NE(text.find("530"), std::string::npos) << text;
}

TEST_F(PyftpdTest, DroppedConnectionFailsTheWriteAndEndsTheConnection) {
    Serve("drop");
    TFtpConnection c(Address(), "", "");
    c.Open(true);
    auto s = c.CreateFileStream("dropped", FTP_GENERIC_WRITE, 0);
    const std::vector<uint8_t> block = RandomBytes(65536, 1);
    bool failed = false;
    for (int i = 0; i < 4096 && !failed; ++i) failed = s->Write(block.data(), 65536) != 65536;
    if (!failed) EXPECT_NE(Message([&] { s->Finish(); }), "(no error)");
    EXPECT_TRUE(ConnectionGoneCode(c.LastError())) << c.LastError();
    EXPECT_FALSE(c.Active());
}

TEST_F(PyftpdTest, CloseFromAnotherThreadEndsABlockedWrite) {
    Serve("stall");
    TFtpConnection c(Address(), "", "");
    c.Open(true);
    auto s = c.CreateFileStream("stalled", FTP_GENERIC_WRITE, 0);
    std::atomic<int64_t> written{0};
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        const std::vector<uint8_t> block = RandomBytes(65536, 2);
        while (s->Write(block.data(), 65536) == 65536) written += 65536;
        ended = true;
    });
    // Waits until the writes stop moving: the server no longer reads.
    int64_t last = -1;
    while (written.load() != last) {
        last = written.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(ended.load());
    c.Close();
    writer.join();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(ConnectionGoneCode(c.LastError())) << c.LastError();
    EXPECT_FALSE(c.Active());
    s.reset();
    EXPECT_NE(Message([&] { c.Open(true); }), "(no error)");  // not again
}

TEST_F(PyftpdTest, HostileListingsParseWithoutHarm) {
    const std::string listing = "-rw-r--r-- 1 o g " + std::string(70000, '9') + " Jan 01 2020 long\r\n" +
                                "-rw-r--r-- 1 o g 99999999999999999999999 Jan 01 2020 huge\r\n"
                                "-rw-r--r-- 1 o g 12x Jan 01 2020 notnumber\r\n"
                                "-rw-r--r-- 1 o g 5 Jan 01 2020 a/b\r\n"
                                "-rw-r--r-- 1 o g 7 Jan 01 2020 bell\x07\x1b[2J\r\n"
                                "drwxr-xr-x 1 o g 0 Feb 02 10:00 folder\r\n"
                                "-rw-r--r-- 1 o g 8 Jan 01 2020 unfinished";
    for (const char* mode : {"hostile", "cut"}) {
        Serve(mode, listing);
        TFtpConnection c(Address(), "", "");
        const std::string text = Message([&] { c.Open(true); });
        if (std::string(mode) == "hostile") {
            EXPECT_EQ(text, "(no error)");
            int64_t size = -1;
            EXPECT_FALSE(c.FileExists("long"));  // its line is past the bound
            EXPECT_TRUE(c.FileExistsEx("huge", size));
            EXPECT_EQ(size, 0);
            EXPECT_TRUE(c.FileExistsEx("NotNumber", size));
            EXPECT_EQ(size, 0);
            EXPECT_TRUE(c.FileExistsEx("A/B", size));
            EXPECT_EQ(size, 5);
            EXPECT_TRUE(c.FileExists("bell\x07\x1b[2J"));
            EXPECT_TRUE(c.FolderExists("folder"));
            EXPECT_TRUE(c.FileExistsEx("unfinished", size));
            EXPECT_EQ(size, 8);
            // A listed name that would change the command line is refused.
            EXPECT_NE(Message([&] { c.CreateFileStream("a/b", FTP_GENERIC_WRITE, 1); }), "(no error)");
        }
        FServer.Stop();
    }
}

// ---------------------------------------------------------------------------

TEST(FtpListing, FormsAndOddLines) {
    struct Case {
        const char* Line;
        bool Mlsd;
        const char* Name;  // nullptr: no entry
        bool Folder;
        int64_t Size;
    };
    const Case cases[] = {
        {"-rw-r--r--    1 1000     1000        12345 Dec 18  2025 report final.doc", false, "report final.doc", false, 12345},
        {"drwxr-xr-x    2 ftp      ftp          4096 Mar  3 10:07 docs", false, "docs", true, 0},
        {"lrwxrwxrwx 1 root root 7 Jan  1  2024 link -> target", false, "link", false, 7},
        {"-rw-r--r-- 1 owner 4294967296 Jan 01 2020 nogroup", false, "nogroup", false, 4294967296LL},
        {"12-18-26  09:15PM       <DIR>          Old Files", false, "Old Files", true, 0},
        {"01-02-03  12:00AM                 77 a.txt", false, "a.txt", false, 77},
        {"drwxr-xr-x 2 o g 0 Jan 1 2020 ..", false, nullptr, false, 0},
        {"total 12", false, nullptr, false, 0},
        {"type=file;size=42;modify=20261218001500; name with; semicolon", true, "name with; semicolon", false, 42},
        {"type=dir;modify=20261218001500; sub", true, "sub", true, 0},
        {"type=cdir; /home", true, nullptr, false, 0},
        {"size=3; nofacttype", true, nullptr, false, 0},
    };
    for (const Case& k : cases) {
        const auto entries = ParseFtpListing(std::string(k.Line) + "\r\n", k.Mlsd);
        if (!k.Name) {
            EXPECT_TRUE(entries.empty()) << k.Line;
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << k.Line;
        EXPECT_EQ(entries[0].RealName, k.Name);
        EXPECT_EQ((entries[0].dwFileAttributes & FTP_ATTRIBUTE_DIRECTORY) != 0, k.Folder) << k.Line;
        EXPECT_EQ(entries[0].Size(), k.Size) << k.Line;
        EXPECT_EQ(entries[0].nFileSizeHigh, static_cast<uint32_t>(static_cast<uint64_t>(k.Size) >> 32));
    }
    // A line fed in pieces, and one time that is kept.
    TFtpListingParser p(true);
    const std::string line = "type=file;size=1;modify=20200102030405; x\r\n";
    for (char ch : line) p.Feed(&ch, 1);
    ASSERT_EQ(p.Entries.size(), 1u);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(p.Entries[0].ftLastWriteTime, st));
    EXPECT_EQ(st.wYear, 2020);
    EXPECT_EQ(st.wSecond, 5);
}

TEST(FtpConnection, AddressesAndErrors) {
    struct Case {
        const char* Url;
        uint32_t Code;  // 0: created
    };
    const Case cases[] = {
        {"ftp://u%3A:p%40@example.invalid:2121/a%20b/c/", 0},
        {"http://example.invalid/", 12006},
        {"not an address", 12005},
    };
    for (const Case& k : cases) {
        try {
            TFtpConnection c(k.Url, "", "");
            EXPECT_EQ(k.Code, 0u) << k.Url;
            EXPECT_EQ(c.Host(), "example.invalid");
            EXPECT_EQ(c.Path(), "/a b/c/");
            EXPECT_EQ(c.Port(), 2121);
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), TFtpConnection::ErrorText(k.Code) + "\r\n") << k.Url;
        }
    }
    EXPECT_EQ(TFtpConnection("ftp://h/", "", "").Port(), 21);
    EXPECT_EQ(TFtpConnection::ErrorText(4711), "Unknown error (4711)");
    // Nobody listens: cannot connect, which leaves the connection usable for
    // another try (not one of the "gone" codes).
    const int port = FreePorts(1);
    TFtpConnection c("ftp://127.0.0.1:" + std::to_string(port) + "/", "", "");
    EXPECT_EQ(Message([&] { c.Open(true); }), TFtpConnection::ErrorText(12029) + "\r\n");
    EXPECT_EQ(c.LastError(), 12029u);
}

}  // namespace
