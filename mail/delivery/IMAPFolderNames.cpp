#include "mail/delivery/IMAPFolderNames.h"

#include "platform/text/SameText.h"

namespace corvane {

TSharedIMAPFolderHook& SharedIMAPFolderHook() {
    static TSharedIMAPFolderHook hook;
    return hook;
}

void NormalizeIMAPFolderName(std::string& folderName, bool diskForm, char separator) {
    std::string result;
    result.reserve(folderName.size());
    std::string segment;
    bool first = true;
    auto flush = [&] {
        if (segment.empty()) return;
        if (first && SameText(segment, "inbox")) segment = diskForm ? "inbox" : "INBOX";
        if (!result.empty()) result += separator;
        result += segment;
        segment.clear();
        first = false;
    };
    for (const char c : folderName) {
        if (c == '/' || c == '\\' || c == separator)
            flush();
        else
            segment += c;
    }
    flush();
    folderName = result;
}

}  // namespace corvane
