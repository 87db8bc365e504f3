/*
 * Loads gateway libraries as IM modules, hands them stanzas and serves the calls they make back.
 * LoadIMModule reserves a name in the module list, runs ModuleInit and then publishes a shared
 * TLoadedModule. Senders copy that shared pointer under ModulesMutex and call the module after
 * releasing it, so unloading waits for the last call in progress. In the other direction
 * IMModuleCallback turns a module's command into a delivery, a roster update, a log line or a
 * value for its reply buffer. Modules also receive a table of plain functions for threads, locks,
 * events and semaphores, whose objects they hold as untyped handles.
 */
#include "im/IMGatewayModules.h"

#include <pthread.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMLogs.h"
#include "im/IMPresence.h"
#include "im/IMPrivacy.h"
#include "im/IMRoster.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "net/pipe/PipeUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "store/AccountUnit.h"

namespace corvane {
namespace {

// ---------------------------------------------------------------------------
// The thread-support table

struct TTableThread {
    // The heap object is the handle the module holds. TableThreadJoin deletes it, so a handle is
    // good for one join. The thread must be joined or detached before that, because destroying a
    // joinable std::thread ends the process.
    std::thread Thread;
};

// Returns null when there is no procedure or the thread cannot be started; no exception reaches
// the module.
void* TableThreadCreate(void (*proc)(void*), void* arg) {
    if (proc == nullptr) return nullptr;
    try {
        auto* t = new TTableThread;
        t->Thread = std::thread([proc, arg] { proc(arg); });
        return t;
    } catch (...) {
        return nullptr;
    }
}

int32_t TableThreadJoin(void* handle) {
    auto* t = static_cast<TTableThread*>(handle);
    if (t == nullptr) return 1;
    // A thread cannot wait for itself: it is left to run on its own.
    if (t->Thread.get_id() == std::this_thread::get_id()) {
        t->Thread.detach();
        delete t;
        return 1;
    }
    if (t->Thread.joinable()) t->Thread.join();
    delete t;
    return 0;
}

uint64_t TableThreadID() {
    return static_cast<uint64_t>(pthread_self());
}

void TableSleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void* TableLockCreate() {
    // Recursive, so a thread that holds the lock may enter again and must leave as many times as
    // it entered. Null is returned when memory runs out, and the functions below accept a null
    // handle.
    return new (std::nothrow) std::recursive_mutex;
}
void TableLockFree(void* lock) {
    delete static_cast<std::recursive_mutex*>(lock);
}
void TableLockEnter(void* lock) {
    if (lock != nullptr) static_cast<std::recursive_mutex*>(lock)->lock();
}
void TableLockLeave(void* lock) {
    if (lock != nullptr) static_cast<std::recursive_mutex*>(lock)->unlock();
}
int32_t TableLockTryEnter(void* lock) {
    // 0 means the lock was taken; 1 means it is held elsewhere or the handle is null.
    return lock != nullptr && static_cast<std::recursive_mutex*>(lock)->try_lock() ? 0 : 1;
}

// Tested before the conversion to milliseconds; as an ordinary time-out it would end after about
// 49.7 days.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Waits on CV until Ready holds; false on time-out.
template <class TReady>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               TReady ready) {
    // Both waits test ready again after waking, so a spurious wake-up does not end them. With ms 0
    // the condition is tested without a real wait.
    if (ms == kWaitForever) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

struct TTableEvent {
    // M guards Set. With ManualReset the event stays set for all waiters until TableEventReset;
    // without it, the first wait that succeeds clears it.
    std::mutex M;
    std::condition_variable CV;
    bool ManualReset = false;
    bool Set = false;
};

void* TableEventCreate(int32_t manualReset, int32_t initiallySet) {
    auto* e = new (std::nothrow) TTableEvent;
    if (e != nullptr) {
        e->ManualReset = manualReset != 0;
        e->Set = initiallySet != 0;
    }
    return e;
}
void TableEventFree(void* event) {
    delete static_cast<TTableEvent*>(event);
}
void TableEventSet(void* event) {
    auto* e = static_cast<TTableEvent*>(event);
    if (e == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(e->M);
        // The state is remembered even if nobody is waiting yet. Setting an automatic event twice
        // before a wait still lets only one wait through, because Set is a flag and not a count.
        e->Set = true;
    }
    if (e->ManualReset)
        e->CV.notify_all();
    else
        e->CV.notify_one();
}
void TableEventReset(void* event) {
    auto* e = static_cast<TTableEvent*>(event);
    if (e == nullptr) return;
    std::lock_guard<std::mutex> lock(e->M);
    e->Set = false;
}
int32_t TableEventWait(void* event, uint32_t ms) {
    auto* e = static_cast<TTableEvent*>(event);
    if (e == nullptr) return 1;
    std::unique_lock<std::mutex> lock(e->M);
    if (!WaitUntil(e->CV, lock, ms, [e] { return e->Set; })) return 1;
    // Cleared while the lock is still held, so two waiters cannot both take one setting of the
    // event.
    if (!e->ManualReset) e->Set = false;
    return 0;
}

struct TTableSemaphore {
    std::mutex M;
    std::condition_variable CV;
    int32_t Count = 0;
    int32_t Maximum = 0;
};

void* TableSemaphoreCreate(int32_t initialCount, int32_t maximumCount) {
    // Establishes the rule the other functions keep: Count stays between 0 and Maximum, and
    // Maximum is at least 1.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
    auto* s = new (std::nothrow) TTableSemaphore;
    if (s != nullptr) {
        s->Count = initialCount;
        s->Maximum = maximumCount;
    }
    return s;
}
void TableSemaphoreFree(void* semaphore) {
    delete static_cast<TTableSemaphore*>(semaphore);
}
int32_t TableSemaphoreRelease(void* semaphore, int32_t count) {
    auto* s = static_cast<TTableSemaphore*>(semaphore);
    if (s == nullptr || count <= 0) return 1;
    {
        std::lock_guard<std::mutex> lock(s->M);
        // All or nothing: with Maximum 5 and Count 3, a release of 3 is refused and Count stays 3.
        // Subtracting avoids the overflow that Count + count could cause.
        if (count > s->Maximum - s->Count) return 1;
        s->Count += count;
    }
    // One release may add several units, so all waiters are woken; those that find Count at 0
    // again go on waiting.
    s->CV.notify_all();
    return 0;
}
int32_t TableSemaphoreWait(void* semaphore, uint32_t ms) {
    auto* s = static_cast<TTableSemaphore*>(semaphore);
    if (s == nullptr) return 1;
    std::unique_lock<std::mutex> lock(s->M);
    if (!WaitUntil(s->CV, lock, ms, [s] { return s->Count > 0; })) return 1;
    --s->Count;
    return 0;
}

// ---------------------------------------------------------------------------
// The module table

// A started module; the last holder of it calls ModuleDone and unloads the
// library, so that a stanza being handed to the module while the service
// stops never runs into an unloaded library.
struct TLoadedModule {
    std::string Name;
    TLibHandle Handle = nullptr;
    TModuleDone DoneProc = nullptr;
    TModuleXML XMLProc = nullptr;
    TIMThreadSupport Table{};  // the module's copy

    TLoadedModule() = default;
    // Not copyable, because a second copy would call ModuleDone and free the library twice.
    TLoadedModule(const TLoadedModule&) = delete;
    TLoadedModule& operator=(const TLoadedModule&) = delete;
    ~TLoadedModule() {
        // ModuleDone must run while the library is still loaded. Members are destroyed after this
        // body, so Name and Table still exist during the call. An exception leaving a destructor
        // would end the process, hence the catch.
        try {
            if (DoneProc != nullptr) DoneProc(Name.c_str());
        } catch (...) {
        }
        FreeLibrary(Handle);
    }
};

struct TModule {
    // The entry exists from the start of loading, before Loaded is set. After a failed load it
    // stays, with Loaded null, until UnloadIMModules empties the list, and its name counts as
    // taken for that time.
    std::string ModuleName;
    std::string InitParams;
    std::shared_ptr<TLoadedModule> Loaded;  // nullptr: not loaded
};

std::mutex& ModulesMutex() {
    static std::mutex m;
    return m;
}

// In load order; guarded by ModulesMutex.
std::vector<TModule>& IMModules() {
    static std::vector<TModule> modules;
    return modules;
}

// The caller must hold ModulesMutex, and the index is good only while it does, since the list can
// be emptied once the lock is released.
std::int32_t FindLocked(std::string_view name) {
    const auto& modules = IMModules();
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (SameText(modules[i].ModuleName, name)) return static_cast<std::int32_t>(i);
    return -1;
}

std::shared_ptr<TLoadedModule> LoadedModule(std::string_view name) {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    const std::int32_t i = FindLocked(name);
    return i < 0 ? nullptr : IMModules()[static_cast<std::size_t>(i)].Loaded;
}

std::string Text(const char* s) {
    return s == nullptr ? std::string() : std::string(s);
}

// Reply becomes Text as a length byte and up to 255 bytes, cut at a
// character boundary.
void SetReply(uint8_t* reply, std::string_view text) {
    if (reply == nullptr) return;
    // No terminating zero is written. For a text of 300 bytes whose byte 255 continues a two-byte
    // character, n goes from 255 to 254, the lead byte is left out too, and reply[0] is 254.
    std::size_t n = std::min<std::size_t>(text.size(), IMM_REPLY_SIZE - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    reply[0] = static_cast<uint8_t>(n);
    std::memcpy(reply + 1, text.data(), n);
}

// The library path of a module entry inside the installation folder; ''
// when the path leaves it or the installation is unknown.
std::string ModuleLibraryPath(std::string_view module) {
    const std::string install = InstallFolder();
    if (install.empty()) return {};
    // Separators are made uniform before the tests, so that both compare the same form. With the
    // folder "/opt/im/", "modules/a.so" becomes "/opt/im/modules/a.so", while "/opt/im2/a.so" and
    // the folder itself give ''.
    std::string path = NormalizePathSeparators(module);
    if (PathClimbsOut(path)) return {};
    if (!IsAbsolutePath(path)) return install + path;
    if (path.size() <= install.size() || path.compare(0, install.size(), install) != 0) return {};
    return path;
}

// A roster push of a module: the items of the query, in document order.
TRoster ModuleRosterItems(const TXMPPNode& query) {
    TRoster items;
    for (const TXMPPNode& child : query.Children) {
        if (child.Name != "item") continue;
        TRosterItem item = RosterItemFromNode(child);
        item.Ask = child.Attribute("ask");
        const std::string subscription = child.Attribute("subscription");
        // "both" sets the two bits together. With another value, or none, Subscription stays as
        // RosterItemFromNode left it.
        if (subscription == "from")
            item.Subscription = rsFrom;
        else if (subscription == "to")
            item.Subscription = rsTo;
        else if (subscription == "both")
            item.Subscription = rsFrom | rsTo;
        items.push_back(std::move(item));
    }
    return items;
}

// immcXML: the module delivers Data to the local user JID.
void ModuleDelivers(const std::string& jid, const std::string& data) {
    // Data that does not parse is dropped without notice to the module. A stanza that is neither
    // message nor iq is checked as presence, and the privacy check comes before both the roster
    // update and the delivery.
    TXMPPNode stanza;
    if (!ParseXMPPTree(data, stanza)) return;
    const std::string from = stanza.Attribute("from");
    const TPrivacyCheck kind = stanza.Name == "message" ? pcMessage
                               : stanza.Name == "iq"    ? pcIQ
                                                        : pcPresenceIn;
    if (IsPrivacyBlocked(kind, from, jid)) return;
    if (stanza.Attribute("type") == "set") {
        const TXMPPNode* query = nullptr;
        // Text nodes are skipped, because white space may stand before the query element.
        for (const TXMPPNode& child : stanza.Children)
            if (!child.IsText()) {
                query = &child;
                break;
            }
        if (query != nullptr && query->Attribute("xmlns") == "jabber:iq:roster") {
            TRoster items = ModuleRosterItems(*query);
            TUserSetting account;
            if (!items.empty() && FindAccountOfType(BareJID(jid), account, aaUser))
                UpdateRoster(jid, GetIMFolder(account), items, true, false, "", false);
            // A roster push ends here even when it had no items or the user has no account; it is
            // not delivered as a stanza. A "set" with any other query goes on to ordinary
            // delivery.
            return;
        }
    }
    const TMailServer& s = MailServer();
    if ((s.C_IM_Archive_Enable || s.C_IM_UserHistory) && stanza.Name == "message") {
        try {
            // LogIMMessage reads its data from a connection, so a temporary one is filled with the
            // stanza's fields. A failure in logging is swallowed so that the message is still
            // delivered.
            TIMConnection logged;
            logged.ElementText = data;
            logged.StanzaFrom = from;
            logged.JID = from;
            logged.StanzaTo = stanza.Attribute("to");
            LogIMMessage(logged);
        } catch (...) {
        }
    }
    // What reaches the user is our own serialisation of the stanza.
    std::string text = stanza.XML();
    DeliverToLocalSessions(jid, text, "");
}

intptr_t ModuleData(const std::string& jid, const std::string& name, uint8_t* reply) {
    // The module gets the address of the server's own settings record, not a copy.
    if (name == "settings") return reinterpret_cast<intptr_t>(&MailServer());
    if (name != "username" && name != "useradmin") return 0;
    // Held to the end, as the session and its connection's account are read through plain
    // pointers. A user without a session gives 0, which for "useradmin" looks the same as not
    // being an administrator.
    TGlobalLockGuard standardLock(tlStandard);
    const TIMSessionObject* session = FirstSessionOf(jid);
    if (session == nullptr || session->Connection == nullptr) return 0;
    const TUserSetting& account = session->Connection->Account;
    if (name == "useradmin") return account.Variant.User.Admin ? 1 : 0;
    if (reply == nullptr) return 0;
    // The name is copied into the caller's buffer: the session may end
    // while the module still reads it.
    SetReply(reply, AccountFullName(account));
    return reinterpret_cast<intptr_t>(reply);
}

}  // namespace

// ---------------------------------------------------------------------------

const TIMThreadSupport& IMThreadSupportTable() {
    // The entries are matched to the fields of TIMThreadSupport by position, so their order must
    // follow that type.
    static const TIMThreadSupport table = {
        TableThreadCreate,     TableThreadJoin,   TableThreadID,        TableSleep,
        TableLockCreate,       TableLockFree,     TableLockEnter,       TableLockLeave,
        TableLockTryEnter,     TableEventCreate,  TableEventFree,       TableEventSet,
        TableEventReset,       TableEventWait,    TableSemaphoreCreate, TableSemaphoreFree,
        TableSemaphoreRelease, TableSemaphoreWait};
    return table;
}

std::string BuildIMModuleParams(std::string_view description, std::string_view modulePath,
                                std::string_view params) {
    const TMailServer& s = MailServer();
    const std::string port = std::to_string(s.C_System_Services_Socks_Port);
    // Values are encoded so that an "&" or "=" inside one cannot split the line. The caller's
    // params are appended unencoded and must already be in name=value form.
    std::string line = "desc=" + URLEncode(description);
    line += "&logging=" + std::to_string(static_cast<int>(s.C_System_Log_Services_IM));
    line += "&installpath=" + URLEncode(InstallFolder());
    line += "&configpath=" + URLEncode(ConfigFolder());
    line += "&modulepath=" + URLEncode(modulePath);
    line += "&socksport=" + URLEncode(port);
    line += "&socksserver=" + URLEncode(port);
    line += "&socksserverip=" + URLEncode(s.C_IM_SocksServerIP.view());
    line += '&';
    line += params;
    return line;
}

bool LoadIMModule(std::string_view name, std::string_view module, std::string_view params,
                  std::string_view displayName) {
    if (module.empty()) return false;
    try {
        {
            // The name is reserved first, so two loads of one name cannot both go ahead. The lock
            // is then released, and the library's own code runs without it.
            std::lock_guard<std::mutex> lock(ModulesMutex());
            if (FindLocked(name) >= 0) return false;
            TModule entry;
            entry.ModuleName = std::string(name);
            IMModules().push_back(std::move(entry));
        }
        const std::string path = ModuleLibraryPath(module);
        if (path.empty()) {
            // Only libraries of the installation are loaded.
            LogFunctionError("LoadLibrary", NormalizePathSeparators(module), false, EACCES);
            return false;
        }
        // Cleared so that an older error is not reported, and saved right after the call, before
        // logging can change it. If loading fails without setting it, ENOEXEC is logged.
        errno = 0;
        TLibHandle handle = LoadLibrary(path);
        if (handle == nullptr) {
            const int error = errno;
            LogFunctionError("LoadLibrary", path, false, error != 0 ? error : ENOEXEC);
            return false;
        }
        auto init = reinterpret_cast<TModuleInit>(GetProcAddress(handle, "ModuleInit"));
        auto done = reinterpret_cast<TModuleDone>(GetProcAddress(handle, "ModuleDone"));
        auto xml = reinterpret_cast<TModuleXML>(GetProcAddress(handle, "ModuleXML"));
        auto setTM = reinterpret_cast<TModuleSetTM>(GetProcAddress(handle, "ModuleSetTM"));
        // ModuleInit is the one required entry point; the other three may be null and are tested
        // before they are called.
        if (init == nullptr) {
            FreeLibrary(handle);
            return false;
        }
        const std::string line = BuildIMModuleParams(displayName, FolderOf(path), params);
        {
            std::lock_guard<std::mutex> lock(ModulesMutex());
            // The index is looked up again, since the list may have been emptied while the lock
            // was released.
            const std::int32_t i = FindLocked(name);
            if (i >= 0) IMModules()[static_cast<std::size_t>(i)].InitParams = line;
        }
        const std::string serviceName(name);
        // Anything but 0 is a refusal. No TLoadedModule exists yet, so the library is freed
        // directly and ModuleDone is not called.
        if (init(serviceName.c_str(), line.c_str(), IMModuleCallback) != 0) {
            FreeLibrary(handle);
            return false;
        }
        // From here this object owns the handle, and dropping its last holder calls ModuleDone and
        // frees the library.
        auto loaded = std::make_shared<TLoadedModule>();
        loaded->Name = serviceName;
        loaded->Handle = handle;
        loaded->DoneProc = done;
        loaded->XMLProc = xml;
        loaded->Table = IMThreadSupportTable();
        // The module receives the address of the copy inside the shared object, which does not
        // move when the pointer is handed to the list. The table arrives after ModuleInit, so it
        // is not available during that call.
        if (setTM != nullptr) setTM(&loaded->Table);
        // Declared after loaded and therefore released before it: on the early return below,
        // ModuleDone runs without the mutex held.
        std::lock_guard<std::mutex> lock(ModulesMutex());
        const std::int32_t i = FindLocked(name);
        if (i < 0) return false;  // the table was emptied meanwhile: unloaded at once
        IMModules()[static_cast<std::size_t>(i)].Loaded = std::move(loaded);
        return true;
    } catch (...) {
        return false;
    }
}

void UnloadIMModules() {
    std::vector<TModule> modules;
    {
        std::lock_guard<std::mutex> lock(ModulesMutex());
        // The swap takes the modules out of reach of new lookups at once, and they are released
        // after the lock, so ModuleDone does not run under ModulesMutex.
        modules.swap(IMModules());
    }
    // In load order; a module still being handed a stanza is unloaded by
    // that call when it returns.
    for (TModule& m : modules) m.Loaded.reset();
}

// Also finds an entry whose load failed or is still running; IsIMModuleLoaded tells these apart
// from a loaded module.
std::int32_t FindIMModule(std::string_view name) {
    std::lock_guard<std::mutex> lock(ModulesMutex());
    return FindLocked(name);
}

bool IsIMModuleLoaded(std::string_view name) {
    return LoadedModule(name) != nullptr;
}

bool SendToIMModule(std::string_view serviceName, std::string_view jid, TIMConnection* connection,
                    std::string_view stanza, std::uint8_t flag) {
    // Holding this pointer keeps the library loaded until the call returns, even if
    // UnloadIMModules runs meanwhile.
    const std::shared_ptr<TLoadedModule> module = LoadedModule(serviceName);
    if (!module || module->XMLProc == nullptr) return false;
    // A string_view need not end in a zero byte, so copies are made for the C strings the module
    // expects.
    const std::string name(serviceName), user(jid), text(stanza);
    return module->XMLProc(name.c_str(), user.c_str(), connection, text.c_str(), flag) == 0;
}

bool SendToGatewayModule(std::string_view domain, std::string_view stanza, std::string_view jid,
                         TIMConnection* connection) {
    // A gateway's module is listed under the domain it serves, so the domain is the name looked
    // up.
    return SendToIMModule(domain, jid, connection, stanza, 0);
}

void SendLogoutToIMModules(TIMConnection& connection) {
    try {
        // Modules, presence and JID are copied under their own locks, one after the other, and the
        // modules are called with neither lock held.
        std::vector<std::shared_ptr<TLoadedModule>> loaded;
        {
            std::lock_guard<std::mutex> lock(ModulesMutex());
            for (const TModule& m : IMModules())
                if (m.Loaded) loaded.push_back(m.Loaded);
        }
        if (loaded.empty()) return;
        TPresence presence;
        std::string jid;
        {
            TGlobalLockGuard standardLock(tlStandard);
            presence = connection.Session.Data.Presence;
            jid = connection.JID;
        }
        if (jid.empty()) return;
        for (const auto& m : loaded) {
            if (m->XMLProc == nullptr) continue;
            const std::string text = BuildPresenceStanza("", "", m->Name, &presence, false, true);
            // The result is ignored, so a module that reports failure does not keep the next one
            // from being told.
            m->XMLProc(m->Name.c_str(), jid.c_str(), &connection, text.c_str(), 0);
        }
    } catch (...) {
    }
}

extern "C" intptr_t IMModuleCallback(const char* module, const char* jid, uint8_t* reply,
                                     const char* data, TIMModuleCommand command) {
    // Stays 0 for an unknown command and for those that answer through reply or not at all.
    // Exceptions are stopped below so that none passes into the module's code.
    intptr_t result = 0;
    try {
        const std::string who = Text(jid);
        switch (command) {
            case immcXML:
                ModuleDelivers(who, Text(data));
                break;
            case immcData:
                result = ModuleData(who, Text(data), reply);
                break;
            case immcLog:
                WriteLog(0, ltIM, "SYSTEM", Text(module) + ":" + who + ":" + Text(data), 1);
                break;
            case immcLast: {
                TGlobalLockGuard standardLock(tlStandard);
                result = Sessions().CountOtherSessions(who);
                break;
            }
            case immcLocalMasterIP: {
                // A secondary node of a cluster sends its clients to the
                // primary node.
                const std::string primary = ClusterPrimaryNode();
                SetReply(reply, !primary.empty() ? primary : GetServerHostName());
                break;
            }
            case immcSocksCall: {
                TPipeTextArgs args;
                args[0] = "SOCKSCall";
                args[1] = Text(module);
                args[2] = who;
                args[3] = Text(data);
                std::string answer;
                // A failed call leaves an empty answer, which SetReply writes as length 0, so the
                // module does not read old buffer contents as a result.
                if (!PipeCallControlExt(answer, args)) answer.clear();
                SetReply(reply, answer);
                break;
            }
            default:
                break;
        }
    } catch (...) {
    }
    return result;
}

}  // namespace corvane
