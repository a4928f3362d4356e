/*
 * Wraps POSIX file calls behind handles, with a last-error code kept per thread. The three opening
 * functions check the name and then share OpenRegularOrDevice, which decides what kinds of file
 * are let through. The read and write functions repeat the system call until the count is met, the
 * data ends or an error stops them. Failures are mostly answered as values with the code left for
 * GetLastError; RaiseLastOSError turns that code into an exception.
 */
#include "platform/Files.h"

#include "platform/Devices.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace {
// Separate from errno, so library calls made between a failure and GetLastError do not overwrite
// it.
thread_local int tLastError = 0;

int64_t SetErrorAndFail() {
    tLastError = errno;
    return -1;
}

// The system's calls end a name at its first NUL, so a name holding one would
// reach a different file than the one named: such a name is refused.
bool IsValidName(const std::string& fileName) {
    if (fileName.find('\0') == std::string::npos) return true;
    tLastError = EINVAL;
    return false;
}

// Opened without blocking, so that a FIFO without a writer cannot stop the
// program; anything but a regular file or a device is refused, and the handle
// then blocks as usual.
THandle OpenRegularOrDevice(const std::string& fileName, int flags, mode_t createMode) {
    const int fd = ::open(fileName.c_str(), flags | O_NONBLOCK, createMode);
    if (fd < 0) {
        tLastError = errno;
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // Holds the reason for refusal, so that every refused descriptor is closed in one place below.
    int refused = 0;
    if (::fstat(fd, &st) != 0) {
        refused = errno;
    } else if (S_ISDIR(st.st_mode)) {
        refused = EISDIR;
    } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) {
        refused = EINVAL;
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        // Only O_NONBLOCK is cleared; the other status flags are written back as they were read.
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refused = errno;
    }
    if (refused != 0) {
        ::close(fd);
        // Taken from the saved code, not from errno, which the close above may have changed.
        tLastError = refused;
        return INVALID_HANDLE_VALUE;
    }
    tLastError = 0;
    return fd;
}
}  // namespace

int GetLastError() { return tLastError; }
void SetLastError(int code) { tLastError = code; }

std::string SysErrorMessage(int code) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string("Unknown error");
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(int errorCode) {
    // With no error recorded there is no system text to quote, so a general message is used.
    if (errorCode == 0) throw EOSError("A call to an OS function failed", 0);
    throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\n" + SysErrorMessage(errorCode),
                   errorCode);
}

THandle FileOpen(const std::string& fileName, uint16_t mode) {
    const int access = mode & 3;
    const int share = (mode >> 4) & 0x0F;
    // Mode 0x42 gives access 2 (read and write) and share 4, which passes; 0x50 gives share 5 and
    // throws. A bad mode is thrown as an exception, while a failed open is answered as
    // INVALID_HANDLE_VALUE.
    if (access == 3 || share > 4) throw ERangeError("Range check error");
    int flags = O_CLOEXEC;
    switch (access) {
        case 0: flags |= O_RDONLY; break;
        case 1: flags |= O_WRONLY; break;
        default: flags |= O_RDWR; break;
    }
    if (!IsValidName(fileName)) return INVALID_HANDLE_VALUE;
    return OpenRegularOrDevice(fileName, flags, 0);
}

THandle FileCreate(const std::string& fileName) {
    if (!IsValidName(fileName)) return INVALID_HANDLE_VALUE;
    // An existing file is emptied at once. The permissions 0644 apply only to a new file and are
    // reduced by the process's umask.
    return OpenRegularOrDevice(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

THandle FileCreateNew(const std::string& fileName) {
    if (!IsValidName(fileName)) return INVALID_HANDLE_VALUE;
    // O_EXCL makes the existence test and the creation one step, so of two callers racing for a
    // name only one succeeds.
    return OpenRegularOrDevice(fileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

void FileClose(THandle handle) {
    // A device handle also leaves the device table, so that a later file
    // given the same descriptor is never taken for the device.
    if (handle >= 0 && !DeviceClose(handle)) ::close(handle);
}

int64_t FileRead(THandle handle, void* buffer, int64_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        tLastError = EINVAL;
        return -1;
    }
    int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            // A signal interrupted the call before any data moved, so it is simply tried again.
            if (errno == EINTR) continue;
            // Data already read is not thrown away: if 6 of 10 bytes arrived before the error, the
            // answer is 6. Only an error before the first byte gives -1.
            if (done > 0) break;
            return SetErrorAndFail();
        }
        // End of the data, so an answer smaller than count is normal here and 0 means nothing was
        // left.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileWrite(THandle handle, const void* buffer, int64_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr)) {
        tLastError = EINVAL;
        return -1;
    }
    int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        // write may accept only part of the data, so each round continues after the bytes already
        // taken.
        const ssize_t n = ::write(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return SetErrorAndFail();
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileReadAt(THandle handle, void* buffer, int64_t count, int64_t offset) {
    if (count < 0 || offset < 0 || (count > 0 && buffer == nullptr)) {
        tLastError = EINVAL;
        return -1;
    }
    int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        // pread leaves the handle's own position alone. For 50 bytes at offset 100, a first read
        // of 20 is followed by a request for 30 at offset 120.
        const ssize_t n = ::pread(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return SetErrorAndFail();
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileWriteAt(THandle handle, const void* buffer, int64_t count, int64_t offset) {
    if (count < 0 || offset < 0 || (count > 0 && buffer == nullptr)) {
        tLastError = EINVAL;
        return -1;
    }
    int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        // The handle's position stays put here too. Writing past the end of a regular file leaves
        // a gap that reads as zeros.
        const ssize_t n = ::pwrite(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return SetErrorAndFail();
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileSeek(THandle handle, int64_t offset, int origin) {
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: tLastError = EINVAL; return -1;
    }
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (r < 0) return SetErrorAndFail();
    // The new position counted from the start, whichever origin was used; offset 0 with origin 1
    // therefore just asks where the handle stands.
    return r;
}

bool FileTruncate(THandle handle) {
    // The cut is made at the current position, so callers seek first: at 100 in a 250-byte file,
    // 100 bytes remain. A position beyond the end lengthens the file with zeros instead.
    const off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(handle, pos) != 0) {
        tLastError = errno;
        return false;
    }
    return true;
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a missing file does not count as existing. Devices
    // and FIFOs do count, as only folders are excluded.
    return IsValidName(fileName) && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
    struct stat st {};
    return IsValidName(dirName) && ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// unlink removes a symbolic link itself, not the file it points to.
bool DeleteFile(const std::string& fileName) { return IsValidName(fileName) && ::unlink(fileName.c_str()) == 0; }

int64_t FileSizeByName(const std::string& fileName) {
    struct stat st {};
    // -1 marks failure, which keeps it apart from the 0 of an empty file.
    if (!IsValidName(fileName) || ::stat(fileName.c_str(), &st) != 0) return -1;
    return st.st_size;
}
