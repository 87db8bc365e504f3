// The media relay on real loopback sockets: its table (reuse, disabled
// streams, RTCP beside RTP, the exact port range), the forwarding and the
// latching (only from the address a party's SDP named, once), the idle
// sweep on a test clock (a party on hold keeps the other direction), and
// the call recordings, read back by our reader and decoded by python3-dpkt.
#include "sip/RTPRelay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "core/MailServerRecord.h"
#include "platform/os/FileNames.h"
#include "sip/RTPDump.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

using Party = testing::UdpReceiver;

// An RTP packet: version 2, payload type 0, Seq, and Payload.
std::string RTPPacket(std::uint16_t seq, const std::string& payload) {
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x80);
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    p[11] = 0x42;
    return p + payload;
}

class RTPRelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = std::make_unique<TMailServer>(MailServer());
        options_.PortStart = testing::FreeLoopbackPort();
        options_.PortCount = 8;
        clock_ = 46000.0;
        relay_ = std::make_unique<TRTPRelay>();
        relay_->SetClock([this] { return clock_.load(); });
    }
    void TearDown() override {
        relay_.reset();
        MailServer() = *saved_;
    }

    // Sets the test clock Seconds after its start and lets the thread make
    // a whole pass with it.
    void AdvanceTo(double seconds) {
        clock_ = 46000.0 + seconds / 86400.0;
        // The second pass begins after the change.
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t before = relay_->Passes();
            relay_->Wake();
            ASSERT_TRUE(Eventually([&] { return relay_->Passes() > before; }));
        }
    }

    // A two-party stream: the caller's SDP entry and the callee's, both
    // offering 127.0.0.1. Returns the relay ports (caller's, callee's).
    std::pair<std::uint16_t, std::uint16_t> Call(
        const std::string& callID, const Party& caller, const Party& callee,
        const std::string& callerContact = "<sip:alice@127.0.0.1:5070>") {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        EXPECT_TRUE(
            relay_->Allocate(callID, callerContact, 0, "127.0.0.1", caller.Port(), "127.0.0.1", a));
        EXPECT_TRUE(relay_->Allocate(callID, "<sip:bob@127.0.0.1:5080>", 0, "127.0.0.1",
                                     callee.Port(), "127.0.0.1", b));
        return {a, b};
    }

    std::unique_ptr<TMailServer> saved_;
    TRTPRelayOptions options_;
    std::atomic<double> clock_{0};
    std::unique_ptr<TRTPRelay> relay_;
};

