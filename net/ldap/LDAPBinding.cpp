#include "net/ldap/LDAPBinding.h"

#include <atomic>
#include <mutex>

#include "platform/codec/Base64.h"
#include "platform/os/LoadOnce.h"
#include "platform/os/LoggingHook.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// libldap.so and liblber.so are the development links; the sonames are
// what an installation without the headers has.
const std::vector<std::string> kDefaultLDAPNames = {"libldap.so", "libldap-2.5.so.0",
                                                    "libldap.so.2"};
const std::vector<std::string> kDefaultLBERNames = {"liblber.so", "liblber-2.5.so.0",
                                                    "liblber.so.2"};

struct TLDAPState {
    std::mutex LoadLock;
    std::atomic<bool> Loaded{false};
    TLibHandle LDAPHandle = nullptr;
    TLibHandle LBERHandle = nullptr;
    TLDAPEntryPoints Table;
    std::vector<std::string> LDAPNames = kDefaultLDAPNames;
    std::vector<std::string> LBERNames = kDefaultLBERNames;
};

TLDAPState& State() {
    static TLDAPState state;
    return state;
}

std::string MissingText(const std::vector<std::string>& names,
                        const std::vector<std::string>& defaults, const char* defaultName) {
    return std::string("Cannot load library: ") +
           (names == defaults || names.empty() ? defaultName : names.front());
}

void ReleaseLocked(TLDAPState& s) {
    if (s.LDAPHandle != nullptr) FreeLibrary(s.LDAPHandle);
    if (s.LBERHandle != nullptr) FreeLibrary(s.LBERHandle);
    s.LDAPHandle = nullptr;
    s.LBERHandle = nullptr;
    s.Table = TLDAPEntryPoints{};
    s.Loaded.store(false, std::memory_order_release);
}

bool LoadLocked(TLDAPState& s) {
    s.LDAPHandle = LoadFirstLibrary(s.LDAPNames);
    if (s.LDAPHandle == nullptr) {
        CallLoggingProc(MissingText(s.LDAPNames, kDefaultLDAPNames, "libldap.so"));
        return false;
    }
    s.LBERHandle = LoadFirstLibrary(s.LBERNames);
    if (s.LBERHandle == nullptr)
        CallLoggingProc(MissingText(s.LBERNames, kDefaultLBERNames, "liblber.so"));
    TLDAPEntryPoints& t = s.Table;
#define CORVANE_LDAP_ENTRY_RESOLVE(name) \
    t.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(s.LDAPHandle, #name));
    CORVANE_LDAP_ENTRY_POINTS(CORVANE_LDAP_ENTRY_RESOLVE)
#undef CORVANE_LDAP_ENTRY_RESOLVE
    t.ldap_sslinit =
        reinterpret_cast<TLDAPSSLInitProc>(GetProcAddress(s.LDAPHandle, "ldap_sslinit"));
    if (t.ber_free == nullptr && s.LBERHandle != nullptr)
        t.ber_free =
            reinterpret_cast<decltype(&::ber_free)>(GetProcAddress(s.LBERHandle, "ber_free"));
    return true;
}

bool Loaded() {
    return State().Loaded.load(std::memory_order_acquire);
}

// The values of Attribute of Entry appended as LDIF lines.
void AppendAttribute(std::string& out, const TLDAPEntryPoints& t, LDAP* ld, LDAPMessage* entry,
                     const char* attribute) {
    if (t.ldap_get_values_len != nullptr && t.ldap_value_free_len != nullptr) {
        berval** values = t.ldap_get_values_len(ld, entry, attribute);
        if (values == nullptr) return;
        for (berval** v = values; *v != nullptr; ++v)
            AppendLDIFLine(out, attribute, std::string_view((*v)->bv_val, (*v)->bv_len));
        t.ldap_value_free_len(values);
        return;
    }
    if (t.ldap_get_values == nullptr) return;
    char** values = t.ldap_get_values(ld, entry, attribute);
    if (values == nullptr) return;
    for (char** v = values; *v != nullptr; ++v) AppendLDIFLine(out, attribute, *v);
    if (t.ldap_value_free != nullptr) t.ldap_value_free(values);
}

// One attribute line of LDIF text being read, with its continuations.
struct TLDIFValue {
    std::string Name;
    std::string Text;
    bool Base64 = false;
};

}  // namespace

const TLDAPEntryPoints& LDAPEntryPoints() noexcept {
    return State().Table;
}

bool LoadLDAPLibrary() {
    TLDAPState& s = State();
    return LoadBindingOnce(
        s.Loaded, s.LoadLock, [&] { return LoadLocked(s); }, [&] { ReleaseLocked(s); });
}

void UnloadLDAPLibrary() {
    TLDAPState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    ReleaseLocked(s);
}

TLibHandle LDAPLibraryHandle() noexcept {
    return State().LDAPHandle;
}

TLibHandle LBERLibraryHandle() noexcept {
    return State().LBERHandle;
}

