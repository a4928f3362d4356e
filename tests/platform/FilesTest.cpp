/*
 * Checks file calls with names and file kinds that could mislead or block them, and the error
 * behaviour of the memory stream. File names containing a NUL and files that are FIFOs or sockets
 * must be refused, while regular files and character devices still open. Opens that might block
 * run on a second thread with a time limit.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace {

// The NUL is appended as a character because a string built from a C literal would end in front of
// it.
std::string WithNul(const std::string& before, const std::string& after) {
    std::string s = before;
    s.push_back('\0');
    return s + after;
}

TEST(FileNames, ANameWithANulIsRefusedByEveryCall) {
    qntest::TempDir dir;
    const std::string existing = dir.File("existing");
    qntest::WriteFileBytes(existing, {1, 2, 3});
    // Read as a C string this is just the path of the existing file, so a call that passes it on
    // unchecked would act on that file.
    const std::string hidden = WithNul(existing, "does-not-exist");

    EXPECT_EQ(FileOpen(hidden, fmOpenRead), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), EINVAL);
    EXPECT_FALSE(FileExists(hidden));
    EXPECT_FALSE(DirectoryExists(WithNul(dir.Path(), "x")));
    EXPECT_EQ(FileSizeByName(hidden), -1);
    EXPECT_FALSE(DeleteFile(hidden));
    // The refused delete must not have removed the file named by the part before the NUL.
    EXPECT_TRUE(FileExists(existing));

    // Creating must not truncate or make the file the part before the NUL names.
    EXPECT_EQ(FileCreate(WithNul(existing, ".txt")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileCreate(WithNul(dir.File("made"), ".txt")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(qntest::ReadFileBytes(existing), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(FileExists(dir.File("made")));
}

// Opens Name on another thread; when that still waits after a few seconds,
// a writer releases it and the test fails instead of hanging.
THandle OpenWithoutHanging(const std::string& name, uint16_t mode, bool create) {
    // The async policy forces a separate thread; a deferred call would run only inside get and
    // could block there. The captured references stay valid because get is called before this
    // function returns.
    auto opened = std::async(std::launch::async, [&] { return create ? FileCreate(name) : FileOpen(name, mode); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << name << " blocked";
        // Opening the write end lets a waiting reader's open finish. O_NONBLOCK keeps this call
        // from waiting itself: without a reader it fails at once.
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return opened.get();
}

TEST(FileOpen, AFifoOrASocketIsRefusedWithoutBlocking) {
    qntest::TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenWithoutHanging(fifo, fmOpenRead, false), INVALID_HANDLE_VALUE);
    // On Linux a FIFO opens for reading and writing without waiting, so here the refusal has to
    // come from the kind of file.
    EXPECT_EQ(OpenWithoutHanging(fifo, fmOpenReadWrite, false), INVALID_HANDLE_VALUE);
    // The mode is ignored when creating.
    EXPECT_EQ(OpenWithoutHanging(fifo, 0, true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileOpen(fifo, fmOpenRead), INVALID_HANDLE_VALUE);  // on this thread, for its error
    EXPECT_EQ(GetLastError(), EINVAL);

    const std::string sock = dir.File("sock");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the field so that a terminating zero remains; the address was
    // zeroed above.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(OpenWithoutHanging(sock, fmOpenRead, false), INVALID_HANDLE_VALUE);
    ::close(s);

    // Regular files and character devices still open, and read as before.
    const std::string plain = dir.File("plain");
    qntest::WriteFileBytes(plain, {7, 8});
    const THandle f = FileOpen(plain, fmOpenRead);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint8_t b[4] = {};
    // Four bytes are asked for, and the count tells that only two were there.
    EXPECT_EQ(FileRead(f, b, 4), 2);
    EXPECT_EQ(b[1], 8);
    FileClose(f);
    const THandle null = FileOpen("/dev/null", fmOpenRead);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    // The null device is at its end immediately, which is a count of 0 and no error.
    EXPECT_EQ(FileRead(null, b, 4), 0);
    FileClose(null);
}

// A null buffer is an error only together with a nonzero count. Zero bytes from or to null are
// accepted, and none of these calls moves the position.
TEST(MemoryStream, NullBuffersAndNegativeCountsRaiseTheStreamErrors) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(0);
    EXPECT_THROW(m.Read(nullptr, 3), EReadError);
    EXPECT_THROW(m.Read(nullptr, -1), EReadError);
    EXPECT_THROW(m.Write(nullptr, 3), EWriteError);
    EXPECT_EQ(m.Read(nullptr, 0), 0);
    EXPECT_EQ(m.Write(nullptr, 0), 0);
    EXPECT_EQ(m.GetPosition(), 0);

    // A negative count must raise before anything is stored, so the target stays empty.
    TMemoryStream target;
    try {
        target.CopyFrom(m, -1);
        ADD_FAILURE() << "a negative count was copied";
    } catch (const Exception&) {
    }
    EXPECT_EQ(target.GetSize(), 0);
    // Sets the source to its start again, so the next copy does not depend on what the refused one
    // did to the position.
    m.SetPosition(0);
    EXPECT_EQ(target.CopyFrom(m, 4), 4);
    EXPECT_EQ(target.GetSize(), 4);
}

}  // namespace
