#include "smtp/SMTPMessageTransfer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/PendingRecipients.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPEnvelope.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/SMTPServiceValues.h"

namespace corvane {

namespace {

constexpr std::string_view kTerminator = "\r\n.\r\n";

// One transfer (one DATA, or one BDAT chunk).
class TTransfer {
  public:
    TTransfer(TSMTPServerThread& session, bool bdat, std::uint32_t chunkSize, bool last)
        : session_(session),
          f_(session.Frame()),
          c_(f_.Conn),
          bdat_(bdat),
          chunkSize_(chunkSize),
          last_(last),
          start_(std::chrono::steady_clock::now()) {}
    ~TTransfer() {
        if (file_) std::fclose(file_);
    }
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    void Run(bool continuing);

  private:
    char* Buf() { return f_.DataBuffer.data(); }
    std::int64_t Seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                start_)
            .count();
    }
    // Takes the next bytes: first the session's input (pipelined after the
    // command), then the connection. False when the connection ended.
    bool ReadMore(std::size_t& got);
    bool DoneTest(std::size_t got);
    bool Flush(bool done);
    bool WriteStored(std::string_view bytes);
    // Closes the message file. It is not synced: whoever keeps the message
    // (the queues, the mailboxes) syncs its own copy before it is accepted.
    void CloseFile();
    void Discard();
    // The plain size of the stored part a CHECKPOINT restart continues (the
    // CheckpointResume bytes at the end of the kept file); 0 otherwise.
    std::int64_t KeptPartPlainSize() const;
    void Finish();
    void SavePartial();

    TSMTPServerThread& session_;
    TSMTPSessionFrame& f_;
    TSMTPConnection& c_;
    bool bdat_;
    std::uint32_t chunkSize_;
    bool last_;
    std::chrono::steady_clock::time_point start_;
    std::FILE* file_ = nullptr;
    std::size_t fill_ = 0;
    std::int64_t written_ = 0;  // bytes of this transfer taken from the buffer
    std::int64_t total_ = 0;    // bytes read by this transfer
    std::chrono::steady_clock::time_point lastSpeedLine_ = start_;
    bool speedLogged_ = false;

    // The speed line, with the log settings 1, 3 and 4.
    static bool SpeedLogOn() {
        const TLoggingType t = MailServer().Config.C_System_Log_Services_SMTP;
        return t == ltDebug || t == ltDebugSummary || t == ltExtended;
    }
    void LogSpeed() {
        const std::int64_t seconds = std::max<std::int64_t>(1, Seconds());
        session_.Log("<<< " + std::to_string(total_) + " bytes (overall data transfer speed=" +
                     std::to_string(total_ / seconds) + " b/s)");
        lastSpeedLine_ = std::chrono::steady_clock::now();
    }
};

bool TTransfer::ReadMore(std::size_t& got) {
    const std::size_t room = std::min<std::size_t>(kSMTPDataReadSize, kSMTPDataBufferSize - fill_);
    got = 0;
    if (!f_.Input.empty()) {
        got = std::min(room, f_.Input.size());
        std::memcpy(Buf() + fill_, f_.Input.data(), got);
        f_.Input.erase(0, got);
        fill_ += got;
        return true;
    }
    bool timedOut = false;
    const std::int32_t n =
        session_.ReceiveData(Buf() + fill_, static_cast<std::int32_t>(room), timedOut);
    if (n <= 0) {
        session_.CloseConnection();
        return false;
    }
    got = static_cast<std::size_t>(n);
    fill_ += got;
    return true;
}

bool TTransfer::DoneTest(std::size_t got) {
    if (bdat_) return written_ + static_cast<std::int64_t>(fill_) >= chunkSize_;
    std::string_view data(Buf(), fill_);
    // The very start of the message counts as a line start.
    if (written_ == 0 && data.starts_with(".\r\n")) {
        f_.Input.insert(0, data.substr(3));
        fill_ = 3;
        return true;
    }
    const std::size_t from = fill_ > got + 4 ? fill_ - got - 4 : 0;
    const std::size_t p = data.find(kTerminator, from);
    if (p == std::string_view::npos) return false;
    f_.Input.insert(0, data.substr(p + kTerminator.size()));
    fill_ = p + kTerminator.size();
    return true;
}

std::int64_t TTransfer::KeptPartPlainSize() const {
    if (c_.CheckpointResume == 0 || c_.FileName.empty()) return 0;
    std::FILE* kept = std::fopen(c_.FileName.str().c_str(), "rb");
    if (kept == nullptr) return 0;
    // The kept part is what the file holds at its end before this transfer.
    const std::int64_t from = GetFileSizeEx(c_.FileName.str()) - c_.CheckpointResume;
    std::int64_t left = c_.CheckpointResume, size = 0;
    TDotUnstuffer unstuffer;
    std::string block(65536, '\0');
    if (from >= 0 && std::fseek(kept, static_cast<long>(from), SEEK_SET) == 0) {
        while (left > 0) {
            const std::size_t got =
                std::fread(block.data(), 1,
                           static_cast<std::size_t>(std::min<std::int64_t>(left, 65536)), kept);
            if (got == 0) break;
            size += static_cast<std::int64_t>(
                unstuffer.Feed(std::string_view(block.data(), got)).size());
            left -= static_cast<std::int64_t>(got);
        }
    }
    std::fclose(kept);
    return size;
}

