// An FTP client over libcurl for the files saver: a connection that keeps a
// sorted listing of its current remote folder, and a one-way stream over one
// remote file.
//
// The connection is always direct (no proxy): the saver needs the control
// connection for its folder commands. User name, password and files travel
// in the clear, as FTP carries them; the password is never logged.
//
// Error codes are those of the Internet library the saver was written
// against (12002 time-out, 12003 with the server's last answer, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Time.h"

constexpr uint32_t FTP_GENERIC_READ = 0x80000000u;
constexpr uint32_t FTP_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FTP_ATTRIBUTE_DIRECTORY = 0x10u;
constexpr uint32_t FTP_ATTRIBUTE_NORMAL = 0x80u;

// Internet library codes the connection answers.
enum : uint32_t {
    FTP_ERROR_INVALID_HANDLE = 6,
    FTP_ERROR_NOT_ENOUGH_MEMORY = 8,
    FTP_ERROR_INTERNET_TIMEOUT = 12002,
    FTP_ERROR_INTERNET_EXTENDED_ERROR = 12003,
    FTP_ERROR_INTERNET_INTERNAL_ERROR = 12004,
    FTP_ERROR_INTERNET_INVALID_URL = 12005,
    FTP_ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
    FTP_ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
    FTP_ERROR_INTERNET_SHUTDOWN = 12012,
    FTP_ERROR_INTERNET_OPERATION_CANCELLED = 12017,
    FTP_ERROR_INTERNET_NO_DIRECT_ACCESS = 12023,
    FTP_ERROR_INTERNET_CANNOT_CONNECT = 12029,
    FTP_ERROR_INTERNET_CONNECTION_ABORTED = 12030,
    FTP_ERROR_INTERNET_CONNECTION_RESET = 12031,
    FTP_ERROR_FTP_DROPPED = 12111,
    FTP_ERROR_INTERNET_DISCONNECTED = 12163,
};

// One listing entry: the tail of a find-data record.
struct TFileDescription {
    std::string RealName;  // as the server spells it
    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;

    int64_t Size() const { return static_cast<int64_t>((uint64_t(nFileSizeHigh) << 32) | nFileSizeLow); }
};

// Parses a folder listing as LIST (the Unix and the DOS forms) or MLSD
// answer it, fed in pieces as they come; lines that fit neither are skipped,
// "." and ".." too, and so is a line longer than 64 KiB. Names are kept as
// the server sends them (cut to 260 bytes); a size that is not a number or
// does not fit 64 bits counts 0. Cost is linear in the text.
class TFtpListingParser {
public:
    explicit TFtpListingParser(bool Mlsd) : FMlsd(Mlsd) {}
    void Feed(const char* Data, size_t Size);
    void End();  // a last line without its line end
    std::vector<TFileDescription> Entries;

private:
    void Line();
    bool FMlsd;
    bool FSkipping = false;  // inside a line past the bound
    std::string FLine;
};

std::vector<TFileDescription> ParseFtpListing(const std::string& Text, bool Mlsd);

class TFtpStream;
struct TFtpTransfer;
struct TFtpBusy;

class TFtpConnection {
public:
    // Splits and percent-decodes URL; the user name and password come from
    // the address when both given ones are empty. Not yet connected.
    TFtpConnection(const std::string& URL, const std::string& UserName, const std::string& Password);
    ~TFtpConnection();
    TFtpConnection(const TFtpConnection&) = delete;
    TFtpConnection& operator=(const TFtpConnection&) = delete;

    // Logs in, enters each folder of the address's path in turn and reads
    // the listing.
    void Open(bool Passive);
    // From any thread: ends the connection (a running transfer at once);
    // the object cannot be opened again.
    void Close();

    bool FileExists(const std::string& Name) const;
    bool FileExistsEx(const std::string& Name, int64_t& Size) const;
    bool FolderExists(const std::string& Name) const;
    void CreateFolder(const std::string& Name);
    // ".." goes up one folder as the server understands it.
    void SetCurrentFolder(const std::string& Name);
    // FTP_GENERIC_READ: a reading stream of a listed name, else EInOutError
    // "File not exists."; any other mode: a writing stream.
    std::unique_ptr<TFtpStream> CreateFileStream(const std::string& Name, uint32_t Mode, int64_t Size);
    void UpdateFilesList();
    void ClearFilesList();
    // Raises EInOutError for the last error unless Silent; a code that means
    // the connection is gone makes it inactive either way.
    void RaiseLastError(bool Silent);

    bool Active() const { return FActive; }
    const std::string& Host() const { return FHost; }
    const std::string& Path() const { return FPath; }
    int Port() const { return FPort; }
    uint32_t LastError() const { return FLastError; }
    // The entries of the listing, by upper-cased name.
    const std::multimap<std::string, TFileDescription>& FilesList() const { return FFilesList; }

    // Our text for an Internet library code ("Unknown error (N)" without one).
    static std::string ErrorText(uint32_t Code);

private:
    friend class TFtpStream;
    friend struct TFtpTransfer;
    friend struct TFtpBusy;

    std::string Url(const std::string& FileName) const;
    void Prepare(const std::string& FileName);
    // Runs the prepared transfer to its end; false with FLastError set on failure.
    bool Perform(TFtpTransfer* Transfer);
    bool RunCommand(const std::string& Command);
    void SetError(int CurlCode);
    void CheckName(const std::string& Name);
    void AddEntry(const std::string& Name, uint32_t Attributes, int64_t Size);
    void ReleaseHandles();
    void TakeClosedAnswer();

    std::atomic<bool> FActive{false};
    void* FHandle = nullptr;         // the multi handle
    void* FConnectHandle = nullptr;  // the easy handle that holds the control connection
    std::multimap<std::string, TFileDescription> FFilesList;
    std::string FHost;
    std::string FPath;
    std::string FUser;
    std::string FPwd;
    int FPort = 21;

    bool FPassive = true;
    bool FMlsd = true;  // until the server refuses it
    std::vector<std::string> FFolders;  // entered below the login folder
    uint32_t FLastError = 0;
    std::string FLastResponse;
    bool FResponseDone = true;
    std::unique_ptr<TFtpListingParser> FListing;
    mutable std::mutex FLock;
    std::atomic<bool> FClosed{false};
    bool FRunning = false;
    TFtpStream* FStream = nullptr;
public:
    struct TSockets {
        int Control = -1;  // the live control connection's
        int Closed = -1;   // a control connection the library let go, its answer still unread
    };

private:
    TSockets FSockets;
};

// One remote file in binary, read or written. Writes go into the running
// upload as they come; Finish (or destroying the stream) ends the transfer.
class TFtpStream : public TStream {
public:
    TFtpStream(TFtpConnection& AOwner, uint32_t AFlags, const std::string& FileName);
    ~TFtpStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t, uint16_t) override { return -1; }
    // Ends the transfer and raises EInOutError when it failed (the server's
    // answer in the text); later calls do nothing.
    void Finish();

    struct TState;

private:
    bool Pump(bool Until);
    uint32_t FFlags;
    TFtpConnection& FOwner;
    std::unique_ptr<TState> FState;
};
