/*
 * Builds the IMAP ENVELOPE list from a message header. BuildEnvelope loads the header and
 * BuildEnvelopeFromHeader puts the fields in their fixed order, sending plain ones through
 * QuoteEnvelopeString and address ones through FormatAddressList. The latter splits a value into
 * raw items, and FormatAddress turns each into a four-element list. The charset named in
 * Content-Type is passed all the way down, because 8-bit text is labelled with it.
 */
#include "mail/imap/Envelope.h"

#include <cstddef>

#include "mail/imap/IMAPSyntax.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

bool Has8Bit(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A display name or group name without its quotes: '"' dropped, a '\'
// inside quotes takes the next character as it is; then trimmed.
std::string UnquotePhrase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inQuote = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            inQuote = !inQuote;
        } else if (c == '\\' && inQuote && i + 1 < s.size()) {
            out += s[++i];
        } else if (c != '\\') {
            out += c;
        }
    }
    return Trim(out);
}

// Joins a folded value into one line; the blank that starts the continuation stays. A break left
// in would turn the quoted string into a literal.
std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// One address of a list: '' when the item holds neither address nor name.
std::string FormatAddress(std::string_view item, std::string_view charset) {
    std::string a = Trim(WithoutLineBreaks(item));
    if (a.empty()) return {};
    std::string name;
    const std::size_t lt = a.find('<');
    if (lt != std::string::npos) {
        const std::size_t gt = a.find('>', lt + 1);
        // Text behind the '>' is added to the name, so both sides of the angle brackets count.
        // Without a '>', the address is left empty and the item can yield a name alone.
        if (gt != std::string::npos && gt + 1 < a.size()) {
            name = a.substr(0, lt) + a.substr(gt + 1);
        } else {
            name = a.substr(0, lt);
            if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        }
        a = gt == std::string::npos ? std::string() : a.substr(lt, gt - lt + 1);
    } else {
        const std::size_t open = a.find('(');
        const std::size_t close = open == std::string::npos ? open : a.find(')', open + 1);
        if (close != std::string::npos) {
            name = a.substr(open + 1, close - open - 1);
            a.erase(open, close - open + 1);
        }
    }
    name = UnquotePhrase(name);
    std::erase(a, '\\');
    std::string mailbox, domain;
    if (!Trim(a).empty() && a != "<>") SplitAddress(a, mailbox, domain, false);
    if (name.empty() && mailbox.empty()) return {};
    std::string out = "(";
    out += QuoteEnvelopeString(name, charset);
    out += " NIL ";
    out += QuoteEnvelopeString(mailbox, charset);
    out += ' ';
    out += QuoteEnvelopeString(domain, charset);
    out += ')';
    return out;
}

}  // namespace

// Empty text becomes a bare NIL, not an empty quoted string. Text with 8-bit characters becomes a
// base64 encoded word, so J\xf6rg in iso-8859-1 is sent as =?iso-8859-1?B?SvZyZw==?=.
std::string QuoteEnvelopeString(std::string_view s, std::string_view charset) {
    if (s.empty()) return "NIL";
    if (Has8Bit(s))
        return QuoteIMAPString(
            EncodeMimeWord(s, charset.empty() ? std::string_view("us-ascii") : charset, meBase64));
    return QuoteIMAPString(s);
}

std::string FormatAddressList(std::string_view value, std::string_view charset) {
    std::string out;
    auto add = [&out](const std::string& address) {
        if (address.empty()) return;
        if (!out.empty()) out += ' ';
        out += address;
    };
    // Items end at ',' and ';' outside quotes, comments and angle brackets;
    // a ':' there opens a group, which the next ';' closes.
    std::string item;
    bool inQuote = false;
    bool inAngle = false;
    bool inGroup = false;
    int comment = 0;
    const std::string groupEnd = "(NIL NIL NIL NIL)";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Both characters stay in the item, so an escaped quote does not end the string here and
        // UnquotePhrase can still resolve the escape later.
        if ((inQuote || comment > 0) && c == '\\' && i + 1 < value.size()) {
            item += c;
            item += value[++i];
            continue;
        }
        if (inQuote) {
            if (c == '"') inQuote = false;
            item += c;
            continue;
        }
        if (comment > 0) {
            // Comments nest, so a depth is counted and separators are ignored until it is back to
            // 0.
            if (c == '(') ++comment;
            if (c == ')') --comment;
            item += c;
            continue;
        }
        if (c == '"') {
            inQuote = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<') {
            inAngle = true;
        } else if (c == '>') {
            inAngle = false;
        } else if (!inAngle && (c == ',' || c == ';')) {
            add(FormatAddress(item, charset));
            item.clear();
            if (c == ';' && inGroup) {
                add(groupEnd);
                inGroup = false;
            }
            continue;
        } else if (!inAngle && c == ':' && !inGroup) {
            add("(NIL NIL " + QuoteEnvelopeString(UnquotePhrase(item), charset) + " NIL)");
            item.clear();
            inGroup = true;
            continue;
        }
        // Quotes, parentheses and angle brackets stay in the item, because FormatAddress finds the
        // name and address by them.
        item += c;
    }
    // The last item usually has no separator after it, and a group may lack its ';', so both are
    // finished here.
    add(FormatAddress(item, charset));
    if (inGroup) add(groupEnd);
    if (out.empty()) return "NIL";
    return "(" + out + ")";
}

std::string BuildEnvelopeFromHeader(std::string_view headerText, bool nested) {
    auto field = [&](std::string_view name) { return GetHeaderFieldFromText(headerText, name); };
    const std::string charset = GetHeaderParam("charset", field("Content-Type:"), ';', true);
    auto str = [&](std::string_view name) { return QuoteEnvelopeString(field(name), charset); };
    auto list = [&](std::string_view v) { return FormatAddressList(v, charset); };
    const std::string from = field("From: ");
    std::string replyTo = field("Reply-To: ");
    // Falls back to the raw From value, which then passes through the same list formatting as a
    // real Reply-To.
    if (replyTo.empty()) replyTo = from;
    std::string out = nested ? "(" : "ENVELOPE (";
    out += str("Date: ");
    out += ' ';
    out += str("Subject: ");
    const std::string fromList = list(from);
    // After date and subject come from, sender, reply-to, to, cc, bcc, in-reply-to and message-id.
    // Clients read these by position, so an absent field must still give its NIL. The From list
    // also fills the sender place.
    for (const std::string& part :
         {fromList, fromList, list(replyTo), list(field("To: ")), list(field("Cc: ")),
          list(field("Bcc: ")), str("In-Reply-To: "), str("Message-Id: ")}) {
        out += ' ';
        out += part;
    }
    out += ')';
    return out;
}

std::string BuildEnvelope(std::string_view path, bool nested) {
    return BuildEnvelopeFromHeader(LoadMessageHeader(path), nested);
}

}  // namespace corvane