bool TTransfer::WriteStored(std::string_view bytes) {
    std::string out;
    f_.Writer.Feed(bytes, out);
    if (!out.empty() && (!file_ || std::fwrite(out.data(), 1, out.size(), file_) != out.size()))
        f_.TransferWriteFailed = true;
    return !f_.TransferWriteFailed;
}

void TTransfer::CloseFile() {
    if (!file_) return;
    if (std::fflush(file_) != 0) f_.TransferWriteFailed = true;
    if (std::fclose(file_) != 0) f_.TransferWriteFailed = true;
    file_ = nullptr;
}

// A message that could not be stored completely: nothing of it is kept.
void TTransfer::Discard() {
    CloseFile();
    const std::string name = c_.FileName.str();
    if (!name.empty()) {
        RemoveFile(name);
        RemoveFile(CheckpointOwnerFile(name));
    }
    c_.FileName = "";
    WriteLog(GetThreadNumber(), ltError, session_.ClientIP(), "SMTP File I/O error", 1);
    f_.Session.Status = ssError;
    f_.EndStatus = ssError;
    session_.ClearTransactionFlags();
    session_.ResetTransaction();
    session_.SendReply("451 4.3.0 Requested action aborted: the message could not be stored");
}

bool TTransfer::Flush(bool done) {
    if (bdat_ && done) {
        const std::int64_t over = written_ + static_cast<std::int64_t>(fill_) - chunkSize_;
        if (over > 0) {
            f_.Input.insert(0,
                            std::string_view(Buf() + fill_ - over, static_cast<std::size_t>(over)));
            fill_ -= static_cast<std::size_t>(over);
        }
    }
    std::size_t count;
    if (done)
        // DATA: the CR LF before the final "." goes to the writer, which
        // keeps back a message's last line end, as it does for BDAT.
        count = bdat_ ? fill_ : fill_ - 3;
    else
        count = bdat_ ? fill_ : (fill_ > 4 ? fill_ - 4 : 0);
    WriteStored(std::string_view(Buf(), count));
    // The terminator's five bytes are no part of the message.
    written_ += static_cast<std::int64_t>(done && !bdat_ ? (fill_ > 5 ? fill_ - 5 : 0) : count);

    if (done) {
        fill_ = 0;
        const bool complete = !bdat_ || last_;
        if (complete) f_.Writer.Finish();
        CloseFile();
        if (f_.TransferWriteFailed) {
            Discard();
            return false;
        }
        if (bdat_ && !last_) {
            c_.State = TSMTPState::stData;
            session_.SendReply("250 2.6.0 " + std::to_string(written_) + " bytes received in " +
                               FormatTransferTime(Seconds()));
            return false;
        }
        Finish();
        return false;
    }
    // The buffer was full: DATA keeps its last four bytes, which may begin
    // the terminator.
    if (!bdat_) {
        std::memmove(Buf(), Buf() + count, fill_ - count);
        fill_ -= count;
    } else {
        fill_ = 0;
    }
    const TMailServer& s = MailServer();
    if (s.Config.C_Mail_Security_Tarpit_Enable && s.C_Mail_Security_Tarpit_Msg_Enabled &&
        s.C_Mail_Security_Tarpit_Msg_Value < written_ / 1024 && session_.TarpitApplies()) {
        TarpitAddressHook().CallOr(false, session_.ClientIP(), 'M', 0);
        session_.SendReply("421 4.7.1 Intrusion prevention active for [" + session_.ClientIP() +
                           "]");
        session_.CloseConnection();
        f_.Blocked = true;
        return false;
    }
    return true;
}

