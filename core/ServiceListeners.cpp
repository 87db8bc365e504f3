#include "core/ServiceListeners.h"

#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/AccessGate.h"
#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "net/service/ServiceTable.h"
#include "net/service/ServicesUnit.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The process-wide listener list. Its own mutex guards the vector only:
// listeners are closed and freed outside it, after they left the list, so
// a walk under the mutex never meets a freed listener.
std::recursive_mutex& ListMutex() {
    static std::recursive_mutex m;
    return m;
}
std::vector<TServerSocket*>& ListenerList() {
    static std::vector<TServerSocket*> list;
    return list;
}

std::string ItemField(std::string_view item, std::int32_t index) {
    return GetField(item, index, '|');
}

// The item with field Index replaced by Value (missing fields are added).
std::string WithField(std::string_view item, std::int32_t index, std::string_view value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = item.find('|', start);
        fields.emplace_back(item.substr(
            start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    while (static_cast<std::int32_t>(fields.size()) <= index) fields.emplace_back();
    fields[index] = std::string(value);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '|';
        out += fields[i];
    }
    return out;
}

bool IsAddressLiteral(std::string_view s) {
    std::uint32_t v4;
    TIPv6Bytes v6;
    return ParseIPv4Address(s, v4) || ParseIPv6Address(s, v6);
}

// Items whose address is a group reference become one item per member
// address of the group, each with the item's other fields. Members that
// are not addresses (masks, name patterns) cannot be bound to: logged and
// left out.
std::vector<std::string> ExpandGroupItems(const std::vector<std::string>& items,
                                          std::string_view serviceName) {
    std::vector<std::string> out;
    for (const std::string& item : items) {
        const std::string address = ItemField(item, 0);
        if (!IsPatternGroupRef(address)) {
            out.push_back(item);
            continue;
        }
        const std::size_t bar = item.find('|');
        const std::string rest = bar == std::string::npos ? std::string() : item.substr(bar);
        const std::vector<std::string> members =
            PatternGroupMembersHook().CallOr(std::vector<std::string>{}, std::string_view(address));
        std::int32_t added = 0;
        for (const std::string& member : members) {
            const std::string m = Trim(member);
            if (!IsAddressLiteral(m)) {
                WriteLog(0, ltError, "SYSTEM",
                         std::string(serviceName) + " bind group " + address + ": " + m +
                             " is no address, skipped",
                         1);
                continue;
            }
            out.push_back(m + rest);
            ++added;
        }
        if (added == 0)
            WriteLog(0, ltError, "SYSTEM",
                     std::string(serviceName) + " bind group " + address + " holds no address", 1);
    }
    return out;
}

// A certificate or CA name of a binding as a usable path.
std::string UsablePath(std::string_view name) {
    const std::string trimmed = Trim(name);
    if (trimmed.empty()) return {};
    return ResolvePath(trimmed, "", false);
}

void RegisterBindingContext(const std::string& item, const std::string& address, std::uint16_t port,
                            std::string_view serviceName) {
    const std::string certificate = UsablePath(ItemField(item, 2));
    if (certificate.empty()) return;
    const bool verify = StrToNum(ItemField(item, 3)) != 0;
    const std::string ca = UsablePath(ItemField(item, 4));
    std::string caFile, caFolder;
    if (ca.empty()) {
        caFile = ConfigFolder() + "ca.pem";
        caFolder = ConfigFolder() + "_certs/";
    } else if (FolderExists(ca)) {
        caFolder = ca;
    } else {
        caFile = ca;
    }
    // "*" and "ipv6" listen on every address, so their context is for
    // every local address too.
    const std::string contextAddress =
        address == "*" || address == "ipv6" ? std::string() : address;
    AddSSLContext(DefaultListenerMethod(), contextAddress, port, certificate, serviceName, verify,
                  caFile, caFolder);
}

// What a listener of a binding listens on, for the operator: the address
// literal, "every address" for "*", "every IPv6 address" for "ipv6",
// followed by " port N"; a Unix-domain socket is its path.
std::string ListenerPlace(std::string_view bindAddress, std::uint16_t port) {
    if (bindAddress.find('/') != std::string_view::npos) return std::string(bindAddress);
    std::string place = bindAddress == "*"      ? std::string("every address")
                        : bindAddress == "ipv6" ? std::string("every IPv6 address")
                                                : std::string(bindAddress);
    return place + " port " + std::to_string(port);
}

// In the foreground the operator watches standard error: one line per
// listener, opened or not (with the system's reason). A daemon has no
// terminal, and its log holds the failures.
void ReportListener(std::string_view serviceName, std::string_view bindAddress, std::uint16_t port,
                    std::int32_t errorCode, bool opened) {
    if (DaemonMode()) return;
    const bool tls = IsTLSServiceName(serviceName);
    std::string service(serviceName);
    if (tls) service.resize(service.size() - 3);
    std::string line = RunningProgramName() + ": " + service;
    line += opened ? " listening on " : " cannot listen on ";
    line += ListenerPlace(bindAddress, port);
    line += tls ? " (TLS)" : " (plain)";
    if (!opened)
        line += ": " + (errorCode != 0 ? std::system_category().message(errorCode)
                                       : std::string("unknown error"));
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool IsTLSServiceName(std::string_view serviceName) {
    return serviceName.size() > 3 && serviceName.substr(serviceName.size() - 3) == "SSL";
}

void ReportServiceWithoutTLS(std::string_view serviceName, std::string_view certificateFile,
                             std::string_view withheld) {
    WriteLog(0, ltError, "SYSTEM",
             std::string(serviceName) + ": no usable TLS certificate in " +
                 std::string(certificateFile) + ": " + std::string(withheld),
             1);
}

TPatternGroupMembersHook& PatternGroupMembersHook() {
    static TPatternGroupMembersHook hook;
    return hook;
}

void ReadServiceBindings(std::string_view serviceName, std::string& bindings,
                         std::string& certificate) {
    for (const std::string& line : ReadConfigLines(ConfigFolder() + "servicebind.dat")) {
        if (GetField(line, 0, ';') != serviceName) continue;
        const std::string cert = GetField(line, 3, ';');
        bindings += ';' + GetField(line, 1, ';') + "|" + GetField(line, 2, ';') + "|" + cert + "|" +
                    GetField(line, 4, ';') + "|" + GetField(line, 5, ';');
        certificate = cert;
    }
}

bool CreateServiceListeners(TServerSocket& tmpl, std::uint16_t defaultPort,
                            std::uint16_t secondPort, std::string_view serviceName) {
    TGlobalLockGuard lock(tlStandard);
    const TMailServer& settings = MailServer();
    std::string addresses = Trim(settings.Config.C_System_Services_BindIPAddress.view());
    if (addresses.empty()) addresses = '*';
    std::string certificate;
    ReadServiceBindings(serviceName, addresses, certificate);
    const std::string ipv6Bind = IPv6BindText();
    if (!ipv6Bind.empty())
        addresses += ";" + ipv6Bind;
    else if (settings.C_System_Adv_Ext_EnableIPv6)
        addresses += ";ipv6";

    std::vector<std::string> items = SplitListItems(addresses);
    if (addresses.find('[') != std::string::npos) items = ExpandGroupItems(items, serviceName);

    if (secondPort != 0) {
        const std::size_t present = items.size();
        for (std::size_t i = 0; i < present; ++i) {
            const std::string& item = items[i];
            if (ItemField(item, 0).find('/') != std::string::npos) continue;
            if (StrToNum(ItemField(item, 1)) != 0) continue;
            // The port field itself takes the second port, so the item's
            // certificate, verify and ca stay in their places.
            items.push_back(WithField(item, 1, std::to_string(secondPort)));
        }
    }

    bool result = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        std::string address = ItemField(item, 0);
        const std::string bindAddress = address;
        std::uint16_t port = defaultPort;
        if (const std::int32_t p = StrToNum(ItemField(item, 1)); p > 0 && p <= 65535)
            port = static_cast<std::uint16_t>(p);

        RegisterBindingContext(item, address, port, serviceName);
        if (address == "255.255.255.255") continue;

        const bool isTemplate = i == 0;
        std::unique_ptr<TServerSocket> made;
        TServerSocket* listener = &tmpl;
        if (!isTemplate) {
            made = std::make_unique<TServerSocket>();
            listener = made.get();
            listener->SetThreadCacheSize(tmpl.GetThreadCacheSize());
            listener->OnGetThread = tmpl.OnGetThread;
            listener->BackLog = tmpl.BackLog;
            listener->MaxConnections = tmpl.MaxConnections;
            listener->SocketType = tmpl.SocketType;
        }
        listener->Port = port;
        listener->ListenerOwner = &tmpl;
        listener->IPv6 = false;

        if (address == "ipv6") {
            listener->IPv6 = true;
            address.clear();
        } else if (address.find('/') != std::string::npos) {
            listener->SetUnixSocketPath(address);
        } else if (address == "*") {
            address.clear();
        }
        // A Unix-domain listener keeps its path as its address text.
        listener->SetAddress(address);
        try {
            listener->Open();
            result = true;
            ReportListener(serviceName, bindAddress, port, 0, true);
        } catch (const ESocketError& e) {
            const std::int32_t code =
                listener->LastError != 0 ? listener->LastError : e.ErrorCode();
            LogFunctionError("Bind/Listen", "'" + address + "', " + std::to_string(port), true,
                             code);
            ReportListener(serviceName, bindAddress, port, code, false);
        } catch (const std::exception&) {
            LogFunctionError("Bind/Listen", "'" + address + "', " + std::to_string(port), true,
                             listener->LastError);
            ReportListener(serviceName, bindAddress, port, listener->LastError, false);
        }
        made.release();
        AddListener(listener, isTemplate);
    }
    return result;
}

void AddListener(TServerSocket* listener, bool isTemplate) {
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> g(ListMutex());
    auto& list = ListenerList();
    for (TServerSocket* l : list)
        if (l == listener) return;
    if (isTemplate) listener->ListenerOwner = nullptr;
    list.push_back(listener);
}

void CloseServiceListeners(bool onlyOwner, TServerSocket* owner) {
    std::vector<TServerSocket*> taken;
    {
        std::lock_guard<std::recursive_mutex> g(ListMutex());
        auto& list = ListenerList();
        std::vector<TServerSocket*> kept;
        for (TServerSocket* l : list) {
            const bool belongs = l == owner || (owner && l->ListenerOwner == owner);
            if (onlyOwner && !belongs)
                kept.push_back(l);
            else
                taken.push_back(l);
        }
        list.swap(kept);
    }
    for (TServerSocket* l : taken) {
        if (!l->ListenerOwner) continue;  // a template: its service owns it
        try {
            l->OnGetThread = nullptr;
            l->Close();
        } catch (...) {
            // Stopping goes on with the next listener.
        }
        delete l;
    }
}

std::int32_t GetServiceConnectionCount(TServerSocket* owner) {
    TGlobalLockGuard lock(tlStandard);
    std::lock_guard<std::recursive_mutex> g(ListMutex());
    std::int32_t count = 0;
    for (TServerSocket* l : ListenerList())
        if (l == owner || (owner && l->ListenerOwner == owner)) count += l->GetActiveConnections();
    return count;
}

std::int32_t ServiceListenerCount() {
    std::lock_guard<std::recursive_mutex> g(ListMutex());
    return static_cast<std::int32_t>(ListenerList().size());
}

void ForEachServiceListener(const std::function<void(TServerSocket& listener)>& fn) {
    std::lock_guard<std::recursive_mutex> g(ListMutex());
    for (TServerSocket* l : ListenerList()) fn(*l);
}

std::unique_ptr<TServerSocket> MakeServiceListener(std::int32_t threadCache,
                                                   std::int32_t maxConnections,
                                                   TGetThreadEvent onGetThread) {
    auto listener = std::make_unique<TServerSocket>();
    listener->SetThreadCacheSize(threadCache);
    listener->OnGetThread = std::move(onGetThread);
    listener->BackLog = MailServer().Config.C_System_Adv_Protocols_BackLog;
    listener->MaxConnections = maxConnections;
    return listener;
}

bool LoadServiceTLSContexts(std::string_view serviceName, std::string_view withheld,
                            SSL_CTX*& server, SSL_CTX*& client, TLogType logKind) {
    server = nullptr;
    client = nullptr;
    SSL_CTX* context = nullptr;
    const std::string certificate = ConfigFolder() + "cert.pem";
    // No certificate at all is how an installation without TLS starts:
    // one line says what that means, and nothing is tried (or reported as
    // an error) for a file that is not there.
    const bool present = FileExists(certificate);
    const bool loaded = present && LoadSSLContexts(smSSLv23_method, certificate, context,
                                                   ConfigFolder() + "cert.dat");
    if (loaded) {
        server = context;
    } else if (!present) {
        const std::string text = std::string(serviceName) + ": no certificate " + certificate +
                                 " (TLS off): " + std::string(withheld);
        WriteLog(0, logKind, "SYSTEM", text, 2);
        if (!DaemonMode()) {
            const std::string line = RunningProgramName() + ": " + text + "\n";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
    } else {
        ReportServiceWithoutTLS(serviceName, certificate, withheld);
    }
    if (CreateSSLClientContext(smSSLv23_method, client))
        LoadRequiredVerifications(client, ConfigFolder() + "ca.pem", ConfigFolder() + "_certs/",
                                  ConfigFolder() + "secure.dat");
    return loaded;
}

void FreeServiceTLSContexts(SSL_CTX*& server, SSL_CTX*& client) {
    if (server != nullptr) {
        FreeSSLContexts();
        server = nullptr;
    }
    if (client != nullptr) FreeSSLContext(client);
}

bool ShutdownServiceConnection(std::int32_t handle) {
    if (handle <= 0) return false;
    bool found = false;
    ForEachServiceListener([&](TServerSocket& listener) {
        listener.Lock();
        for (std::int32_t i = 0; !found; ++i) {
            TServerClientWinSocket* connection = listener.GetConnection(i);
            if (connection == nullptr) break;
            if (connection->Handle.load() != handle) continue;
            // The session's thread sees the end and closes its own
            // descriptor, which no other connection can have taken yet.
            ::shutdown(handle, SHUT_RDWR);
            found = true;
        }
        listener.Unlock();
    });
    return found;
}

void SetOutgoingBindAddress(TCustomWinSocket& socket) {
    std::string address = OutgoingBindAddress();
    if (address.empty()) {
        address =
            Trim(GetFirstListItem(MailServer().Config.C_System_Services_BindIPAddress.view()));
        if (address == "*" || IsPatternGroupRef(address)) address.clear();
    }
    socket.Address = address;
}

}  // namespace corvane
