/*
 * Pins the rules of expression values: which types combine, which readings a value allows, and the
 * exact error texts. The table-driven tests index with TExprType directly, so table rows, columns
 * and the letters "OSFIEB" must follow the order of the enum. ExpressionError turns a raised
 * EExpression into its message, and Reads joins six readings of one value into a single string,
 * refusals included. The other tests cover node constructors, literals made from live values,
 * parameter lists, property lookup and text conversions.
 */
#include "mail/expr/ExprValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mail/testing/ExprFixtures.h"

namespace corvane {
namespace {

using testing::ColourTypeInfo;
using testing::TIntVariable;
using testing::TItem;

// The tables below hold only while the enumerators run from 0 in this order, ttObject 0 up to
// ttBoolean 5. A new type needs a new row and column.
const TExprType kAllTypes[] = {ttObject, ttString, ttFloat, ttInteger, ttEnumerated, ttBoolean};

// The message of the EExpression that `f` raises, or "no error".
std::string ExpressionError(const std::function<void()>& f) {
    try {
        f();
    } catch (const EExpression& e) {
        return e.Message();
    }
    return "no error";
}

TEST(ExprValuesTest, CommonTypeTakesTheLowerTypeAndRefusesMixedObjects) {
    // Rows and columns in type order: O S F I E B; '!' marks the failure.
    const char* const table[] = {
        "O!!!!!",  // Object
        "!SSSSS",  // String
        "!SFFFF",  // Float
        "!SFIII",  // Integer
        "!SFIEE",  // Enumerated
        "!SFIEB",  // Boolean
    };
    const std::string letters = "OSFIEB";
    for (TExprType a : kAllTypes) {
        for (TExprType b : kAllTypes) {
            // For Float and Boolean, a = 2 and b = 5 pick 'F' from "!SFFFF": the smaller enum
            // value wins. Object is the exception, since it combines only with itself.
            const char expected = table[a][b];
            if (expected == '!') {
                EXPECT_EQ(ExpressionError([&] { CommonType(a, b); }),
                          std::string("Type ") + ExprTypeName(a) + " is incompatible with type " +
                              ExprTypeName(b));
            } else {
                EXPECT_EQ(letters[CommonType(a, b)], expected) << int(a) << "," << int(b);
            }
        }
    }
}

TEST(ExprValuesTest, OperatorResultTypeTable) {
    // Columns O S F I E B; '-' is refused.
    struct Row {
        TExprOperator op;
        const char* results;
    };
    const Row rows[] = {
        {opNot, "---I-B"},   {opExp, "--FF--"}, {opMult, "--FI--"}, {opDivide, "--FF--"},
        {opDiv, "---I--"},   {opMod, "---I--"}, {opShl, "---I--"},  {opShr, "---I--"},
        {opAnd, "---I-B"},   {opOr, "---I-B"},  {opXor, "---I-B"},  {opPlus, "-SFI--"},
        {opMinus, "--FI--"}, {opEq, "BBBB-B"},  {opNEq, "BBBB-B"},  {opLT, "-BBB--"},
        {opGT, "-BBB--"},    {opLTE, "-BBB--"}, {opGTE, "-BBB--"},
    };
    const std::string letters = "OSFIEB";
    // Enumerated is refused by every operator listed here, even equality. The result need not be
    // the operand type: "--FF--" makes opDivide on Integer give Float, whereas opDiv stays
    // Integer.
    for (const Row& row : rows) {
        for (TExprType t : kAllTypes) {
            const char expected = row.results[t];
            if (expected == '-') {
                EXPECT_EQ(ExpressionError([&] { OperatorResultType(row.op, t); }),
                          std::string("Operator ") + ExprOperatorName(row.op) +
                              " incompatible with " + ExprTypeName(t));
            } else {
                EXPECT_EQ(letters[OperatorResultType(row.op, t)], expected)
                    << ExprOperatorName(row.op) << " " << ExprTypeName(t);
            }
        }
    }
}

// Reading differs from combining: a tested value may be read as its own type or an earlier one,
// but Object stands apart in both directions. Float, for example, reads as String and Float but
// not as Integer.
TEST(ExprValuesTest, CanReadAsFollowsTheTypeOrder) {
    TItem item;
    const IValuePtr values[] = {
        std::make_shared<TObjectRef>(&item),
        std::make_shared<TStringLiteral>("s"),
        std::make_shared<TFloatLiteral>(1.5),
        std::make_shared<TIntegerLiteral>(1),
        nullptr /* no literal has type ttEnumerated */,
        std::make_shared<TBooleanLiteral>(true),
    };
    const char* const table[] = {
        "100000",  // Object: only as Object
        "010000",  // String: only as String
        "011000",  // Float
        "011100",  // Integer
        "",
        "011111",  // Boolean: every non-object type
    };
    for (TExprType own : kAllTypes) {
        // Skips the Enumerated row, whose value is null and whose table text is empty; going on
        // would call through a null pointer and index past the end of "".
        if (!values[own]) continue;
        for (TExprType as : kAllTypes) {
            EXPECT_EQ(values[own]->CanReadAs(as), table[own][as] == '1')
                << ExprTypeName(own) << " as " << ExprTypeName(as);
        }
    }
}

// Every read of a value, as text: the reading or "!" and the message.
std::string Reads(const IValue& v) {
    std::string out;
    bool first = true;
    auto add = [&](const std::function<std::string()>& read) {
        if (!first) out += " | ";
        // Cleared before the read runs, so that a read that throws still counts and the next one
        // gets its separator.
        first = false;
        try {
            out += read();
        } catch (const EExpression& e) {
            out += "!" + e.Message();
        }
    };
    add([&] { return v.AsString(); });
    add([&] { return ExprFloatToText(v.AsFloat()); });
    add([&] { return std::to_string(v.AsInteger()); });
    add([&] { return std::string(v.AsBoolean() ? "true" : "false"); });
    add([&] { return std::string(v.AsObject() ? "object" : "none"); });
    add([&] { return v.TypeName(); });
    return out;
}

TEST(ExprValuesTest, LiteralsReadThroughTheBaseRules) {
    TItem item;
    struct Case {
        IValuePtr value;
        const char* reads;
    };
    // The name in a refusal is the expression type, not the described type: the enumerated literal
    // reports Integer there, yet TColour as its type name. A reference without an object reads as
    // empty text and falls back to TObject.
    const Case cases[] = {
        {std::make_shared<TStringLiteral>("ab"),
         "ab | !Cannot read String as Float | !Cannot read String as Integer | "
         "!Cannot read String as boolean | !Cannot read String as object | AnsiString"},
        {std::make_shared<TFloatLiteral>(2.5),
         "2.5 | 2.5 | !Cannot read Float as Integer | !Cannot read Float as boolean | "
         "!Cannot read Float as object | Double"},
        {std::make_shared<TIntegerLiteral>(-3),
         "-3 | -3 | -3 | !Cannot read Integer as boolean | !Cannot read Integer as object | "
         "LongInt"},
        {std::make_shared<TBooleanLiteral>(true),
         "TRUE | 1 | 1 | true | !Cannot read Boolean as object | Boolean"},
        {std::make_shared<TEnumeratedLiteral>(ColourTypeInfo(), 2),
         "2 | 2 | 2 | !Cannot read Integer as boolean | !Cannot read Integer as object | "
         "TColour"},
        {std::make_shared<TObjectRef>(&item),
         "TItem | !Cannot read Object as Float | !Cannot read Object as Integer | "
         "!Cannot read Object as boolean | object | TItem"},
        {std::make_shared<TObjectRef>(nullptr),
         " | !Cannot read Object as Float | !Cannot read Object as Integer | "
         "!Cannot read Object as boolean | none | TObject"},
    };
    for (const Case& c : cases) EXPECT_EQ(Reads(*c.value), c.reads);
}

TEST(ExprValuesTest, NodesWithoutAFixedDescriptionCannotGiveTypeInfo) {
    TItem item;
    auto list = std::make_unique<TParameterList>();
    list->Add(std::make_shared<TObjectRef>(&item));
    // The cast takes ownership of the parameter list. Its type name is refused with the node's
    // class in the message, while its text still comes from the object it holds.
    TTypeCast cast(std::move(list), ttObject);
    EXPECT_EQ(ExpressionError([&] { cast.TypeName(); }), "Cannot provide TypeInfo for TTypeCast");
    EXPECT_EQ(cast.AsString(), "TItem");
    EXPECT_EQ(cast.AsObject(), &item);
}

TEST(ExprValuesTest, OperatorNodesRefuseOperatorsOfAnotherKind) {
    auto one = std::make_shared<TIntegerLiteral>(1);
    // The constructors check the operator at once, so building the temporary is enough to raise
    // the error. opEq is refused by TBinaryOp because it is a comparison, and opNot because it
    // takes one operand.
    EXPECT_EQ(ExpressionError([&] { TUnaryOp(opMult, one); }),
              "opMult is not simple unary operator");
    EXPECT_EQ(ExpressionError([&] { TBinaryOp(opEq, one, one); }),
              "opEq is not a simple binary operator");
    EXPECT_EQ(ExpressionError([&] { TBinaryOp(opNot, one, one); }),
              "opNot is not a simple binary operator");
    EXPECT_EQ(ExpressionError([&] { TRelationalOp(opPlus, one, one); }),
              "opPlus is not relational operator");
    EXPECT_EQ(ExpressionError([&] { TUnaryOp(opNot, nullptr); }), "invalid sub-expression");
    EXPECT_EQ(ExpressionError([&] { TBinaryOp(opPlus, one, nullptr); }), "invalid sub-expression");
}

TEST(ExprValuesTest, InternalErrorsGuardReadsThatSkipTheResultType) {
    // NOT of a float, read as an integer, never asks for its result type.
    TUnaryOp notFloat(opNot, std::make_shared<TFloatLiteral>(1.5));
    // Two calls on one node show two routes to an error: the direct read reaches an internal
    // check, while asking for the type applies the operator table, where NOT of Float is refused.
    EXPECT_EQ(ExpressionError([&] { notFloat.AsInteger(); }), "Internal parser error. Code 6");
    EXPECT_EQ(ExpressionError([&] { notFloat.ExprType(); }),
              "Operator opNot incompatible with Float");
    TBinaryOp sum(opPlus, std::make_shared<TIntegerLiteral>(1),
                  std::make_shared<TIntegerLiteral>(2));
    EXPECT_EQ(ExpressionError([&] { sum.AsBoolean(); }), "Internal parser error. Code 13");
    EXPECT_EQ(sum.AsInteger(), 3);
}

TEST(ExprValuesTest, EnumeratedLiteralsFromNames) {
    // Names match without regard to case, so "CLGREEN" finds ordinal 1. The literal's expression
    // type is Integer, although its type name still says which enumeration it came from.
    auto green = TEnumeratedLiteral::CreateFromName(ColourTypeInfo(), "CLGREEN");
    EXPECT_EQ(green->AsInteger(), 1);
    EXPECT_EQ(green->ExprType(), ttInteger);
    EXPECT_EQ(green->TypeName(), "TColour");
    EXPECT_EQ(
        ExpressionError([] { TEnumeratedLiteral::CreateFromName(ColourTypeInfo(), "clPink"); }),
        "clPink is not a valid value for TColour");
    EXPECT_EQ(TryEnumeratedLiteral(ColourTypeInfo(), "clPink"), nullptr);
    ASSERT_NE(TryEnumeratedLiteral(ColourTypeInfo(), "clblue"), nullptr);
    EXPECT_EQ(TryEnumeratedLiteral(ColourTypeInfo(), "clblue")->AsInteger(), 2);
}

TEST(ExprValuesTest, MakeLiteralKeepsTheCurrentReading) {
    std::int32_t source = 5;
    // The variable refers to source while the snapshot holds a value: after source goes from 5 to
    // 9, the variable reads 9 and the snapshot still 5.
    IValuePtr variable = std::make_shared<TIntVariable>(source);
    IValuePtr snapshot = MakeLiteral(variable);
    source = 9;
    EXPECT_EQ(variable->AsInteger(), 9);
    EXPECT_EQ(snapshot->AsInteger(), 5);
    EXPECT_EQ(MakeLiteral(nullptr), nullptr);

    TItem item;
    IValuePtr colour =
        std::make_shared<TObjectProperty>(std::make_shared<TObjectRef>(&item), "colour");
    ASSERT_EQ(colour->ExprType(), ttEnumerated);
    IValuePtr colourLiteral = MakeLiteral(colour);
    // Changing the property after the literal was made must not reach it. The literal keeps
    // ordinal 1, the colour the item had at that moment.
    item.colour = testing::clRed;
    EXPECT_EQ(colourLiteral->AsInteger(), 1);
    EXPECT_EQ(colourLiteral->TypeName(), "TColour");

    const IValuePtr sources[] = {
        std::make_shared<TStringLiteral>("x"), std::make_shared<TFloatLiteral>(0.25),
        std::make_shared<TBooleanLiteral>(false), std::make_shared<TObjectRef>(&item)};
    for (const IValuePtr& v : sources) {
        IValuePtr copy = MakeLiteral(v);
        EXPECT_EQ(copy->ExprType(), v->ExprType());
        EXPECT_EQ(Reads(*copy), Reads(*v));
    }
}

TEST(ExprValuesTest, ParameterListsAndFunctionsCheckTheirIndexes) {
    TParameterList list;
    // Add returns the index of the new parameter, counted from 0. With two parameters, 2 and -1
    // raise EListError, while adding null is an EExpression.
    EXPECT_EQ(list.Add(std::make_shared<TIntegerLiteral>(4)), 0);
    EXPECT_EQ(list.Add(std::make_shared<TStringLiteral>("x")), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.AsInteger(0), 4);
    EXPECT_EQ(list.ExprType(1), ttString);
    EXPECT_THROW(list.Param(2), EListError);
    EXPECT_THROW(list.AsString(-1), EListError);
    EXPECT_THROW(list.Add(nullptr), EExpression);

    // A function made without its parameters fails its check and its
    // reads cleanly.
    TMathExpression sqrtOfNothing(nullptr, 12);
    EXPECT_EQ(sqrtOfNothing.ParameterCount(), 0);
    EXPECT_FALSE(sqrtOfNothing.CheckParameters());
    EXPECT_THROW(sqrtOfNothing.AsFloat(), EListError);
    // This function needs no parameters, so the null list passes its check and the read succeeds.
    TMathExpression pi(nullptr, 9);
    EXPECT_TRUE(pi.CheckParameters());
    EXPECT_DOUBLE_EQ(pi.AsFloat(), M_PI);
    TStringExpression copyOfNothing(nullptr, 2);
    EXPECT_FALSE(copyOfNothing.CheckParameters());
    EXPECT_THROW(copyOfNothing.AsString(), EListError);
}

TEST(ExprValuesTest, PropertiesOfAncestorsAndTheirErrors) {
    testing::TSpecialItem special;
    auto ref = std::make_shared<TObjectRef>(&special);
    // Property names ignore case. The refusal for an unknown name gives the object's own class,
    // TSpecialItem, and not the ancestor at which the search ended.
    EXPECT_EQ(TObjectProperty(ref, "NOTE").AsString(), "special");
    EXPECT_EQ(TObjectProperty(ref, "name").AsString(), "item");
    EXPECT_EQ(TObjectProperty(ref, "Ratio").TypeName(), "Double");
    EXPECT_EQ(ExpressionError([&] { TObjectProperty(ref, "Nope"); }),
              "Nope is not published property of TSpecialItem");
    EXPECT_EQ(ExpressionError([&] { TObjectProperty(std::make_shared<TIntegerLiteral>(1), "x"); }),
              "Cannot read Integer as object");
    // An object that publishes nothing is seen as the root class.
    TObject plain;
    EXPECT_EQ(ExpressionError([&] { TObjectProperty(std::make_shared<TObjectRef>(&plain), "x"); }),
              "x is not published property of TObject");
}

TEST(ExprValuesTest, FloatText) {
    struct Case {
        double value;
        const char* text;
    };
    // Text has at most 15 significant digits, so 0.1 + 0.2, which is slightly above 0.3, becomes
    // "0.3". Plain notation holds from 0.0001 to below 1e15; outside that range an exponent
    // without plus sign or leading zeros is used. Negative zero loses its sign.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.5, "3.5"},
        {-3.5, "-3.5"},
        {100, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.0015, "0.0015"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {1e300, "1E300"},
        {M_PI, "3.14159265358979"},
        {2147483648.0, "2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExprFloatToText(c.value), c.text) << c.value;
}

TEST(ExprValuesTest, TextConversionsOfTheCasts) {
    struct IntCase {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // Both ends of the 32-bit range are accepted and the next value beyond each is refused. The
    // whole text must be a number: blanks, a lone sign or a decimal point make it fail.
    const IntCase ints[] = {
        {"0", true, 0},
        {"-2147483648", true, INT32_MIN},
        {"+2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1.0", false, 0},
        {" 1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const IntCase& c : ints) {
        std::int32_t v = 0;
        EXPECT_EQ(ExprTextToInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct FloatCase {
        const char* text;
        bool ok;
        double value;
    };
    // A digit is required on at least one side of the point, so "5." and "+.5" pass and "." fails.
    // Forms that the C library's strtod would take, such as "inf" and "0x10", are refused, as is
    // 1e999, which exceeds the range of double.
    const FloatCase floats[] = {
        {"1.5", true, 1.5},  {"-2", true, -2},     {"+.5", true, 0.5},  {"5.", true, 5},
        {"1e3", true, 1000}, {"1E+3", true, 1000}, {"2e-1", true, 0.2}, {".", false, 0},
        {"e3", false, 0},    {"1e", false, 0},     {"1,5", false, 0},   {"inf", false, 0},
        {"nan", false, 0},   {"1e999", false, 0},  {"0x10", false, 0},  {"1.5 ", false, 0},
    };
    for (const FloatCase& c : floats) {
        double v = 0;
        EXPECT_EQ(ExprTextToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace corvane
