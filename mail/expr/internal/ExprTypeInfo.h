// Run-time type descriptions read by the expression language.
//
// A type description has a kind and a name; an enumeration also lists its
// member names by ordinal, and a class lists its published properties
// (name, type and getter) and points at its ancestor. Classes whose
// properties expressions may read implement IPublishedObject next to
// TObject; every other object is seen as the root class "TObject", which
// publishes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/TObject.h"

namespace corvane {

struct TExprTypeInfo;

// The kinds of type a description can have.
enum class TExprTypeKind : std::uint8_t {
    Unknown,
    Integer,
    Char,
    WChar,
    Enumeration,
    Float,
    ShortString,
    LongString,
    WideString,
    Set,
    Class,
    Method,
    Variant,
    Int64,
    Record,
    Interface,
    Array,
};

// One published property of a class. Only the getter that fits the kind of
// PropType is used: GetOrdinal for integer, character and enumeration
// kinds, GetFloat for floats, GetString for the string kinds and GetObject
// for classes. A getter receives the instance the property is read from.
struct TExprPropInfo {
    std::string Name;
    const TExprTypeInfo* PropType = nullptr;
    std::function<std::int64_t(const TObject& instance)> GetOrdinal;
    std::function<double(const TObject& instance)> GetFloat;
    std::function<std::string(const TObject& instance)> GetString;
    std::function<TObject*(const TObject& instance)> GetObject;
};

// A type description. EnumNames is used by enumerations, Parent and
// Properties by classes (Properties holds the class's own published
// properties; those of ancestors are found through Parent).
struct TExprTypeInfo {
    TExprTypeKind Kind = TExprTypeKind::Unknown;
    std::string Name;
    std::vector<std::string> EnumNames;
    const TExprTypeInfo* Parent = nullptr;
    std::vector<TExprPropInfo> Properties;
};

// Implemented by classes that publish properties to expressions: gives the
// description of the object's own class.
class IPublishedObject {
  public:
    virtual const TExprTypeInfo& ClassInfo() const = 0;

  protected:
    ~IPublishedObject() = default;
};

// The fixed descriptions: "AnsiString" (text), "Double" (float), "LongInt"
// (32-bit integer), "Boolean" (the enumeration False, True) and the root
// class "TObject".
const TExprTypeInfo& AnsiStringTypeInfo();
const TExprTypeInfo& DoubleTypeInfo();
const TExprTypeInfo& LongIntTypeInfo();
const TExprTypeInfo& BooleanTypeInfo();
const TExprTypeInfo& ObjectClassTypeInfo();

// The description of the class of `instance`: its ClassInfo when it
// implements IPublishedObject, else the root class (also for no object).
const TExprTypeInfo& ClassTypeInfoOf(const TObject* instance);

// Finds the published property called `name` (ASCII case ignored) in the
// class `classInfo` or its ancestors; nullptr when there is none.
const TExprPropInfo* FindPublishedProperty(const TExprTypeInfo& classInfo, std::string_view name);

// The ordinal of the member of `enumInfo` whose name equals `name` ignoring
// ASCII case; -1 when no member has that name.
int EnumOrdinalOf(const TExprTypeInfo& enumInfo, std::string_view name);

// The name of member `ordinal` of `enumInfo`; an ordinal outside the
// members gives its decimal text.
std::string EnumMemberName(const TExprTypeInfo& enumInfo, std::int32_t ordinal);

}  // namespace corvane