void SetLDAPLibraryNames(const std::vector<std::string>& ldapNames,
                         const std::vector<std::string>& lberNames) {
    TLDAPState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    ReleaseLocked(s);
    s.LDAPNames = ldapNames.empty() ? kDefaultLDAPNames : ldapNames;
    s.LBERNames = lberNames.empty() ? kDefaultLBERNames : lberNames;
}

// ---------------------------------------------------------------------------
// Modification lists

TLDAPModEntry::TLDAPModEntry(const TLDAPModEntry& other)
    : Operation(other.Operation), AttributeType(other.AttributeType), Values(other.Values) {
    RebuildPointers();
}

TLDAPModEntry::TLDAPModEntry(TLDAPModEntry&& other) noexcept
    : Operation(other.Operation),
      AttributeType(std::move(other.AttributeType)),
      Values(std::move(other.Values)) {
    RebuildPointers();
    other.RebuildPointers();
}

TLDAPModEntry& TLDAPModEntry::operator=(const TLDAPModEntry& other) {
    if (this != &other) {
        Operation = other.Operation;
        AttributeType = other.AttributeType;
        Values = other.Values;
        RebuildPointers();
    }
    return *this;
}

TLDAPModEntry& TLDAPModEntry::operator=(TLDAPModEntry&& other) noexcept {
    if (this != &other) {
        Operation = other.Operation;
        AttributeType = std::move(other.AttributeType);
        Values = std::move(other.Values);
        RebuildPointers();
        other.RebuildPointers();
    }
    return *this;
}

void TLDAPModEntry::RebuildPointers() {
    ValuePointers.clear();
    ValuePointers.reserve(Values.size() + 1);
    for (std::string& v : Values) ValuePointers.push_back(v.data());
    ValuePointers.push_back(nullptr);
}

std::int32_t AddLDAPMod(TLDAPModList& list, std::int32_t operation, std::string_view attributeType,
                        std::int32_t index, std::string_view value) {
    if (index == -1) {
        list.emplace_back();
        index = static_cast<std::int32_t>(list.size()) - 1;
    } else if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return -1;
    }
    TLDAPModEntry& entry = list[index];
    entry.Operation = operation;
    entry.AttributeType.assign(attributeType);
    entry.Values.emplace_back(value);
    entry.RebuildPointers();
    return index;
}

void ClearLDAPMods(TLDAPModList& list) {
    for (TLDAPModEntry& e : list) {
        e.Values.clear();
        e.RebuildPointers();
    }
    list.clear();
}

// ---------------------------------------------------------------------------
// LDIF

bool LDIFValueNeedsBase64(std::string_view value) noexcept {
    if (value.empty()) return false;
    // The reader trims blanks and tabs around a plain value, so a value that
    // begins or ends with one travels Base64-coded.
    const char first = value.front();
    if (first == ' ' || first == '\t' || first == ':' || first == '<') return true;
    if (value.back() == ' ' || value.back() == '\t') return true;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == '\r' || b == '\n' || b > 127) return true;
    }
    return false;
}

std::string LDIFFromLDAPResult(LDAP* ld, LDAPMessage* result, std::int32_t maxEntries,
                               LDAPMessage* firstEntry) {
    std::string out;
    if (!Loaded() || ld == nullptr) return out;
    const TLDAPEntryPoints& t = LDAPEntryPoints();
    if (t.ldap_first_entry == nullptr || t.ldap_next_entry == nullptr ||
        t.ldap_first_attribute == nullptr || t.ldap_next_attribute == nullptr ||
        t.ldap_get_dn == nullptr || t.ldap_memfree == nullptr)
        return out;
    LDAPMessage* entry = firstEntry;
    if (entry == nullptr && result != nullptr) entry = t.ldap_first_entry(ld, result);
    std::int32_t count = 0;
    while (entry != nullptr) {
        char* dn = t.ldap_get_dn(ld, entry);
        AppendLDIFLine(out, "dn", dn != nullptr ? dn : "");
        if (dn != nullptr) t.ldap_memfree(dn);
        BerElement* cursor = nullptr;
        for (char* attribute = t.ldap_first_attribute(ld, entry, &cursor); attribute != nullptr;
             attribute = t.ldap_next_attribute(ld, entry, cursor)) {
            AppendAttribute(out, t, ld, entry, attribute);
            t.ldap_memfree(attribute);
        }
        if (cursor != nullptr && t.ber_free != nullptr) t.ber_free(cursor, 0);
        out += "\r\n";
        ++count;
        if (maxEntries > 0 && count >= maxEntries) break;
        entry = t.ldap_next_entry(ld, entry);
    }
    return out;
}

