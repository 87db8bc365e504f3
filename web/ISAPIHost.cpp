/*
 * Gives an extension library its four entry points back into the server for one request, and keeps
 * the process-wide list of loaded libraries. A callback first turns the opaque handle into a
 * connection through LiveConnection, which accepts an address only between the connection's
 * constructor and destructor. The response head sent by support request 1016 settles whether the
 * body is chunked, and ISAPIWriteClient frames later writes accordingly. The callbacks report
 * failure as 0 and swallow exceptions, so none crosses the C interface. At shutdown TerminateISAPI
 * has to run before DoneISAPI, which drops the list that TerminateISAPI walks.
 */
#include "web/ISAPIHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "web/CGIEnvironment.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// Function-local statics are built on first use, so a connection created during static
// initialisation would still find both the lock and the set ready.
std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
}
std::set<const TISAPIConnection*>& LiveConnections() {
    static std::set<const TISAPIConnection*> live;
    return live;
}

// The connection behind Handle when it is one that lives; null otherwise.
TISAPIConnection* LiveConnection(HCONN handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(LiveLock());
    // The handle is only compared as an address here and is followed by callers after it was
    // found. The lock covers the lookup alone, so the creator must keep the connection alive while
    // a callback works on it.
    auto* c = static_cast<TISAPIConnection*>(handle);
    return LiveConnections().count(c) != 0 ? c : nullptr;
}

// Held by pointer so that DoneISAPI can destroy the list and a later InitISAPI or ISAPIModules can
// start an empty one.
std::unique_ptr<TISAPIModules>& ModuleList() {
    static std::unique_ptr<TISAPIModules> list;
    return list;
}

bool SendAll(TISAPIConnection& c, std::string_view bytes) {
    if (c.ClientSocket == nullptr) return false;
    // Connected is read after the send, so a connection that went down during it counts as a
    // failure too.
    return SendBufAll(*c.ClientSocket, bytes.data(), static_cast<std::uint32_t>(bytes.size())) &&
           c.ClientSocket->Connected;
}

// Writes Value with its NUL into Buffer when it fits Size (the capacity),
// setting Size to the length + 1 either way.
int32_t CopyOut(std::string_view value, void* buffer, uint32_t* size, uint32_t capacity) {
    *size = static_cast<uint32_t>(value.size() + 1);
    // The NUL needs room as well: "POST" with a capacity of 4 fails and reports 5. A null buffer
    // takes the same path, which lets an extension ask for the size first.
    if (value.size() + 1 > capacity || buffer == nullptr) {
        SetLastError(ISAPI_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, value.data(), value.size());
    static_cast<char*>(buffer)[value.size()] = '\0';
    return 1;
}

// The head support request 1016 sends.
bool SendResponseHead(TISAPIConnection& c, const THSE_SEND_HEADER_EX_INFO& info) {
    // strnlen stops at the count or at an earlier NUL, so the extension's text need not be
    // terminated if its count is right.
    const std::string status =
        info.pszStatus == nullptr
            ? std::string()
            : std::string(info.pszStatus, ::strnlen(info.pszStatus, info.cchStatus));
    const std::string header =
        info.pszHeader == nullptr
            ? std::string()
            : std::string(info.pszHeader, ::strnlen(info.pszHeader, info.cchHeader));
    std::string head = c.HTTPVersion + " " + status + "\r\n";
    // Three leading digits make the code: "404 Not Found" gives 4*100 + 0*10 + 4 = 404. Other
    // text, such as "OK fine", is still sent but recorded as 0.
    std::int32_t code = 0;
    if (status.size() >= 3 && std::isdigit(static_cast<unsigned char>(status[0])) &&
        std::isdigit(static_cast<unsigned char>(status[1])) &&
        std::isdigit(static_cast<unsigned char>(status[2])))
        code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    c.ResponseStatus = code;
    c.HasContentLength = LowerCase(header).find("content-length: ") != std::string::npos;
    head += ServerHeaderLines() + header;
    // The body's end must be recognisable to the client. A stated length does that by itself, so
    // chunking is turned off under HTTP/1.1. With neither a length nor chunking, an HTTP/1.1
    // client is told that the connection will close. Other versions get no extra line.
    if (!c.Chunked || c.HasContentLength) {
        std::string due;
        if (c.HTTPVersion == "HTTP/1.1") {
            if (c.HasContentLength)
                c.Chunked = false;
            else
                due = "Connection: close";
        }
        if (!due.empty()) {
            // The first LF ends the status line, which was written above with CR LF and is
            // therefore found. The extra line becomes the first header.
            const std::size_t lf = head.find('\n');
            head.insert(lf + 1, due + "\r\n");
        }
    } else {
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Keeps the CR LF of the last header and cuts the blank line and whatever follows it.
            // The blank line is made up later by the CR LF that ISAPIWriteClient puts before the
            // first chunk size.
            head.resize(end + 2);
            head += "Transfer-Encoding: chunked\r\n";
        }
    }
    // When the send fails, ResponseStatus, HasContentLength and Chunked already hold their new
    // values, while the byte count, ResponseStarted and SentHead stay as they were.
    if (!SendAll(c, head)) return false;
    c.BytesSent += static_cast<std::int64_t>(head.size());
    c.ResponseStarted = true;
    c.SentHead = head;
    return true;
}

}  // namespace

