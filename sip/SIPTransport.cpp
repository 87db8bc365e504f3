#include "sip/SIPTransport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "sip/SDPProxy.h"
#include "sip/SIPServer.h"
#include "sip/SIPServices.h"

namespace corvane {

namespace {

std::atomic<TCustomWinSocket*> gSIPUDPSocket{nullptr};

TStatistics* Statistics() {
    return SIPServiceSeams().Statistics.CallOr(nullptr);
}

// A Content-Length value: its number, or -1 when it is no length.
std::int64_t ContentLength(std::string_view value) {
    if (value.empty()) return 0;
    if (value.size() > 18) return -1;
    std::int64_t n = 0;
    for (const char ch : value) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

bool SendSIPDatagram(TSIPServer& server, std::string_view msg, std::string_view dest) {
    std::string address;
    std::string host;
    std::uint16_t port = 0;
    ParseHostPort(dest, 5060, address, port, host);
    if (!host.empty()) address = ResolveHostName(host);
    SetSIPText(server.Info.DestAddress, address, kSIPText63);
    server.Info.DestPort = port;
    if (address.empty() || port == 0) return false;
    // A message handled on the UDP listener's thread answers from the
    // socket it came on; others leave from the SIP UDP listener.
    TCustomWinSocket* socket = server.Info.Socket;
    if (socket == nullptr || socket->SocketType != stUDP) socket = SIPUDPSocket();
    if (socket == nullptr) return false;
    const std::int32_t count = static_cast<std::int32_t>(msg.size());
    socket->Lock();
    const std::int32_t sent = socket->SendBufTo(msg.data(), count, "", address, port);
    socket->Unlock();
    return sent > 0;
}

bool SendSIPStream(TSIPServer& server, std::string_view msg, std::string_view dest, bool tls) {
    std::string address;
    std::string host;
    std::uint16_t port = 0;
    ParseHostPort(dest, tls ? 5061 : 5060, address, port, host);
    if (!host.empty()) address = ResolveHostName(host);
    SetSIPText(server.Info.DestAddress, address, kSIPText63);
    server.Info.DestPort = port;
    if (address.empty()) return false;
    return SendOnSIPConnection(msg, address, port, tls);
}

// Host with an explicit port or an address is used as it is; a bare name
// is resolved through NAPTR and SRV.
std::string ResolveDestination(std::string_view dest, std::string_view transport) {
    std::string address;
    std::string host;
    std::uint16_t port = 0;
    ParseHostPort(dest, 0, address, port, host);
    if (host.empty() || port != 0) return std::string(dest);
    return ResolveSIPHost(host, transport);
}

}  // namespace

// ---------------------------------------------------------------------------
// Framing

TSIPStreamFramer::TResult TSIPStreamFramer::Take(std::string& message) {
    message.clear();
    if (bodyLength_ < 0) {
        // Line ends in front of a message are keep-alives.
        const std::size_t first = buffer_.find_first_not_of("\r\n");
        buffer_.erase(0, first == std::string::npos ? buffer_.size() : first);
        const std::size_t end = SIPHeaderEnd(buffer_);
        if (end == std::string::npos) {
            if (buffer_.size() > kSIPMaxMessage) {
                buffer_.clear();
                return sfTooLarge;
            }
            return sfMore;
        }
        header_ = buffer_.substr(0, end);
        buffer_.erase(0, end);
        // The length is read as every other header is (compact form,
        // blanks before the colon, folded); lengths that disagree leave
        // no way to find the next message.
        std::int64_t length = -1;
        for (const TSIPHeaderField& field : SIPHeaderFields(header_, "Content-Length: ")) {
            const std::int64_t n = ContentLength(SIPHeaderFieldValue(header_, field));
            if (n < 0 || (length >= 0 && n != length)) return sfBad;
            length = n;
        }
        if (length < 0) length = 0;
        if (header_.size() + static_cast<std::uint64_t>(length) > kSIPMaxMessage) {
            message = std::move(header_);
            header_.clear();
            buffer_.clear();
            return sfTooLarge;
        }
        bodyLength_ = length;
    }
    if (buffer_.size() < static_cast<std::uint64_t>(bodyLength_)) return sfMore;
    message = std::move(header_);
    header_.clear();
    message.append(buffer_, 0, static_cast<std::size_t>(bodyLength_));
    buffer_.erase(0, static_cast<std::size_t>(bodyLength_));
    bodyLength_ = -1;
    return sfMessage;
}

// ---------------------------------------------------------------------------
// UDP

namespace {

// A descriptor of a listener's socket for the workers' answers (a
// duplicate, so that the listener may close its own meanwhile): shared by
// the datagrams queued from that listener, closed with the last of them.
struct TSharedDescriptor {
    explicit TSharedDescriptor(int fd) : Fd(fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) Inode = st.st_ino;
    }
    ~TSharedDescriptor() {
        if (Fd >= 0) ::close(Fd);
    }
    TSharedDescriptor(const TSharedDescriptor&) = delete;
    TSharedDescriptor& operator=(const TSharedDescriptor&) = delete;
    // -1 once a datagram's processing closed it (then no one closes it
    // again, and the next datagram of the listener gets a new one).
    std::atomic<int> Fd;
    ino_t Inode = 0;
};

// One datagram for a worker: its text, and a socket object on the shared
// descriptor (which it does not close) that holds its sender.
struct TSIPDatagram {
    std::string Text;
    std::shared_ptr<TSharedDescriptor> Descriptor;
    std::unique_ptr<TCustomWinSocket> Socket;
    TSIPDatagram() = default;
    TSIPDatagram(TSIPDatagram&&) = default;
    TSIPDatagram& operator=(TSIPDatagram&&) = default;
    ~TSIPDatagram() {
        // The descriptor is the shared one's: the socket object lets go of
        // it before it goes.
        if (!Socket) return;
        if (Descriptor && Socket->Handle != Descriptor->Fd) Descriptor->Fd = -1;
        Socket->Handle = -1;
    }
};

// The datagram workers: kSIPDatagramWorkers threads, each with its own
// queue. All datagrams of one Call-ID go to the same worker, which takes
// them one after another in the order they came, so the messages of one
// transaction or dialog (retransmissions among them) are processed in
// turn; datagrams of different calls are processed side by side.
class TSIPDatagramWorkers {
  public:
    // Queues Datagram for the worker of Lane (started when none runs);
    // false when that worker's queue is full (the datagram is dropped, as
    // the system drops one that finds the receive buffer full). The worker
    // sets to work at the next Wake.
    bool Queue(TSIPDatagram datagram, std::size_t lane) {
        std::lock_guard<std::mutex> start(startLock_);
        if (!running_) Start();
        TLane& l = lanes_[lane % kSIPDatagramWorkers];
        std::lock_guard<std::mutex> lock(l.Lock);
        if (l.Jobs.size() >= kSIPDatagramQueueLimit) return false;
        l.Jobs.push_back(std::move(datagram));
        l.Woken = false;
        return true;
    }

