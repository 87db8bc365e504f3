// sipp as the phone of a dialer call, for the tests of the call dialer in
// the SIP test program and through the start-up wiring.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "net/socket/ServerSocket.h"
#include "sip/SIPLocation.h"
#include "sip/SIPTransport.h"
#include "sip/testing/SIPTestListener.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

// The registered phone of ann@sip.test, referred to 123@sip.test: the
// INVITE carries the hold SDP and the dialer's identity; the phone rings,
// answers and hears the ACK, then the REFER to the callee; it reports the
// transfer by a NOTIFY of "100 Trying" (answered, nothing else follows)
// and one of "200 OK" (answered, then the BYE comes).
inline constexpr const char* kSippReferredPhone = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="phone">
  <recv request="INVITE">
    <action>
      <ereg regexp="c=IN IP4 0\.0\.0\.0" search_in="body" check_it="true" assign_to="hold"/>
      <ereg regexp="&lt;sip:calldialer@sip\.test&gt;;tag=[0-9]+" search_in="hdr" header="From:" check_it="true" assign_to="dialer"/>
      <ereg regexp="^ *1 INVITE" search_in="hdr" header="CSeq:" check_it="true" assign_to="c1"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=phone
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=phone
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:ann@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0

    ]]>
  </send>
  <recv request="ACK">
    <action>
      <ereg regexp="^ *1 ACK" search_in="hdr" header="CSeq:" check_it="true" assign_to="c2"/>
      <ereg regexp="tag=phone" search_in="hdr" header="To:" check_it="true" assign_to="t1"/>
    </action>
  </recv>
  <recv request="REFER">
    <action>
      <ereg regexp="^ *&lt;sip:123@sip\.test&gt;$" search_in="hdr" header="Refer-To:" check_it="true" assign_to="refer"/>
      <ereg regexp="^ *1 REFER" search_in="hdr" header="CSeq:" check_it="true" assign_to="c3"/>
      <ereg regexp="tag=phone" search_in="hdr" header="To:" check_it="true" assign_to="t2"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      SIP/2.0 202 Accepted
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      NOTIFY sip:calldialer@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:ann@sip.test>;tag=phone
      To: "Call Dialer" [$dialer]
      Call-ID: [call_id]
      CSeq: 2 NOTIFY
      Contact: <sip:ann@[local_ip]:[local_port]>
      Event: refer
      Subscription-State: active;expires=60
      Content-Type: message/sipfrag;version=2.0
      Content-Length: [len]

      SIP/2.0 100 Trying
    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="^ *0$" search_in="hdr" header="Content-Length:" check_it="true" assign_to="n1"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      NOTIFY sip:calldialer@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:ann@sip.test>;tag=phone
      To: "Call Dialer" [$dialer]
      Call-ID: [call_id]
      CSeq: 3 NOTIFY
      Contact: <sip:ann@[local_ip]:[local_port]>
      Event: refer
      Subscription-State: terminated;reason=noresource
      Content-Type: message/sipfrag;version=2.0
      Content-Length: [len]

      SIP/2.0 200 OK
    ]]>
  </send>
  <recv response="200"/>
  <recv request="BYE">
    <action>
      <ereg regexp="^ *1 BYE" search_in="hdr" header="CSeq:" check_it="true" assign_to="c4"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <Reference variables="hold,dialer,c1,c2,t1,refer,c3,t2,n1,c4"/>
</scenario>
)XML";

// sipp running Scenario (written into Dir) as a phone on Port; its output
// in Dir's sipp.out, the messages in msg.log.
inline std::unique_ptr<PeerProcess> StartSippPhone(const TempDir& dir, const std::string& scenario,
                                                   int port) {
    WriteRaw(dir.File("phone.xml"), scenario);
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "cd " + dir.Path() + " && exec timeout 30 sipp -sf phone.xml -i 127.0.0.1 -p " +
            std::to_string(port) +
            " -m 1 -nostdin -timeout 25s -trace_err -trace_msg -message_file msg.log > sipp.out "
            "2>&1"});
}

// The accounts of the dialer's tests in sip.test (a domain that exists):
// the users ann and bob, the group sales.
inline void WriteDialerTestAccounts() {
    TUserSetting ann = MakeUser("ann");
    ann.Variant.User.MailboxPath = "sip.test/ann/";
    TUserSetting bob = MakeUser("bob");
    bob.Variant.User.MailboxPath = "sip.test/bob/";
    WriteAccounts("sip.test", {ann, bob, MakeAccount(aaGroup, "sales")});
}

// Opens Socket as the SIP UDP listener that the server's own requests
// leave from, with the settings of a proxy on loopback (no DNS, no ENUM,
// the dialer's default identity); its port, or 0.
inline int OpenDialerTestListener(TServerSocket& socket) {
    const int port = OpenSIPTestListener(socket);
    if (port == 0) return 0;
    TMailServer& s = MailServer();
    s.C_System_Services_SIP_Enable = true;
    s.C_System_Services_SIP_Port = static_cast<std::uint16_t>(port);
    s.C_System_Services_SIP_SSLPort = 0;
    s.C_System_Services_SIP_LocalAccessHost = "127.0.0.1";
    s.C_System_Services_SIP_RemoteAccessHost = "127.0.0.1";
    s.C_System_Services_SIP_DNSEnabled = false;
    s.C_System_Services_SIP_ENUM = false;
    s.C_System_Services_SIP_LocalNet = "";
    s.C_System_Services_SIP_CallerAlias = "";
    s.C_System_Services_SIP_CallerName = "";
    SetSIPUDPSocket(&socket);
    return port;
}

// Gives Alias@Domain a binding from the device on 127.0.0.1:Port, as a
// REGISTER from there leaves it.
inline void RegisterTestPhone(const std::string& alias, const std::string& domain, int port) {
    TSIPInfo info;
    info.Msg = "REGISTER sip:" + domain + " SIP/2.0\r\nCall-ID: reg-" + alias +
               "\r\nContact: <sip:" + alias + "@127.0.0.1:" + std::to_string(port) + ">\r\n\r\n";
    info.RemoteAddress = "127.0.0.1";
    info.RemotePort = static_cast<std::uint16_t>(port);
    info.Transport = "UDP";
    info.Scheme = "sip:";
    SIPLocationService().RegisterLocation(info, "reg-" + alias, domain, alias,
                                          alias + "@" + domain);
}

// Removes the registration of Address.
inline void UnregisterTestPhone(const std::string& address) {
    TGlobalLockGuard lock(tlStandard);
    TSIPLocationService& locations = SIPLocationService();
    if (TSIPLocation* location = locations.FindLocation(address, 0, ""))
        locations.RemoveLocation(location);
}

}  // namespace corvane::testing