TISAPIConnection::TISAPIConnection() {
    std::lock_guard<std::mutex> lock(LiveLock());
    LiveConnections().insert(this);
}

// Waits for a lookup in progress, then makes the address unknown to later callbacks.
TISAPIConnection::~TISAPIConnection() {
    std::lock_guard<std::mutex> lock(LiveLock());
    LiveConnections().erase(this);
}

// Creates the list on demand, so callers do not depend on InitISAPI having run.
TISAPIModules& ISAPIModules() {
    if (!ModuleList()) ModuleList() = std::make_unique<TISAPIModules>();
    return *ModuleList();
}

void InitISAPI() {
    if (!ModuleList()) ModuleList() = std::make_unique<TISAPIModules>();
}

TISAPIModule* FindISAPIModule(std::string_view libText) {
    try {
        // Without a ';' find returns npos and the whole text is the name. The comparison is
        // case-sensitive.
        const std::string name = Trim(libText.substr(0, libText.find(';')));
        for (auto& m : ISAPIModules().Items)
            if (m->LibName == name) return m.get();
    } catch (...) {
    }
    return nullptr;
}

// Returns the known module or loads a new one. The lookup goes through the process-wide list while
// additions go to the list passed in, so a later call finds the module only if both are the same.
// The list owns modules by pointer, so a result stays valid while the list grows, until DoneISAPI.
TISAPIModule* LoadISAPIModule(std::string_view libText, TISAPIModules& list) {
    const std::string name = Trim(libText.substr(0, libText.find(';')));
    if (TISAPIModule* known = FindISAPIModule(name)) return known;
    auto module = std::make_unique<TISAPIModule>();
    module->LibName = name;
    const std::string path = IsAbsolutePath(name) ? name : GetProgramFolder() + name;
    module->Handle = name.empty() ? nullptr : LoadLibraryInFolder(name);
    if (module->Handle != nullptr) {
        module->HttpExtensionProc = reinterpret_cast<THttpExtensionProc>(
            GetProcAddress(module->Handle, "HttpExtensionProc"));
        module->GetExtensionVersion = reinterpret_cast<TGetExtensionVersion>(
            GetProcAddress(module->Handle, "GetExtensionVersion"));
        module->TerminateExtension = reinterpret_cast<TTerminateExtension>(
            GetProcAddress(module->Handle, "TerminateExtension"));
        THSE_VERSION_INFO info{};
        // Both exports must exist before GetExtensionVersion is called, and it must return
        // non-zero. TerminateExtension is optional. Only an accepted module joins the list, so a
        // refused library is loaded and asked again next time.
        if (module->HttpExtensionProc != nullptr && module->GetExtensionVersion != nullptr &&
            module->GetExtensionVersion(&info) != 0) {
            list.Items.push_back(std::move(module));
            return list.Items.back().get();
        }
        module->Handle = nullptr;
    }
    CallLoggingProc("Cannot load library: " + path);
    return nullptr;
}

void TerminateISAPI() {
    try {
        for (auto& m : ISAPIModules().Items)
            if (m->TerminateExtension != nullptr) m->TerminateExtension(0);
    } catch (...) {
    }
}

// Module pointers handed out earlier end here, along with the stored TerminateExtension addresses.
void DoneISAPI() {
    try {
        if (!ModuleList()) return;
        for (auto& m : ModuleList()->Items) m->Handle = nullptr;
        ModuleList().reset();
    } catch (...) {
    }
}

std::string ServerHeaderLines() {
    return "Server: " + std::string(kWebServerSoftware) +
           "\r\nDate: " + GetRFC822DateNow(false, true) + "\r\n";
}

// Moves the separator to the front: "A=1" NUL "B=2" NUL becomes NUL "A=1" NUL "B=2" NUL, one byte
// longer. The leading NUL lets a search match only where a name starts, so HOST is not found
// inside HTTP_HOST.
std::string ISAPIEnvironmentBlock(std::string_view cgiEnvironment) {
    std::string block;
    block.reserve(cgiEnvironment.size() + 1);
    for (auto& [name, value] : CGIEnvironmentEntries(cgiEnvironment)) {
        block += '\0';
        block += name;
        block += '=';
        block += value;
    }
    block += '\0';
    return block;
}

