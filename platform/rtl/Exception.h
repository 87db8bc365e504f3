// The exception hierarchy of the run-time layer.
//
// Every exception the library raises derives from Exception, which carries
// one message text. Modules derive their own classes (ESocketError,
// EZLibError, ...) from it; the run-time layer itself raises the few below.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace corvane {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;

    // The message text, as given when the exception was raised.
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// Declares an exception class `name` derived from `base` with the base's
// message constructor.
#define CORVANE_DECLARE_EXCEPTION(name, base) \
    class name : public base {                \
      public:                                 \
        using base::base;                     \
    }

// A text that does not convert to the value asked for.
CORVANE_DECLARE_EXCEPTION(EConvertError, Exception);
// An index or operation outside what a list allows.
CORVANE_DECLARE_EXCEPTION(EListError, Exception);
// Input/output errors of files and streams.
class EInOutError : public Exception {
  public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    explicit EInOutError(std::string message) : EInOutError(std::move(message), 0) {}
    // The C library error number behind the failure (0 when none).
    int ErrorCode() const noexcept { return errorCode_; }

  private:
    int errorCode_;
};
CORVANE_DECLARE_EXCEPTION(EStreamError, Exception);
CORVANE_DECLARE_EXCEPTION(EReadError, EStreamError);
CORVANE_DECLARE_EXCEPTION(EWriteError, EStreamError);
CORVANE_DECLARE_EXCEPTION(EFOpenError, EStreamError);
CORVANE_DECLARE_EXCEPTION(EFCreateError, EStreamError);
// An operation the object does not support.
CORVANE_DECLARE_EXCEPTION(ENotSupportedError, Exception);

}  // namespace corvane
