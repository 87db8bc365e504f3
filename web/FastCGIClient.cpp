#include "web/FastCGIClient.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/StringUnit.h"
#include "web/ScriptServerPool.h"
#include "web/WebServerSettings.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// Standard error kept per request; the rest is dropped.
constexpr std::size_t kMaxErrorText = 64 * 1024;
// The wait between connection attempts to a server just started, and the
// longest it may take to accept.
constexpr std::int32_t kStartRetryMs = 100;
constexpr std::int32_t kStartWaitMs = 10000;

std::int32_t DefaultTimeout() {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    return WebPoolOptions().FCGI_TIMEOUT;
}

}  // namespace

std::string FCGIRecord(std::uint8_t type, std::uint16_t requestId, std::string_view content) {
    const std::size_t length = std::min(content.size(), kFCGIMaxContent);
    std::string record;
    record.reserve(kFCGIHeaderSize + length);
    record += static_cast<char>(1);
    record += static_cast<char>(type);
    record += static_cast<char>(requestId >> 8);
    record += static_cast<char>(requestId & 0xFF);
    record += static_cast<char>(length >> 8);
    record += static_cast<char>(length & 0xFF);
    record += '\0';  // padding
    record += '\0';  // reserved
    record.append(content.substr(0, length));
    return record;
}

std::string FCGIStream(std::uint8_t type, std::uint16_t requestId, std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += kFCGIMaxContent)
        out += FCGIRecord(type, requestId, text.substr(at, kFCGIMaxContent));
    out += FCGIRecord(type, requestId, {});
    return out;
}

void AppendFCGINameValue(std::string& out, std::string_view name, std::string_view value) {
    const auto length = [&out](std::size_t n) {
        if (n < 128) {
            out += static_cast<char>(n);
            return;
        }
        const auto v = static_cast<std::uint32_t>(n);
        out += static_cast<char>(((v >> 24) & 0x7F) | 0x80);
        out += static_cast<char>((v >> 16) & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    };
    length(name.size());
    length(value.size());
    out.append(name);
    out.append(value);
}

std::string FCGIParamsFromEnvironment(std::string_view environment) {
    std::string out;
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t nul = environment.find('\0', start);
        if (nul == std::string_view::npos) nul = environment.size();
        const std::string_view entry = environment.substr(start, nul - start);
        if (entry.empty()) break;
        const std::size_t eq = entry.find('=');
        const std::string name = Trim(entry.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : Trim(entry.substr(eq + 1));
        if (!name.empty()) AppendFCGINameValue(out, name, value);
        start = nul + 1;
    }
    return out;
}

TFastCGIClient::TFastCGIClient(std::int32_t timeout)
    : Timeout(timeout != 0 ? timeout : DefaultTimeout()),
      socket_(std::make_unique<TClientWinSocket>()) {}

TFastCGIClient::~TFastCGIClient() {
    if (Server != nullptr) ReleaseServer(Server);
    Server = nullptr;
    if (socket_) socket_->Close();
}

bool TFastCGIClient::CountError() {
    if (Server == nullptr) return false;
    CountServerError(Server);
    return true;
}

bool TFastCGIClient::OpenAddress(std::string_view address) {
    socket_ = std::make_unique<TClientWinSocket>();
    const bool tcp =
        address.find(':') != std::string_view::npos && address.find('/') == std::string_view::npos;
    std::int32_t rc;
    if (tcp) {
        std::string addr, host;
        std::uint16_t port = 0;
        ParseHostPort(address, 0, addr, port, host);
        if (port == 0) return false;
        rc = socket_->Open(host, addr, port);
    } else {
        if (address.empty()) return false;
        socket_->SetUnixSocketPath(address);
        rc = socket_->Open({}, {}, 0);
    }
    if (rc != 0) {
        socket_->Close();
        return false;
    }
    socket_->Connected = true;
    return true;
}

bool TFastCGIClient::Connect(std::string_view address, std::string_view command) {
    if (OpenAddress(address)) return true;
    if (address.empty() || command.empty()) return false;
    // Start the server: "program|arguments", run without a shell; the call
    // returns when the command ends, the server staying in the background.
    const std::size_t bar = command.find('|');
    const std::string program = Trim(command.substr(0, bar));
    std::string arguments;
    if (bar != std::string_view::npos) {
        const std::string_view rest = command.substr(bar + 1);
        arguments = Trim(rest.substr(0, rest.find('|')));
    }
    if (!arguments.empty()) arguments += ' ';
    arguments += "WebAppMaxThreads=" + std::to_string(WebAppMaxThreads().load());
    if (program.empty() || StartProcess(program, arguments, false, false) == 0) return false;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (Clock::now() < until) {
        if (OpenAddress(address)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartRetryMs));
    }
    return false;
}

bool TFastCGIClient::Send(std::string_view bytes) {
    if (bytes.empty()) return true;
    return SendBufAll(*socket_, bytes.data(), static_cast<std::uint32_t>(bytes.size())) &&
           socket_->Connected;
}