extern "C" {

int32_t ISAPIGetServerVariable(HCONN conn, const char* name, void* buffer, uint32_t* size) {
    try {
        if (size == nullptr) {
            SetLastError(ISAPI_ERROR_INVALID_INDEX);
            return 0;
        }
        // Saved before the size is cleared, since CopyOut still needs it. Failures that never
        // reach CopyOut report a size of 0.
        const uint32_t capacity = *size;
        *size = 0;
        TISAPIConnection* c = LiveConnection(conn);
        if (c == nullptr) return 0;
        if (name == nullptr) {
            SetLastError(ISAPI_ERROR_INVALID_INDEX);
            return 0;
        }
        const std::string_view wanted(name);
        if (wanted == "INSTANCE_ID")
            return CopyOut(std::to_string(reinterpret_cast<std::intptr_t>(conn)), buffer, size,
                           capacity);
        // A name containing '=' is refused because its key could run on into an entry's value.
        if (c->Environment != nullptr && !wanted.empty() &&
            wanted.find('=') == std::string_view::npos) {
            const std::string key = std::string(1, '\0') + std::string(wanted) + "=";
            const std::string& env = *c->Environment;
            const std::size_t at = env.find(key);
            if (at != std::string::npos) {
                const std::size_t from = at + key.size();
                std::size_t to = env.find('\0', from);
                // A last value without a closing NUL extends to the end of the block.
                if (to == std::string::npos) to = env.size();
                return CopyOut(std::string_view(env).substr(from, to - from), buffer, size,
                               capacity);
            }
        }
        SetLastError(ISAPI_ERROR_INVALID_INDEX);
        return 0;
    } catch (...) {
        return 0;
    }
}

int32_t ISAPIWriteClient(HCONN conn, const void* buffer, uint32_t* bytes, uint32_t /*reserved*/) {
    try {
        TISAPIConnection* c = LiveConnection(conn);
        if (c == nullptr || bytes == nullptr) {
            SetLastError(ISAPI_ERROR_INVALID_INDEX);
            return 0;
        }
        // Must come before the chunk line, because a chunk of size zero would end a chunked body.
        if (*bytes == 0) return 1;
        if (buffer == nullptr) {
            SetLastError(ISAPI_ERROR_INVALID_INDEX);
            return 0;
        }
        const std::string_view data(static_cast<const char*>(buffer), *bytes);
        // The leading CR LF closes the previous chunk, or the head before the first one. Ten bytes
        // are announced as CR LF "0A" CR LF.
        if (c->Chunked &&
            !SendAll(*c, "\r\n" + IntToHexEven(static_cast<std::int32_t>(*bytes)) + "\r\n"))
            return 0;
        if (c->CheckFirstWrite) {
            // Cleared even when the write is shorter than the prefix, so the check happens once
            // per connection.
            c->CheckFirstWrite = false;
            if (c->ExpectedPrefix != nullptr && data.size() >= c->ExpectedPrefix->size()) {
                const std::string_view prefix(c->ExpectedPrefix->c_str());
                const std::string_view head = data.substr(0, prefix.size());
                // Both sides are cut at their first NUL, so they compare as C strings.
                c->FirstWriteMatched = head.substr(0, head.find('\0')) == prefix;
            }
        }
        if (!SendAll(*c, data)) return 0;
        // Counts the data alone, after all of it was sent; chunk lines are left out.
        c->BytesSent += *bytes;
        c->ResponseStarted = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t ISAPIReadClient(HCONN conn, void* buffer, uint32_t* size) {
    try {
        TISAPIConnection* c = LiveConnection(conn);
        if (c == nullptr || size == nullptr) return 0;
        // A request without a body reads like one at its end: success with size 0.
        if (c->BodyFd < 0) {
            *size = 0;
            return 1;
        }
        if (*size > 0 && buffer == nullptr) return 0;
        ssize_t n;
        do {
            // One read may return less than was asked for, so an extension repeats the call until
            // the size is 0. A signal only restarts the read.
            n = ::read(c->BodyFd, buffer, *size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return 0;
        *size = static_cast<uint32_t>(n);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t ISAPIServerSupportFunction(HCONN conn, uint32_t request, void* buffer, uint32_t* size,
                                   uint32_t* /*dataType*/) {
    try {
        TISAPIConnection* c = LiveConnection(conn);
        if (c == nullptr || c->ClientSocket == nullptr || !c->ClientSocket->Connected) {
            SetLastError(ISAPI_ERROR_INVALID_INDEX);
            return 0;
        }
        switch (request) {
            case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
                if (buffer == nullptr) {
                    SetLastError(ISAPI_ERROR_INVALID_INDEX);
                    return 0;
                }
                return SendResponseHead(*c, *static_cast<const THSE_SEND_HEADER_EX_INFO*>(buffer))
                           ? 1
                           : 0;
            }
            case HSE_REQ_MAP_URL_TO_PATH: {
                if (buffer == nullptr || size == nullptr) {
                    SetLastError(ISAPI_ERROR_INVALID_INDEX);
                    return 0;
                }
                // The same size bounds the URL being read and the room for the path. The joined
                // text is a separate string, so the buffer can be overwritten by it.
                const uint32_t capacity = *size;
                const std::string url(static_cast<const char*>(buffer),
                                      ::strnlen(static_cast<const char*>(buffer), capacity));
                std::string root = c->DocumentRoot;
                // Drops one slash, as the URL brings its own: "/srv/html/" and "/a/b.txt" give
                // "/srv/html/a/b.txt".
                if (!root.empty() && root.back() == '/') root.pop_back();
                return CopyOut(root + url, buffer, size, capacity);
            }
            default:
                SetLastError(ISAPI_ERROR_INVALID_INDEX);
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

}  // namespace corvane
