/*
 * Builds the fixed type descriptions and answers lookups on descriptions supplied by classes.
 * ClassTypeInfoOf picks the description for an object, FindPublishedProperty walks from a class up
 * through Parent, and the enumeration helpers translate between names and ordinals. Name
 * comparisons go through SameText, and a failed lookup gives a null pointer, -1 or decimal text
 * instead of an exception.
 */
#include "mail/expr/internal/ExprTypeInfo.h"

#include "platform/text/SameText.h"

namespace corvane {

namespace {

// Ancestor chains are built by callers; a limit keeps a chain that loops
// back on itself from hanging the lookup.
constexpr int kMaxClassDepth = 64;

TExprTypeInfo MakeInfo(TExprTypeKind kind, std::string name) {
    TExprTypeInfo info;
    info.Kind = kind;
    info.Name = std::move(name);
    return info;
}

}  // namespace

const TExprTypeInfo& AnsiStringTypeInfo() {
    // A function-local static is built on first use and lives until the program ends, so callers
    // may keep pointers to it.
    static const TExprTypeInfo info = MakeInfo(TExprTypeKind::LongString, "AnsiString");
    return info;
}

const TExprTypeInfo& DoubleTypeInfo() {
    static const TExprTypeInfo info = MakeInfo(TExprTypeKind::Float, "Double");
    return info;
}

const TExprTypeInfo& LongIntTypeInfo() {
    static const TExprTypeInfo info = MakeInfo(TExprTypeKind::Integer, "LongInt");
    return info;
}

const TExprTypeInfo& BooleanTypeInfo() {
    static const TExprTypeInfo info = [] {
        TExprTypeInfo i = MakeInfo(TExprTypeKind::Enumeration, "Boolean");
        i.EnumNames = {"False", "True"};
        return i;
    }();
    return info;
}

const TExprTypeInfo& ObjectClassTypeInfo() {
    static const TExprTypeInfo info = MakeInfo(TExprTypeKind::Class, "TObject");
    return info;
}

const TExprTypeInfo& ClassTypeInfoOf(const TObject* instance) {
    // The cast goes across from TObject to the interface; a null instance gives null and falls
    // through to the root class.
    if (const auto* published = dynamic_cast<const IPublishedObject*>(instance)) {
        return published->ClassInfo();
    }
    return ObjectClassTypeInfo();
}

const TExprPropInfo* FindPublishedProperty(const TExprTypeInfo& classInfo, std::string_view name) {
    const TExprTypeInfo* cls = &classInfo;
    for (int depth = 0; cls && depth < kMaxClassDepth; ++depth, cls = cls->Parent) {
        // The derived class is searched first, so its property hides an ancestor's with the same
        // name.
        for (const TExprPropInfo& prop : cls->Properties) {
            if (SameText(prop.Name, name)) return &prop;
        }
    }
    return nullptr;
}

int EnumOrdinalOf(const TExprTypeInfo& enumInfo, std::string_view name) {
    for (size_t i = 0; i < enumInfo.EnumNames.size(); ++i) {
        if (SameText(enumInfo.EnumNames[i], name)) return static_cast<int>(i);
    }
    return -1;
}

std::string EnumMemberName(const TExprTypeInfo& enumInfo, std::int32_t ordinal) {
    if (ordinal >= 0 && static_cast<size_t>(ordinal) < enumInfo.EnumNames.size()) {
        return enumInfo.EnumNames[static_cast<size_t>(ordinal)];
    }
    return std::to_string(ordinal);
}

}  // namespace corvane
