/*
 * Evaluates typed expression trees on demand: building a node checks its operands and fixes its
 * operand types, and each later read through an As method walks down the tree again and computes
 * the value afresh. A node overrides the reads for its own type, while the base class derives the
 * others from them or throws. Type rules for operators sit in CommonType and OperatorResultType,
 * which the operator nodes consult before they compute. Function nodes share one parameter list
 * class, and their CheckParameters should be called before the value is read. MakeLiteral turns
 * the current value of a tree into a constant.
 */
#include "mail/expr/ExprValues.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/text/AsciiChars.h"

namespace corvane {

namespace {

// Indexed directly by TExprType, so the order must follow that enumeration.
const char* const kTypeNames[] = {"Object", "String", "Float", "Integer", "Enumerated", "Boolean"};

// Indexed directly by TExprOperator. The constructors also rely on this order: opExp to opXor are
// the binary operators and opEq to opGTE the relational ones, with opNot in front of both.
const char* const kOperatorNames[] = {
    "opNot",   "opExp", "opMult", "opDivide", "opDiv", "opMod", "opAnd", "opShl", "opShr", "opPlus",
    "opMinus", "opOr",  "opXor",  "opEq",     "opNEq", "opLT",  "opGT",  "opLTE", "opGTE",
};

// Since this never returns, a function with a result may end in such a call without a return
// statement.
[[noreturn]] void Fail(std::string message) {
    throw EExpression(std::move(message));
}

// The code tells which check was hit; 14 is shared by the constructors of the math and the string
// functions.
[[noreturn]] void InternalError(int code) {
    Fail("Internal parser error. Code " + std::to_string(code));
}

[[noreturn]] void CannotRead(TExprType type, const char* asWhat) {
    Fail(std::string("Cannot read ") + ExprTypeName(type) + " as " + asWhat);
}

[[noreturn]] void IncompatibleTypes(TExprType a, TExprType b) {
    Fail(std::string("Type ") + ExprTypeName(a) + " is incompatible with type " + ExprTypeName(b));
}

[[noreturn]] void InvalidSubExpression() {
    Fail("invalid sub-expression");
}

const char kDivisionByZero[] = "Division by zero";
const char kInvalidOperation[] = "Invalid floating point operation";
const char kOverflow[] = "Floating point overflow";

// Errors of calculation get their own exception class, apart from the type and syntax errors
// thrown by Fail.
[[noreturn]] void Arithmetic(const char* message) {
    throw EArithmeticError(message);
}

// Every float result passes here, so no NaN or infinity leaves a node
// computed from finite operands.
double Checked(double r) {
    if (std::isnan(r)) Arithmetic(kInvalidOperation);
    if (std::isinf(r)) Arithmetic(kOverflow);
    return r;
}

// The divisor is tested first so that 1 / 0 is reported as a division by zero, while 0 / 0 is an
// invalid operation. A negative zero compares equal to 0.0 and is caught as well.
double Divide(double l, double r) {
    if (r == 0.0) Arithmetic(l == 0.0 ? kInvalidOperation : kDivisionByZero);
    return Checked(l / r);
}

double NaturalLog(double x) {
    if (x == 0.0) Arithmetic(kDivisionByZero);
    // Written as a negated comparison so that NaN fails it too, just like a negative number.
    if (!(x > 0.0)) Arithmetic(kInvalidOperation);
    return Checked(std::log(x));
}

// base raised to exponent, defined as e^(exponent * ln base): a base of
// zero or below is an error of the logarithm.
double Power(double base, double exponent) {
    // Called only for its errors; the logarithm itself is dropped. So -2 ^ 2 with a base of -2 is
    // an invalid operation, although pow alone would return 4, and a base of 0 is a division by
    // zero.
    NaturalLog(base);
    return Checked(std::pow(base, exponent));
}

// The low 32 bits, read as a signed value, of a float already cut to a
// whole number; values outside 64 bits are an invalid operation.
std::int32_t WholeToInt32(double whole) {
    // The upper bound is exclusive because 2 to the power 63 does not fit into 64 signed bits. NaN
    // fails both comparisons and ends here too. Converting such a value to an integer would be
    // undefined.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
        Arithmetic(kInvalidOperation);
    }
    const auto wide = static_cast<std::int64_t>(whole);
    // Higher bits are dropped without an error: 4294967297 becomes 1 and 2147483648 becomes
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. For -2.5 the floor is -3, which
// is odd, so the result is -2.
double RoundHalfEven(double x) {
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff > 0.5) return lower + 1.0;
    if (diff < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// Integer arithmetic is done in unsigned types so that it wraps around
// in two's complement instead of overflowing.
std::uint32_t U(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}
std::int32_t S(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

std::string BoolText(bool b) {
    return b ? "TRUE" : "FALSE";
}

// Created once and kept for the life of the process. Reading numbers with it keeps the point as
// the decimal separator, whatever locale the program has set.
locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Strings come here as the result of compare against 0, so one set of cases serves all operand
// types. An operator that is not relational yields false.
template <typename T>
bool Compare(TExprOperator op, const T& l, const T& r) {
    switch (op) {
        case opEq:
            return l == r;
        case opNEq:
            return l != r;
        case opLT:
            return l < r;
        case opGT:
            return l > r;
        case opLTE:
            return l <= r;
        case opGTE:
            return l >= r;
        default:
            return false;
    }
}

}  // namespace

// The range test guards the table against a value cast from outside the enumeration.
const char* ExprTypeName(TExprType type) {
    return type <= ttBoolean ? kTypeNames[type] : "Unknown";
}

const char* ExprOperatorName(TExprOperator op) {
    return op <= opGTE ? kOperatorNames[op] : "opUnknown";
}

// The smaller enumerator is the more general type: Integer with Float gives Float, and anything
// but an object with String gives String. An object goes only with another object; any other mix
// throws, and the operator constructors pass that on.
TExprType CommonType(TExprType a, TExprType b) {
    if (a != ttObject && b != ttObject) return a < b ? a : b;
    if (a == ttObject && b == ttObject) return ttObject;
    IncompatibleTypes(a, b);
}

// Takes the common operand type and gives the type of the result, or throws if the operator does
// not accept it. For example, / on two Integers gives Float, and DIV on a Float fails.
TExprType OperatorResultType(TExprOperator op, TExprType t) {
    bool ok = false;
    TExprType result = t;
    switch (op) {
        case opNot:
        case opAnd:
        case opOr:
        case opXor:
            ok = t == ttInteger || t == ttBoolean;
            break;
        case opExp:
        case opDivide:
            ok = t == ttFloat || t == ttInteger;
            result = ttFloat;
            break;
        case opMult:
        case opMinus:
            ok = t == ttFloat || t == ttInteger;
            break;
        case opDiv:
        case opMod:
        case opShl:
        case opShr:
            ok = t == ttInteger;
            break;
        case opPlus:
            ok = t == ttString || t == ttFloat || t == ttInteger;
            break;
        case opEq:
        case opNEq:
            ok = t != ttEnumerated;
            result = ttBoolean;
            break;
        case opLT:
        case opGT:
        case opLTE:
        case opGTE:
            ok = t == ttString || t == ttFloat || t == ttInteger;
            result = ttBoolean;
            break;
    }
    // The second test catches values beyond the enumeration, which the rule for = and <> would
    // otherwise let through.
    if (!ok || t > ttBoolean) {
        Fail(std::string("Operator ") + ExprOperatorName(op) + " incompatible with " +
             ExprTypeName(t));
    }
    return result;
}

std::string ExprFloatToText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Covers negative zero too, which therefore loses its sign.
    if (value == 0.0) return "0";
    // 15 significant digits, correctly rounded, as d.dddddddddddddde[+-]x.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string digits;
    const char* p = buf;
    const bool negative = *p == '-';
    // Only digits are collected, so it does not matter which decimal separator the current locale
    // makes snprintf write.
    for (; *p && *p != 'e'; ++p) {
        if (IsAsciiDigit(*p)) digits += *p;
    }
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (negative) out += '-';
    // For 1234.5 the digits are 12345 and the exponent is 3, so four digits precede the point. For
    // 0.00012 the digits are 12 and the exponent is -4, which gives -3 and hence three zeros after
    // the point.
    const int intDigits = exponent + 1;  // digits before the decimal point
    // Outside these limits the scientific form is used: 1E14 is still written out with its zeros,
    // 1E15 is not, and 0.00001 becomes 1E-5.
    if (intDigits > 15 || intDigits < -3) {
        out += digits[0];
        if (digits.size() > 1) out.append(1, '.').append(digits, 1);
        out.append(1, 'E').append(std::to_string(exponent));
    } else if (intDigits <= 0) {
        out.append("0.").append(static_cast<size_t>(-intDigits), '0').append(digits);
    } else if (static_cast<size_t>(intDigits) >= digits.size()) {
        // The number is whole, so the zeros stripped from the end of the digits are put back.
        out.append(digits).append(static_cast<size_t>(intDigits) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(intDigits))
            .append(1, '.')
            .append(digits, static_cast<size_t>(intDigits));
    }
    return out;
}

// Accepts an optional sign and decimal digits, with no blanks. On false, value is left untouched,
// also for an empty text or a lone sign.
bool ExprTextToInteger(std::string_view text, std::int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
        // Leaving early keeps v far from overflowing on long input. 2147483648 itself has to pass,
        // since it is valid after a minus sign; the range test below refuses it without one.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool ExprTextToFloat(std::string_view text, double& value) {
    // Accepted: [+-] digits [. digits] [(e|E) [+-] digits], with at least
    // one digit before the exponent.
    size_t i = 0;
    // The form is checked by hand first because strtod takes more than is wanted here, such as
    // leading blanks, hexadecimal numbers, INF and NAN.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissaDigits = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i, ++mantissaDigits;
    }
    // Digits on either side of the point are enough, so 1. and .5 pass while a single point does
    // not.
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != text.size()) return false;
    // A string_view need not end in a null character, which strtod_l depends on.
    const std::string copy(text);
    const double v = strtod_l(copy.c_str(), nullptr, CLocale());
    // A well-formed number may still be too large for a double: 1E999 turns into infinity and is
    // refused.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

// ---------------------------------------------------------------------------
// TExpression: the base rules.

bool TExpression::CheckParameters() const {
    return true;
}

// A value can be read as its own type or a more general one: an Integer as Float or String, but a
// String not as Float. Objects can be read only as objects, even though AsString also gives a
// class name for them.
bool TExpression::CanReadAs(TExprType type) const {
    const TExprType own = ExprType();
    if (own != ttObject && type != ttObject) return own >= type;
    return own == type;
}

// Covers the types that have one fixed description. Enumerated and object nodes have to override
// this, or the default case throws.
const TExprTypeInfo& TExpression::GetTypeInfo() const {
    switch (ExprType()) {
        case ttString:
            return AnsiStringTypeInfo();
        case ttFloat:
            return DoubleTypeInfo();
        case ttInteger:
            return LongIntTypeInfo();
        case ttBoolean:
            return BooleanTypeInfo();
        default:
            Fail(std::string("Cannot provide TypeInfo for ") + ClassName());
    }
}

// Builds the text from the read that matches the node's own type, through virtual calls. A String
// node has to override this method, because the default case throws for it.
std::string TExpression::AsString() const {
    const TExprType type = ExprType();
    switch (type) {
        case ttObject: {
            const TObject* obj = AsObject();
            // A null object reads as an empty text, not as an error.
            return obj ? ClassTypeInfoOf(obj).Name : std::string();
        }
        case ttFloat:
            return ExprFloatToText(AsFloat());
        case ttInteger:
            return std::to_string(AsInteger());
        case ttEnumerated:
            return EnumMemberName(GetTypeInfo(), AsInteger());
        case ttBoolean:
            return BoolText(AsBoolean());
        default:
            CannotRead(type, "String");
    }
}

double TExpression::AsFloat() const {
    const TExprType type = ExprType();
    switch (type) {
        case ttInteger:
        case ttEnumerated:
        case ttBoolean:
            // A Boolean takes two steps here: AsInteger turns it into 1 or 0 by way of AsBoolean.
            return AsInteger();
        default:
            CannotRead(type, "Float");
    }
}

// Only a Boolean converts by itself. Integer and Enumerated nodes must override this method, or
// reading them throws.
std::int32_t TExpression::AsInteger() const {
    const TExprType type = ExprType();
    if (type == ttBoolean) return AsBoolean() ? 1 : 0;
    CannotRead(type, "Integer");
}

bool TExpression::AsBoolean() const {
    CannotRead(ExprType(), "boolean");
}

TObject* TExpression::AsObject() const {
    CannotRead(ExprType(), "object");
}

std::string TExpression::TypeName() const {
    return GetTypeInfo().Name;
}

// ---------------------------------------------------------------------------
// Literals.

std::shared_ptr<TEnumeratedLiteral> TEnumeratedLiteral::CreateFromName(
    const TExprTypeInfo& enumType, std::string_view text) {
    // A negative ordinal means that the name is unknown. TryEnumeratedLiteral runs the same lookup
    // but returns null where this method throws.
    const int ordinal = EnumOrdinalOf(enumType, text);
    if (ordinal < 0) {
        Fail(std::string(text) + " is not a valid value for " + enumType.Name);
    }
    return std::make_shared<TEnumeratedLiteral>(enumType, ordinal);
}

const TExprTypeInfo& TObjectRef::GetTypeInfo() const {
    return ClassTypeInfoOf(instance_);
}

// ---------------------------------------------------------------------------
// Parameter lists and functions.

int TParameterList::Add(IValuePtr value) {
    // Refusing null here lets the readers of the list dereference its items without a test.
    if (!value) InvalidSubExpression();
    items_.push_back(std::move(value));
    return Count() - 1;
}

const IValue& TParameterList::Item(int index) const {
    if (index < 0 || index >= Count()) {
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *items_[static_cast<size_t>(index)];
}

IValuePtr TParameterList::Param(int index) const {
    // Called for its bounds check alone, so that a bad index throws before the vector is accessed.
    Item(index);
    return items_[static_cast<size_t>(index)];
}

IValuePtr TFunction::Param(int index) const {
    // A function built without a parameter list has no valid index, so it reports the same error
    // as a list that is too short.
    if (!parameters_) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return parameters_->Param(index);
}

const IValue& TFunction::Arg(int index) const {
    if (!parameters_) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // The temporary pointer is gone on return, but the list still owns the item. The reference is
    // therefore good for as long as the parameter list lives.
    return *parameters_->Param(index);
}

// ---------------------------------------------------------------------------
// TUnaryOp.

TUnaryOp::TUnaryOp(TExprOperator op, IValuePtr operand)
    : operand_(std::move(operand)), operandType_(ttObject), operator_(op) {
    // Has to come before ExprType is called on the operand. The operand's type is then kept, so
    // later reads need not ask for it again.
    if (!operand_) InvalidSubExpression();
    operandType_ = operand_->ExprType();
    if (op != opNot && op != opPlus && op != opMinus) {
        Fail(std::string(ExprOperatorName(op)) + " is not simple unary operator");
    }
}

TExprType TUnaryOp::ExprType() const {
    // Whether the operator suits the operand is found out here and not in the constructor: NOT on
    // a Float can be built but throws once its type is asked for.
    return OperatorResultType(operator_, operandType_);
}

double TUnaryOp::AsFloat() const {
    switch (operator_) {
        case opPlus:
            return operand_->AsFloat();
        case opMinus:
            return -operand_->AsFloat();
        default:
            return TExpression::AsFloat();
    }
}

std::int32_t TUnaryOp::AsInteger() const {
    switch (operator_) {
        case opNot:
            // NOT inverts the bits of an Integer, so NOT 5 is -6, and negates the truth value of a
            // Boolean.
            if (operandType_ == ttInteger) return S(~U(operand_->AsInteger()));
            if (operandType_ == ttBoolean) return AsBoolean() ? 1 : 0;
            InternalError(6);
        case opPlus:
            return operand_->AsInteger();
        case opMinus:
            // Subtracting in unsigned arithmetic makes -2147483648 negate to itself instead of
            // overflowing.
            return S(0u - U(operand_->AsInteger()));
        default:
            return TExpression::AsInteger();
    }
}

bool TUnaryOp::AsBoolean() const {
    if (operator_ == opNot) return !operand_->AsBoolean();
    return TExpression::AsBoolean();
}

// ---------------------------------------------------------------------------
// TBinaryOp.

TBinaryOp::TBinaryOp(TExprOperator op, IValuePtr left, IValuePtr right)
    : left_(std::move(left)), right_(std::move(right)), operator_(op), operandType_(ttObject) {
    if (!left_ || !right_) InvalidSubExpression();
    // The operand type decides how both sides are read later. In 1 + 'a' it is String, so the
    // number is read as text and the result is 1a.
    operandType_ = CommonType(left_->ExprType(), right_->ExprType());
    if (op < opExp || op > opXor) {
        Fail(std::string(ExprOperatorName(op)) + " is not a simple binary operator");
    }
}

TExprType TBinaryOp::ExprType() const {
    return OperatorResultType(operator_, operandType_);
}

std::string TBinaryOp::AsString() const {
    switch (ExprType()) {
        case ttString: {
            if (operator_ != opPlus) InternalError(10);
            // Held in a variable so that the left side is evaluated first, and its error is the
            // one reported if both sides fail.
            std::string l = left_->AsString();
            return l + right_->AsString();
        }
        case ttFloat:
            return ExprFloatToText(AsFloat());
        case ttInteger:
            return std::to_string(AsInteger());
        case ttBoolean:
            return BoolText(AsBoolean());
        default:
            return std::string();
    }
}

double TBinaryOp::AsFloat() const {
    switch (ExprType()) {
        case ttFloat: {
            // Operators that cannot give a Float are turned away before any operand is read. This
            // also leaves opMinus as the only one to reach the default case further down.
            switch (operator_) {
                case opExp:
                case opMult:
                case opDivide:
                case opPlus:
                case opMinus:
                    break;
                default:
                    InternalError(11);
            }
            const double l = left_->AsFloat();
            const double r = right_->AsFloat();
            switch (operator_) {
                case opExp:
                    // Two Integers end up here as well, because ^ and / always give a Float: 5 / 2
                    // is 2.5.
                    return Power(l, r);
                case opMult:
                    return Checked(l * r);
                case opDivide:
                    return Divide(l, r);
                case opPlus:
                    return Checked(l + r);
                default:
                    return Checked(l - r);
            }
        }
        case ttInteger:
            return AsInteger();
        case ttBoolean:
            return AsBoolean() ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

std::int32_t TBinaryOp::AsInteger() const {
    switch (ExprType()) {
        case ttInteger: {
            // As in AsFloat, this first switch admits only operators with an Integer result, so
            // the default case of the second one can only be opMinus.
            switch (operator_) {
                case opMult:
                case opDiv:
                case opMod:
                case opAnd:
                case opOr:
                case opXor:
                case opShl:
                case opShr:
                case opPlus:
                case opMinus:
                    break;
                default:
                    InternalError(12);
            }
            const std::int32_t l = left_->AsInteger();
            const std::int32_t r = right_->AsInteger();
            switch (operator_) {
                case opMult:
                    return S(U(l) * U(r));
                case opDiv:
                case opMod:
                    // Both trap in hardware and are undefined in C++.
                    if (r == 0 || (l == INT32_MIN && r == -1)) Arithmetic(kDivisionByZero);
                    // Both round toward zero and the remainder takes the sign of the left side: -7
                    // DIV 2 is -3 and -7 MOD 2 is -1.
                    return operator_ == opDiv ? l / r : l % r;
                case opAnd:
                    return S(U(l) & U(r));
                case opOr:
                    return S(U(l) | U(r));
                case opXor:
                    return S(U(l) ^ U(r));
                case opShl:
                    // The mask keeps the count between 0 and 31, as a shift by 32 or more is
                    // undefined in C++. A count of 33 therefore shifts by 1, and -1 shifts by 31.
                    return S(U(l) << (U(r) & 31u));
                case opShr:
                    // Zeros move in from the left, even for negative numbers: -1 SHR 28 is 15.
                    return S(U(l) >> (U(r) & 31u));
                case opPlus:
                    return S(U(l) + U(r));
                default:
                    return S(U(l) - U(r));
            }
        }
        case ttBoolean:
            return AsBoolean() ? 1 : 0;
        default:
            return 0;
    }
}

// AND and OR skip the right side once the left one settles the result, so an error there is not
// raised: FALSE AND (1 DIV 0 = 1) is simply FALSE. XOR needs both sides.
bool TBinaryOp::AsBoolean() const {
    switch (operator_) {
        case opAnd:
            return left_->AsBoolean() && right_->AsBoolean();
        case opOr:
            return left_->AsBoolean() || right_->AsBoolean();
        case opXor: {
            const bool l = left_->AsBoolean();
            return l != right_->AsBoolean();
        }
        default:
            InternalError(13);
    }
}

// ---------------------------------------------------------------------------
// TRelationalOp.

TRelationalOp::TRelationalOp(TExprOperator op, IValuePtr left, IValuePtr right)
    : left_(std::move(left)), right_(std::move(right)), operandType_(ttObject), operator_(op) {
    if (!left_ || !right_) InvalidSubExpression();
    // Mixed operands are compared in their more general type. With a String on one side the other
    // is read as text, so 10 < '9' is true, because the character 1 sorts before 9.
    operandType_ = CommonType(left_->ExprType(), right_->ExprType());
    if (op < opEq || op > opGTE) {
        Fail(std::string(ExprOperatorName(op)) + " is not relational operator");
    }
}

std::string TRelationalOp::AsString() const {
    return BoolText(AsBoolean());
}
// The numeric and text reads all go through AsBoolean, so the comparison itself is written only
// once.
double TRelationalOp::AsFloat() const {
    return AsBoolean() ? 1.0 : 0.0;
}
std::int32_t TRelationalOp::AsInteger() const {
    return AsBoolean() ? 1 : 0;
}

bool TRelationalOp::AsBoolean() const {
    switch (operandType_) {
        case ttString: {
            // std::string compares its bytes as unsigned char.
            const std::string l = left_->AsString();
            const std::string r = right_->AsString();
            return Compare(operator_, l.compare(r), 0);
        }
        case ttFloat: {
            // Reading the left side into a variable first fixes the order of evaluation, as in the
            // other cases.
            const double l = left_->AsFloat();
            return Compare(operator_, l, right_->AsFloat());
        }
        case ttInteger: {
            const std::int32_t l = left_->AsInteger();
            return Compare(operator_, l, right_->AsInteger());
        }
        case ttBoolean: {
            // Only = and <> make sense for Booleans. The test comes before the reads, so the
            // message names the operator whatever the operands would do.
            if (operator_ != opEq && operator_ != opNEq) {
                Fail(std::string("cannot apply ") + ExprOperatorName(operator_) +
                     " to boolean operands");
            }
            const bool l = left_->AsBoolean();
            return Compare(operator_, l, right_->AsBoolean());
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// TObjectProperty.

TObjectProperty::TObjectProperty(const IValuePtr& objectValue, std::string_view propertyName)
    : instance_(nullptr), propInfo_(nullptr), propType_(ttObject) {
    if (!objectValue) InvalidSubExpression();
    // The object is looked up once, here, while the property is read anew on each call. The node
    // does not own the object, which must therefore outlive it.
    instance_ = objectValue->AsObject();
    const TExprTypeInfo& cls = ClassTypeInfoOf(instance_);
    // Without an instance there is nothing to read a property from.
    if (instance_) propInfo_ = FindPublishedProperty(cls, propertyName);
    if (!propInfo_) {
        Fail(std::string(propertyName) + " is not published property of " + cls.Name);
    }
    // Set only if the property has a known kind and the getter for it is present. The read methods
    // can then call that getter without testing it.
    bool supported = false;
    if (const TExprTypeInfo* type = propInfo_->PropType) {
        switch (type->Kind) {
            case TExprTypeKind::Integer:
            case TExprTypeKind::Char:
            case TExprTypeKind::WChar:
                propType_ = ttInteger;
                supported = static_cast<bool>(propInfo_->GetOrdinal);
                break;
            case TExprTypeKind::Enumeration:
                // Boolean is described as an enumeration too and can be told apart only by its
                // type name.
                propType_ = type->Name == "Boolean" ? ttBoolean : ttEnumerated;
                supported = static_cast<bool>(propInfo_->GetOrdinal);
                break;
            case TExprTypeKind::Float:
                propType_ = ttFloat;
                supported = static_cast<bool>(propInfo_->GetFloat);
                break;
            case TExprTypeKind::ShortString:
            case TExprTypeKind::LongString:
            case TExprTypeKind::WideString:
                propType_ = ttString;
                supported = static_cast<bool>(propInfo_->GetString);
                break;
            case TExprTypeKind::Class:
                propType_ = ttObject;
                supported = static_cast<bool>(propInfo_->GetObject);
                break;
            default:
                break;
        }
    }
    if (!supported) Fail("Property " + propInfo_->Name + " unsupported type");
}

std::string TObjectProperty::AsString() const {
    if (propType_ == ttString) return propInfo_->GetString(*instance_);
    if (propType_ == ttEnumerated) return EnumMemberName(GetTypeInfo(), AsInteger());
    return TExpression::AsString();
}

double TObjectProperty::AsFloat() const {
    if (propType_ == ttFloat) return propInfo_->GetFloat(*instance_);
    return TExpression::AsFloat();
}

std::int32_t TObjectProperty::AsInteger() const {
    if (propType_ == ttInteger || propType_ == ttEnumerated) {
        const std::int64_t ordinal = propInfo_->GetOrdinal(*instance_);
        // Ordinals are 64 bits wide and only the low 32 are kept, so 4294967295 reads as -1.
        return S(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ordinal)));
    }
    // A Boolean property gets its 1 or 0 from the base class, which calls AsBoolean below.
    return TExpression::AsInteger();
}

bool TObjectProperty::AsBoolean() const {
    if (propType_ == ttBoolean) return propInfo_->GetOrdinal(*instance_) != 0;
    return TExpression::AsBoolean();
}

TObject* TObjectProperty::AsObject() const {
    if (propType_ == ttObject) return propInfo_->GetObject(*instance_);
    return TExpression::AsObject();
}

// ---------------------------------------------------------------------------
// TTypeCast.

TTypeCast::TTypeCast(std::unique_ptr<TParameterList> parameters, TExprType targetType)
    : TFunction(std::move(parameters)), sourceType_(ttObject), targetType_(targetType) {
    if (targetType == ttEnumerated) Fail("Cannot cast to enumerated");
    // The count must be right before Arg(0) is used on the next line.
    if (ParameterCount() != 1 || targetType > ttBoolean) Fail("Invalid parameters to typecast");
    sourceType_ = Arg(0).ExprType();
    // An object can be cast only to an object or a String, and nothing else can be cast to an
    // object. All other pairs are accepted here; whether a text really holds a number shows only
    // when the value is read.
    if ((targetType == ttObject && sourceType_ != ttObject) ||
        (sourceType_ == ttObject && targetType != ttObject && targetType != ttString)) {
        IncompatibleTypes(targetType, sourceType_);
    }
}

bool TTypeCast::CheckParameters() const {
    return ParameterCount() == 1;
}

TObject* TTypeCast::AsObject() const {
    if (targetType_ == ttObject) return Arg(0).AsObject();
    return TExpression::AsObject();
}

std::string TTypeCast::AsString() const {
    if (targetType_ == ttString) return Arg(0).AsString();
    return TExpression::AsString();
}

double TTypeCast::AsFloat() const {
    if (targetType_ != ttFloat) return TExpression::AsFloat();
    if (sourceType_ == ttString) {
        const std::string text = Arg(0).AsString();
        double value = 0;
        // The whole text must be a number, so '1.5' converts, but '1.5 ' with a blank after it
        // throws.
        if (!ExprTextToFloat(text, value)) Fail("Cannot convert " + text + " to float");
        return value;
    }
    return Arg(0).AsFloat();
}

std::int32_t TTypeCast::AsInteger() const {
    if (targetType_ != ttInteger) return TExpression::AsInteger();
    if (sourceType_ == ttString) {
        const std::string text = Arg(0).AsString();
        std::int32_t value = 0;
        if (!ExprTextToInteger(text, value)) Fail("Cannot convert " + text + " to integer");
        return value;
    }
    // The fraction is cut off, not rounded: INTEGER(-2.7) gives -2.
    if (sourceType_ == ttFloat) return WholeToInt32(std::trunc(Arg(0).AsFloat()));
    return Arg(0).AsInteger();
}

bool TTypeCast::AsBoolean() const {
    if (targetType_ != ttBoolean) return TExpression::AsBoolean();
    switch (sourceType_) {
        case ttString: {
            std::string text = Arg(0).AsString();
            // Makes the comparison ignore case. The message further down shows the changed text,
            // so 'yes' is reported as YES.
            for (char& c : text) c = AsciiUpper(c);
            if (text == "FALSE") return false;
            if (text == "TRUE") return true;
            Fail("Cannot convert " + text + " to Boolean");
        }
        case ttFloat:
            // Values this close to zero count as false, for example 1E-31.
            return std::fabs(Arg(0).AsFloat()) > 1E-30;
        case ttInteger:
            return Arg(0).AsInteger() != 0;
        default:
            return Arg(0).AsBoolean();
    }
}

// ---------------------------------------------------------------------------
// TMathExpression.

namespace {
// Callers pass these values as a plain functionId, so their order is part of the interface. A new
// one belongs before mfCount, or the constructor's range check will refuse it.
enum : std::uint8_t {
    mfTrunc,
    mfRound,
    mfAbs,
    mfArcTan,
    mfCos,
    mfExp,
    mfFrac,
    mfInt,
    mfLn,
    mfPi,
    mfSin,
    mfSqr,
    mfSqrt,
    mfPower,
    mfCount
};
// The same rule holds here: sfCount has to stay last.
enum : std::uint8_t { sfUpper, sfLower, sfCopy, sfPos, sfLength, sfCount };
}  // namespace

TMathExpression::TMathExpression(std::unique_ptr<TParameterList> parameters,
                                 std::uint8_t functionId)
    : TFunction(std::move(parameters)), functionId_(functionId) {
    if (functionId >= mfCount) InternalError(14);
}

// The constructor checks only the function id, so this should be asked before the value is read.
// Without it, a missing argument shows up as a list error from Arg.
bool TMathExpression::CheckParameters() const {
    switch (functionId_) {
        case mfPi:
            return true;
        case mfPower:
            // This accepts Integer and Boolean arguments as well as Float, but no String.
            return ParameterCount() == 2 && Arg(0).CanReadAs(ttFloat) && Arg(1).CanReadAs(ttFloat);
        default:
            return ParameterCount() == 1 && Arg(0).CanReadAs(ttFloat);
    }
}

TExprType TMathExpression::ExprType() const {
    // ABS counts as Float even when its argument is an Integer.
    return functionId_ == mfTrunc || functionId_ == mfRound ? ttInteger : ttFloat;
}

double TMathExpression::AsFloat() const {
    switch (functionId_) {
        case mfTrunc:
        case mfRound:
            // The type of these two is Integer, so the base class returns AsInteger as a double.
            // The result thus keeps the 32-bit limit also when read as a Float.
            return TExpression::AsFloat();
        case mfPi:
            return std::numbers::pi;
        case mfPower: {
            // Read into a variable so that the base is evaluated before the exponent.
            const double x = Arg(0).AsFloat();
            return Power(x, Arg(1).AsFloat());
        }
        default:
            break;
    }
    // The functions left over all take a single argument, which is read once here.
    const double x = Arg(0).AsFloat();
    switch (functionId_) {
        case mfAbs:
            return std::fabs(x);
        case mfArcTan:
            return Checked(std::atan(x));
        case mfCos:
            return Checked(std::cos(x));
        case mfExp:
            return Checked(std::exp(x));
        case mfFrac:
            // The sign is kept, so FRAC(-2.75) is -0.75.
            return Checked(x - std::trunc(x));
        case mfInt:
            return std::trunc(x);
        case mfLn:
            return NaturalLog(x);
        case mfSin:
            return Checked(std::sin(x));
        case mfSqr:
            return Checked(x * x);
        default:  // mfSqrt
            if (x < 0.0) Arithmetic(kInvalidOperation);
            return Checked(std::sqrt(x));
    }
}

std::int32_t TMathExpression::AsInteger() const {
    switch (functionId_) {
        case mfTrunc:
            return WholeToInt32(std::trunc(Arg(0).AsFloat()));
        case mfRound:
            return WholeToInt32(RoundHalfEven(Arg(0).AsFloat()));
        case mfAbs: {
            const std::int32_t v = Arg(0).AsInteger();
            // Negating in unsigned arithmetic avoids an overflow for -2147483648, which comes back
            // unchanged.
            return S(v < 0 ? 0u - U(v) : U(v));
        }
        default:
            return TExpression::AsInteger();
    }
}

// ---------------------------------------------------------------------------
// TStringExpression.

TStringExpression::TStringExpression(std::unique_ptr<TParameterList> parameters,
                                     std::uint8_t functionId)
    : TFunction(std::move(parameters)), functionId_(functionId) {
    if (functionId >= sfCount) InternalError(14);
}

bool TStringExpression::CheckParameters() const {
    switch (functionId_) {
        case sfCopy:
            // The position and the count must be Integers exactly. CanReadAs would also let a
            // Boolean through.
            return ParameterCount() == 3 && Arg(0).CanReadAs(ttString) &&
                   Arg(1).ExprType() == ttInteger && Arg(2).ExprType() == ttInteger;
        case sfPos:
            return ParameterCount() == 2 && Arg(0).CanReadAs(ttString) &&
                   Arg(1).CanReadAs(ttString);
        default:
            return ParameterCount() == 1 && Arg(0).CanReadAs(ttString);
    }
}

TExprType TStringExpression::ExprType() const {
    return functionId_ == sfPos || functionId_ == sfLength ? ttInteger : ttString;
}

std::string TStringExpression::AsString() const {
    switch (functionId_) {
        case sfUpper:
        case sfLower: {
            std::string s = Arg(0).AsString();
            for (char& c : s) c = functionId_ == sfUpper ? AsciiUpper(c) : AsciiLower(c);
            return s;
        }
        case sfCopy: {
            const std::string s = Arg(0).AsString();
            std::int64_t index = Arg(1).AsInteger();
            const std::int64_t count = Arg(2).AsInteger();
            // Positions start at 1. A smaller one is raised to 1 without shortening the count, so
            // COPY('hello', -2, 3) gives hel.
            if (index < 1) index = 1;
            // Without this test a position beyond the end could make substr throw. A count that is
            // too large needs no test, as substr stops at the end: COPY('hello', 4, 10) gives lo.
            if (count <= 0 || index > static_cast<std::int64_t>(s.size())) return std::string();
            return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
        }
        default:
            return TExpression::AsString();
    }
}

std::int32_t TStringExpression::AsInteger() const {
    switch (functionId_) {
        case sfPos: {
            const std::string needle = Arg(0).AsString();
            const std::string haystack = Arg(1).AsString();
            // An empty text is never found. The search itself would report it at the very start,
            // which would come out as 1.
            if (needle.empty()) return 0;
            const size_t at = haystack.find(needle);
            // Positions count from 1 and leave 0 for not found: POS('l', 'hello') is 3.
            return at == std::string::npos ? 0 : S(static_cast<std::uint32_t>(at + 1));
        }
        case sfLength:
            // Counts bytes, so a character encoded in several bytes counts more than once.
            return S(static_cast<std::uint32_t>(Arg(0).AsString().size()));
        default:
            return TExpression::AsInteger();
    }
}

// ---------------------------------------------------------------------------
// TConditional.

TConditional::TConditional(std::unique_ptr<TParameterList> parameters)
    : TFunction(std::move(parameters)), resultType_(ttObject) {
    // Three parameters are needed here so that Arg(1) exists. A surplus is refused only by
    // CheckParameters.
    if (ParameterCount() < 3) Fail("IF must have 3 parameters");
    // The type is taken from the second parameter alone; it holds for both outcomes only once
    // CheckParameters has found the third to be of the same type.
    resultType_ = Arg(1).ExprType();
}

// Unlike the other functions, this one throws a message for each broken rule and never returns
// false.
bool TConditional::CheckParameters() const {
    if (ParameterCount() != 3) Fail("IF must have 3 parameters");
    if (Arg(0).ExprType() != ttBoolean) Fail("First parameter to If must be Boolean");
    if (Arg(1).ExprType() != Arg(2).ExprType()) Fail("IF options must be the same type");
    return true;
}

const IValue& TConditional::Chosen() const {
    // Only the chosen option is evaluated, so IF(N = 0, 0, 10 DIV N) does not divide when N is 0.
    // The condition is evaluated again on every read.
    return Arg(0).AsBoolean() ? Arg(1) : Arg(2);
}

std::string TConditional::AsString() const {
    return Chosen().AsString();
}
double TConditional::AsFloat() const {
    return Chosen().AsFloat();
}
std::int32_t TConditional::AsInteger() const {
    return Chosen().AsInteger();
}
bool TConditional::AsBoolean() const {
    return Chosen().AsBoolean();
}

// ---------------------------------------------------------------------------
// Free operations.

IValuePtr MakeLiteral(const IValuePtr& value) {
    if (!value) return nullptr;
    switch (value->ExprType()) {
        case ttObject:
            return std::make_shared<TObjectRef>(value->AsObject());
        case ttString:
            return std::make_shared<TStringLiteral>(value->AsString());
        case ttFloat:
            return std::make_shared<TFloatLiteral>(value->AsFloat());
        case ttInteger:
            return std::make_shared<TIntegerLiteral>(value->AsInteger());
        case ttEnumerated:
            return std::make_shared<TEnumeratedLiteral>(value->GetTypeInfo(), value->AsInteger());
        default:
            return std::make_shared<TBooleanLiteral>(value->AsBoolean());
    }
}

IValuePtr TryEnumeratedLiteral(const TExprTypeInfo& enumType, std::string_view text) {
    const int ordinal = EnumOrdinalOf(enumType, text);
    // Null tells the caller that the text names no member, which lets it try another meaning
    // without catching an exception.
    if (ordinal < 0) return nullptr;
    return std::make_shared<TEnumeratedLiteral>(enumType, ordinal);
}

}  // namespace corvane
