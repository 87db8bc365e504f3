/*
 * Reads, writes and lists variables of the administration objects through callbacks, so the same
 * code serves any record that supplies them. A name is first resolved to an id and a kind; the
 * kind then selects the conversion between variant and raw buffer on both the read and the write
 * path. Listing walks the variable table instead and leaves the reading to its own callback.
 */
#include "admin/PropertyList.h"

#include "admin/AutoObject.h"
#include "config/APIConstants.h"
#include "config/SecretValues.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TObjectVariable ResolveObjectVariable(const TVariant& name) {
    TObjectVariable variable;
    ResolveAPIVariable(VariantToAPIName(name), variable.Id, variable.Kind);
    return variable;
}

TVariant ReadProperty(const TObjectVariable& variable, const TValueGetter& get,
                      std::int32_t& lastError) {
    std::string buffer;
    // The getter can run more than once for one read, because the fetch repeats with a larger size
    // when asked to.
    lastError = FetchLocalProperty(
        buffer, [&](void* buf, std::int32_t& size) { return get(variable.Id, buf, size); });
    // The 0 returned here looks like a real value of 0; only lastError tells them apart.
    if (lastError < 0) return TVariant(std::int32_t{0});
    return RawValueToVariant(variable.Kind, buffer);
}

bool WriteProperty(const TObjectVariable& variable, const TVariant& value, const TValueSetter& set,
                   std::int32_t& lastError, std::int32_t unconverted) {
    std::string buffer;
    // Converting before the call means that a refused value never reaches the setter.
    if (!VariantToRawValue(value, variable.Kind, buffer)) {
        lastError = unconverted;
        return false;
    }
    lastError = set(variable.Id, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    return Succeeded(lastError);
}

std::string ListObjectProperties(std::string_view prefix, std::string_view mask,
                                 const std::function<TVariant(const std::string& name)>& read) {
    LoadAPIConstants();
    // A mask without '*' or '?' names a single variable, whose value is then listed unhidden.
    const bool wildcard = mask.find_first_of("*?") != std::string_view::npos;
    // The table holds lower-case names: a lower-cased mask matches in any case.
    const std::string lowerMask = LowerCase(mask);
    std::string out;
    for (const TAPIVariable& v : APIVariables()) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: "m_odbc" passes for "m_", "c_m_x" does not.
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
