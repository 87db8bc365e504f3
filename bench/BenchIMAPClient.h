// The line client of the IMAP benchmarks: one connection that logs in and
// sends tagged commands, reading to their tagged line, so both our server
// and the anchor are driven by the same client. Every read is bounded.
#pragma once

#include <cstdint>
#include <string>

#include "net/testing/SessionTestSupport.h"

namespace corvane::bench {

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