void TTransfer::Finish() {
    const TMailServer& s = MailServer();
    // The size that the size limits, quotas and statistics see is the
    // message as its author wrote it, to the byte: the DATA bytes up to and
    // including the CR LF before the final ".", without the dots added for
    // transparency, or the bytes of the BDAT chunks (TStoredFormWriter::
    // PlainSize), the part a CHECKPOINT restart took up included. The
    // server's own header block does not count.
    c_.MessageSize = static_cast<std::int32_t>(
        std::min<std::int64_t>(f_.KeptPlainSize + f_.Writer.PlainSize(), INT32_MAX));
    const std::int64_t seconds = Seconds();
    // A finished kept transaction is kept no longer.
    if (!c_.CheckpointID.empty()) RemoveFile(CheckpointOwnerFile(c_.FileName.str()));
    TProcessMessage result{};
    f_.Session.Status = ssSuccess;
    const std::string messageID = c_.MessageID.str();
    const bool accepted = ProcessIncomingMessage(c_, result, false, false, false);
    std::string reply;
    if (accepted) {
        f_.EndStatus = ssSuccess;
        if (f_.NoopRsetCount > 0) --f_.NoopRsetCount;
        CountSMTPMessageIn();
        reply = !result.Reply.empty()
                    ? result.Reply.str()
                    : "250 2.6.0 " + std::to_string(c_.MessageSize) + " bytes received in " +
                          FormatTransferTime(seconds) + "; Message id " +
                          (c_.MessageID.empty() ? messageID : c_.MessageID.str()) +
                          " accepted for delivery";
    } else {
        f_.Session.Status = ssError;
        f_.EndStatus = ssError;
        session_.ClearTransactionFlags();
        reply =
            !result.Reply.empty() ? result.Reply.str() : std::string("554 5.6.0 Message refused");
    }
    if (s.Config.C_System_Log_Services_SMTP != ltNo) {
        const std::string line = FormatMessageSummaryHook().CallOr(std::string(), c_, result.Err,
                                                                   static_cast<std::uint8_t>(5),
                                                                   static_cast<double>(seconds));
        if (!line.empty()) session_.Log(line, 3);
    }
    f_.MessageReceived = true;
    session_.ResetTransaction();
    session_.SendReply(reply);
}

void TTransfer::SavePartial() {
    if (!c_.CheckpointID.empty() && c_.CheckpointResume == 0 &&
        written_ + static_cast<std::int64_t>(fill_) == 0)
        c_.CheckpointID = "";
    const std::string name = c_.FileName.str();
    if (!c_.CheckpointID.empty()) {
        WriteStored(std::string_view(Buf(), fill_));
        std::string rest;
        f_.Writer.Flush(rest);
        if (!rest.empty() && file_) std::fwrite(rest.data(), 1, rest.size(), file_);
        CloseFile();
        WritePendingRecipientsFile(c_, name);
    } else {
        CloseFile();
        if (!name.empty()) {
            RemoveFile(name);
            RemoveFile(CheckpointOwnerFile(name));
        }
    }
    fill_ = 0;
    c_.FileName = "";
}

void TTransfer::Run(bool continuing) {
    f_.GreylistedRecipient.clear();
    c_.SSL = f_.TLSActive;
    if (!continuing) {
        f_.Writer.Start(!bdat_);
        f_.TransferWriteFailed = false;
    }
    if (!CreateIncomingMessageFile(c_, file_, continuing)) {
        file_ = nullptr;
        WriteLog(GetThreadNumber(), ltError, session_.ClientIP(), "SMTP File I/O error", 1);
        session_.SendReply("451 4.3.5 Requested action aborted: local error processing");
        return;
    }
    if (!continuing && !c_.CheckpointID.empty())
        WriteCheckpointOwner(c_.FileName.view(), c_, f_.AuthLoginAddress);
    if (!continuing) f_.KeptPlainSize = KeptPartPlainSize();
    if (f_.DataBuffer.size() != kSMTPDataBufferSize)
        f_.DataBuffer.assign(kSMTPDataBufferSize, '\0');
    fill_ = 0;
    while (session_.Connected()) {
        std::size_t got = 0;
        if (!ReadMore(got)) break;
        total_ += static_cast<std::int64_t>(got);
        if (SpeedLogOn() &&
            std::chrono::steady_clock::now() - lastSpeedLine_ > std::chrono::minutes(1))
            LogSpeed();
        const bool done = DoneTest(got);
        if (done && SpeedLogOn()) {
            LogSpeed();
            speedLogged_ = true;
        }
        if (!done && fill_ < kSMTPDataBufferSize) continue;
        if (!Flush(done)) break;
    }
    if (c_.State == TSMTPState::stRcpt) SavePartial();
    if (SpeedLogOn() && !speedLogged_) LogSpeed();
}

std::uint32_t NumberOr0(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::string FormatTransferTime(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

void ReceiveMessageData(TSMTPServerThread& session, bool bdat, bool continuing,
                        std::uint32_t chunkSize, bool last) {
    session.Frame().ReplySent = true;
    TTransfer transfer(session, bdat, chunkSize, last);
    transfer.Run(continuing);
}

void HandleDataCommand(TSMTPServerThread& session) {
    ReceiveMessageData(session, false, false, 0, false);
}

void HandleBdatCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    const std::string& line = f.Conn.CommandLine;
    const std::uint32_t size = NumberOr0(GetField(line, 1, ' '));
    const bool last = UpperCase(GetField(line, 2, ' ')) == "LAST";
    if (size == 0) {
        f.Reply = "501 5.5.4 Syntax error in parameters scanning";
        return;
    }
    const bool continuing = f.Conn.State == TSMTPState::stData && !f.Conn.FileName.empty();
    f.Conn.State = TSMTPState::stRcpt;
    f.BDATInUse = true;
    ReceiveMessageData(session, true, continuing, size, last);
}

}  // namespace corvane
