// The serial line and the scripted modem of the SMS tests.
//
// One pseudo-terminal pair (socat) and one fake modem (python3 with
// pyserial on the far end) serve the whole test program: the code under
// test opens Device(), the modem listens on the other end and is steered
// and read back through its control channel.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/NumberUtils.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

class ModemPeer {
  public:
    // The peer of this test program, started on first use.
    static ModemPeer& Get() {
        static ModemPeer peer;
        return peer;
    }

    // True when the line and the modem are up.
    bool Ready() const { return ready_; }
    // The end of the line that the code under test opens.
    const std::string& Device() const { return device_; }

    // Forgets what the modem received and gives it a new behaviour (a JSON
    // object of the fake modem's settings).
    bool Reset(const std::string& configJson = "{}") {
        return Control("{\"cmd\": \"reset\", \"config\": " + configJson + "}") == "ok";
    }
    // The bytes the modem received since the last Reset or Received.
    std::string Received() { return HexToBytes(Control("{\"cmd\": \"received\"}"), 2); }
    // The same once at least Count bytes are there (or after three
    // seconds): for a caller that knows how much it wrote.
    std::string Received(std::size_t count) {
        return HexToBytes(
            Control("{\"cmd\": \"received\", \"bytes\": " + std::to_string(count) + "}"), 2);
    }
    // The PDUs the modem took with AT+CMGS, each as "length:PDU".
    std::string Pdus() { return Control("{\"cmd\": \"pdus\"}"); }
    // The indexes of the messages still stored, separated by blanks.
    std::string Stored() { return Control("{\"cmd\": \"stored\"}"); }
    // Makes the modem write Bytes to the line.
    bool Send(const std::string& bytes) {
        return Control("{\"cmd\": \"send\", \"hex\": \"" + BytesToHex(bytes, true) + "\"}") == "ok";
    }

  private:
    ModemPeer()
        : device_(dir_.File("modem-a")),
          far_(dir_.File("modem-b")),
          socat_({"socat", "pty,raw,echo=0,link=" + device_, "pty,raw,echo=0,link=" + far_}) {
        struct stat st {};
        if (!Eventually([&] {
                return ::stat(device_.c_str(), &st) == 0 && ::stat(far_.c_str(), &st) == 0;
            }))
            return;
        modem_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{kPython, FixturePath("smtp/sms", "fake_modem.py"), far_});
        std::string line;
        ready_ = modem_->ReadLine(line, 20000) && line == "ready";
    }

    std::string Control(const std::string& request) {
        std::string reply;
        if (!modem_ || !modem_->WriteLine(request) || !modem_->ReadLine(reply, 20000))
            return "<no answer>";
        return reply;
    }

    TempDir dir_;
    std::string device_;
    std::string far_;
    PeerProcess socat_;
    std::unique_ptr<PeerProcess> modem_;
    bool ready_ = false;
};

}  // namespace corvane::testing
