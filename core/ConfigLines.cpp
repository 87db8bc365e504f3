#include "core/ConfigLines.h"

#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::vector<std::string> ReadConfigLines(std::string_view fileName, bool* exists) {
    std::vector<std::string> lines;
    const bool there = !fileName.empty() && PathExists(fileName) && !FolderExists(fileName);
    if (exists) *exists = there;
    if (!there) return lines;
    const std::string text = LoadFileToString(fileName);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = Trim(StripComment(std::string_view(text).substr(start, nl - start)));
        if (!line.empty()) lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> ReadTextLines(std::string_view fileName) {
    std::vector<std::string> lines;
    const std::string text = LoadFileToString(fileName);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool SplitConfigLine(std::string_view line, std::string& key, std::string& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        key.clear();
        value.clear();
        return false;
    }
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

std::vector<std::string> SplitListItems(std::string_view list) {
    TStringArray items;
    SplitToArray(list, ';', items, true);
    return items;
}

}  // namespace corvane
