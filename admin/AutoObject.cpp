#include "admin/AutoObject.h"

#include <charconv>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "admin/CallTrace.h"
#include "config/APIConfiguration.h"
#include "core/AccessGate.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Every live object by its reference number.
struct THandleTable {
    std::mutex Mutex;
    std::unordered_map<std::uint32_t, TAutoObject*> Objects;
    // Objects kept for late-bound callers (owned here).
    std::unordered_map<std::uint32_t, TAutoObject*> Held;
    std::uint32_t Last = 0;
};

THandleTable& Handles() {
    static THandleTable table;
    return table;
}

struct TClassEntry {
    std::string LowerProgID;
    TAutoObjectFactory Factory;
};

struct TClassTable {
    std::mutex Mutex;
    std::vector<TClassEntry> Entries;
    std::once_flag BuiltIns;
};

TClassTable& Classes() {
    static TClassTable table;
    return table;
}

void RegisterEntry(std::string_view progID, TAutoObjectFactory factory) {
    TClassTable& t = Classes();
    std::string key = LowerCase(progID);
    std::lock_guard<std::mutex> guard(t.Mutex);
    for (auto& e : t.Entries)
        if (e.LowerProgID == key) {
            e.Factory = std::move(factory);
            return;
        }
    t.Entries.push_back({std::move(key), std::move(factory)});
}

}  // namespace

// The built-in classes register through the same entry as everyone else,
// but RegisterAdministrationClasses must not wait for its own once-flag.
namespace {
thread_local bool registeringBuiltIns = false;

void EnsureBuiltInClasses() {
    if (registeringBuiltIns) return;
    std::call_once(Classes().BuiltIns, [] {
        registeringBuiltIns = true;
        try {
            RegisterAdministrationClasses();
        } catch (...) {
            registeringBuiltIns = false;
            throw;
        }
        registeringBuiltIns = false;
    });
}
}  // namespace

// ---------------------------------------------------------------------------
// TAutoObject

TAutoObject::TAutoObject() {
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.Mutex);
    // Numbers are handed out in turn; after a wrap, the ones in use are
    // skipped, and 0 is never used.
    do {
        ++t.Last;
    } while (t.Last == 0 || t.Objects.count(t.Last) != 0);
    handle_ = t.Last;
    t.Objects.emplace(handle_, this);
}

TAutoObject::~TAutoObject() {
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.Mutex);
    t.Objects.erase(handle_);
    t.Held.erase(handle_);
}

std::string_view TAutoObject::TraceClassName() const {
    return "Unknown";
}

void TAutoObject::Dispatch(std::string_view method, std::span<const TVariant> args,
                           TVariant& result) {
    result = TVariant(std::int32_t{0});
    try {
        const std::string name = LowerCase(method);
        DispatchMethod(name, TDispatchArgs(args), result);
    } catch (...) {
        // The dispatcher convention: an error inside a method leaves the
        // result as it stood.
    }
}

std::span<const TMethodRow> TAutoObject::MethodTable() const {
    return {};
}

void TAutoObject::DispatchMethod(std::string_view name, const TDispatchArgs& args,
                                 TVariant& result) {
    const std::span<const TMethodRow> rows = MethodTable();
    if (rows.empty()) {
        result = TVariant(false);
        return;
    }
    if (const TMethodRow* row = FindDispatchRow(rows, name)) row->Invoke(*this, args, result);
}

// ---------------------------------------------------------------------------
// The factory

void RegisterAutoObjectClass(std::string_view progID, TAutoObjectFactory factory) {
    EnsureBuiltInClasses();
    RegisterEntry(progID, std::move(factory));
}

void UnregisterAutoObjectClass(std::string_view progID) {
    EnsureBuiltInClasses();
    TClassTable& t = Classes();
    const std::string key = LowerCase(progID);
    std::lock_guard<std::mutex> guard(t.Mutex);
    std::erase_if(t.Entries, [&](const TClassEntry& e) { return e.LowerProgID == key; });
}

