#include "web/WebServiceSwitches.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/AtomicFile.h"
#include "core/ServerPaths.h"
#include "groupware/database/GWConfig.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/InterProcessLock.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TWebServicesStruct& WebServices() {
    static TWebServicesStruct record{};
    return record;
}

std::mutex& WebServicesLock() {
    static std::mutex lock;
    return lock;
}

TWebServicesStruct WebServicesSnapshot() {
    std::lock_guard<std::mutex> lock(WebServicesLock());
    return WebServices();
}

namespace {

bool SwitchIsOn(const TXMLObject* node) {
    if (node == nullptr) return false;
    const std::string text = LowerCase(Trim(node->GetValue()));
    return text == "1" || text == "true";
}

}  // namespace

void ReadServiceSwitch(TXMLObject& tree, std::string_view fileName, std::string_view switchPath,
                       bool reset, bool disableRequested, ByteBool& enabled) {
    if (!reset && !disableRequested) return;
    enabled = 1;
    // A disable request rewrites the file: hold its writer lock from the
    // read to the replacement, so that two writers do not lose a change.
    std::optional<TInterProcessLock> writerLock;
    if (!reset && !LockFileForWriting(std::string(fileName), writerLock)) return;
    tree.Clear();
    tree.LoadFromFile(fileName);
    TStringArray parts;
    SplitToArray(switchPath, '/', parts, false);
    if (parts.empty()) return;
    TXMLObject* node = &tree;
    for (std::size_t i = 0; i + 1 < parts.size() && node != nullptr; ++i)
        node = node->FindChild(parts[i]);
    if (node == nullptr) return;
    const std::string& last = parts.back();
    enabled = SwitchIsOn(node->FindChild(last)) ? 0 : 1;
    if (reset) return;
    node->SetChildValue(last, "1");
    ReplaceFileAtomic(fileName, tree.GetXML(true, false));
}

bool LoadWebServiceSwitches(bool reset) {
    TWebServicesStruct state = WebServicesSnapshot();
    if (reset) state = TWebServicesStruct{};
    UpdateCalendarPath();
    const std::string groupware = GWCalendarPath();
    TXMLObject tree;
    TWebServicesList& on = state.ServiceEnabled;
    const TWebServicesList& off = state.ServiceDisable;
    ReadServiceSwitch(tree, ConfigFolder() + std::string(kWebClientSwitchFile),
                      kWebClientSwitchPath, reset, off.WebClient != 0, on.WebClient);
    ReadServiceSwitch(tree, groupware + std::string(kSyncMLSwitchFile), kServiceSwitchPath, reset,
                      off.SyncML != 0, on.SyncML);
    ReadServiceSwitch(tree, groupware + std::string(kActiveSyncSwitchFile), kServiceSwitchPath,
                      reset, off.ActiveSync != 0, on.ActiveSync);
    ReadServiceSwitch(tree, groupware + std::string(kCalDAVSwitchFile), kServiceSwitchPath, reset,
                      off.CalDAV != 0, on.CalDAV);
    std::lock_guard<std::mutex> lock(WebServicesLock());
    WebServices().ServiceEnabled = state.ServiceEnabled;
    if (reset) WebServices().ServiceDisable = state.ServiceDisable;
    return true;
}

}  // namespace corvane
