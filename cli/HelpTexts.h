// The help texts of mailadm: the version banner, the general usage (the
// commands, objects and options blocks and the closing tip) and the help
// topics, one per command plus remote, filter, version and a tutorial.
//
// Every text is stored with CR LF between its lines and after its last
// line; the blocks of the general usage end with one more CR LF (an empty
// line). Each text is written followed by the platform line end ("\n").
// Help output is written whatever the quiet option says.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace corvane {

// One help topic: its name (lower case) and its text.
struct THelpItem {
    std::string_view Name;
    std::string_view Text;
};

// The topics in lookup order: tutorial, remote, filter, version, create,
// modify, delete, display, check, search, upgrade, export, import.
std::span<const THelpItem> HelpTopics();

// The banner: the program and product line, two lines naming the maker.
std::string_view HelpBanner();

// The four blocks of the general usage, in the order they are written.
std::string_view HelpCommandsBlock();
std::string_view HelpObjectsBlock();
std::string_view HelpOptionsBlock();
std::string_view HelpClosingTip();

// Writes the text of the topic named Topic (compared in lower case with
// each name in table order) followed by "\n"; false, writing nothing, when
// no topic has that name.
bool ShowHelpTopic(std::ostream& out, std::string_view topic);

// With Banner first writes the banner. Then writes the topic Topic when it
// is not empty and names one; otherwise the general usage: the commands,
// objects and options blocks and the closing tip, each followed by "\n".
void ShowHelp(std::ostream& out, std::string_view topic, bool banner);

}  // namespace corvane
