#include "groupware/database/ChangeNotifications.h"

#include <atomic>
#include <memory>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/queue/DeliverySeams.h"
#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct TListenerState {
    // Changed only under tlStandard, and only while empty (or by
    // ReleaseNotificationListeners); read by senders once Built is set.
    std::vector<std::unique_ptr<TCustomWinSocket>> Sockets;
    std::atomic<bool> Built{false};
};

TListenerState& Listeners() {
    // Never destroyed: a service thread may still notify while the process
    // ends.
    static TListenerState* const state = new TListenerState;
    return *state;
}

bool HasListenerSetting() {
    const TMailServer& s = MailServer();
    return !s.C_System_Adv_Notification_Host.empty() || s.C_PushServer_Active != 0;
}

}  // namespace

std::string_view NotificationActionWord(TNotificationAction action) {
    switch (action) {
        case TNotificationAction::naAdd:
            return "add";
        case TNotificationAction::naDelete:
            return "delete";
        case TNotificationAction::naUpdate:
            return "update";
    }
    return {};
}

std::string_view NotificationKindWord(TNotificationType kind) {
    switch (kind) {
        case TNotificationType::ntItem:
            return "item";
        case TNotificationType::ntFolder:
            return "folder";
    }
    return {};
}

std::string BuildChangeNotification(TServiceType serviceType, std::string_view path,
                                    TNotificationAction action, TNotificationType kind,
                                    std::string_view info) {
    std::string line = GetServiceName(serviceType, true, true);
    line += ';';
    line += path;
    line += ';';
    line += NotificationActionWord(action);
    line += ';';
    line += NotificationKindWord(kind);
    line += ';';
    line += info;
    line += "\r\n";
    return line;
}

std::int32_t ConnectNotificationListeners() {
    TListenerState& l = Listeners();
    if (!l.Sockets.empty()) return static_cast<std::int32_t>(l.Sockets.size());

    const TMailServer& s = MailServer();
    TStringArray entries;
    SplitToArray(s.C_System_Adv_Notification_Host.view(), ';', entries, true);
    if (s.C_PushServer_Active) {
        const TServerPaths paths = GetServerPaths();
        std::string host = paths.SharedHostSwitch && !paths.SharedHost.empty()
                               ? paths.SharedHost
                               : GetServerHostName();
        // An IPv6 literal takes brackets so that its port stays apart.
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        const std::uint16_t port = s.C_PushServer_Port != 0 ? s.C_PushServer_Port : 32002;
        entries.push_back(host + ":" + std::to_string(port));
    }

    for (const std::string& entry : entries) {
        auto socket = std::make_unique<TCustomWinSocket>();
        socket->SocketType = stUDP;
        // Opening a UDP socket only resolves and stores its target; one
        // that does not resolve stays in the list and loses its lines.
        (void)socket->OpenHostPort(entry, 0);
        l.Sockets.push_back(std::move(socket));
    }
    if (!l.Sockets.empty()) l.Built.store(true, std::memory_order_release);
    return static_cast<std::int32_t>(l.Sockets.size());
}

void ReleaseNotificationListeners() {
    TListenerState& l = Listeners();
    std::vector<std::unique_ptr<TCustomWinSocket>> doomed;
    {
        TGlobalLockGuard guard(tlStandard);
        l.Built.store(false, std::memory_order_release);
        doomed.swap(l.Sockets);
    }
}

bool SendChangeNotification(TServiceType serviceType, std::string_view path,
                            TNotificationAction action, TNotificationType kind,
                            std::string_view info) {
    try {
        if (!HasListenerSetting() || path.empty()) return false;
        TListenerState& l = Listeners();
        if (!l.Built.load(std::memory_order_acquire)) {
            TGlobalLockGuard guard(tlStandard);
            try {
                ConnectNotificationListeners();
            } catch (...) {
            }
        }
        if (!l.Built.load(std::memory_order_acquire)) return false;

        const std::string line = BuildChangeNotification(serviceType, path, action, kind, info);
        const auto size = static_cast<std::int32_t>(line.size());
        bool sent = false;
        // The first listener's lock keeps the lines of concurrent senders
        // in one order for every listener.
        std::lock_guard<std::recursive_mutex> order(l.Sockets.front()->SocketLock);
        for (const auto& socket : l.Sockets) {
            if (socket->Handle != -1 && socket->SendBuf(line.data(), size) == size) sent = true;
        }
        return sent;
    } catch (...) {
        return false;
    }
}

void InstallChangeNotificationHooks() {
    NotifyMailboxChangeHook().Set([](std::string_view owner, std::string_view info) {
        SendChangeNotification(stSMTP, owner, TNotificationAction::naAdd, TNotificationType::ntItem,
                               info);
    });
}

}  // namespace corvane
