// The client of one FastCGI 1.0 request (responder role): it connects to
// the application server a handler's target names, starting the server's
// command when the first connection fails, sends the begin-request record,
// the parameters and the standard input, and reads the response back
// record by record.
//
// A target is "address;command;timeout" (the last two optional): an empty
// address takes an entry of the script-server pool of the command; an
// address with ':' and no '/' is host:port ("[v6]:port"); any other is the
// path of a Unix-domain socket. The command is "program|arguments", run
// without a shell.
//
// Standard error of the application goes to ErrorText() (and from there to
// the log), never into the output. The handler time-out holds for the
// whole response, and every read tells why the output ended: only an
// end-request record is a complete response. Only records of the client's
// own request id are taken; a record of another id (or a management
// record) is a protocol error, as is a record of another version.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class TClientWinSocket;
struct TFCGI_TableProcess;

// FastCGI record types.
enum : std::uint8_t {
    kFCGIBeginRequest = 1,
    kFCGIAbortRequest = 2,
    kFCGIEndRequest = 3,
    kFCGIParams = 4,
    kFCGIStdin = 5,
    kFCGIStdout = 6,
    kFCGIStderr = 7,
};
inline constexpr std::size_t kFCGIHeaderSize = 8;
inline constexpr std::size_t kFCGIMaxContent = 65535;

// One record: the 8-byte header (version 1, padding 0) and Content (at
// most 65,535 bytes).
std::string FCGIRecord(std::uint8_t type, std::uint16_t requestId, std::string_view content);
// A stream of records of Type carrying Text in pieces of at most 65,535
// bytes, then the empty record that ends it.
std::string FCGIStream(std::uint8_t type, std::uint16_t requestId, std::string_view text);
// One name-value pair: each length in one byte below 128, else in four
// bytes with the top bit set.
void AppendFCGINameValue(std::string& out, std::string_view name, std::string_view value);
// The name-value pairs of an environment block (entries of name '=' value
// each ended by NUL; the scan ends at an empty entry or the end).
std::string FCGIParamsFromEnvironment(std::string_view environment);

// How a ReadOutput call ended.
enum TFCGIReadResult : std::uint8_t {
    frOutput,    // bytes were delivered
    frEnd,       // the end-request record came: the response is complete
    frTimeout,   // no data within the time-out, or the handler's time ran out
    frClosed,    // the server closed the connection before the end-request record
    frProtocol,  // a record the protocol does not allow (version, another request's id)
};

class TFastCGIClient {
  public:
    // ATimeout in milliseconds; 0 takes FCGI_TIMEOUT.
    explicit TFastCGIClient(std::int32_t timeout = 0);
    ~TFastCGIClient();
    TFastCGIClient(const TFastCGIClient&) = delete;
    TFastCGIClient& operator=(const TFastCGIClient&) = delete;

    // Connects as Target says and sends the request: Request is the HTTP
    // request as received (head and, without BodyFd, the body), Environment
    // the CGI environment block, BodyFd an open file with the body or -1.
    // False when no connection could be made or a send failed.
    bool Execute(std::string_view target, std::int32_t timeout, std::string_view request,
                 std::string_view environment, int bodyFd = -1);
    // The next piece of output (standard output only): true with Count
    // (1 to MaxLen) bytes in Buffer; false at the end, and Result() tells
    // which end it was.
    bool ReadOutput(char* buffer, std::size_t maxLen, std::size_t& count);
    TFCGIReadResult Result() const { return result_; }
    // With Result() frProtocol: what was wrong with the record.
    const std::string& ProtocolError() const { return protocolError_; }
    // Adds one to the errors of the held pool entry; false without one.
    bool CountError();
    // What the application wrote to its standard error (at most 64 KiB).
    const std::string& ErrorText() const { return errorText_; }

    std::int32_t Timeout = 0;
    std::uint32_t Flags = 0;
    std::uint32_t RequestId = 1;
    TFCGI_TableProcess* Server = nullptr;
    // A request without a body (a GET, or an empty body) sends the empty
    // standard-input record that ends the stream, as the protocol's
    // responders expect; false sends no standard input at all for them.
    bool EndEmptyStdin = true;

  private:
    bool Connect(std::string_view address, std::string_view command);
    bool OpenAddress(std::string_view address);
    bool Send(std::string_view bytes);

    std::unique_ptr<TClientWinSocket> socket_;
    std::string inBuffer_;
    std::string pendingOutput_;
    std::string errorText_;
    std::string protocolError_;
    TFCGIReadResult result_ = frOutput;
    std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace corvane
