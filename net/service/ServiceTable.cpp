#include "net/service/ServiceTable.h"

#include <atomic>

#include "platform/os/FileNames.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/MessageQueue.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct TServiceRow {
    TServiceType Type;
    std::string_view OwnWord;
    std::string_view HostWord;
    std::string_view DisplayName;
    std::string_view ProcessName;
    std::string_view ShortName;
    TServiceType Host;
};

// clang-format off
constexpr TServiceRow kServiceRows[] = {
    {stSMTP,      "SMTP",      "SMTP",      "SMTP",      "CorvaneSMTP",     "smtp",    stSMTP},
    {stPOP3,      "POP3",      "POP3",      "POP3&IMAP", "CorvanePOP3",     "pop3",    stPOP3},
    {stControl,   "Control",   "Control",   "Control",   "CorvaneControl",  "control", stControl},
    {stIM,        "IM",        "IM",        "IM",        "CorvaneIM",       "im",      stIM},
    {stCalendar,  "GroupWare", "GroupWare", "GroupWare", "CorvaneCalendar", "cal",     stCalendar},
    {stSocks,     "SOCKS",     "Control",   "SOCKS",     "CorvaneControl",  "control", stControl},
    {stLDAP,      "LDAP",      "Control",   "LDAP",      "CorvaneControl",  "control", stControl},
    {stIMAP,      "IMAP",      "POP3",      "POP3&IMAP", "CorvanePOP3",     "pop3",    stPOP3},
    {stFTP,       "FTP",       "Control",   "FTP",       "CorvaneControl",  "control", stControl},
    {stSIP,       "SIP",       "IM",        "VoIP",      "CorvaneIM",       "im",      stIM},
    {stWebClient, "",          "",          "",          "CorvaneControl",  "control", stControl},
    {stTunnels,   "",          "",          "",          "CorvaneControl",  "control", stControl},
    {stSIPCall,   "SIPCall",   "IM",        "SIPCall",   "CorvaneIM",       "im",      stIM},
};

struct TServiceWord {
    std::string_view Word;
    TServiceType Type;
};

constexpr TServiceWord kServiceWords[] = {
    {"SMTP", stSMTP},   {"POP3", stPOP3},       {"IMAP", stIMAP},       {"IM", stIM},
    {"GW", stCalendar}, {"Control", stControl}, {"FTP", stFTP},         {"Tunnels", stTunnels},
    {"WebMail", stWebClient}, {"SIP", stSIP},   {"SIPCall", stSIPCall}, {"LDAP", stLDAP},
    {"SOCKS", stSocks},
};
// clang-format on

const TServiceRow* FindRow(TServiceType type) {
    for (const TServiceRow& row : kServiceRows)
        if (row.Type == type) return &row;
    return nullptr;
}

std::atomic<TServiceType> gRunningServiceType{stNone};

}  // namespace

std::string GetServiceName(TServiceType serviceType, bool asProtocolWord, bool own) {
    if (serviceType == stNone) return asProtocolWord ? RunningProgramName() : std::string();
    const TServiceRow* row = FindRow(serviceType);
    if (row == nullptr) return std::string();
    if (!asProtocolWord) return std::string(row->ProcessName);
    return std::string(own ? row->OwnWord : row->HostWord);
}

std::string GetServiceDisplayName(TServiceType serviceType) {
    if (serviceType == stNone) return RunningProgramName();
    const TServiceRow* row = FindRow(serviceType);
    return row == nullptr ? std::string() : std::string(row->DisplayName);
}

std::string GetServiceShortName(TServiceType serviceType) {
    const TServiceRow* row = FindRow(serviceType);
    return row == nullptr ? std::string() : std::string(row->ShortName);
}

TServiceType StrToServiceType(std::string_view word) {
    for (const TServiceWord& w : kServiceWords)
        if (SameText(word, w.Word)) return w.Type;
    return stSMTP;
}

TServiceType HostServiceType(TServiceType serviceType) {
    const TServiceRow* row = FindRow(serviceType);
    return row == nullptr ? stNone : row->Host;
}

TServiceType RunningServiceType() noexcept {
    return gRunningServiceType.load();
}

void SetRunningServiceType(TServiceType serviceType) noexcept {
    gRunningServiceType.store(serviceType);
    // The service's temporary files go below the word of the process that
    // hosts it.
    SetServiceTempFolderName(serviceType == stNone ? std::string_view()
                                                   : GetServiceName(serviceType, true, false));
}

std::string RunningProgramName() {
    return ProgramFileName();
}

TServicePipeCallHook& ServicePipeCallHook() {
    static TServicePipeCallHook hook;
    return hook;
}

namespace {

// A message for the running service itself goes through its own queue;
// any other (a hosted service included) through the pipe of its process.
bool IsOwnProcess(TServiceType serviceType) {
    const TServiceType running = RunningServiceType();
    return running != stNone && serviceType == running;
}

// The own queue, when it can still take messages.
bool OwnQueueAlive() {
    TMessageQueueThread* queue = DefaultMessageQueue();
    return queue != nullptr && !queue->Ended();
}

bool PipeCall(std::int32_t request, TServiceType serviceType, std::int32_t msg, std::int32_t wParam,
              std::int32_t lParam, std::int32_t& result) {
    result = 0;
    if (!ServicePipeCallHook().IsSet()) {
        CallLoggingProc("Service message " + std::to_string(msg) + " to " +
                        GetServiceName(serviceType, false, false) +
                        " not sent: no pipe calls in this process");
        return false;
    }
    return ServicePipeCallHook().CallOr(false, request, serviceType, msg, wParam, lParam, result);
}

}  // namespace

std::int32_t SendServiceMessage(TServiceType serviceType, std::int32_t msg, std::int32_t wParam,
                                std::int32_t lParam) {
    if (IsOwnProcess(serviceType)) {
        if (!OwnQueueAlive()) return 0;
        TMessage m{msg, wParam, lParam, 0};
        return SendThreadMessage(m, true);
    }
    std::int32_t result = 0;
    if (!PipeCall(kPipeCallSendMessage, serviceType, msg, wParam, lParam, result)) return 0;
    return result;
}

bool PostServiceMessage(TServiceType serviceType, std::int32_t msg, std::int32_t wParam,
                        std::int32_t lParam) {
    if (IsOwnProcess(serviceType)) {
        TMessage m{msg, wParam, lParam, 0};
        return SendThreadMessage(m, false) == 0;
    }
    std::int32_t result = 0;
    return PipeCall(kPipeCallPostMessage, serviceType, msg, wParam, lParam, result);
}

}  // namespace corvane