bool TFastCGIClient::Execute(std::string_view target, std::int32_t timeout,
                             std::string_view request, std::string_view environment, int bodyFd) {
    // The parts are taken as they stand, blanks included.
    std::string addressPart(target), commandPart;
    if (target.find(';') != std::string_view::npos) {
        addressPart = GetField(target, 0, ';', false, true, true);
        commandPart = GetField(target, 1, ';', false, true, true);
        std::int32_t given = 0;
        const std::string third = GetField(target, 2, ';');
        if (!third.empty())
            given = static_cast<std::int32_t>(std::strtol(third.c_str(), nullptr, 10));
        if (given != 0)
            Timeout = given;
        else if (timeout != 0)
            Timeout = timeout;
    }
    std::string_view address = addressPart, command = commandPart;
    std::string poolAddress;
    if (address.empty()) {
        if (Server == nullptr) Server = AcquireServer(command);
        if (Server == nullptr) return false;
        // The pool's entry gives the address; one without an address fails.
        if (Server->Address.empty() || Server->Port == 0) return false;
        poolAddress = Server->Address + ":" + std::to_string(Server->Port);
        address = poolAddress;
        command = {};
    }
    if (!Connect(address, command)) return false;
    deadline_ = Clock::now() + std::chrono::milliseconds(std::max(Timeout, 1));

    const auto id = static_cast<std::uint16_t>(RequestId);
    std::string begin(8, '\0');
    begin[1] = 1;  // responder
    begin[2] = static_cast<char>(Flags & 0xFF);
    std::string buffer = FCGIRecord(kFCGIBeginRequest, id, begin);
    buffer += FCGIStream(kFCGIParams, id, FCGIParamsFromEnvironment(environment));

    const std::string method = UpperCase(request.substr(0, request.find(' ')));
    // A request without a body still ends its (empty) standard input:
    // servers such as fcgiwrap wait for that end before they answer.
    const std::string noBody = EndEmptyStdin ? FCGIRecord(kFCGIStdin, id, {}) : std::string();
    if (method == "GET") {
        buffer += noBody;
    } else {
        if (bodyFd < 0) {
            const std::size_t split = request.find("\r\n\r\n");
            const std::string_view body =
                split == std::string_view::npos ? std::string_view() : request.substr(split + 4);
            buffer += body.empty() ? noBody : FCGIStream(kFCGIStdin, id, body);
        } else {
            if (!Send(buffer)) return false;
            buffer.clear();
            std::string block(kFCGIMaxContent, '\0');
            for (;;) {
                const ssize_t n = ::read(bodyFd, block.data(), block.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                if (n == 0) break;
                if (!Send(FCGIRecord(kFCGIStdin, id,
                                     std::string_view(block.data(), static_cast<std::size_t>(n)))))
                    return false;
            }
            return Send(FCGIRecord(kFCGIStdin, id, {}));
        }
    }
    return Send(buffer);
}

bool TFastCGIClient::ReadOutput(char* buffer, std::size_t maxLen, std::size_t& count) {
    count = 0;
    const auto deliver = [&]() {
        count = std::min(maxLen, pendingOutput_.size());
        std::memcpy(buffer, pendingOutput_.data(), count);
        pendingOutput_.erase(0, count);
        result_ = frOutput;
        return true;
    };
    if (!pendingOutput_.empty() && maxLen > 0) return deliver();
    if (result_ != frOutput) return false;  // the output has ended already
    for (;;) {
        if (inBuffer_.size() >= kFCGIHeaderSize) {
            const auto* h = reinterpret_cast<const unsigned char*>(inBuffer_.data());
            if (h[0] != 1) {
                protocolError_ = "a record of version " + std::to_string(h[0]);
                result_ = frProtocol;
                return false;
            }
            // Another request's records are never this answer's.
            const std::uint32_t id = (static_cast<std::uint32_t>(h[2]) << 8) | h[3];
            if (id != (RequestId & 0xFFFF)) {
                protocolError_ = "a record of type " + std::to_string(h[1]) + " for request " +
                                 std::to_string(id) + ", not " + std::to_string(RequestId & 0xFFFF);
                result_ = frProtocol;
                return false;
            }
            const std::size_t length = (static_cast<std::size_t>(h[4]) << 8) | h[5];
            const std::size_t padding = h[6];
            const std::size_t whole = kFCGIHeaderSize + length + padding;
            if (inBuffer_.size() >= whole) {
                const std::uint8_t type = h[1];
                if (type == kFCGIEndRequest) {
                    // A later call ends the same way.
                    result_ = frEnd;
                    return false;
                }
                const std::string_view content =
                    std::string_view(inBuffer_).substr(kFCGIHeaderSize, length);
                if (type == kFCGIStdout) {
                    pendingOutput_.assign(content);
                } else if (type == kFCGIStderr) {
                    const std::size_t room =
                        kMaxErrorText - std::min(kMaxErrorText, errorText_.size());
                    errorText_.append(content.substr(0, room));
                }
                inBuffer_.erase(0, whole);
                if (!pendingOutput_.empty() && maxLen > 0) return deliver();
                continue;
            }
        }
        const std::int32_t left = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now())
                .count());
        if (left <= 0 || !socket_->WaitForData(std::min(left, Timeout))) {
            result_ = frTimeout;
            return false;
        }
        char chunk[2048];
        const std::int32_t n = socket_->ReceiveBuf(chunk, sizeof chunk);
        if (n <= 0) {
            result_ = frClosed;
            return false;
        }
        inBuffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace corvane
