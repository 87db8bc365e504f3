/*
 * Turns a finished call into one line of text and appends it to the system log, to the monthly
 * logs of the local users taking part, or to both. A call arrives through the seam that
 * InstallSIPCallLogSeams fills, and LogFinishedCall picks the logs by two independent settings.
 * The per-user path maps an address to an account and then to a file; an address that yields no
 * file is skipped silently. All appends meet in WriteCallLog, under one mutex, and a failed write
 * is swallowed there.
 */
#include "sip/SIPCallLog.h"

#include <mutex>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "sip/SIPRegistrar.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

// Appends of different calls to one file do not interleave.
std::mutex& CallLogMutex() {
    static std::mutex m;
    return m;
}

void WriteForAddress(TSIPCall& call, std::string_view address, TSIPCallType type, TDateTime when) {
    const std::string file = SIPUserCallLogFile(address, when);
    if (file.empty()) return;
    // The line takes IN or OUT from the call itself, so the direction is set for this one write
    // and put back for the next address.
    const TSIPCallType saved = call.CallType;
    call.CallType = type;
    WriteCallLog(call, file);
    call.CallType = saved;
}

}  // namespace

std::string_view SIPCallStatusName(TSIPCallStatus status) {
    switch (status) {
        case scsAnswered:
            return "ANSWERED";
        case scsBusy:
            return "BUSY";
        case scsNoAnswer:
            return "NOANSWER";
        case scsCancelled:
            return "CANCELLED";
        case scsFailed:
            return "FAILED";
        case scsError:
            return "ERROR";
        case scsNone:
            break;
    }
    return {};
}

std::string FormatCallLogLine(const TSIPCall& call) {
    // A clock set back between start and end counts as no time.
    const TDateTime duration = call.End > call.Start ? call.End - call.Start : 0;
    std::string code = std::to_string(call.LastCode);
    // A code of 7 becomes 007 and 0 becomes 000; 1234 needs no padding and the resize below cuts
    // it to 123.
    if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
    code.resize(3);
    const std::string time = FormatDateTime("hh:nn:ss", duration);
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", call.Start);
    for (const std::string_view field :
         {std::string_view(time), std::string_view(call.Caller), std::string_view(call.Callee),
          std::string_view(code), SIPCallStatusName(call.Status),
          std::string_view(call.CallType == sctDialOut ? "OUT" : "IN"),
          std::string_view(call.SourceIP), std::string_view(call.CallID),
          std::string_view(call.CalleeAddress), std::string_view(call.GatewayName)}) {
        // The blank goes in before an empty field too, so later fields keep their position for a
        // reader that counts blanks.
        line += ' ';
        line += field;
    }
    line += ' ';
    // Display names may hold blanks, which would shift the fields after them; encoded, Front Desk
    // becomes Front%20Desk and stays one field.
    AppendURLEncoded(line, call.CallerName);
    line += ' ';
    AppendURLEncoded(line, call.CalleeName);
    line += "\r\n";
    return line;
}

void WriteCallLog(const TSIPCall& call, std::string_view fileName) {
    if (fileName.empty()) return;
    const std::string line = FormatCallLogLine(call);
    // The call list logs while holding tlStandard, so this mutex is taken inside that lock; code
    // that runs under it must not ask for tlStandard.
    std::lock_guard<std::mutex> lock(CallLogMutex());
    try {
        SaveStringToFile(line, fileName, false, true);
    } catch (...) {
        // A log that cannot be written is not reported.
    }
}

std::string SIPUserCallLogFile(std::string_view address, TDateTime when) {
    const std::string bare = SIPHeaderAddress(address);
    if (bare.empty()) return {};
    TUserSetting setting{};
    if (!FindAccount(bare, setting) || setting.Kind != aaUser) return {};
    const std::string folder = AccountMailboxFolder(setting);
    if (folder.empty()) return {};
    std::string file =
        folder + std::string(kSIPUserCallsFolder) + FormatDateTime("yyyymm", when) + ".log";
    // A "~sip" that links elsewhere does not take the lines (a mailbox
    // folder not made yet holds no link).
    if (FolderExists(folder) && !IsRealPathInside(folder, file, true)) return {};
    return file;
}

void WriteUserCallLogs(const TSIPCall& call, TDateTime when) {
    TSIPCall copy = call;
    WriteForAddress(copy, call.Caller, sctDialOut, when);
    if (!call.Targets.empty()) {
        for (const TSIPCallTarget& target : call.Targets)
            WriteForAddress(copy, target.URI, sctDialIn, when);
    } else {
        WriteForAddress(copy, call.CalleeAddress, sctDialIn, when);
    }
}

// The month of the user files is that of the end of the call, not of its start: a call begun on 31
// December and finished on 1 January goes to the January file with a December start in its line.
void LogFinishedCall(const TSIPCall& call) {
    const TMailServer& s = MailServer();
    if (s.C_System_Services_SIP_Calls) {
        const std::string name =
            ResolvePath(s.C_System_Services_SIP_CallsFile.view(), InstallFolder(), false);
        if (!name.empty()) WriteCallLog(call, ExpandDateFormats(name, '"', 0));
    }
    // A call the server refused before it knew who called is no call of
    // the accounts it names: anyone could fill their logs with such.
    if (s.C_System_Services_SIP_UserCalls && !call.Unverified) WriteUserCallLogs(call, Now());
}

void InstallSIPCallLogSeams() {
    SIPProxySeams().LogFinishedCall.Set([](const TSIPCall& call) { LogFinishedCall(call); });
}

}  // namespace corvane
