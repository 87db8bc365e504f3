#include "cli/MailAdm.h"

#include <atomic>
#include <exception>
#include <iostream>

#include "cli/Commands.h"
#include "cli/HelpTexts.h"
#include "cli/MailAdmSession.h"
#include "cli/RemoteConnection.h"
#include "net/tls/ServerTrust.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

TMailAdm::TMailAdm(std::ostream& out, std::istream& in, bool inIsTerminal, std::ostream* errors)
    : out_(out), in_(in), errors_(errors ? *errors : std::cerr), inIsTerminal_(inIsTerminal) {}

TMailAdm::~TMailAdm() {
    StopApi();
}

std::int32_t TMailAdm::Run(int argc, const char* const* argv) {
    LoadArgs(argc, argv);
    if (!ParseOptions()) return ExitCode;
    if (!StartApi()) return ExitCode;
    // A damaged account file that the command meets is told to the user
    // and fails the run (once: a batch line's own run leaves it to this).
    static std::atomic<int> runs{0};
    const std::int32_t damageHook =
        runs++ == 0 ? AccountFileDamageHook().Add([this](std::string_view text) {
            WriteResult(text, true);
            ExitCode = kExitFailed;
        })
                    : 0;
    DispatchCommand();
    AccountFileDamageHook().Remove(damageHook);
    --runs;
    StopApi();
    out_.flush();
    return ExitCode;
}

void TMailAdm::LoadArgs(int argc, const char* const* argv) {
    TParameters args;
    std::vector<std::size_t> lengths;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i] ? argv[i] : "";
        lengths.push_back(word.size());
        if (word.size() > kMaxArgLength) word.resize(kMaxArgLength);
        args.push_back(std::move(word));
    }
    SetArgs(std::move(args), std::move(lengths));
}

void TMailAdm::SetArgs(TParameters args, std::vector<std::size_t> lengths) {
    args_ = std::move(args);
    if (args_.empty()) args_.emplace_back();
    argLengths_ = std::move(lengths);
    if (argLengths_.size() != args_.size()) {
        argLengths_.clear();
        for (const std::string& word : args_) argLengths_.push_back(word.size());
    }
    LastOptionIndex = 0;
}

std::size_t TMailAdm::ArgLength(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= argLengths_.size()) return 0;
    return argLengths_[static_cast<std::size_t>(index)];
}

std::string TMailAdm::ArgStr(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= args_.size()) return std::string();
    return args_[static_cast<std::size_t>(index)];
}

std::int32_t TMailAdm::ArgCount() const {
    return args_.empty() ? 0 : static_cast<std::int32_t>(args_.size() - 1);
}

bool TMailAdm::ParseOptions() {
    for (std::int32_t index = 1;; ++index) {
        const std::string word = ArgStr(index);
        if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) break;
        std::string_view option(word);
        option.remove_prefix(1);
        if (!option.empty() && (option[0] == '-' || option[0] == '/')) option.remove_prefix(1);
        if (!ParseOption(option, index)) return false;
        LastOptionIndex = index;
    }
    if (ArgCount() == 0) {
        ShowHelp(out_, "", true);
        ExitCode = kExitOK;
        return false;
    }
    // Only options: the version or tutorial text has been written.
    if (ArgCount() == LastOptionIndex) {
        ExitCode = kExitOK;
        return false;
    }
    // A command word without an object: its help.
    if (ArgCount() - LastOptionIndex < 2) {
        ShowHelp(out_, ArgStr(LastOptionIndex + 1), true);
        ExitCode = kExitOK;
        return false;
    }
    return true;
}

std::string TMailAdm::GetOptionValue(std::string_view option, std::int32_t& index) const {
    const std::size_t eq = option.find('=');
    if (eq != std::string_view::npos && eq + 1 < option.size())
        return std::string(option.substr(eq + 1));
    ++index;
    return ArgStr(index);
}

