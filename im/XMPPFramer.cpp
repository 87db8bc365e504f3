/*
 * Cuts a byte stream into XML elements with a push parser while keeping the raw bytes beside it.
 * Feed appends the input to buffer_ and then drives expat, whose callbacks in TState track the
 * nesting depth, cut finished pieces out of buffer_ by absolute offset and append them to the
 * caller's vector. After a successful parser call Feed drops the bytes no longer needed and checks
 * the rest against the cap. Parser offsets and base_ must count from the same origin, so Reset
 * restarts both.
 */
#include "im/XMPPFramer.h"

#include <expat.h>

#include <algorithm>

namespace corvane {

std::string_view XMPPFrameErrorCondition(TXMPPFrameError error) {
    switch (error) {
        case TXMPPFrameError::NotWellFormed:
            return "xml-not-well-formed";
        case TXMPPFrameError::RestrictedXML:
            return "restricted-xml";
        case TXMPPFrameError::PolicyViolation:
            return "policy-violation";
        case TXMPPFrameError::None:
            break;
    }
    return {};
}

std::string TXMPPElement::Attribute(std::string_view name) const {
    for (const auto& [key, value] : Attributes)
        if (key == name) return value;
    return {};
}

namespace {

// Expat passes names and values alternating up to a null pointer, as in {"to", "im.test", null}.
// The strings last only for the callback, so they are copied.
std::vector<std::pair<std::string, std::string>> ReadAttributes(const XML_Char** atts) {
    std::vector<std::pair<std::string, std::string>> list;
    for (; atts != nullptr && atts[0] != nullptr && atts[1] != nullptr; atts += 2)
        list.emplace_back(atts[0], atts[1]);
    return list;
}

}  // namespace

struct TXMPPFramer::TState {
    XML_Parser Parser = nullptr;
    TXMPPFramer* Owner = nullptr;
    std::vector<TXMPPElement>* Out = nullptr;
    std::int32_t Depth = 0;
    std::uint64_t ElementStart = 0;  // absolute offset of the open top-level element
    std::uint64_t LastStartEnd = 0;  // absolute end of the last start tag
    std::uint64_t LastEventEnd = 0;  // absolute end of the last piece handed on
    std::string ElementName;
    std::vector<std::pair<std::string, std::string>> ElementAttributes;
    std::string ElementData;
    bool Restricted = false;

    ~TState() {
        if (Parser != nullptr) XML_ParserFree(Parser);
    }

    std::string Slice(std::uint64_t from, std::uint64_t to) const {
        const std::string& b = Owner->buffer_;
        const std::uint64_t base = Owner->base_;
        // With base_ 100 and 50 bytes in buffer_, Slice(110, 130) is substr(10, 20). Testing from
        // against base first keeps the unsigned subtractions from wrapping; a range not fully held
        // gives ''.
        if (from < base || to < from || to - base > b.size()) return {};
        return b.substr(static_cast<std::size_t>(from - base), static_cast<std::size_t>(to - from));
    }

    // Stopping for good makes XML_Parse return an error, the same status as for malformed input.
    // Restricted is what lets Feed tell the two apart.
    static void Refuse(void* data) {
        auto* s = static_cast<TState*>(data);
        s->Restricted = true;
        XML_StopParser(s->Parser, XML_FALSE);
    }

