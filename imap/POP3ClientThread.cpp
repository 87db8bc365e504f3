#include "imap/POP3ClientThread.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "crypto/hash/StringDigests.h"
#include "imap/POP3Service.h"
#include "imap/POP3ServiceValues.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/ServerTrust.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

const TDownloadClientKind kPOP3Kind{stPOP3, ltPOP3, &POP3Statistics, "POP3 Client"};

}  // namespace

TPOP3ClientThread::TPOP3ClientThread(std::string host, TRemoteAccount* account,
                                     TMigrateConnection phase, TRemoteSSL tlsMode,
                                     const TRemoteConfig& config, std::uint16_t port,
                                     std::string address, SSL_CTX* tlsContext)
    : TDownloadClientThread(kPOP3Kind, std::move(host), account, phase, tlsMode, config, port,
                            std::move(address), tlsContext) {}

TPOP3ClientThread::~TPOP3ClientThread() {
    StopThread();
}

bool TPOP3ClientThread::SendCommand(std::string_view text, bool noLog) {
    return SendLine(text, noLog);
}

bool TPOP3ClientThread::ReadReply(bool multiLine, std::int32_t deadlineMs) {
    conn_.Line.clear();
    const auto deadline = DeadlineIn(deadlineMs);
    const std::size_t cap = multiLine ? Limits.MaxListingBytes : Limits.MaxLineBytes;
    std::string& data = pending_;
    for (;;) {
        // A single line, or the status line of a multi-line answer that
        // failed, ends at the first CR LF; a multi-line answer at CR LF "."
        // CR LF.
        const std::size_t eol = data.find("\r\n");
        if (eol != std::string::npos) {
            const bool error = data.compare(0, 1, "-") == 0;
            std::size_t end = std::string::npos;
            if (!multiLine || error) {
                end = eol;
            } else {
                const std::size_t dot = data.find("\r\n.\r\n", eol);
                if (dot != std::string::npos) end = dot + 3;
            }
            if (end != std::string::npos) {
                conn_.Line = data.substr(0, end);
                data.erase(0, end + 2);
                Log("<<< " + conn_.Line);
                return true;
            }
        }
        if (data.size() > cap) {
            Log("Reply longer than " + std::to_string(cap) + " bytes from '" + peer_ + "'");
            Socket->Close();
            return false;
        }
        if (!ReadMore(deadline)) return false;
    }
}

bool TPOP3ClientThread::Ok() const {
    return UpperCase(conn_.Line.substr(0, 3)) == "+OK";
}

bool TPOP3ClientThread::Command(std::string_view text, bool multiLine, bool noLog) {
    return SendCommand(text, noLog) &&
           ReadReply(multiLine, multiLine ? Limits.ListingDeadlineMs : Limits.CommandDeadlineMs);
}

bool TPOP3ClientThread::ReceiveMessage(const std::string& file) {
    if (!ReadReply(false, Limits.CommandDeadlineMs) || !Ok()) return false;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        LogError("File I/O error");
        return false;
    }
    const auto deadline = DeadlineIn(Limits.MessageDeadlineMs);
    std::string& data = pending_;
    std::int64_t written = 0;
    bool done = false;
    bool failed = false;
    // The data so far is the message from its first byte on: "\r\n.\r\n"
    // ends it, and a message of no lines is a lone ".\r\n".
    bool atStart = true;
    for (;;) {
        if (atStart && data.compare(0, 3, ".\r\n") == 0) {
            data.erase(0, 3);
            done = true;
            break;
        }
        const std::size_t end = data.find("\r\n.\r\n");
        if (end != std::string::npos) {
            // The stored form leaves out the line end before the ".".
            const std::size_t keep = end;
            if (std::fwrite(data.data(), 1, keep, out) != keep) failed = true;
            written += static_cast<std::int64_t>(keep);
            data.erase(0, end + 5);
            done = true;
            break;
        }
        // Keep the last four bytes: a terminator may straddle two reads.
        if (data.size() > 4) {
            const std::size_t flush = data.size() - 4;
            if (std::fwrite(data.data(), 1, flush, out) != flush) failed = true;
            written += static_cast<std::int64_t>(flush);
            data.erase(0, flush);
            atStart = false;
        }
        if (failed) {
            LogError("File I/O error");
            break;
        }
        if (written > Limits.MaxMessageBytes) {
            Log("Message larger than " + std::to_string(Limits.MaxMessageBytes) + " bytes");
            Socket->Close();
            break;
        }
        if (!ReadMore(deadline)) break;
    }
    const bool closed = std::fclose(out) == 0;
    if (done && !failed && closed) {
        ++downloadedCount_;
        downloadedBytes_ += written;
        return true;
    }
    if (done && !closed) LogError("File I/O error");
    RemoveFile(file);
    return false;
}

