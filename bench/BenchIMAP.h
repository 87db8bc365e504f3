// What the IMAP benchmarks share: our in-process IMAP server, and the line
// client (one connection that logs in and sends tagged commands, reading
// to their tagged line) that drives both it and the anchor. Every read is
// bounded.
#pragma once

#include <cstdint>
#include <string>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPServerThread.h"
#include "imap/testing/IMAPTestSite.h"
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
            const std::string line = ReadLine(300000);
            if (line.empty()) return false;
            if (line.rfind(tag_ + " ", 0) == 0) return line.rfind(tag_ + " OK", 0) == 0;
        }
    }
    int count_ = 0;
    std::string tag_;
};

}  // namespace corvane::bench