TEST_F(RTPRelayTest, AllocationReusesEntriesAndKeepsTheRange) {
    options_.RelayRTCP = true;
    relay_->Start(options_);
    std::uint16_t first = 0;
    std::uint16_t again = 0;
    ASSERT_TRUE(relay_->Allocate("c1", "<sip:a@h>", 0, "127.0.0.1", 5004, "127.0.0.1", first));
    ASSERT_TRUE(relay_->Allocate("c1", "<sip:a@h>", 0, "127.0.0.1", 5004, "127.0.0.1", again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(relay_->UsedSlots(), 2);  // RTP and RTCP
    bool rtcpSeen = false;
    for (int i = 0; i < kRTPSlots; ++i) {
        const TRTPData d = relay_->Slot(i);
        if (d.LastActive <= 0 || !d.IsRTCP) continue;
        rtcpSeen = true;
        EXPECT_EQ(d.TargetPort, 5005);
        EXPECT_EQ(d.StreamKey, 128);
    }
    EXPECT_TRUE(rtcpSeen);

    // A disabled stream: an entry, but port 0 in the SDP; its RTCP
    // target stays 0.
    std::uint16_t disabled = 99;
    ASSERT_TRUE(relay_->Allocate("c1", "<sip:a@h>", 1, "127.0.0.1", 0, "127.0.0.1", disabled));
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(relay_->UsedSlots(), 4);
    for (int i = 0; i < kRTPSlots; ++i) {
        const TRTPData d = relay_->Slot(i);
        if (d.LastActive > 0 && d.StreamKey % 128 == 1) {
            EXPECT_EQ(d.TargetPort, 0);
        }
    }

    // Exactly PortCount ports: the eighth and a ninth entry do not fit.
    std::set<std::uint16_t> ports;
    for (int i = 0; i < kRTPSlots; ++i) {
        const TRTPData d = relay_->Slot(i);
        if (d.LastActive > 0) ports.insert(d.LocalPort);
    }
    std::uint16_t p = 0;
    int extra = 0;
    for (int i = 0; i < 6; ++i)
        if (relay_->Allocate("c" + std::to_string(i + 2), "<sip:a@h>", 0, "127.0.0.1", 0,
                             "127.0.0.1", p))
            ++extra;
    for (int i = 0; i < kRTPSlots; ++i) {
        const TRTPData d = relay_->Slot(i);
        if (d.LastActive <= 0) continue;
        ports.insert(d.LocalPort);
        EXPECT_GE(d.LocalPort, options_.PortStart);
        EXPECT_LT(d.LocalPort, options_.PortStart + options_.PortCount);
    }
    EXPECT_LE(relay_->UsedSlots(), options_.PortCount);
    EXPECT_LE(extra, 2);
    EXPECT_TRUE(relay_->Delete("c1"));
    EXPECT_FALSE(relay_->Delete("c1"));
}

// The entries bind where the settings bind the SIP listeners: their one
// address, or every address.
TEST_F(RTPRelayTest, EntriesBindTheSIPAddress) {
    struct TCase {
        const char* Setting;
        const char* Bound;
    };
    const TCase cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"", "0.0.0.0"},
        {"*", "0.0.0.0"},
        {"127.0.0.1;127.0.0.2", "0.0.0.0"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        MailServer().Config.C_System_Services_BindIPAddress = c.Setting;
        options_.BindAddress = SIPRelayBindAddress();
        relay_->Start(options_);
        std::uint16_t port = 0;
        const std::string callID = "bind-" + std::to_string(++n);
        ASSERT_TRUE(relay_->Allocate(callID, "<sip:a@h>", 0, "127.0.0.1", 5004, "127.0.0.1", port))
            << c.Setting;
        for (int i = 0; i < kRTPSlots; ++i) {
            const TRTPData d = relay_->Slot(i);
            if (d.LastActive <= 0 || d.CallID != callID) continue;
            sockaddr_in a{};
            socklen_t len = sizeof a;
            ASSERT_EQ(::getsockname(d.Socket, reinterpret_cast<sockaddr*>(&a), &len), 0);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            EXPECT_STREQ(text, c.Bound) << c.Setting;
        }
        EXPECT_TRUE(relay_->Delete(callID));
    }
}

TEST_F(RTPRelayTest, ForwardsBothWaysAndLatchesOnlyFromTheOfferedAddress) {
    relay_->Start(options_);
    Party caller;
    Party callee;
    const auto [callerPort, calleePort] = Call("latch", caller, callee);
    ASSERT_NE(callerPort, 0);
    ASSERT_NE(calleePort, 0);

    // A datagram from another address is neither passed on nor latched.
    Party spoof("127.0.0.2");
    spoof.Send(calleePort, "spoofed");
    EXPECT_EQ(callee.Receive(300), "");

    // The caller sends from another port than its SDP named: the relay
    // learns it, and the callee sees the relay's caller-side port.
    Party callerNat;
    callerNat.Send(calleePort, "to-callee");
    std::uint16_t from = 0;
    EXPECT_EQ(callee.Receive(3000, &from), "to-callee");
    EXPECT_EQ(from, callerPort);
    callee.Send(callerPort, "to-caller");
    EXPECT_EQ(callerNat.Receive(3000, &from), "to-caller");
    EXPECT_EQ(from, calleePort);
    EXPECT_EQ(caller.Receive(200), "");

    // Latched once: neither the spoofer nor the SDP's own port take over.
    spoof.Send(calleePort, "spoofed");
    caller.Send(calleePort, "late");
    EXPECT_EQ(callee.Receive(300), "");
    callee.Send(callerPort, "again");
    EXPECT_EQ(callerNat.Receive(3000), "again");

    // A re-offer with a new port lets the stream latch again.
    std::uint16_t port = 0;
    ASSERT_TRUE(relay_->Allocate("latch", "<sip:alice@127.0.0.1:5070>", 0, "127.0.0.1",
                                 caller.Port(), "127.0.0.1", port));
    EXPECT_EQ(port, callerPort);
    caller.Send(calleePort, "after re-offer");
    EXPECT_EQ(callee.Receive(3000), "after re-offer");
    callee.Send(callerPort, "back");
    EXPECT_EQ(caller.Receive(3000), "back");

    // A datagram over 4,096 bytes is passed on cut.
    callee.Send(callerPort, std::string(5000, 'x'));
    EXPECT_EQ(caller.Receive(3000).size(), kRTPBufferSize);
}

TEST_F(RTPRelayTest, IdleSweepKeepsAHeldCallAndEndsASilentOne) {
    relay_->Start(options_);
    Party caller;
    Party callee;
    const auto ports = Call("held", caller, callee);
    const std::uint16_t calleePort = ports.second;
    Party other1;
    Party other2;
    Call("silent", other1, other2);
    ASSERT_EQ(relay_->UsedSlots(), 4);

    // Only the caller talks (the callee is on hold).
    AdvanceTo(100);
    caller.Send(calleePort, "hello");
    ASSERT_EQ(callee.Receive(3000), "hello");
    AdvanceTo(200);
    EXPECT_EQ(relay_->UsedSlots(), 2);  // "silent" went, "held" stays
    EXPECT_EQ(relay_->Slot(0).CallID, "held");
    AdvanceTo(279);
    EXPECT_EQ(relay_->UsedSlots(), 2);
    AdvanceTo(281);
    EXPECT_EQ(relay_->UsedSlots(), 0);
}

// The recording of one stream, checked by our reader and by dpkt.
TEST_F(RTPRelayTest, RecordsEachStreamInsideTheDumpFolder) {
    testing::TempDir dumps;
    MailServer().C_System_Services_SIP_RTPDumpPath = dumps.Folder();
    options_.Record = true;
    options_.RelayRTCP = true;
    relay_->Start(options_);
    Party caller;
    Party callee;
    // A Contact that tries to climb out of the folders.
    const auto [callerPort, calleePort] =
        Call("rec-1", caller, callee, "<sip:../../../tmp/x;a=b@127.0.0.1:5070>");
    const std::string payloads[] = {std::string(160, 'a'), std::string(172, 'b'), "c"};
    std::uint16_t seq = 1;
    for (const std::string& payload : payloads) {
        caller.Send(calleePort, RTPPacket(seq++, payload));
        ASSERT_FALSE(callee.Receive(3000).empty());
    }
    // A temporary file per RTP entry (not for RTCP) while the call runs.
    std::size_t temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(GetServiceTempFolder()))
        if (e.path().filename().string().find("-00-") != std::string::npos) ++temps;
    EXPECT_GE(temps, 2u);
    ASSERT_TRUE(relay_->Delete("rec-1"));

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dumps.Path()))
        if (e.is_regular_file()) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u);  // one per party, none for RTCP
    std::string recorded;
    for (const std::string& f : files) {
        EXPECT_EQ(std::filesystem::path(f).parent_path().string(), dumps.Path());
        if (f.find("-bob@") != std::string::npos) recorded = f;
    }
    ASSERT_FALSE(recorded.empty());
    const std::string callerName =
        std::filesystem::path(files[0] == recorded ? files[1] : files[0]).filename().string();
    EXPECT_NE(callerName.find("-00-%2E.%2F..%2F..%2Ftmp%2Fx%3Ba%3Db@127.0.0.1.dat"),
              std::string::npos)
        << callerName;

    // Our reader.
    TRTPDump dump;
    ASSERT_TRUE(OpenRTPDump(recorded, dump));
    EXPECT_EQ(dump.Line, "#!rtpplay1.0 127.0.0.1/" + std::to_string(calleePort) + "\n");
    EXPECT_EQ(dump.Header.Port, calleePort);
    std::string data;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadRTPDumpPacket(dump, data));
        EXPECT_EQ(dump.Packet.PLen, data.size());
        EXPECT_EQ(dump.Packet.Length, data.size() + 8);
        TRTPDataInfo info;
        ASSERT_TRUE(ParseRTPHeader(data, info));
        EXPECT_EQ(info.Header.Sequence, i + 1);
        EXPECT_EQ(data.substr(static_cast<std::size_t>(info.PayloadPos - 1)), payloads[i]);
    }
    EXPECT_FALSE(ReadRTPDumpPacket(dump, data));
    CloseRTPDump(dump);

    // dpkt decodes the headers and payloads independently.
    const std::string script = R"(
