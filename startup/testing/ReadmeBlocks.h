// The README's command blocks as the tests that run them read them: an
// indented block is found by its first line, its commands taken with their
// continuation lines joined, and the "# " lines under a command kept as the
// output the README shows for it.
#pragma once

#include <string>
#include <vector>

namespace corvane::testing {

struct ReadmeCommand {
    std::string line;                   // continuation lines joined
    std::vector<std::string> expected;  // the "# " lines shown below it
};

// The commands of the block indented by Indent blanks that begins with the
// line First (the leading blanks left out): four for a block of its own,
// eight for one inside a list item.
inline std::vector<ReadmeCommand> BlockStartingWith(const std::string& readme,
                                                    const std::string& first,
                                                    std::size_t indent = 4) {
    std::vector<ReadmeCommand> commands;
    const std::string blanks(indent, ' ');
    std::size_t pos = readme.find("\n" + blanks + first);
    if (pos == std::string::npos) return commands;
    ++pos;
    std::string pending;
    while (pos < readme.size() && readme.compare(pos, indent, blanks) == 0) {
        const std::size_t end = readme.find('\n', pos);
        std::string line = readme.substr(pos + indent, end - pos - indent);
        pos = end == std::string::npos ? readme.size() : end + 1;
        if (!pending.empty()) {
            pending += ' ' + line.substr(line.find_first_not_of(' '));
        } else if (line.rfind("# ", 0) == 0 && !commands.empty()) {
            commands.back().expected.push_back(line.substr(2));
            continue;
        } else {
            pending = line;
        }
        if (!pending.empty() && pending.back() == '\\') {
            pending.pop_back();
            while (!pending.empty() && pending.back() == ' ') pending.pop_back();
            continue;
        }
        commands.push_back({pending, {}});
        pending.clear();
    }
    return commands;
}

inline std::string RightTrimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace corvane::testing
