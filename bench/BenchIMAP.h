// What the IMAP benchmarks share: our in-process IMAP server, the line
// client (one connection that logs in and sends tagged commands, reading
// to their tagged line) that drives both it and the anchor. Every read is
// bounded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPServerThread.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/socket/SocketUtils.h"
#include "net/testing/SessionTestSupport.h"

namespace corvane::bench {

// The IMAP test site (joe@example.com, password Secret1, on loopback) made
// once, with plain-text log-ins allowed and the IMAP log off. The caller
// installs the command handlers it measures.
inline testing::IMAPTestSite& BenchIMAPSite() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        // The handler table outlives the site, which clears it at exit.
        IMAPCommandHandlers();
        static testing::IMAPTestSite s;
        s.Policy("AUTH=PLAIN LOGIN\r\nAllowPlainTextAuth=1\r\n");
        MailServer().C_System_Log_Services_IMAP = ltNo;
        return s;
    }();
    return site;
}

class BenchIMAPClient : public testing::LoopbackLineClient {
  public:
    // Connects to Port, reads the greeting and logs in as User.
    bool Open(std::uint16_t port, const std::string& user, const std::string& password) {
        if (!Connect(port) || ReadLine(30000).rfind("* OK", 0) != 0) return false;
        return Command("LOGIN " + user + " " + password);
    }
    // True when the command's tagged line says OK.
    bool Command(const std::string& command) {
        return Send(Next() + " " + command + "\r\n") && Tagged();
    }
    // APPEND of Message to Mailbox, the literal sent after the continuation.
    bool Append(const std::string& mailbox, const std::string& message) {
        if (!Send(Next() + " APPEND " + mailbox + " {" + std::to_string(message.size()) + "}\r\n"))
            return false;
        if (ReadLine(30000).rfind("+", 0) != 0) return false;
        return Send(message + "\r\n") && Tagged();
    }
    // IDLE up to its continuation; DONE up to the tagged line.
    bool Idle() { return Send(Next() + " IDLE\r\n") && ReadLine(30000).rfind("+", 0) == 0; }
    bool Done() { return Send("DONE\r\n") && Tagged(); }

  private:
    std::string Next() { return tag_ = "t" + std::to_string(++count_); }
    bool Tagged() {
        for (;;) {
            const std::string line = ReadLine(60000);
            if (line.empty()) return false;
            if (line.rfind(tag_ + " ", 0) == 0) return line.rfind(tag_ + " OK", 0) == 0;
        }
    }
    int count_ = 0;
    std::string tag_;
};

// One logged-in connection that sends tagged commands and reads to their
// tagged line, taking every literal by its length (the line client above
// reads a literal line by line, which would time the client rather than
// the servers for bodies of a megabyte).
class BenchLiteralClient {
  public:
    bool Open(std::uint16_t port, const std::string& user, const std::string& password) {
        if (socket_.Open("", "127.0.0.1", port) != 0) return false;
        std::string line;
        if (!ReadLine(line) || line.rfind("* OK", 0) != 0) return false;
        return Command("LOGIN " + user + " " + password);
    }
    // True when the command's tagged line says OK; Bytes counts the
    // literal bytes received.
    bool Command(const std::string& command, std::int64_t* bytes = nullptr) {
        const std::string tag = "t" + std::to_string(++tag_);
        const std::string text = tag + " " + command + "\r\n";
        if (!SendBufAll(socket_, text.data(), static_cast<std::uint32_t>(text.size())))
            return false;
        std::string line;
        for (;;) {
            if (!ReadLine(line)) return false;
            if (line.rfind(tag + " ", 0) == 0) return line.rfind(tag + " OK", 0) == 0;
            // A line ending in "{n}" is followed by n bytes of literal.
            if (line.size() >= 4 && line.compare(line.size() - 3, 3, "}\r\n") == 0) {
                const std::size_t open = line.rfind('{');
                if (open == std::string::npos) continue;
                const std::int64_t n = std::stoll(line.substr(open + 1));
                if (!Skip(n)) return false;
                if (bytes) *bytes += n;
            }
        }
    }
    void Close() { socket_.Close(); }

  private:
    bool More() {
        // What was taken goes before more comes.
        buffer_.erase(0, start_);
        start_ = 0;
        char chunk[65536];
        bool timedOut = false;
        const std::int32_t n = socket_.ReceiveBufWait(chunk, sizeof chunk, 120000, timedOut);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    bool ReadLine(std::string& line) {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', start_);
            if (lf != std::string::npos) {
                line.assign(buffer_, start_, lf + 1 - start_);
                start_ = lf + 1;
                return true;
            }
            if (!More()) return false;
        }
    }
    bool Skip(std::int64_t n) {
        while (n > 0) {
            if (start_ == buffer_.size() && !More()) return false;
            const std::int64_t take =
                std::min<std::int64_t>(n, static_cast<std::int64_t>(buffer_.size() - start_));
            start_ += static_cast<std::size_t>(take);
            n -= take;
        }
        return true;
    }

    TClientWinSocket socket_;
    std::string buffer_;
    std::size_t start_ = 0;
    int tag_ = 0;
};

}  // namespace corvane::bench
