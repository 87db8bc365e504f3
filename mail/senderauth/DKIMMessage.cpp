/*
 * Reads a stored message file into memory and splits its header into fields, while the body stays
 * in Data behind the offset BodyStart. LoadStoredMessage takes line after line from
 * NextMessageLine until the empty line that ends the header. Code that reads the body goes on with
 * NextMessageLine from BodyStart and has to take off stuffed dots itself, since Data keeps them.
 */
#include "mail/senderauth/internal/DKIMMessage.h"

#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// CR LF, a lone CR and a lone LF each end a line. "a\r\nb" gives "a" with pos 3, then "b" with pos
// 4, then false; a break at the very end starts no further line.
bool NextMessageLine(std::string_view data, std::size_t& pos, std::string_view& line) {
    if (pos >= data.size()) return false;
    const std::size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
        line = data.substr(pos);
        pos = data.size();
        return true;
    }
    line = data.substr(pos, end - pos);
    pos = end + 1;
    if (data[end] == '\r' && pos < data.size() && data[pos] == '\n') ++pos;
    return true;
}

bool LoadStoredMessage(std::string_view fileName, bool dotStuffed, TStoredMessage& message) {
    message = TStoredMessage();
    message.DotStuffed = dotStuffed;
    if (!FileExists(fileName)) return false;
    message.Data = LoadFileToString(fileName);
    const std::string_view data(message.Data);
    std::size_t pos = 0;
    std::string_view line;
    while (true) {
        if (!NextMessageLine(data, pos, line)) {
            message.BodyStart = data.size();
            break;
        }
        if (dotStuffed && !line.empty() && line[0] == '.') line.remove_prefix(1);
        if (line.empty()) {
            message.BodyStart = pos;
            break;
        }
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        // A line led by a blank before the first field has nothing to join, so it starts a field
        // of its own.
        if (continuation && !message.Fields.empty()) {
            message.Fields.back().Raw.append(line);
            message.Fields.back().Raw += "\r\n";
            continue;
        }
        THeaderField field;
        std::string_view name = line.substr(0, std::min(line.find(':'), line.size()));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        field.Name = LowerCase(name);
        field.Raw.assign(line);
        field.Raw += "\r\n";
        message.Fields.push_back(std::move(field));
    }
    return true;
}

}  // namespace corvane
