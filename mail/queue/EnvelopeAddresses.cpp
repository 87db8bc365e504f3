#include "mail/queue/EnvelopeAddresses.h"

#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::string GetRecipientAt(std::string_view list, std::int32_t index) {
    return GetField(list, index, ';');
}

bool ExtractSourceRoute(std::string& address, std::string& host) {
    if (address.empty()) return false;
    const std::size_t start = address[0] == '<' ? 1 : 0;
    if (start >= address.size() || address[start] != '@') return false;
    if (address.find(':') == std::string::npos) return false;

    const std::string bare = ExtractAddress(address, true);
    const std::size_t comma = bare.find(',');
    const bool commaSeparates =
        comma != std::string::npos && bare.find(' ') > comma;  // no blank before the first ','
    const std::size_t sep = bare.find(commaSeparates ? ',' : ':');
    // The ':' stood outside the angle brackets: there is no route to take.
    if (bare.empty() || bare[0] != '@' || sep == std::string::npos) return false;

    std::string hop = Trim(std::string_view(bare).substr(1, sep - 1));
    for (char& c : hop)
        if (c == '#') c = ':';
    if (hop.size() >= 2 && hop.front() == '[' && hop.back() == ']')
        hop = Trim(std::string_view(hop).substr(1, hop.size() - 2));
    host = std::move(hop);
    std::string rest;
    rest.reserve(bare.size() - sep + 1);
    rest.append(1, '<').append(bare, sep + 1).append(1, '>');
    address = std::move(rest);
    return true;
}

bool ExtractSourceRoute(std::string& address) {
    std::string host;
    return ExtractSourceRoute(address, host);
}

std::string ParseEnvelopeArgument(std::string_view commandLine, bool isRecipient) {
    if (commandLine.empty()) return {};
    const std::string marker = isRecipient ? " to:" : " from:";
    const std::size_t at = LowerCase(commandLine).find(marker);
    if (at == std::string::npos) return {};
    const std::string rest = Trim(commandLine.substr(at + marker.size()));
    const std::string word = rest.substr(0, rest.find(' '));
    std::string address;
    if (word.find('<') != std::string::npos && word.find('>') != std::string::npos)
        address = word;
    else if (rest.find('<') != std::string::npos && rest.find('>') != std::string::npos)
        address = ExtractAddress(rest, false);
    else
        address = word;
    return address.substr(0, 255);
}

}  // namespace corvane