bool TPOP3ClientThread::DownloadLoop() {
    const TRemoteConfig& config = conn_.Config;
    const std::string memory = RemoteDataFilePath(config, "");
    const bool leave = config.LeaveOnServer;
    const bool haveMemory = !memory.empty() && GetFileSizeEx(memory, false) >= 0;
    TUIDLList known;
    TUIDLList remote;
    if (leave || haveMemory) {
        known = ParseUIDLList(memory, true);
        if (!Command("UIDL", true)) return false;
        if (!Ok()) return false;
        remote = ParseUIDLList(conn_.Line + "\r\n", false);
    }
    const std::int32_t total = conn_.MessageTotal;
    const bool deleteByCount =
        leave && config.DeleteCount > 0 && config.DeleteCount <= static_cast<std::uint32_t>(total);
    const std::uint32_t nowUnix = static_cast<std::uint32_t>(std::time(nullptr));
    for (std::int32_t n = 1; n <= total; ++n) {
        conn_.MessageNumber = n;
        bool download = true;
        bool remove = true;
        conn_.UID.clear();
        if (leave || haveMemory) {
            if (leave) remove = deleteByCount;
            std::string id;
            if (static_cast<std::size_t>(n) <= remote.size()) id = remote[n - 1].UID;
            conn_.UID = EscapeDownloadMemoryKey(id);
            std::uint32_t time = 0, size = 0;
            download = IsNewUIDL(conn_.UID, known, time, size);
            // Memories written before ids were escaped hold an id with '%'
            // as it came ('|' could never be found there).
            if (download && conn_.UID != id && id.find('|') == std::string::npos)
                download = IsNewUIDL(id, known, time, size);
            if (!download && config.DeleteOlderDays > 0 &&
                nowUnix > time + static_cast<std::uint32_t>(config.DeleteOlderDays) * 86400u)
                remove = true;
        }
        if (download) {
            const std::string file = GetUniqueTempFileName("p.tmp", false);
            if (!SendCommand("RETR " + std::to_string(n))) return false;
            if (!ReceiveMessage(file)) {
                CountDownloadFailed(Stats());
                if (Terminated() || !Socket->Connected) return false;
                continue;  // left on the server
            }
            CountMessageRetrieved(Stats());
            struct stat st {};
            ::stat(file.c_str(), &st);
            conn_.MessageFile = file;
            // RETR carries the message in the queue's stored form; a file
            // filed into an IMAP folder is unstuffed on its way there.
            conn_.MessageFileForm = kQueueFileForm;
            const TDownloadResult result =
                ProcessDownloadedMessage(conn_, config.DomainPOP, Socket.get(), phase_);
            if (result == TDownloadResult::Duplicate) RemoveFile(file);
            if (!RemoteCopyMayGo(result)) continue;  // kept on the server, fetched again
            if (leave)
                AppendUIDLRecord(config.DataFile.view(), conn_.UID,
                                 static_cast<std::uint32_t>(st.st_mtime),
                                 static_cast<std::uint32_t>(st.st_size));
        }
        if (remove) {
            if (!Command("DELE " + std::to_string(n))) return false;
            if (!Ok()) return false;
        }
    }
    return true;
}

