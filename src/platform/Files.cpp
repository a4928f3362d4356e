#include "platform/Files.h"

#include "platform/Devices.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace {
thread_local int tLastError = 0;

int64_t SetErrorAndFail() {
    tLastError = errno;
    return -1;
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
    if (errorCode == 0) throw EOSError("A call to an OS function failed", 0);
    throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\n" + SysErrorMessage(errorCode),
                   errorCode);
}

THandle FileOpen(const std::string& fileName, uint16_t mode) {
    const int access = mode & 3;
    const int share = (mode >> 4) & 0x0F;
    if (access == 3 || share > 4) throw ERangeError("Range check error");
    int flags = O_CLOEXEC;
    switch (access) {
        case 0: flags |= O_RDONLY; break;
        case 1: flags |= O_WRONLY; break;
        default: flags |= O_RDWR; break;
    }
    const int fd = ::open(fileName.c_str(), flags);
    if (fd < 0) {
        tLastError = errno;
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        tLastError = EISDIR;
        return INVALID_HANDLE_VALUE;
    }
    tLastError = 0;
    return fd;
}

THandle FileCreate(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        tLastError = errno;
        return INVALID_HANDLE_VALUE;
    }
    tLastError = 0;
    return fd;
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
            if (errno == EINTR) continue;
            if (done > 0) break;
            return SetErrorAndFail();
        }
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
    return r;
}

bool FileTruncate(THandle handle) {
    const off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(handle, pos) != 0) {
        tLastError = errno;
        return false;
    }
    return true;
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
    struct stat st {};
    return ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

int64_t FileSizeByName(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return -1;
    return st.st_size;
}
