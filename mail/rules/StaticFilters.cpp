#include "mail/rules/StaticFilters.h"

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The global list; nullptr while no service has loaded it. Guarded by
// tlStandard.
std::unique_ptr<TFilterList>& GlobalList() {
    static std::unique_ptr<TFilterList> list;
    return list;
}

void LogFilterNote(std::string_view text) {
    WriteLog(0, ltSMTP, "SYSTEM", text, 1);
}

std::string Cut255(std::string_view s) {
    return std::string(s.substr(0, 255));
}

// Takes the rest of Line after Key when Line begins with it (any case).
bool TakeKey(std::string_view line, std::string_view key, std::string& rest) {
    if (line.size() < key.size() || LowerCase(line.substr(0, key.size())) != key) return false;
    rest = std::string(line.substr(key.size()));
    return true;
}

// Binds the library of Entry when the entry is enabled: its handle and
// entry points, or a log line saying why it will be skipped.
void BindFilter(TFilterObject& entry) {
    if (entry.Filter.empty()) return;
    if (!entry.Enabled) {
        LogFilterNote("Static filter " + entry.Filter + " is disabled and is skipped");
        return;
    }
    std::string path = entry.Filter;
    if (path[0] != '/' && path[0] != '\\') path = InstallFolder() + path;
    TLibHandle handle = LoadLibrary(path);
    if (handle == nullptr) {
        LogFunctionError("LoadLibrary", path, false, 0);
        return;
    }
    void* proc = GetProcAddress(handle, kFilterProcName);
    void* proc2 = GetProcAddress(handle, kFilterProc2Name);
    if (proc == nullptr && proc2 == nullptr) {
        FreeLibrary(handle);
        LogFilterNote("Static filter " + path + " exports no filter entry point and is skipped");
        return;
    }
    entry.Handle = handle;
    entry.Proc = reinterpret_cast<TDolvenFilterProc>(proc);
    entry.Proc2 = reinterpret_cast<TDolvenFilterProc2>(proc2);
}

}  // namespace

TFilterObject::~TFilterObject() {
    if (Handle != nullptr) FreeLibrary(Handle);
}

bool StaticFiltersLoaded() {
    TGlobalLockGuard guard(tlStandard);
    return GlobalList() != nullptr;
}

void LoadStaticFilters(TFilterList* list, std::string_view fileName) {
    {
        TGlobalLockGuard guard(tlStandard);
        const TFilterList* current = list != nullptr ? list : GlobalList().get();
        if (current != nullptr && !current->empty()) return;
    }
    FreeStaticFilters(list);
    const std::string name =
        fileName.empty() ? ConfigFolder() + "staticfilters.dat" : std::string(fileName);
    TTextFile f;
    AssignTextFileName(f, name);
    if (!f.Reset()) return;

    TGlobalLockGuard guard(tlStandard);
    auto entry = std::make_shared<TFilterObject>();
    bool blockMayEnable = true;
    auto completeBlock = [&] {
        BindFilter(*entry);
        if (entry->Filter.empty()) return;
        TFilterList* target = list;
        if (target == nullptr) {
            if (!GlobalList()) GlobalList() = std::make_unique<TFilterList>();
            target = GlobalList().get();
        }
        target->push_back(entry);
        entry = std::make_shared<TFilterObject>();
        blockMayEnable = true;
    };
    std::string raw;
    while (f.ReadLine(raw, 255)) {
        if (Trim(raw).empty()) {
            completeBlock();
            continue;
        }
        const std::string line = Trim(StripComment(raw));
        std::string rest;
        if (TakeKey(line, "message=", rest)) {
            entry->Message = Cut255(rest);
        } else if (TakeKey(line, "smtpmessage=", rest)) {
            entry->SMTPMessage = Cut255(rest);
        } else if (TakeKey(line, "title=", rest)) {
            entry->Title = Cut255(rest);
        } else if (TakeKey(line, "filter=", rest)) {
            entry->Filter = Cut255(Trim(rest));
        } else if (TakeKey(line, "enabled=", rest)) {
            if (rest == "0") blockMayEnable = false;
            entry->Enabled = blockMayEnable;
        }
    }
    completeBlock();
    f.Close();
}

bool FreeStaticFilters(TFilterList* list) {
    TGlobalLockGuard guard(tlStandard);
    const bool global = list == nullptr || list == GlobalList().get();
    TFilterList* target = global ? GlobalList().get() : list;
    if (target != nullptr) {
        while (!target->empty()) target->pop_back();
    }
    if (global) GlobalList().reset();
    return global;
}

std::int32_t RunStaticFilters(TSMTPConnection& conn, std::string& reply) {
    std::size_t count = 0;
    {
        TGlobalLockGuard guard(tlStandard);
        if (GlobalList()) count = GlobalList()->size();
    }
    const TExternalFilter rec = MakeExternalFilter(conn);
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<TFilterObject> entry;
        {
            TGlobalLockGuard guard(tlStandard);
            if (!GlobalList() || GlobalList()->size() <= i) break;
            entry = (*GlobalList())[i];
        }
        // A filter that cannot run is skipped; the ones after it still run.
        if (!entry->Enabled || entry->Handle == nullptr) continue;
        const std::string message =
            entry->Message.empty() ? std::string(kDefaultFilterMessage) : entry->Message;
        std::int32_t answer = 0;
        if (entry->Proc2 != nullptr) {
            std::string built;
            answer = CallFilterProc2(entry->Proc2, rec, conn, built);
            if (answer != 0) {
                reply = !built.empty() ? built : entry->SMTPMessage;
                return answer;
            }
        } else if (entry->Proc != nullptr) {
            TExternalFilter copy = rec;
            answer = entry->Proc(&copy);
            if (answer != 0) {
                reply = !entry->SMTPMessage.empty() ? entry->SMTPMessage
                                                    : std::string(kFilterRejectPrefix) + message;
                if (reply.size() > 255) reply.resize(255);
                return answer;
            }
        }
    }
    return 0;
}

void InstallStaticFilterHooks() {
    StaticFiltersLoadedHook().Set(&StaticFiltersLoaded);
    RunStaticFiltersHook().Set(&RunStaticFilters);
}

}  // namespace corvane
