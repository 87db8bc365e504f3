// The element framing of an XMPP stream: an incremental XML parser cuts
// the received bytes into the stream header, the whole top-level elements
// below it (the stanzas and the negotiation elements) and the closing
// stream tag, each handed on as the exact bytes the peer sent.
//
// Only what an XMPP stream may carry is accepted: a document type
// declaration (and with it any entity declaration), a processing
// instruction or a comment ends the stream with "restricted-xml", input
// that is not well-formed with "xml-not-well-formed". A top-level element
// (or the bytes of an unfinished one) beyond the stanza cap ends it with
// "policy-violation". The parser never expands an entity other than the
// five predefined ones and character references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The largest top-level element (stanza) a stream may send.
inline constexpr std::size_t kXMPPMaxStanzaBytes = 256 * 1024;

// What ended a stream's framing.
enum class TXMPPFrameError : std::uint8_t { None, NotWellFormed, RestrictedXML, PolicyViolation };

// The stream error condition of an error: "xml-not-well-formed",
// "restricted-xml", "policy-violation" ('' for None).
std::string_view XMPPFrameErrorCondition(TXMPPFrameError error);

struct TXMPPElement {
    // 0 the stream header (an opening tag) or a whole element, 1 an empty
    // stream tag, 2 the closing stream tag.
    std::int32_t TagKind = 0;
    std::string Name;  // the element's name as written ("stream:stream", "iq")
    std::string Text;  // the exact bytes
    // The element's attributes, decoded, in document order.
    std::vector<std::pair<std::string, std::string>> Attributes;
    // The character data directly inside the element, decoded.
    std::string Data;

    // The value of attribute Name ('' when absent).
    std::string Attribute(std::string_view name) const;
};

class TXMPPFramer {
  public:
    explicit TXMPPFramer(std::size_t maxStanzaBytes = kXMPPMaxStanzaBytes);
    ~TXMPPFramer();
    TXMPPFramer(const TXMPPFramer&) = delete;
    TXMPPFramer& operator=(const TXMPPFramer&) = delete;

    // Feeds received bytes; every element they complete is appended to
    // Out in order. False once the stream is in error (Error() says why);
    // later feeds then do nothing.
    bool Feed(std::string_view data, std::vector<TXMPPElement>& out);
    // Starts a new stream (after TLS or a log-in): the parser forgets
    // everything, bytes not yet framed included.
    void Reset();
    TXMPPFrameError Error() const { return error_; }
    // The bytes kept for an element not yet complete.
    std::size_t Buffered() const { return buffer_.size(); }

  private:
    struct TState;
    std::unique_ptr<TState> state_;
    std::size_t maxStanza_;
    std::string buffer_;  // the bytes from offset base_ of the stream on
    std::uint64_t base_ = 0;
    TXMPPFrameError error_ = TXMPPFrameError::None;
};

}  // namespace corvane
