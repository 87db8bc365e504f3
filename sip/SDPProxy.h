// The SDP proxy: the session descriptions of SIP messages leaving the
// server are rewritten so that their media pass through the RTP relay
// (sip/RTPRelay.h), and a call's relay entries are released when the call
// ends or fails.
//
// Only forwarded requests and forwarded 2xx and 183 answers get relay
// entries. An error answer the server builds itself leaves without the
// request's body: a refused INVITE takes no relay slot.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

class TSIPServer;

// What the SDP proxy asks of the relay; the process relay by default.
struct TSDPRelay {
    std::function<bool(std::string_view callID, std::string_view contact, int mediaIndex,
                       std::string_view remoteHost, std::uint16_t remotePort,
                       std::string_view relayIP, std::uint16_t& localPort)>
        Allocate;
    std::function<bool(std::string_view callID)> Release;
};

// Rewrites Msg, about to be sent to Dest (host or address, optionally
// ":" and port) in the context of Server, in place; true when its SDP was
// rewritten.
bool ProcessSDPMessage(TSIPServer& server, std::string& msg, std::string_view dest);
bool ProcessSDPMessage(TSIPServer& server, std::string& msg, std::string_view dest,
                       const TSDPRelay& relay);

// The SDP of Msg: the body after the first empty line when the first
// Content-Type is exactly application/sdp; '' otherwise. BodyStart is
// where it begins.
std::string ExtractSDPBody(std::string_view msg, std::size_t& bodyStart);

}  // namespace corvane