    // Wakes the workers that have datagrams queued since the last Wake.
    void Wake() {
        for (TLane& l : lanes_) {
            {
                std::lock_guard<std::mutex> lock(l.Lock);
                if (l.Woken) continue;
                l.Woken = true;
            }
            l.Ready.notify_one();
        }
    }

    // Lets every worker finish what it has queued, then ends them.
    void Stop() {
        std::lock_guard<std::mutex> start(startLock_);
        if (!running_) return;
        for (TLane& l : lanes_) {
            std::lock_guard<std::mutex> lock(l.Lock);
            l.Stopping = true;
        }
        for (TLane& l : lanes_) {
            l.Ready.notify_all();
            l.Thread.join();
        }
        running_ = false;
    }

  private:
    struct TLane {
        std::mutex Lock;
        std::condition_variable Ready;
        std::deque<TSIPDatagram> Jobs;
        bool Woken = true;  // no datagram queued since the last Wake
        bool Stopping = false;
        std::thread Thread;
    };

    void Start() {
        for (TLane& l : lanes_) {
            l.Stopping = false;
            l.Thread = std::thread([&l] { Run(l); });
        }
        running_ = true;
    }

    static void Run(TLane& lane) {
        for (;;) {
            TSIPDatagram datagram;
            {
                std::unique_lock<std::mutex> lock(lane.Lock);
                lane.Ready.wait(lock, [&] { return lane.Stopping || !lane.Jobs.empty(); });
                if (lane.Jobs.empty()) return;
                datagram = std::move(lane.Jobs.front());
                lane.Jobs.pop_front();
            }
            try {
                TSIPServer server;
                server.ProcessSIPMessage(datagram.Text, datagram.Socket.get());
            } catch (...) {
                // A datagram that fails is dropped; the worker goes on.
            }
        }
    }

