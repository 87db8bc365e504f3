/*
 * Builds response texts by copying a template once from left to right; an inserted argument is
 * never scanned again, so a "%s" inside one stays as it is.
 */
#include "platform/mime/HttpTemplates.h"

namespace corvane {

std::string FillTemplate(std::string_view templ, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(templ.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] == 's') {
            if (next != args.end()) out += *next++;
            ++i;
            continue;
        }
        out += templ[i];
    }
    return out;
}

}  // namespace corvane