import sys, struct, time, dpkt
d = open(sys.argv[1], 'rb').read()
line, rest = d.split(b'\n', 1)
sec, usec, src, port, pad = struct.unpack('>IIIHH', rest[:16])
assert line.startswith(b'#!rtpplay1.0 127.0.0.1/'), line
assert usec == 0 and pad == 0 and src == 0x7f000001, (usec, pad, src)
assert abs(sec - time.time()) < 600, sec
rest = rest[16:]
while rest:
    length, plen, off = struct.unpack('>HHI', rest[:8])
    assert length == plen + 8
    rtp = dpkt.rtp.RTP(rest[8:8 + plen])
    print(rtp.version, rtp.pt, rtp.seq, len(rtp.data), rtp.data[:1].decode())
    rest = rest[8 + plen:]
)";
    testing::TempDir tmp;
    const std::string py = tmp.File("check.py");
    std::ofstream(py) << script;
    const testing::ToolResult out =
        testing::RunClient("/usr/bin/python3 " + py + " " + testing::ShellQuote(recorded));
    EXPECT_EQ(out.exitCode, 0) << out;
    EXPECT_EQ(out.output, "2 0 1 160 a\n2 0 2 172 b\n2 0 3 1 c\n") << out;
}

TEST(RTPDumpTest, ContactFileNameParts) {
    const struct {
        const char* Contact;
        const char* Part;
    } cases[] = {
        {"<sip:alice@example.com:5070>", "alice@example.com"},
        {"\"A\" <sip:alice@example.com;transport=udp>", "alice@example.com%3Btransport%3Dudp"},
        {"<sip:../../etc/passwd@h>", "%2E.%2F..%2Fetc%2Fpasswd@h"},
        {"<sip:.hidden@h>", "%2Ehidden@h"},
        {"<sip:a b@h>", "a%20b@h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ContactToFileNamePart(c.Contact), c.Part) << c.Contact;
    EXPECT_LE(ContactToFileNamePart("<sip:" + std::string(600, '/') + "@h>").size(), 170u);
}

TEST(RTPDumpTest, ParseRTPHeaderFields) {
    std::string p = RTPPacket(0x1234, "");
    p[0] = static_cast<char>(0x80 | 0x20 | 2);  // padding, 2 CSRCs
    p[1] = static_cast<char>(0x80 | 8);         // marker, PCMA
    p += std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8) + "pay";
    TRTPDataInfo info;
    ASSERT_TRUE(ParseRTPHeader(p, info));
    EXPECT_EQ(info.Header.Version, 2);
    EXPECT_EQ(info.Header.Padding, 1);
    EXPECT_EQ(info.Header.Extension, 0);
    EXPECT_EQ(info.Header.Marker, 1);
    EXPECT_EQ(info.Header.PayloadType, 8);
    EXPECT_EQ(info.Header.Sequence, 0x1234);
    EXPECT_EQ(info.Header.SSRC, 0x42u);
    EXPECT_EQ(info.Header.CSRC, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(info.PayloadPos, 21);

    // Shorter than the fixed header, or than its declared CSRC list or
    // extension: refused without reading past the end.
    EXPECT_FALSE(ParseRTPHeader(p.substr(0, 11), info));
    EXPECT_FALSE(ParseRTPHeader(p.substr(0, 16), info));
    std::string ext = RTPPacket(1, "");
    ext[0] = static_cast<char>(0x90);
    EXPECT_FALSE(ParseRTPHeader(ext + std::string("\x00\x02\x00\x07", 4), info));
    ASSERT_TRUE(ParseRTPHeader(ext + std::string("\x00\x02\x00\x07\x00\x09", 6), info));
    EXPECT_EQ(info.Header.Extensions, (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(info.PayloadPos, 19);
}

TEST(RTPDumpTest, ReaderRefusesOtherFiles) {
    testing::TempDir dir;
    const struct {
        const char* Name;
        std::string Content;
    } cases[] = {
        {"nolf", std::string(40, 'x') + "\n" + std::string(16, '\0')},
        {"magic", "#!rtpplay2.0 1.2.3.4/5\n" + std::string(16, '\0')},
        {"short", "#!rtpplay1.0 1.2.3.4/5\n" + std::string(10, '\0')},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.File(c.Name), std::ios::binary) << c.Content;
        TRTPDump dump;
        EXPECT_FALSE(OpenRTPDump(dir.File(c.Name), dump)) << c.Name;
        EXPECT_EQ(dump.File, nullptr);
    }
    TRTPDump dump;
    EXPECT_FALSE(OpenRTPDump(dir.File("missing"), dump));
}

}  // namespace
}  // namespace corvane