std::unique_ptr<TAutoObject> CreateObjectByProgID(std::string_view progID) {
    EnsureBuiltInClasses();
    const std::string key = LowerCase(progID);
    TDateTime start = 0;
    const bool trace = IsCallTraceOn();
    if (trace) {
        const TVariant args[] = {TVariant(key)};
        TraceCall(true, nullptr, "Create", start, args);
    }
    TAutoObjectFactory factory;
    {
        TClassTable& t = Classes();
        std::lock_guard<std::mutex> guard(t.Mutex);
        for (const auto& e : t.Entries)
            if (e.LowerProgID == key) {
                factory = e.Factory;
                break;
            }
    }
    std::unique_ptr<TAutoObject> object;
    if (factory) {
        try {
            object = factory();
        } catch (...) {
            object.reset();
        }
    }
    if (trace) {
        const TVariant args[] = {
            TVariant(static_cast<std::int32_t>(object ? object->ObjectHandle() : 0))};
        TraceCall(false, nullptr, "Create", start, args);
    }
    return object;
}

// ---------------------------------------------------------------------------
// Held objects and lookups

namespace {
thread_local THeldObjectRecorder* currentRecorder = nullptr;
}  // namespace

THeldObjectRecorder::THeldObjectRecorder() : outer_(currentRecorder) {
    currentRecorder = this;
}

THeldObjectRecorder::~THeldObjectRecorder() {
    currentRecorder = outer_;
}

std::uint32_t HoldAutoObject(std::unique_ptr<TAutoObject> object) {
    if (!object) return 0;
    THandleTable& t = Handles();
    std::uint32_t reference = 0;
    {
        std::lock_guard<std::mutex> guard(t.Mutex);
        reference = object->ObjectHandle();
        t.Held[reference] = object.release();
    }
    if (currentRecorder) currentRecorder->references_.push_back(reference);
    return reference;
}

TVariant CreateObjectVariant(std::string_view progID) {
    return TVariant(static_cast<std::int32_t>(HoldAutoObject(CreateObjectByProgID(progID))));
}

TAutoObject* FindHeldObject(std::uint32_t reference) {
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.Mutex);
    auto it = t.Held.find(reference);
    return it == t.Held.end() ? nullptr : it->second;
}

bool FreeHeldObject(std::uint32_t reference) {
    TAutoObject* object = nullptr;
    {
        THandleTable& t = Handles();
        std::lock_guard<std::mutex> guard(t.Mutex);
        auto it = t.Held.find(reference);
        if (it == t.Held.end()) return false;
        object = it->second;
        t.Held.erase(it);
    }
    delete object;
    return true;
}

TAutoObject* FindAutoObject(std::uint32_t reference) {
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.Mutex);
    auto it = t.Objects.find(reference);
    return it == t.Objects.end() ? nullptr : it->second;
}

bool IsApiObject(std::uint32_t reference) {
    return reference != 0 && FindAutoObject(reference) != nullptr;
}

bool IsApiObject(const TAutoObject* object) {
    return object != nullptr && FindAutoObject(object->ObjectHandle()) == object;
}

// ---------------------------------------------------------------------------
// Late-bound calls

namespace {

void CallOn(TAutoObject* object, std::string_view method, std::span<const TVariant> args,
            TVariant& result, const std::function<void()>& freeObject) {
    TDateTime start = 0;
    const bool trace = IsCallTraceOn();
    // The object's name for the leaving line, taken before a "free".
    std::string traced;
    if (trace) {
        traced = TraceObjectName(object);
        TraceCall(true, traced, method, start, args);
    }
    if (method == "free") {
        freeObject();
        result = TVariant(true);
    } else if (object) {
        object->Dispatch(method, args, result);
    } else {
        result = TVariant(false);
    }
    if (trace) TraceCall(false, traced, method, start, std::span<const TVariant>(&result, 1), args);
}

}  // namespace

void CallMethodByName(std::unique_ptr<TAutoObject>& object, std::string_view method,
                      std::span<const TVariant> args, TVariant& result) {
    CallOn(object.get(), method, args, result, [&] { object.reset(); });
}

void CallMethodByName(std::uint32_t reference, std::string_view method,
                      std::span<const TVariant> args, TVariant& result) {
    TAutoObject* object = FindHeldObject(reference);
    if (!object) {
        result = TVariant(false);
        return;
    }
    CallOn(object, method, args, result, [&] {
        auto* token = dynamic_cast<TRemoteToken*>(object);
        if (token && token->RefCount() > 0) {
            // Bound objects still use it: they free it with their last
            // binding.
            THandleTable& t = Handles();
            std::lock_guard<std::mutex> guard(t.Mutex);
            t.Held.erase(reference);
        } else {
            FreeHeldObject(reference);
        }
    });
}

void AccessObjectText(TAutoObject* object, std::string& text, bool read) {
    if (!object) return;
    std::string* slot = object->ObjectTextSlot();
    if (!slot) return;
    if (read)
        text = *slot;
    else
        *slot = text;
}

