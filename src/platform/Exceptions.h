// The exception hierarchy. Every error class the system names derives from
// Exception, which carries the message text as it is shown to the user.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }

private:
    std::string FMessage;
};

// Declares class Name deriving from Base with the message constructor.
#define QN_DECLARE_EXCEPTION(Name, Base)            \
    class Name : public Base {                      \
    public:                                         \
        using Base::Base;                           \
    }

QN_DECLARE_EXCEPTION(EStreamError, Exception);
QN_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QN_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QN_DECLARE_EXCEPTION(EReadError, EStreamError);
QN_DECLARE_EXCEPTION(EWriteError, EStreamError);
QN_DECLARE_EXCEPTION(ERangeError, Exception);
QN_DECLARE_EXCEPTION(EConvertError, Exception);
QN_DECLARE_EXCEPTION(EParserError, Exception);
QN_DECLARE_EXCEPTION(EOutOfMemory, Exception);
QN_DECLARE_EXCEPTION(EAbort, Exception);
QN_DECLARE_EXCEPTION(EListError, Exception);
QN_DECLARE_EXCEPTION(EInOutError, Exception);

// An operating-system failure with its error code.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// Raises EOSError with the text of the calling thread's last error.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