void TPOP3ClientThread::Session() {
    if (!Connect()) return;
    // The greeting.
    if (!ReadReply(false, Limits.CommandDeadlineMs) || !Ok()) return;
    std::string stamp;
    const std::size_t lt = conn_.Line.find('<');
    if (lt != std::string::npos) {
        const std::size_t gt = conn_.Line.find('>', lt);
        if (gt != std::string::npos) stamp = conn_.Line.substr(lt, gt - lt + 1);
    }
    conn_.State = TPOP3ClientState::csCapa;
    if (tlsMode_ != rsDisable && !tlsActive_) {
        // CAPA may fail on old servers: they get no STLS.
        if (!Command("CAPA", true)) return;
        const bool stls = Ok() && UpperCase(conn_.Line).find("\r\nSTLS") != std::string::npos;
        // STLS is used whenever it is offered: the credentials below never
        // go in the clear unless the account disables TLS.
        if (stls) {
            if (!Command("STLS")) return;
            if (!Ok() || !StartTLS()) {
                Log("TLS connection could not be established with '" + peer_ + "': session ended",
                    true);
                return;
            }
        }
    }
    const TRemoteConfig& config = conn_.Config;
    conn_.State = TPOP3ClientState::csNone;
    const std::string user = config.UserName.str();
    const std::string password = config.Password.str();
    if (config.APOP) {
        conn_.State = TPOP3ClientState::csPassword;
        if (!Command("APOP " + user + " " + LowerCase(GetMD5Digest(stamp + password, true)), false,
                     true))
            return;
        Log(">>> APOP " + user + " ****");
    } else {
        if (!tlsActive_ && tlsMode_ != rsDisable) {
            Log("Plain-text log-in to '" + peer_ + "' refused: the server offers no TLS", true);
            outcome_ = kRemoteOutcomeFailed;
            SendCommand("QUIT");
            return;
        }
        conn_.State = TPOP3ClientState::csUser;
        if (!Command("USER " + user)) return;
        if (!Ok()) {
            outcome_ = kRemoteOutcomeLoginRefused;
            Command("QUIT");
            return;
        }
        conn_.State = TPOP3ClientState::csPassword;
        if (!SendCommand("PASS " + password, true)) return;
        Log(">>> PASS " + std::string(kLogSecretMask));
        if (!ReadReply(false, Limits.CommandDeadlineMs)) return;
    }
    if (!Ok()) {
        outcome_ = kRemoteOutcomeLoginRefused;
        Command("QUIT");
        return;
    }
    outcome_ = kRemoteOutcomeLoggedIn;
    if (phase_ == mcAuth) {
        authResult_ = 1;
        conn_.State = TPOP3ClientState::csQuit;
        Command("QUIT");
        return;
    }
    conn_.State = TPOP3ClientState::csStat;
    if (!Command("STAT") || !Ok()) {
        outcome_ = kRemoteOutcomeFailed;
        if (Socket->Connected) Command("QUIT");
        return;
    }
    conn_.MessageTotal = StrToNum(GetFieldCollapsed(conn_.Line, 1, ' '));
    if (conn_.MessageTotal < 0) conn_.MessageTotal = 0;
    if (conn_.MessageTotal == 0) {
        const std::string memory = RemoteDataFilePath(config, "");
        if (!memory.empty()) RemoveFile(memory);
    } else {
        conn_.State = config.LeaveOnServer ? TPOP3ClientState::csUIDL : TPOP3ClientState::csRetr;
        if (!DownloadLoop()) {
            // No QUIT: the server keeps every message of this session.
            outcome_ = kRemoteOutcomeFailed;
            Socket->Close();
            return;
        }
    }
    conn_.State = TPOP3ClientState::csQuit;
    Command("QUIT");
}

}  // namespace corvane