std::int32_t ApplyLDIFToLDAP(LDAP* ld, std::string_view dn, std::string_view ldif, bool add) {
    if (ld == nullptr) return LDAP_PARAM_ERROR;
    const TLDAPEntryPoints& t = LDAPEntryPoints();
    if (!Loaded() || (add ? t.ldap_add_s == nullptr : t.ldap_modify_s == nullptr))
        return LDAP_NOT_SUPPORTED;
    const std::int32_t operation = add ? LDAP_MOD_ADD : LDAP_MOD_REPLACE;

    TLDAPModList list;
    auto finish = [&](TLDIFValue& pending) {
        if (pending.Name.empty()) return;
        const std::string value = pending.Base64 ? Base64Decode(pending.Text) : pending.Text;
        if (!SameText(pending.Name, "dn")) {
            const bool same = !list.empty() && SameText(list.back().AttributeType, pending.Name);
            AddLDAPMod(list, operation, pending.Name,
                       same ? static_cast<std::int32_t>(list.size()) - 1 : -1, value);
        }
        pending = TLDIFValue{};
    };

    TLDIFValue pending;
    std::size_t start = 0;
    while (start <= ldif.size()) {
        std::size_t end = ldif.find('\n', start);
        if (end == std::string_view::npos) end = ldif.size();
        std::string_view line = ldif.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (!pending.Name.empty()) pending.Text.append(line.substr(1));
            continue;
        }
        finish(pending);
        if (line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        pending.Name.assign(line.substr(0, colon));
        std::size_t valueStart = colon + 1;
        if (valueStart < line.size() && line[valueStart] == ':') {
            pending.Base64 = true;
            ++valueStart;
        }
        pending.Text = TrimWhitespace(line.substr(valueStart));
    }
    finish(pending);

    // The library's records: counted values, so any byte reaches the server.
    std::vector<std::vector<berval>> values(list.size());
    std::vector<std::vector<berval*>> valuePointers(list.size());
    std::vector<LDAPMod> records(list.size());
    std::vector<LDAPMod*> recordPointers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        TLDAPModEntry& e = list[i];
        for (std::string& v : e.Values) values[i].push_back(berval{v.size(), v.data()});
        for (berval& b : values[i]) valuePointers[i].push_back(&b);
        valuePointers[i].push_back(nullptr);
        records[i].mod_op = e.Operation | LDAP_MOD_BVALUES;
        records[i].mod_type = e.AttributeType.data();
        records[i].mod_bvalues = valuePointers[i].data();
        recordPointers.push_back(&records[i]);
    }
    recordPointers.push_back(nullptr);
    const std::string target(dn);
    const int rc = add ? t.ldap_add_s(ld, target.c_str(), recordPointers.data())
                       : t.ldap_modify_s(ld, target.c_str(), recordPointers.data());
    ClearLDAPMods(list);
    return rc;
}

// ---------------------------------------------------------------------------
// Names and connections

std::string EscapeLDAPFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (const char c : value) {
        switch (c) {
            case '*':
                out += "\\2a";
                break;
            case '(':
                out += "\\28";
                break;
            case ')':
                out += "\\29";
                break;
            case '\\':
                out += "\\5c";
                break;
            case '\0':
                out += "\\00";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string EscapeLDAPDNValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
            case ',':
            case '=':
            case '+':
            case '"':
            case '<':
            case '>':
            case ';':
                out += '\\';
                out += c;
                break;
            case '\0':
                out += "\\00";
                break;
            case '#':
            case ' ':
                if (i == 0 || (c == ' ' && i + 1 == value.size())) out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ParseLDAPURL(std::string_view url, std::uint16_t& port, bool& useSSL) {
    port = 389;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    useSSL = url.size() >= 8 && SameText(url.substr(0, 8), "ldaps://");
    if (useSSL) port = 636;
    return std::string(url.substr(scheme + 3));
}

LDAP* LDAPInit(std::string_view host, std::uint16_t port, bool useSSL) {
    if (!Loaded()) return nullptr;
    const TLDAPEntryPoints& t = LDAPEntryPoints();
    std::string hostText(host);
    LDAP* handle = nullptr;
    if (useSSL) {
        if (t.ldap_sslinit != nullptr) {
            handle = t.ldap_sslinit(hostText.data(), port, 1);
        } else if (t.ldap_initialize != nullptr) {
            const std::string url = "ldaps://" + hostText + ":" + std::to_string(port);
            if (t.ldap_initialize(&handle, url.c_str()) != LDAP_SUCCESS) handle = nullptr;
        }
    } else if (t.ldap_init != nullptr) {
        handle = t.ldap_init(hostText.c_str(), port);
    }
    if (handle != nullptr && t.ldap_set_option != nullptr) {
        int version = LDAP_VERSION3;
        t.ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version);
        // A directory that does not answer must not hold the caller forever.
        timeval connectTimeout{30, 0};
        t.ldap_set_option(handle, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout);
    }
    return handle;
}

void AppendLDIFLine(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    if (LDIFValueNeedsBase64(value)) {
        out += ":: ";
        out += Base64Encode(value);
    } else {
        out += ": ";
        out += value;
    }
    out += "\r\n";
}

}  // namespace corvane
