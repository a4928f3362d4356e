// Files: open with access and share modes, 64-bit seek, read, write, truncate,
// and the text of operating-system errors.
//
// Mode encoding (the class library's): access = Mode & 3 (0 read, 1 write,
// 2 read/write); sharing = Mode >> 4 (0 compatible, 1 exclusive, 2 deny write,
// 3 deny read, 4 deny none). Sharing is accepted and checked for range; POSIX
// has no mandatory share locks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
// Passed as a stream mode: create the file, truncating an existing one.
constexpr uint16_t fmCreate = 0xFFFF;

// The calling thread's last error (an errno value; 0 = none).
int GetLastError();
void SetLastError(int code);
// The operating system's text for an error code.
std::string SysErrorMessage(int code);

// Opens an existing file. Answers INVALID_HANDLE_VALUE and sets the last
// error on failure; raises ERangeError for an access code of 3 or a sharing
// code above 4.
THandle FileOpen(const std::string& fileName, uint16_t mode);
// Creates a file for reading and writing, truncating an existing one.
THandle FileCreate(const std::string& fileName);
// Creates a new file for reading and writing; fails (EEXIST) when the name
// exists already.
THandle FileCreateNew(const std::string& fileName);
void FileClose(THandle handle);
// Answer the bytes moved, or -1 with the last error set.
int64_t FileRead(THandle handle, void* buffer, int64_t count);
int64_t FileWrite(THandle handle, const void* buffer, int64_t count);
// Answers the new position, or -1 with the last error set.
int64_t FileSeek(THandle handle, int64_t offset, int origin);
// Cuts or extends the file at its current position.
bool FileTruncate(THandle handle);
// Positioned I/O that leaves the file position alone.
int64_t FileReadAt(THandle handle, void* buffer, int64_t count, int64_t offset);
int64_t FileWriteAt(THandle handle, const void* buffer, int64_t count, int64_t offset);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);
bool DeleteFile(const std::string& fileName);
int64_t FileSizeByName(const std::string& fileName);  // -1 when it cannot be read