    static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<TState*>(data);
        const auto at = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(s->Parser));
        const auto count = static_cast<std::uint64_t>(XML_GetCurrentByteCount(s->Parser));
        s->LastStartEnd = at + count;
        if (s->Depth == 0) {
            // The stream header is handed on at its start tag, because its end comes only with the
            // end of the stream.
            s->Out->push_back({0, name, s->Slice(at, at + count), ReadAttributes(atts), {}});
            s->LastEventEnd = at + count;
        } else if (s->Depth == 1) {
            s->ElementStart = at;
            s->ElementName = name;
            s->ElementAttributes = ReadAttributes(atts);
            s->ElementData.clear();
        }
        ++s->Depth;
    }

    static void XMLCALL End(void* data, const XML_Char* name) {
        auto* s = static_cast<TState*>(data);
        const auto at = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(s->Parser));
        const auto count = static_cast<std::uint64_t>(XML_GetCurrentByteCount(s->Parser));
        // An empty-element tag reports its end with no bytes of its own.
        const std::uint64_t end = count == 0 ? s->LastStartEnd : at + count;
        // Depth drops first, so it now counts the elements still open. For <iq><query/></iq> in a
        // stream, the end of query goes 3 to 2 and emits nothing, the end of iq goes 2 to 1 and
        // emits the whole element.
        --s->Depth;
        if (s->Depth == 1) {
            s->Out->push_back({0, s->ElementName, s->Slice(s->ElementStart, end),
                               std::move(s->ElementAttributes), std::move(s->ElementData)});
            s->ElementName.clear();
            s->ElementAttributes.clear();
            s->ElementData.clear();
            s->LastEventEnd = end;
        } else if (s->Depth == 0) {
            s->LastEventEnd = end;
            // For an empty stream tag this follows the kind 0 entry Start has pushed. Its Text
            // stays empty since that entry already holds the bytes.
            s->Out->push_back(
                {count == 0 ? 1 : 2, name, count == 0 ? "" : s->Slice(at, end), {}, {}});
        }
    }

    static void XMLCALL Characters(void* data, const XML_Char* text, int length) {
        auto* s = static_cast<TState*>(data);
        // Depth 2 means directly inside the top-level element; text of nested elements is left to
        // Text alone.
        if (s->Depth == 2) s->ElementData.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        Refuse(data);
    }
    static void XMLCALL Comment(void* data, const XML_Char*) { Refuse(data); }
    static void XMLCALL Instruction(void* data, const XML_Char*, const XML_Char*) { Refuse(data); }
    static void XMLCALL Entity(void* data, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        Refuse(data);
    }

    void Create() {
        if (Parser != nullptr) XML_ParserFree(Parser);
        // An encoding named here overrides the one in the peer's XML declaration.
        Parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(Parser, this);
        XML_SetElementHandler(Parser, &Start, &End);
        XML_SetCharacterDataHandler(Parser, &Characters);
        XML_SetStartDoctypeDeclHandler(Parser, &Doctype);
        XML_SetCommentHandler(Parser, &Comment);
        XML_SetProcessingInstructionHandler(Parser, &Instruction);
        XML_SetEntityDeclHandler(Parser, &Entity);
        XML_SetParamEntityParsing(Parser, XML_PARAM_ENTITY_PARSING_NEVER);
        Depth = 0;
        ElementStart = 0;
        LastStartEnd = 0;
        LastEventEnd = 0;
        ElementName.clear();
        ElementAttributes.clear();
        ElementData.clear();
        Restricted = false;
    }
};

TXMPPFramer::TXMPPFramer(std::size_t maxStanzaBytes)
    : state_(std::make_unique<TState>()), maxStanza_(maxStanzaBytes) {
    state_->Owner = this;
    state_->Create();
}

// Defined here, where TState is complete, because unique_ptr needs the full type to delete it.
TXMPPFramer::~TXMPPFramer() = default;

void TXMPPFramer::Reset() {
    buffer_.clear();
    base_ = 0;
    error_ = TXMPPFrameError::None;
    state_->Create();
}

bool TXMPPFramer::Feed(std::string_view data, std::vector<TXMPPElement>& out) {
    if (error_ != TXMPPFrameError::None) return false;
    TState& s = *state_;
    // The bytes must be in buffer_ before the parser runs, since its callbacks slice them from
    // there.
    buffer_.append(data);
    s.Out = &out;
    // Fed in pieces, so that an element beyond the cap is refused before
    // the parser has taken much more than the cap.
    std::size_t done = 0;
    while (done < data.size() && error_ == TXMPPFrameError::None) {
        const std::size_t piece = std::min<std::size_t>(data.size() - done, 16384);
        const XML_Status status =
            XML_Parse(s.Parser, data.data() + done, static_cast<int>(piece), XML_FALSE);
        done += piece;
        if (status != XML_STATUS_OK) {
            error_ = s.Restricted ? TXMPPFrameError::RestrictedXML : TXMPPFrameError::NotWellFormed;
            break;
        }
        // What is kept: the open top-level element; between elements the
        // tag the parser has begun but not reported yet; before the stream
        // header everything.
        const std::uint64_t parsed = base_ + buffer_.size() - (data.size() - done);
        std::uint64_t keepFrom = base_;
        if (s.Depth >= 2) {
            keepFrom = s.ElementStart;
        } else if (s.Depth == 1) {
            keepFrom = parsed;
            // Dropping blanks can move base_ past LastEventEnd; the search then starts at 0
            // instead of wrapping below it.
            const std::size_t from =
                s.LastEventEnd > base_ ? static_cast<std::size_t>(s.LastEventEnd - base_) : 0;
            // buffer_ also holds pieces the parser has not been given. With base_ 100 and parsed
            // 16484 only the first 16384 bytes count, and a '<' beyond them is found in a later
            // round.
            const std::size_t limit = static_cast<std::size_t>(parsed - base_);
            const std::size_t open = buffer_.find('<', from);
            if (open != std::string::npos && open < limit) keepFrom = base_ + open;
        }
        if (keepFrom > base_) {
            // base_ advances by exactly the bytes erased, so absolute offsets such as ElementStart
            // stay valid.
            buffer_.erase(0, static_cast<std::size_t>(keepFrom - base_));
            base_ = keepFrom;
        }
        if (parsed - keepFrom > maxStanza_) error_ = TXMPPFrameError::PolicyViolation;
    }
    s.Out = nullptr;
    return error_ == TXMPPFrameError::None;
}

}  // namespace corvane
