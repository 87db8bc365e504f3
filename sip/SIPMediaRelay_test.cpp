// A call between two sipp user agents through the proxy with the media
// relay on: the caller plays a G.711 capture to the port the relayed 200
// OK names, the callee echoes it, and the recordings of both directions
// must hold the capture's datagrams byte for byte (python3-dpkt reads the
// capture and decodes the recorded RTP headers). tshark, capturing on
// loopback, sees the rewritten SDP of the INVITE and the 200 OK and the
// RTP streams reaching both parties from relay ports. The BYE ends the
// media.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/MailServerRecord.h"
#include "db/StatementLog.h"
#include "net/pipe/PipeUnit.h"
#include "net/socket/ServerSocket.h"
#include "sip/RTPRelay.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// The proxy and its relay listen on an address of their own, apart from
// the user agents' 127.0.0.1.
constexpr const char* kProxyAddress = "127.0.0.2";
constexpr const char* kCapture = "/usr/share/sip-tester/g711a.pcap";
// The call plays the first packets of the capture: enough for tshark to
// see the streams, in a fraction of the capture's seven seconds.
constexpr int kPackets = 80;

constexpr const char* kCaller = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="relayed caller">
  <send retrans="500">
    <![CDATA[
      INVITE sip:callee@127.0.0.1:%CALLEE% SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@127.0.0.1:[local_port]>;tag=[pid]tag[call_number]
      To: <sip:callee@127.0.0.1:%CALLEE%>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=caller 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 8
      a=rtpmap:8 PCMA/8000
    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="c=IN IP4 127\.0\.0\.2" search_in="body" check_it="true" assign_to="1"/>
    </action>
  </recv>
  <Reference variables="1"/>
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@127.0.0.1:[local_port]>;tag=[pid]tag[call_number]
      To: <sip:callee@127.0.0.1:%CALLEE%>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      [routes]
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <nop><action><exec play_pcap_audio="%CAPTURE%"/></action></nop>
  <pause milliseconds="%PAUSE%"/>
  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@127.0.0.1:[local_port]>;tag=[pid]tag[call_number]
      To: <sip:callee@127.0.0.1:%CALLEE%>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 BYE
      [routes]
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)XML";

// Compares the recordings with the capture: argv capture, the file of
// the callee-side entry (what the caller sent), the caller-side one (the
// echo).
constexpr const char* kCompare = R"PY(
import sys, struct, dpkt
def capture(name):
    out = []
    for ts, buf in dpkt.pcap.Reader(open(name, 'rb')):
        eth = dpkt.ethernet.Ethernet(buf)
        out.append(bytes(eth.data.data.data))
    return out
def recording(name):
    d = open(name, 'rb').read()
    line, rest = d.split(b'\n', 1)
    assert line.startswith(b'#!rtpplay1.0 127.0.0.2/'), line
    rest = rest[16:]
    out = []
    while rest:
        length, plen, off = struct.unpack('>HHI', rest[:8])
        assert length == plen + 8
        out.append(rest[8:8 + plen])
        rest = rest[8 + plen:]
    return out
sent = capture(sys.argv[1])
there = recording(sys.argv[2])
back = recording(sys.argv[3])
pts = {dpkt.rtp.RTP(p).pt for p in there}
print(len(sent), len(there), len(back), sorted(pts))
assert there == sent, 'caller side differs'
assert back == sent[:len(back)] and len(back) >= len(sent) - 5, 'echo differs'
)PY";

class SIPMediaRelayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (int attempt = 0; attempt < 20 && !udp_.GetActive(); ++attempt) {
            port_ = testing::FreeLoopbackPort();
            udp_.SetAddress(kProxyAddress);
            udp_.SocketType = stUDP;
            udp_.Port = static_cast<std::uint16_t>(port_);
            udp_.OnGetThread = [](TObject*, TServerClientWinSocket* client,
                                  TServerClientThread*& thread) {
                thread = nullptr;
                HandleSIPDatagram(client);
            };
            try {
                udp_.Open();
            } catch (const std::exception&) {
                udp_.Close();
            }
        }
        ASSERT_TRUE(udp_.GetActive());
        dumps_ = new testing::TempDir();
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_Enable = true;
        s.C_System_Services_SIP_Port = static_cast<std::uint16_t>(port_);
        s.C_System_Services_SIP_SSLPort = 0;
        s.C_System_Services_SIP_LocalAccessHost = kProxyAddress;
        s.C_System_Services_SIP_RemoteAccessHost = kProxyAddress;
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_LocalNet = "127.0.0.1;127.0.0.2";
        s.C_System_Services_SIP_SDPProxy = false;  // the stored switch: on
        s.C_System_Services_SIP_RTPProxy = rtpAll;
        s.C_System_Services_SIP_RTPStart = testing::FreeLoopbackPort();
        s.C_System_Services_SIP_RTPMax = 16;
        s.C_System_Services_SIP_RTPDump = true;
        s.C_System_Services_SIP_RTPDumpPath = dumps_->Folder();
        s.C_System_Log_Services_SIP = ltDebug;
        InitDebugStruct(dumps_->Path() + "-sip.log", &SIPDebugLog(), 0, 4);
        SIPServiceSeams().Statistics.Set([] { return &stats_; });
        SetSIPUDPSocket(&udp_);
        InstallRTPRelaySeam();
        StartSIPServices(&udp_, true);
    }
    static void TearDownTestSuite() {
        SetSIPUDPSocket(nullptr);
        SIPServiceSeams().Statistics.Reset();
        udp_.Close();
        SIPDebugLog().Ready = false;
        std::filesystem::remove(dumps_->Path() + "-sip.log");
        delete dumps_;
    }

    static TServerSocket udp_;
    static int port_;
    static TStatistics stats_;
    static testing::TempDir* dumps_;
};

TServerSocket SIPMediaRelayTest::udp_;
int SIPMediaRelayTest::port_ = 0;
TStatistics SIPMediaRelayTest::stats_{};
testing::TempDir* SIPMediaRelayTest::dumps_ = nullptr;

// Copies the first Count packets of a little-endian pcap file to Target;
// the time from its first packet to its last in milliseconds, -1 when
// Source is not such a file or holds fewer packets.
int CopyPackets(const std::string& source, const std::string& target, int count) {
    const std::string data = testing::ReadRaw(source);
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
    };
    if (data.size() < 24 || u32(0) != 0xa1b2c3d4u) return -1;
    std::size_t at = 24;
    double first = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        if (at + 16 > data.size() || at + 16 + u32(at + 8) > data.size()) return -1;
        last = u32(at) * 1000.0 + u32(at + 4) / 1000.0;
        if (i == 0) first = last;
        at += 16 + u32(at + 8);
    }
    testing::WriteRaw(target, data.substr(0, at));
    return static_cast<int>(last - first);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