bool TMailAdm::ParseOption(std::string_view option, std::int32_t& index) {
    const std::string name = UpperCase(option.substr(0, option.find('=')));
    if (name == "QUIET" || name == "Q") {
        Quiet = true;
    } else if (name == "RPC" || name == "REMOTE" || name == "R") {
        RemoteRequested = true;
        RemoteInfo = GetOptionValue(option, index);
    } else if (name == "ALLOW-PLAIN-BASIC") {
        AllowPlainBasic = true;
    } else if (name == "TLS-CA-FILE") {
        TLSCAFile = GetOptionValue(option, index);
    } else if (name == "TLS-SERVER-CERT") {
        TLSServerCertificate = GetOptionValue(option, index);
    } else if (name == "TLS-NO-VERIFY") {
        TLSNoVerify = true;
    } else if (name == "PASSWORD-FILE") {
        PasswordFile = GetOptionValue(option, index);
    } else if (name == "PATH" || name == "P") {
        ServerPath = GetOptionValue(option, index);
    } else if (name == "FILTER" || name == "F") {
        AccountFilter = GetOptionValue(option, index);
    } else if (name == "TEMPLATE" || name == "M") {
        TemplateName = GetOptionValue(option, index);
    } else if (name == "H" || name == "HELP" || name == "?") {
        ShowHelp(out_, ArgStr(index + 1), true);
        ExitCode = kExitOK;
        return false;
    } else if (name == "T" || name == "TUTORIAL") {
        ShowHelp(out_, "tutorial", true);
    } else if (name == "V" || name == "VERSION") {
        ShowHelp(out_, "version", false);
    }
    return true;
}

void TMailAdm::ConnectRemote() {
    TRemoteInfoSources sources;
    sources.In = &in_;
    sources.Out = &errors_;
    sources.PasswordFile = PasswordFile;
    sources.InIsTerminal = inIsTerminal_;
    const std::string info = ResolveRemoteInfo(RemoteInfo, sources);
    if (RemoteInfoLacksPassword(info)) {
        std::string error;
        const std::string password = ReadRemotePassword(sources, &error);
        if (!error.empty()) WriteResult(error, false);
        RemoteURL = BuildRemoteURL(info, &password);
    } else {
        RemoteURL = BuildRemoteURL(info);
    }
}

bool TMailAdm::StartApi() {
    // The remote information is read once every option is known, so that
    // the password-file option may stand before or after it.
    if (RemoteRequested) ConnectRemote();
    std::string failure = "Could not initialize the API";
    TTLSServerTrust trust;
    trust.VerifyServer = !TLSNoVerify;
    trust.CAFile = TLSCAFile;
    trust.ServerCertificate = TLSServerCertificate;
    std::string reason;
    try {
        session_ = TMailAdmSession::Start(RemoteRequested, RemoteURL, ServerPath, failure,
                                          AllowPlainBasic, &trust, &reason);
    } catch (...) {
        // A start that raises has not started.
        session_.reset();
    }
    if (session_) return true;
    // A search reads only the variable table, which needs no installation:
    // it runs on the table built into the program.
    if (!RemoteRequested && ParseVerb(ArgStr(LastOptionIndex + 1)) == piSearch) return true;
    WriteResult(failure, false);
    if (!reason.empty()) errors_ << reason << std::endl;
    StopApi();
    ExitCode = kExitStartFailed;
    return false;
}

void TMailAdm::StopApi() {
    if (!session_) return;
    try {
        session_->Stop();
    } catch (...) {
        // The interface's end saves what is still unsaved.
        WriteResult("Settings save problem.", false);
        ExitCode = kExitFailed;
    }
    session_.reset();
}

void TMailAdm::DispatchCommand() {
    // An exception that a handler did not catch ends the command, never the
    // program: its message is written and the command has failed.
    try {
        corvane::DispatchCommand(*this);
    } catch (const std::exception& e) {
        WriteResult(e.what(), false);
        ExitCode = kExitFailed;
    } catch (...) {
        WriteResult("Unknown error.", false);
        ExitCode = kExitFailed;
    }
}

void TMailAdm::WriteResult(std::string_view text, bool force) {
    if (Quiet && !force) return;
    out_ << text << '\n';
}

bool TMailAdm::NextParam(std::int32_t& index, std::string& name, std::string& value,
                         bool nameOnly) const {
    name = ArgStr(LastOptionIndex + index);
    ++index;
    value.clear();
    if (!nameOnly) {
        const std::size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else {
            value = ArgStr(LastOptionIndex + index);
            ++index;
        }
    }
    return !name.empty();
}

bool TMailAdm::FindParam(std::int32_t index, std::string_view name, std::string& value) const {
    std::string n, v;
    while (NextParam(index, n, v, false)) {
        if (SameText(n, name)) {
            value = v;
            return true;
        }
    }
    return false;
}

}  // namespace corvane
