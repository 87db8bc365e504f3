// The media relay of the SIP proxy: UDP ports of the relay range that the
// parties of a call send their RTP (and, when switched on, RTCP) to, and
// one thread that passes every datagram on to the other party.
//
// For each media line of a call there is one entry per party, created when
// the SDP proxy rewrites that party's SDP: its port goes into the SDP the
// other party receives, so what arrives on it comes from the other party
// and leaves through the peer entry's socket towards this entry's target
// (the address of the party's SDP). The target's port is learned once from
// the first datagram of the party, and only from the address its SDP
// named: a datagram from any other address is dropped, never latched.
//
// A call's entries end together: on the call's end (DeleteRTPRelay from
// the SDP proxy) or when every RTP entry of the call has been silent for
// kRTPIdleSeconds (one silent party on hold keeps the other direction).
// Entries that record (sip/RTPDump.h) move their file into the recording
// folder when they end.
//
// The table has kRTPSlots fixed slots; every access holds the relay's own
// re-entrant lock, which the thread does not hold while it waits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

inline constexpr int kRTPSlots = 64;
inline constexpr std::size_t kRTPBufferSize = 4096;
inline constexpr int kRTCPKeyOffset = 128;
inline constexpr double kRTPIdleSeconds = 180;
// The idle sweep starts this long after the thread.
inline constexpr double kRTPSweepDelaySeconds = 10;

struct TRTPData {
    std::string RelayIP;     // [63] our address as written into the SDP
    std::string TargetHost;  // [63] where datagrams received here go
    std::uint16_t LocalPort = 0;
    std::uint16_t TargetPort = 0;
    int Socket = -1;
    int SendSocket = -1;          // the peer's socket, -1 without a peer
    std::string Contact;          // [127]
    std::string CallID;           // [127]
    TDateTime LastActive = 0;     // > 0 while the slot is used
    std::uint32_t StartTick = 0;  // monotonic milliseconds at creation
    std::int32_t StreamKey = 0;   // media index, + 128 for RTCP
    bool Latched = false;         // the peer's target port came from here
    std::int32_t Peer = -1;
    bool IsRTCP = false;
    bool Recording = false;
    std::string DumpFileName;  // [255]
    std::FILE* DumpFile = nullptr;
    // The address of the party's SDP: the only source the peer entry
    // accepts datagrams from.
    std::string SDPHost;  // [63]
    // The latched source of the datagrams received here (after Latched).
    std::string SourceHost;  // [63]
    std::uint16_t SourcePort = 0;
    // Creation time in Unix seconds, for the recording header.
    std::int64_t CreatedUnix = 0;
};

// Settings of one relay, read from the settings record by StartRTPRelay.
struct TRTPRelayOptions {
    std::int32_t PortStart = 10000;
    std::int32_t PortCount = 64;
    bool RelayRTCP = false;
    bool Record = false;
    // The IPv4 address the entries' sockets bind; '' for every address.
    std::string BindAddress;
};

// The address the relay binds: the one IPv4 address the settings bind the
// SIP listeners to (c_system_services_bindipaddress and the SIP lines of
// servicebind.dat); '' (every address) when they bind to every address,
// to more than one, or to no IPv4 address.
std::string SIPRelayBindAddress();

class TRTPRelay {
  public:
    TRTPRelay();
    // Stops the thread and closes every entry (test relays; the process
    // relay lives until the process ends).
    ~TRTPRelay();
    TRTPRelay(const TRTPRelay&) = delete;
    TRTPRelay& operator=(const TRTPRelay&) = delete;

    // Takes the options (every call) and starts the thread (the first
    // call). True once started.
    bool Start(const TRTPRelayOptions& options);
    // The relay port for stream MediaIndex of the party (CallID, Contact)
    // whose SDP offers RemoteHost:RemotePort; RelayIP is our address in
    // the rewritten SDP. LocalPort is 0 for a disabled stream (port 0).
    bool Allocate(std::string_view callID, std::string_view contact, std::int32_t mediaIndex,
                  std::string_view remoteHost, std::uint16_t remotePort, std::string_view relayIP,
                  std::uint16_t& localPort);
    // Removes every entry of CallID; true when there was one.
    bool Delete(std::string_view callID);

    // The clock of LastActive and of the idle sweep (Now by default).
    void SetClock(std::function<TDateTime()> clock);
    // Ends the current wait of the thread, so that it makes a pass.
    void Wake();
    // How many passes the thread has finished (tests wait on it).
    std::uint64_t Passes() const;
    // Used slots, and a copy of slot Index.
    int UsedSlots() const;
    TRTPData Slot(int index) const;

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The process's relay.
TRTPRelay& RTPRelay();
// The process relay's entries, as the SIP proxy reaches them.
bool StartRTPRelay();
bool AllocateRTPRelay(std::string_view callID, std::string_view contact, std::int32_t mediaIndex,
                      std::string_view remoteHost, std::uint16_t remotePort,
                      std::string_view relayIP, std::uint16_t& localPort);
bool DeleteRTPRelay(std::string_view callID);
// Fills the proxy seam that starts the relay.
void InstallRTPRelaySeam();

}  // namespace corvane