    std::mutex startLock_;
    bool running_ = false;
    std::array<TLane, kSIPDatagramWorkers> lanes_;
};

// Lives as long as the process: a worker may still be at a datagram while
// the process ends.
TSIPDatagramWorkers& DatagramWorkers() {
    static TSIPDatagramWorkers* const workers = new TSIPDatagramWorkers;
    return *workers;
}

// Reads the datagram waiting on Socket (a datagram listener's) into
// Buffer; its text, or '' for none that is a message.
std::string_view ReadDatagram(TCustomWinSocket* socket,
                              std::array<char, kSIPMaxMessage + 1>& buffer) {
    // A burst waits in the listener's receive buffer, which gets room for
    // one (as far as the system allows) the first time a listener's
    // datagram comes.
    static std::atomic<std::int32_t> tunedHandle{-1};
    const std::int32_t handle = socket->Handle;
    if (handle >= 0 && tunedHandle.exchange(handle) != handle) {
        const int size = kSIPReceiveBuffer;
        (void)::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const std::int32_t count =
        socket->ReceiveBuf(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (count <= 0 || static_cast<std::size_t>(count) > kSIPMaxMessage) return {};
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    if (TrimView(text).empty()) return {};
    return text;
}

}  // namespace

void TSIPUDPServer::ReceiveDatagram(TCustomWinSocket* socket) {
    if (socket == nullptr) return;
    thread_local std::array<char, kSIPMaxMessage + 1> buffer;
    const std::string_view text = ReadDatagram(socket, buffer);
    if (text.empty()) return;
    try {
        TSIPServer server;
        server.ProcessSIPMessage(text, socket);
    } catch (...) {
        // A datagram that fails is dropped; the listener goes on.
    }
}

namespace {

// The shared descriptor of the listener's descriptor Handle: one per
// listener socket however many datagrams wait (a flood must not use up the
// process's descriptors), made anew when Handle names another socket than
// before; forgotten when the workers stop after the listeners closed.
struct TSharedDescriptors {
    std::mutex Lock;
    std::unordered_map<std::int32_t, std::shared_ptr<TSharedDescriptor>> ByHandle;
};

TSharedDescriptors& SharedDescriptors() {
    static TSharedDescriptors* const descriptors = new TSharedDescriptors;
    return *descriptors;
}

std::shared_ptr<TSharedDescriptor> SharedDescriptorOf(std::int32_t handle) {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return nullptr;
    TSharedDescriptors& all = SharedDescriptors();
    std::lock_guard<std::mutex> lock(all.Lock);
    std::shared_ptr<TSharedDescriptor>& entry = all.ByHandle[handle];
    if (!entry || entry->Fd < 0 || entry->Inode != st.st_ino) {
        const int own = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            entry.reset();
            return nullptr;
        }
        entry = std::make_shared<TSharedDescriptor>(own);
    }
    return entry;
}

void ForgetSharedDescriptors() {
    TSharedDescriptors& all = SharedDescriptors();
    std::lock_guard<std::mutex> lock(all.Lock);
    all.ByHandle.clear();
}

// Queues the datagram Text that came from From for the worker of its
// Call-ID, answered through Descriptor.
void QueueOne(const std::shared_ptr<TSharedDescriptor>& descriptor, std::string_view text,
              const TSocketAddress& from) {
    try {
        TSIPDatagram datagram;
        datagram.Descriptor = descriptor;
        datagram.Socket = std::make_unique<TCustomWinSocket>(descriptor->Fd, stUDP);
        datagram.Socket->PeerAddress = from;
        datagram.Text.assign(text);
        const std::string callID = Trim(GetSIPHeader(text, "Call-ID: ", true, false));
        DatagramWorkers().Queue(std::move(datagram), std::hash<std::string>{}(callID));
    } catch (...) {
        // A datagram that cannot be queued is dropped; the listener goes on.
    }
}

}  // namespace

void TSIPUDPServer::QueueDatagram(TCustomWinSocket* socket) {
    if (socket == nullptr) return;
    thread_local std::array<char, kSIPMaxMessage + 1> buffer;
    std::string_view text = ReadDatagram(socket, buffer);
    TSocketAddress from{};
    {
        std::lock_guard<std::recursive_mutex> lock(socket->SocketLock);
        from = socket->PeerAddress;
    }
    const std::int32_t handle = socket->Handle;
    const std::shared_ptr<TSharedDescriptor> descriptor = SharedDescriptorOf(handle);
    // The datagrams that wait behind the first are taken at once, up to a
    // batch, and the workers woken once for all of them.
    for (std::size_t taken = 0; descriptor; ++taken) {
        if (!text.empty()) QueueOne(descriptor, text, from);
        if (taken + 1 >= kSIPDatagramBatch) break;
        socklen_t length = sizeof from;
        const ssize_t count =
            ::recvfrom(handle, buffer.data(), buffer.size(), MSG_DONTWAIT, &from.Any, &length);
        if (count < 0) break;
        text = std::string_view(buffer.data(), static_cast<std::size_t>(count));
        if (static_cast<std::size_t>(count) > kSIPMaxMessage || TrimView(text).empty()) text = {};
    }
    DatagramWorkers().Wake();
}

void TSIPUDPServer::StopWorkers() {
    DatagramWorkers().Stop();
    ForgetSharedDescriptors();
}

// ---------------------------------------------------------------------------
// TCP and TLS

TSIPStreamFramer::TResult TSIPTCPServerThread::ReadSIPStreamMessage(TSIPConnection& connection,
                                                                    TSIPStreamFramer& framer,
                                                                    std::string& message) {
    TServerClientWinSocket* socket = ClientSocket();
    std::array<char, kSIPReadChunk> chunk;
    for (;;) {
        const TSIPStreamFramer::TResult result = framer.Take(message);
        if (result != TSIPStreamFramer::sfMore) return result;
        if (Terminated() || socket == nullptr || !socket->Connected) return TSIPStreamFramer::sfBad;
        if (!socket->WaitForData(kSIPStreamWait)) return TSIPStreamFramer::sfBad;
        std::int32_t count;
        {
            std::lock_guard<std::timed_mutex> io(connection.IOLock);
            count = socket->ReceiveBuf(chunk.data(), kSIPReadChunk);
        }
        if (count <= 0) return TSIPStreamFramer::sfBad;
        framer.Append(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
}

void TSIPTCPServerThread::CloseSIPConnection() {
    if (Terminated()) return;
    TServerClientWinSocket* socket = ClientSocket();
    if (socket != nullptr && socket->Connected) socket->Close();
}

void TSIPTCPServerThread::ClientExecute() {
    TServerClientWinSocket* socket = ClientSocket();
    if (socket == nullptr) return;
    if (UseTLS) {
        SSL_CTX* context = GetSSLContextForAddress(
            socket->GetLocalAddress(), static_cast<std::uint16_t>(socket->GetLocalPort()),
            kSIPTLSContextName);
        if (context == nullptr || socket->AcceptSSL(context) < 1) {
            socket->Close();
            return;
        }
    }
    const std::shared_ptr<TSIPConnection> connection = RegisterSIPConnection(socket, UseTLS);
    TSIPStreamFramer framer;
    while (!Terminated() && socket->Connected) {
        try {
            std::string message;
            const TSIPStreamFramer::TResult result =
                ReadSIPStreamMessage(*connection, framer, message);
            if (result == TSIPStreamFramer::sfMessage) {
                if (message.size() > 4) {
                    TSIPServer server;
                    server.ProcessSIPMessage(message, socket);
                }
                continue;
            }
            if (result == TSIPStreamFramer::sfTooLarge && !message.empty()) {
                // The header block alone answers: the body never came.
                TSIPServer server;
                server.ParseSIPInfo(message, socket);
                if (!server.Info.IsResponse) {
                    server.StampTopVia();
                    server.SendSIPResponse(kSIPMessageTooLarge, "", true, true);
                }
            }
            break;
        } catch (const std::exception& e) {
            WriteLog(GetThreadNumber(), ltError, "SYSTEM", std::string("SIP Server ") + e.what(),
                     1);
            break;
        }
    }
    UnregisterSIPConnection(connection);
    CloseSIPConnection();
}

// ---------------------------------------------------------------------------
// Sending

void GetResponseDestination(std::string_view msg, std::string& dest, std::string& transport) {
    const std::string via = GetSIPHeader(msg, "Via: ", true, true);
    if (!MailServer().C_System_Services_SIP_DisableSymmetricResponseRouting) {
        dest = GetSIPParam(via, "received");
        const std::string rport = GetSIPParam(via, "rport");
        if (!dest.empty() && !rport.empty()) dest += ":" + rport;
        if (transport.empty()) transport = UpperCase(GetSIPParam(via, "transport"));
    }
    if (dest.empty()) {
        const std::string_view sentBy = WordAt(via, 1);
        dest = std::string(sentBy.substr(0, sentBy.find(';')));
    }
    if (transport.empty()) transport = UpperCase(GetField(WordAt(via, 0), 2, '/'));
}

void SetSIPContentLength(std::string& msg) {
    const std::size_t body = SIPBodyOffset(msg);
    const std::string length = std::to_string(msg.size() - body);
    const std::vector<TSIPHeaderField> lines = SIPHeaderFields(msg, "Content-Length: ");
    if (lines.size() == 1 && SIPHeaderFieldValue(msg, lines.front()) == length) return;
    RemoveSIPHeader(msg, "Content-Length: ", false, false);
    // A text without the empty line gets one: what follows it is the body.
    if (SIPHeaderEnd(msg) == std::string::npos) {
        if (!msg.empty() && msg.back() != '\n') msg += "\r\n";
        msg += "\r\n";
    }
    AddSIPHeader(msg, "Content-Length: ", length, false);
}

bool SendSIPMessage(TSIPServer& server, std::string msg, std::string_view dest,
                    std::string_view transport, bool skipSDPProxy) {
    std::string destination(dest);
    std::string trans(transport);
    const bool fromVia = destination.empty();
    if (fromVia) GetResponseDestination(msg, destination, trans);
    if (trans.empty()) trans = "UDP";
    const TMailServer& s = MailServer();
    if (s.C_System_Services_SIP_DNSEnabled) destination = ResolveDestination(destination, trans);
    // The stored switch is set when the SDP proxy is off.
    if (!s.C_System_Services_SIP_SDPProxy && !skipSDPProxy)
        ProcessSDPMessage(server, msg, destination);
    if (fromVia) AdjustRecordRouteForResponse(server, msg, destination);
    SetSIPContentLength(msg);
    bool sent = false;
    try {
        if (trans == "UDP")
            sent = SendSIPDatagram(server, msg, destination);
        else if (trans == "TCP")
            sent = SendSIPStream(server, msg, destination, false);
        else if (trans == "TLS")
            sent = SendSIPStream(server, msg, destination, true);
    } catch (...) {
        sent = false;
    }
    if (SIPDebugLogging())
        LogSIPTraffic(sent ? ">>> Sent to %s %s %s" : "Could not send to %s %s %s", destination,
                      trans, msg);
    if (TStatistics* stats = Statistics()) {
        AddServerOut(*stats, static_cast<std::int64_t>(msg.size()));
        AddStatisticsCounter(stats->MessageIn, 1);
    }
    return sent;
}

void SetSIPUDPSocket(TCustomWinSocket* socket) {
    gSIPUDPSocket = socket;
}

TCustomWinSocket* SIPUDPSocket() {
    return gSIPUDPSocket;
}

// ---------------------------------------------------------------------------
// The debug log

TDebugStruct& SIPDebugLog() {
    static TDebugStruct log;
    return log;
}

bool SIPDebugLogging() {
    const TLoggingType level = MailServer().C_System_Log_Services_SIP;
    return (level == ltDebug || level == ltDebugSummary || level == ltExtended) &&
           SIPDebugLog().Ready;
}

std::string MaskSIPCredentials(std::string_view msg) {
    std::string out(msg);
    const std::vector<TSIPHeaderField> fields = SIPHeaderFields(msg);
    // From the last field back, so the offsets of the others stay.
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        if (!SameSIPHeaderName(field->Name, "Authorization") &&
            !SameSIPHeaderName(field->Name, "Proxy-Authorization"))
            continue;
        std::size_t at = field->ValueStart;
        std::size_t end = field->End;
        while (at < end) {
            const std::size_t hit =
                LowerCase(std::string_view(out).substr(at, end - at)).find("response=");
            if (hit == std::string::npos) break;
            const std::size_t begin = at + hit + 9;
            std::size_t stop = begin;
            if (begin < end && out[begin] == '"') {
                stop = out.find('"', begin + 1);
                stop = stop == std::string::npos || stop >= end ? end : stop + 1;
            } else {
                stop = out.find_first_of(",\r\n", begin);
                if (stop == std::string::npos || stop > end) stop = end;
            }
            out.replace(begin, stop - begin, "\"***\"");
            end = end - (stop - begin) + 5;
            at = begin + 5;
        }
    }
    return out;
}

void LogSIPTraffic(std::string_view format, std::string_view peer, std::string_view transport,
                   std::string_view msg) {
    std::string line(format);
    const std::string time = FormatDateTime("hh:nn:ss", Now());
    std::size_t at = 0;
    for (const std::string_view value : {peer, transport, std::string_view(time)}) {
        at = line.find("%s", at);
        if (at == std::string::npos) break;
        line.replace(at, 2, value);
        at += value.size();
    }
    line += "\r\n";
    line += MaskSIPCredentials(Trim(msg));
    line += "\r\n";
    AppendLogLine(line, &SIPDebugLog(), 0, dlfThreadId);
}

}  // namespace corvane
