/*
 * Runs expat once over the whole text and lets its callbacks build the tree through a BuildState
 * passed as user data. The open elements form a stack with the document at its bottom, and a
 * second stack gathers their text. A callback that refuses the input records a reason and stops
 * the parser; ParseStrictXML then reports that reason, or expat's own error, and empties the
 * document.
 */
#include "net/xml/StrictXML.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <vector>

namespace corvane {

namespace {

struct BuildState {
    XML_Parser parser = nullptr;
    // Not owned; each element belongs to its parent's Children. The document has no entry in text,
    // so open is one longer than text.
    std::vector<TXMLObject*> open;
    // The decoded text of each open element, encoded once it ends.
    std::vector<std::string> text;
    std::string refusal;
    bool any = false;
};

void Stop(BuildState& state, std::string reason) {
    // Expat may still deliver a callback after being stopped, so the first reason is kept.
    if (state.refusal.empty()) state.refusal = std::move(reason);
    XML_StopParser(state.parser, XML_FALSE);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<BuildState*>(data);
    // The size counts the document too. With a limit of 2, a and b are taken at sizes 1 and 2, and
    // a third level meets size 3 and is refused.
    if (state.open.size() > XMLMaxDepth) {
        Stop(state, "elements nested too deep");
        return;
    }
    auto child = std::make_unique<TXMLObject>(name);
    for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
        if (a[1][0] == '\0') continue;
        child->Attributes.push_back({a[0], XMLEncode(a[1], xetXML)});
    }
    TXMLObject* added = child.get();
    state.open.back()->Children.push_back(std::move(child));
    state.open.push_back(added);
    state.text.emplace_back();
    state.any = true;
}

void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
    auto& state = *static_cast<BuildState*>(data);
    if (state.open.size() <= 1) return;
    TXMLObject* node = state.open.back();
    // Children is complete at the end tag: for <a>t<b/>u</a> the gathered "tu" is discarded here.
    if (node->Children.empty()) node->Value = XMLEncode(state.text.back(), xetXML);
    state.open.pop_back();
    state.text.pop_back();
}

void XMLCALL OnText(void* data, const XML_Char* s, int length) {
    auto& state = *static_cast<BuildState*>(data);
    if (state.text.empty() || length <= 0) return;
    // Expat may hand over one text in several pieces, for instance around a reference, so the
    // pieces are joined before they are encoded.
    state.text.back().append(s, static_cast<size_t>(length));
}

void XMLCALL OnDoctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system*/,
                       const XML_Char* /*public*/, int /*internal*/) {
    Stop(*static_cast<BuildState*>(data), "a document type declaration is not accepted");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char* /*name*/, int /*parameter*/,
                          const XML_Char* /*value*/, int /*length*/, const XML_Char* /*base*/,
                          const XML_Char* /*system*/, const XML_Char* /*public*/,
                          const XML_Char* /*notation*/) {
    Stop(*static_cast<BuildState*>(data), "entity declarations are not accepted");
}

}  // namespace

bool ParseStrictXML(std::string_view text, TXMLObject& document, std::string& error) {
    document.Clear();
    error.clear();
    // XML_Parse takes its length as an int; a larger size would not survive the cast below.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error = "document too large";
        return false;
    }
    BuildState state;
    state.parser = XML_ParserCreate("UTF-8");
    if (state.parser == nullptr) {
        error = "out of memory";
        return false;
    }
    state.open.push_back(&document);
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(state.parser, OnText);
    XML_SetStartDoctypeDeclHandler(state.parser, OnDoctype);
    XML_SetEntityDeclHandler(state.parser, OnEntityDecl);
    const XML_Status status =
        XML_Parse(state.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (status != XML_STATUS_OK || !state.refusal.empty() || !state.any) {
        // A refusal is asked for first, because a stopped parser only reports that parsing was
        // aborted.
        if (!state.refusal.empty()) {
            error = state.refusal;
        } else if (!state.any && status == XML_STATUS_OK) {
            error = "no element";
        } else {
            // Message and line are read from the parser, so it is freed after this.
            error = XML_ErrorString(XML_GetErrorCode(state.parser));
            error += " at line " + std::to_string(XML_GetCurrentLineNumber(state.parser));
        }
        XML_ParserFree(state.parser);
        document.Clear();
        return false;
    }
    XML_ParserFree(state.parser);
    return true;
}

}  // namespace corvane
