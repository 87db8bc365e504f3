#include "admin/PropertyList.h"

#include "config/APIConstants.h"
#include "config/SecretValues.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::string ListObjectProperties(std::string_view prefix, std::string_view mask,
                                 const std::function<TVariant(const std::string& name)>& read) {
    LoadAPIConstants();
    const bool wildcard = mask.find_first_of("*?") != std::string_view::npos;
    // The table holds lower-case names: a lower-cased mask matches in any case.
    const std::string lowerMask = LowerCase(mask);
    std::string out;
    for (const TAPIVariable& v : APIVariables()) {
        if (v.Name.rfind(prefix, 0) != 0 || !MatchWildcard(v.Name, lowerMask)) continue;
        const TSecretForm form = wildcard ? SecretVariableForm(v.Name) : TSecretForm::None;
        // A wholly secret value is not even read.
        const std::string value = form == TSecretForm::Whole
                                      ? std::string("*")
                                      : HideSecret(form, VariantToText(read(v.Name)));
        out += v.Name + ": " + value + "\r\n";
    }
    return out;
}

}  // namespace corvane