// ---------------------------------------------------------------------------
// Remote binding

void ReleaseToken(TRemoteToken*& token) {
    if (!token) return;
    TRemoteToken* t = token;
    token = nullptr;
    if (t->Release() <= 0) {
        // A token that a late-bound caller still holds is freed by that
        // caller; any other is owned by its bindings.
        if (!FindHeldObject(t->ObjectHandle())) delete t;
    }
}

void AttachToken(TRemoteToken*& token, std::uint32_t& handle, TRemoteToken* newToken,
                 std::string_view progID) {
    if (token) {
        token->CallRemote(handle, "Free", {});
        handle = 0;
        ReleaseToken(token);
    }
    if (!newToken || !IsApiObject(newToken)) return;
    token = newToken;
    token->AddRef();
    const TVariant args[] = {TVariant(std::string(progID))};
    const std::string answer = Trim(VarToStr(token->CallRemote(0, "Create", args)));
    std::uint32_t number = 0;
    auto r = std::from_chars(answer.data(), answer.data() + answer.size(), number);
    if (r.ec != std::errc() || r.ptr != answer.data() + answer.size()) number = 0;
    handle = number;
    if (handle == 0) ReleaseToken(token);
}

namespace {
std::int32_t liveObjects = 0;  // guarded by tlStandard
}

void ChangeLiveObjectCount(std::int32_t delta) {
    TGlobalLockGuard guard(tlStandard);
    liveObjects += delta;
}

std::int32_t LiveObjectCount() {
    TGlobalLockGuard guard(tlStandard);
    return liveObjects;
}

TRemoteAutoObject::~TRemoteAutoObject() {
    // Frees the twin and drops the reference; a token is never left bound
    // to a freed object.
    AttachToken(Token, Handle, nullptr, {});
}

void TRemoteAutoObject::SetToken(TRemoteToken* newToken) {
    // A machine without an installation keeps the mirrored records in
    // memory; a started installation stays as it is.
    if (newToken) StartAPIInMemory();
    AttachToken(Token, Handle, newToken, RemoteProgID());
}

void TRemoteAutoObject::SetToken(std::unique_ptr<TRemoteToken> newToken) {
    TRemoteToken* raw = newToken.release();
    if (!raw) {
        SetToken(static_cast<TRemoteToken*>(nullptr));
        return;
    }
    // A failed binding may free the token already; its number tells.
    const std::uint32_t reference = raw->ObjectHandle();
    SetToken(raw);
    if (Token == raw || FindAutoObject(reference) != raw) return;
    // Not bound and still alive: no owner is left.
    if (raw->RefCount() <= 0 && !FindHeldObject(reference)) delete raw;
}

void TRemoteAutoObject::SetTokenByReference(std::uint32_t reference) {
    SetToken(dynamic_cast<TRemoteToken*>(FindAutoObject(reference)));
}

std::int32_t TRemoteAutoObject::LastErr() {
    if (Token) {
        try {
            return RemoteMethod<&TRemoteAutoObject::LastErr>();
        } catch (const EVariantError&) {
            return 0;
        }
    }
    return LastError < 0 ? LastError : 0;
}

TVariant TRemoteAutoObject::CallRemote(std::string_view method, std::span<const TVariant> args) {
    if (!Token) return TVariant(std::string());
    return Token->CallRemote(Handle, method, args);
}

TVariant TRemoteAutoObject::CallRemote(std::string_view method,
                                       std::initializer_list<TVariant> args) {
    return CallRemote(method, std::span<const TVariant>(args.begin(), args.size()));
}

// ---------------------------------------------------------------------------
// Local reads

std::int32_t FetchLocalProperty(std::string& buffer, const TLocalGetter& getter) {
    // A getter that keeps asking for other sizes is not followed for ever.
    constexpr std::int32_t kMaxRounds = 8;
    constexpr std::int32_t kMaxSize = 64 * 1024 * 1024;
    std::int32_t size = 255;
    for (std::int32_t round = 1;; ++round) {
        buffer.assign(static_cast<std::size_t>(size), '\0');
        std::int32_t needed = size;
        const std::int32_t code = getter(buffer.data(), needed);
        if (code >= 0) {
            buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(code), buffer.size()));
            return code;
        }
        if (code == E_PARAMS && needed != size && needed > 0 && needed <= kMaxSize &&
            round < kMaxRounds) {
            size = needed;
            continue;
        }
        return code;
    }
}

}  // namespace corvane
