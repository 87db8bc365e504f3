#include "net/tls/SSLContexts.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <mutex>

#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr std::size_t kEntryTextLimit = 64;

struct TContextTable {
    std::mutex Lock;
    std::vector<TSSLContextEntry> Entries;
    SSL_CTX* Default = nullptr;
    // Default contexts that a later LoadSSLContexts replaced: their callers
    // may still hold them, so they live until FreeSSLContexts.
    std::vector<SSL_CTX*> Replaced;
    TSSLMethod ListenerMethod = smSSLv23_method;
    TSSLMethod ClientMethod = smSSLv3_method;
    std::string BaseFolder;
    std::string CAFile;
    std::string CAFolder;
};

TContextTable& Table() {
    static TContextTable table;
    return table;
}

bool IsFolder(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Name below Base unless it is absolute ('/' or '\' first).
std::string BelowBase(const std::string& base, const std::string& name) {
    if (name.empty()) return name;
    if (name[0] == '/' || name[0] == '\\') return name;
    return base + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Methods and folders

TSSLMethod DefaultListenerMethod() noexcept {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().ListenerMethod;
}

void SetDefaultListenerMethod(TSSLMethod method) noexcept {
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().ListenerMethod = method;
}

TSSLMethod DefaultClientMethod() noexcept {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().ClientMethod;
}

void SetDefaultClientMethod(TSSLMethod method) noexcept {
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().ClientMethod = method;
}

std::string CertificateBaseFolder() {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().BaseFolder;
}

void SetCertificateBaseFolder(std::string_view folder) {
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().BaseFolder = std::string(folder);
}

std::string CAFileName() {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().CAFile;
}

void SetCAFileName(std::string_view name) {
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().CAFile = std::string(name);
}

std::string CAFolderName() {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().CAFolder;
}

void SetCAFolderName(std::string_view name) {
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().CAFolder = std::string(name);
}

bool IsKnownSSLMethod(std::int32_t value) noexcept {
    return value >= smSSLv2_method && value <= smTLSv1_method;
}

// ---------------------------------------------------------------------------
// The table

bool LoadSSLContexts(TSSLMethod method, std::string_view certificateFile, SSL_CTX*& defaultContext,
                     std::string_view listFile) {
    SSL_CTX* context = nullptr;
    CreateSSLServerContext(method, certificateFile, context, false);
    {
        std::lock_guard<std::mutex> g(Table().Lock);
        if (Table().Default != nullptr) Table().Replaced.push_back(Table().Default);
        Table().Default = context;
    }
    defaultContext = context;
    if (context == nullptr) return false;
    if (listFile.empty()) return true;

    std::string base = CertificateBaseFolder();
    base = base.empty() ? GetProgramFolder() : SetTrailingSlash(base);
    const std::string caFileDefault = base + CAFileName();
    const std::string caFolderDefault = base + CAFolderName();

    struct stat st {};
    const std::string list(listFile);
    if (::stat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    TStringArray lines;
    SplitToArray(LoadFileToString(list), '\n', lines, false);
    for (const std::string& raw : lines) {
        const std::size_t eq = raw.find('=');
        if (eq == std::string::npos) continue;
        const std::string address = Trim(raw.substr(0, eq));
        const std::string rest = raw.substr(eq + 1);
        const std::string certificate = BelowBase(base, GetField(rest, 0, ';'));
        const bool verify = StrToNum(GetField(rest, 1, ';')) != 0;
        const std::string ca = GetField(rest, 2, ';');
        std::string caFile;
        std::string caFolder;
        if (ca.empty()) {
            caFile = caFileDefault;
            caFolder = caFolderDefault;
        } else {
            const std::string resolved = BelowBase(base, ca);
            if (IsFolder(resolved))
                caFolder = resolved;
            else
                caFile = resolved;
        }
        AddSSLContext(method, address, 0, certificate, "", verify, caFile, caFolder);
    }
    return true;
}

bool AddSSLContext(TSSLMethod method, std::string_view address, std::uint16_t port,
                   std::string_view certificateFile, std::string_view serviceName, bool verifyCA,
                   std::string_view caFile, std::string_view caPath) {
    SSL_CTX* context = nullptr;
    if (!CreateSSLServerContext(method, certificateFile, context, verifyCA, caFile, caPath))
        return false;
    TSSLContextEntry entry;
    entry.Address = std::string(address.substr(0, kEntryTextLimit));
    entry.ServiceName = std::string(serviceName.substr(0, kEntryTextLimit));
    entry.Context = context;
    entry.Port = port;
    std::lock_guard<std::mutex> g(Table().Lock);
    Table().Entries.push_back(std::move(entry));
    return true;
}

SSL_CTX* GetSSLContextForAddress(std::string_view address, std::uint16_t port,
                                 std::string_view serviceName) {
    std::lock_guard<std::mutex> g(Table().Lock);
    for (const TSSLContextEntry& e : Table().Entries) {
        if (!e.ServiceName.empty() && e.ServiceName != serviceName) continue;
        if (!e.Address.empty() && e.Address != address) continue;
        if (e.Port != 0 && e.Port != port) continue;
        return e.Context;
    }
    return Table().Default;
}

SSL_CTX* DefaultSSLContext() {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().Default;
}

std::vector<TSSLContextEntry> SSLContextEntries() {
    std::lock_guard<std::mutex> g(Table().Lock);
    return Table().Entries;
}

void FreeSSLContexts() {
    std::vector<SSL_CTX*> contexts;
    {
        std::lock_guard<std::mutex> g(Table().Lock);
        contexts.swap(Table().Replaced);
        if (Table().Default != nullptr) contexts.push_back(Table().Default);
        Table().Default = nullptr;
        for (TSSLContextEntry& e : Table().Entries) contexts.push_back(e.Context);
        Table().Entries.clear();
    }
    for (SSL_CTX*& c : contexts) FreeSSLContext(c);
}

// ---------------------------------------------------------------------------
// Addresses

std::string ResolveHostName(std::string_view host) {
    if (host.empty()) return {};
    std::uint32_t addr = 0;
    ResolveIPv4Host(host, false, addr);
    if (addr == 0) return {};
    in_addr a{};
    a.s_addr = addr;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return {};
    return text;
}

bool IsLocalServerAddressIn(std::string_view hostOrAddress, std::string_view localAddresses) {
    if (hostOrAddress.empty()) return false;
    const std::string ip =
        IsHostName(hostOrAddress) ? ResolveHostName(hostOrAddress) : std::string(hostOrAddress);
    // An address that could not be found is nobody's, also not an empty
    // item of the list.
    if (ip.empty()) return false;
    std::string list(1, ';');
    list.append(localAddresses);
    std::string item(1, ';');
    item.append(ip);
    item.push_back(';');
    return list.find(item) != std::string::npos;
}

bool IsLocalServerAddress(std::string_view hostOrAddress) {
    return IsLocalServerAddressIn(hostOrAddress, GetLocalIPAddresses());
}

}  // namespace corvane
