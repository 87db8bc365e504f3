// Test objects for the expression tests: a small published class with a
// property of every kind an expression can read, two that it cannot, and
// a derived class, plus an identifier callback that supplies variables.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "mail/expr/ExprParser.h"
#include "mail/expr/ExprValues.h"
#include "mail/expr/internal/ExprTypeInfo.h"

namespace corvane::testing {

// Builds objects whose members can be read by name through hand-written type descriptions, so
// expressions have something to evaluate against. Each description is a function-local static,
// built on first use and shared from then on, and descriptions refer to one another by address. A
// property entry pairs a name and a type with a getter that casts the generic object back to its
// class and reads the field. The callback at the end ties this together by turning identifiers
// into values, some of them pointing at the objects it keeps.
enum TColour : std::uint8_t { clRed, clGreen, clBlue };

inline const TExprTypeInfo& ColourTypeInfo() {
    static const TExprTypeInfo info = [] {
        TExprTypeInfo i;
        i.Kind = TExprTypeKind::Enumeration;
        i.Name = "TColour";
        // Listed in enumerator order, so that an ordinal works as an index: clBlue is 2 and finds
        // "clBlue".
        i.EnumNames = {"clRed", "clGreen", "clBlue"};
        return i;
    }();
    return info;
}

inline const TExprTypeInfo& SimpleType(TExprTypeKind kind, const char* name) {
    // One description per kind and name, kept for the whole run.
    static std::map<std::string, std::unique_ptr<TExprTypeInfo>> types;
    // The lookup goes by name alone; kind counts only when a name is first seen.
    auto& slot = types[name];
    if (!slot) {
        slot = std::make_unique<TExprTypeInfo>();
        slot->Kind = kind;
        slot->Name = name;
    }
    return *slot;
}

class TItem : public TObject, public IPublishedObject {
  public:
    std::string name = "item";
    std::int32_t count = 0;
    std::int64_t bigCount = 0;
    double ratio = 0.5;
    bool active = true;
    TColour colour = clGreen;
    char initial = 'i';
    // Not owned; null means there is no child, and the Child getter passes that null on.
    TItem* child = nullptr;