TEST_F(SIPMediaRelayTest, SippCallThroughTheRelayIsRelayedAndRecorded) {
    testing::TempDir dir;
    const int calleePort = testing::FreeLoopbackPort();
    const int callerPort = testing::FreeLoopbackPort();
    const int calleeMedia = testing::FreeLoopbackPort();
    const int callerMedia = testing::FreeLoopbackPort();
    const std::string capture = dir.File("played.pcap");
    const int playMs = CopyPackets(kCapture, capture, kPackets);
    ASSERT_GT(playMs, 0);
    std::string scenario = Replace(kCaller, "%CALLEE%", std::to_string(calleePort));
    scenario = Replace(scenario, "%CAPTURE%", capture);
    // The BYE leaves the echo of the last packets time to come back.
    scenario = Replace(scenario, "%PAUSE%", std::to_string(playMs + 1500));
    testing::WriteRaw(dir.File("caller.xml"), scenario);
    const auto run = [&](const std::string& name, const std::string& args) {
        return std::make_unique<testing::PeerProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "cd " + dir.Path() + " && exec timeout 60 sipp " + args +
                " -m 1 -nostdin -timeout 20s -trace_err > " + name + ".out 2>&1"});
    };
    // tshark captures loopback UDP during the call.
    const std::string wire = dir.File("call.pcapng");
    testing::PeerProcess tshark({"/bin/sh", "-c", "exec tshark -i lo -f udp -w " + wire + " 2>&1"});
    std::string line;
    while (tshark.ReadLine(line, 20000) && line.find("Capturing on") == std::string::npos) {
    }
    ASSERT_NE(line.find("Capturing on"), std::string::npos) << line;
    auto callee =
        run("callee", "-sn uas -rtp_echo -i 127.0.0.1 -mi 127.0.0.1 -p " +
                          std::to_string(calleePort) + " -mp " + std::to_string(calleeMedia));
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(calleePort); }, 10000));
    auto caller =
        run("caller", "-sf caller.xml -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(callerPort) +
                          " -mp " + std::to_string(callerMedia) + " " + kProxyAddress + ":" +
                          std::to_string(port_));
    std::string errors;
    const int callerRc = caller->Wait(60000);
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        if (e.path().string().ends_with("_errors.log")) errors += testing::ReadRaw(e.path());
    EXPECT_EQ(callerRc, 0) << errors << testing::ReadRaw(dir.File("caller.out"))
                           << testing::ReadRaw(dumps_->Path() + "-sip.log");
    EXPECT_EQ(callee->Wait(60000), 0) << testing::ReadRaw(dir.File("callee.out"));

    tshark.Signal(SIGINT);
    EXPECT_EQ(tshark.Wait(20000), 0);

    // On the wire: the INVITE reaches the callee and the 200 OK the caller
    // with the relay's address and a port of the relay's range.
    const int start = MailServer().C_System_Services_SIP_RTPStart;
    const auto inRange = [&](int port) { return port >= start && port < start + 16; };
    const std::string decode = " -d udp.port==" + std::to_string(port_) +
                               ",sip -d udp.port==" + std::to_string(calleePort) +
                               ",sip -d udp.port==" + std::to_string(callerPort) + ",sip";
    const std::pair<std::string, std::string> messages[] = {
        {"sip.Method == \"INVITE\" && udp.dstport == " + std::to_string(calleePort), "callee"},
        {"sip.Status-Code == 200 && sdp && udp.dstport == " + std::to_string(callerPort),
         "caller"}};
    // The three reads of the capture run side by side.
    const auto read = [](std::string command) {
        return std::async(std::launch::async,
                          [command = std::move(command)] { return testing::ToolOutput(command); });
    };
    std::vector<std::future<std::string>> reads;
    for (const auto& [filter, who] : messages)
        reads.push_back(read("tshark -r " + wire + decode + " -Y " + testing::ShellQuote(filter) +
                             " -T fields -e sdp.connection_info.address -e sdp.media.port "
                             "2>/dev/null | head -1"));
    auto streamsRead =
        read("tshark -r " + wire + " -q -o rtp.heuristic_rtp:TRUE -z rtp,streams 2>/dev/null");
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        const std::string& who = messages[i].second;
        const std::string fields = reads[i].get();
        ASSERT_NE(fields.find('\t'), std::string::npos) << who << ": " << fields;
        EXPECT_EQ(fields.substr(0, fields.find('\t')), kProxyAddress) << who;
        EXPECT_TRUE(inRange(std::atoi(fields.substr(fields.find('\t') + 1).c_str())))
            << who << fields;
    }
    // The media reach both parties from relay ports (tshark's RTP streams:
    // source port, destination port, packets).
    const std::string streams = streamsRead.get();
    bool toCallee = false;
    bool toCaller = false;
    std::istringstream in(streams);
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::string startTime, endTime, srcIP, srcPort, dstIP, dstPort, ssrc, payload, packets;
        if (!(words >> startTime >> endTime >> srcIP >> srcPort >> dstIP >> dstPort >> ssrc >>
              payload >> packets) ||
            srcIP != "127.0.0.1")
            continue;
        if (!inRange(std::atoi(srcPort.c_str())) || std::atoi(packets.c_str()) < kPackets - 5)
            continue;
        if (std::atoi(dstPort.c_str()) == calleeMedia) toCallee = true;
        if (std::atoi(dstPort.c_str()) == callerMedia) toCaller = true;
    }
    EXPECT_TRUE(toCallee) << streams;
    EXPECT_TRUE(toCaller) << streams;

    // The BYE released both entries; their recordings moved.
    ASSERT_TRUE(testing::Eventually([] { return RTPRelay().UsedSlots() == 0; }, 5000));
    std::string there;
    std::string back;
    for (const auto& e : std::filesystem::directory_iterator(dumps_->Path())) {
        const std::string name = e.path().string();
        if (name.find("-caller@127.0.0.1.dat") != std::string::npos)
            back = name;
        else
            there = name;
    }
    ASSERT_FALSE(there.empty());
    ASSERT_FALSE(back.empty());
    testing::WriteRaw(dir.File("compare.py"), kCompare);
    int rc = -1;
    const std::string out = testing::ToolOutput("/usr/bin/python3 " + dir.File("compare.py") + " " +
                                                    capture + " " + there + " " + back + " 2>&1",
                                                &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string both = std::to_string(kPackets) + " " + std::to_string(kPackets);
    EXPECT_NE(out.find(both), std::string::npos) << out;
    EXPECT_GE(stats_.MessageFailed, 2u * (kPackets - 5));  // RTP packets in
    EXPECT_GE(stats_.FailedGL, 2u * (kPackets - 5));       // RTP packets out
}

}  // namespace
}  // namespace corvane