    static const TExprTypeInfo& Info();
    const TExprTypeInfo& ClassInfo() const override { return Info(); }
};

class TSpecialItem : public TItem {
  public:
    std::string note = "special";
    static const TExprTypeInfo& Info();
    // Without this override a TSpecialItem would report TItem's description, which has no Note.
    const TExprTypeInfo& ClassInfo() const override { return Info(); }
};

// The cast is unchecked, so o must really be a TItem or a class derived from it.
inline const TItem& AsItem(const TObject& o) {
    return static_cast<const TItem&>(o);
}

inline const TExprTypeInfo& TItem::Info() {
    static const TExprTypeInfo info = [] {
        TExprTypeInfo i;
        i.Kind = TExprTypeKind::Class;
        i.Name = "TItem";
        i.Parent = &ObjectClassTypeInfo();
        // The returned reference is meant for immediate use: the next push_back may move the
        // entries. The type is kept by address and must therefore outlive the description, as the
        // static ones do.
        auto add = [&](const char* name, const TExprTypeInfo& type) -> TExprPropInfo& {
            TExprPropInfo p;
            p.Name = name;
            p.PropType = &type;
            i.Properties.push_back(std::move(p));
            return i.Properties.back();
        };
        add("Name", AnsiStringTypeInfo()).GetString = [](const TObject& o) {
            return AsItem(o).name;
        };
        add("Count", LongIntTypeInfo()).GetOrdinal = [](const TObject& o) {
            return AsItem(o).count;
        };
        add("Ratio", DoubleTypeInfo()).GetFloat = [](const TObject& o) { return AsItem(o).ratio; };
        add("Active", BooleanTypeInfo()).GetOrdinal = [](const TObject& o) {
            return AsItem(o).active ? 1 : 0;
        };
        add("Colour", ColourTypeInfo()).GetOrdinal = [](const TObject& o) {
            return AsItem(o).colour;
        };
        add("Initial", SimpleType(TExprTypeKind::Char, "Char")).GetOrdinal = [](const TObject& o) {
            // Going through unsigned char keeps the ordinal in 0..255; where char is signed, byte
            // 0xE9 would otherwise give -23 instead of 233.
            return static_cast<unsigned char>(AsItem(o).initial);
        };
        // Uses a separate, bare description named "TItem", because calling Info() here would
        // re-enter the static that is still being initialised.
        add("Child", SimpleType(TExprTypeKind::Class, "TItem")).GetObject =
            [](const TObject& o) -> TObject* { return AsItem(o).child; };
        add("BigCount", SimpleType(TExprTypeKind::Int64, "Int64")).GetOrdinal =
            [](const TObject& o) { return AsItem(o).bigCount; };
        // Has no getter and no field behind it; only the name and the type are described.
        add("Flags", SimpleType(TExprTypeKind::Set, "TFlags"));
        return i;
    }();
    return info;
}

inline const TExprTypeInfo& TSpecialItem::Info() {
    static const TExprTypeInfo info = [] {
        TExprTypeInfo i;
        i.Kind = TExprTypeKind::Class;
        i.Name = "TSpecialItem";
        // Calling Info() here makes sure the parent description is complete before this one refers
        // to it.
        i.Parent = &TItem::Info();
        TExprPropInfo p;
        p.Name = "Note";
        p.PropType = &AnsiStringTypeInfo();
        p.GetString = [](const TObject& o) { return static_cast<const TSpecialItem&>(o).note; };
        i.Properties.push_back(std::move(p));
        return i;
    }();
    return info;
}

// A value that reads an outside integer afresh at every read.
class TIntVariable : public TExpression {
  public:
    explicit TIntVariable(const std::int32_t& source) : source_(source) {}
    std::int32_t AsInteger() const override { return source_; }
    TExprType ExprType() const override { return ttInteger; }
    const char* ClassName() const override { return "TIntVariable"; }

  private:
    // A reference, not a copy: the integer must outlive this object, so don't bind it to a
    // temporary.
    const std::int32_t& source_;
};

// Variables for the callback: N, I (integers that may change), F (float),
// S (text), B (Boolean), C (enumerated clBlue), OBJ and SPECIAL (objects),
// NONE (no object); any other name is unknown.
struct TVariables {
    std::int32_t n = 0;
    TItem item;
    TItem childItem;
    TSpecialItem special;

    TVariables() {
        // Points into this same object, so a copied TVariables would still refer to the source's
        // childItem.
        item.child = &childItem;
        childItem.name = "child";
        childItem.count = 7;
    }

    TIdentifierFunction Callback() {
        // Captures this, so the TVariables must outlive the callback. Names match exactly, in
        // upper case, and the parameter list is ignored.
        return [this](const std::string& name, std::unique_ptr<TParameterList>&) -> IValuePtr {
            // Bound to the field itself: if n goes from 1 to 5 later, a value handed out earlier
            // then reads 5.
            if (name == "N") return std::make_shared<TIntVariable>(n);
            if (name == "I") return std::make_shared<TIntegerLiteral>(42);
            if (name == "F") return std::make_shared<TFloatLiteral>(2.5);
            if (name == "S") return std::make_shared<TStringLiteral>("Hello");
            if (name == "B") return std::make_shared<TBooleanLiteral>(true);
            if (name == "C") return std::make_shared<TEnumeratedLiteral>(ColourTypeInfo(), clBlue);
            if (name == "OBJ") return std::make_shared<TObjectRef>(&item);
            if (name == "SPECIAL") return std::make_shared<TObjectRef>(&special);
            if (name == "NONE") return std::make_shared<TObjectRef>(nullptr);
            return nullptr;
        };
    }
};

}  // namespace corvane::testing
