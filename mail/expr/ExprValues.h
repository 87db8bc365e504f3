// Typed values and the node classes of the expression language.
//
// An expression is a tree of nodes that all present IValue: a static type
// (ExprType), whether it may be read as another type (CanReadAs), and reads
// as text, float, integer, Boolean or object. Reads are lazy: every read
// evaluates the subtree again. Nodes are immutable once built and are held
// through counted references (IValuePtr); a tree lives while its root is
// referenced.
//
// Type errors raise EExpression, when a node is built or when an
// operator's result type is first asked for. Arithmetic failures during a
// read raise EArithmeticError ("Division by zero", "Invalid floating point
// operation", "Floating point overflow"); integer arithmetic other than DIV
// and MOD wraps around at 32 bits and never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/expr/internal/ExprTypeInfo.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// The value types, ordered: the order decides CanReadAs and CommonType.
enum TExprType : std::uint8_t { ttObject, ttString, ttFloat, ttInteger, ttEnumerated, ttBoolean };

// The operators; their tokens are "NOT", "^", "*", "/", "DIV", "MOD",
// "AND", "SHL", "SHR", "+", "-", "OR", "XOR", "=", "<>", "<", ">", "<=",
// ">=".
enum TExprOperator : std::uint8_t {
    opNot,
    opExp,
    opMult,
    opDivide,
    opDiv,
    opMod,
    opAnd,
    opShl,
    opShr,
    opPlus,
    opMinus,
    opOr,
    opXor,
    opEq,
    opNEq,
    opLT,
    opGT,
    opLTE,
    opGTE,
};

// The one error type of the expression language.
CORVANE_DECLARE_EXCEPTION(EExpression, Exception);
// Arithmetic failure while reading a value (integer division by zero,
// invalid or overflowing floating-point operations).
CORVANE_DECLARE_EXCEPTION(EArithmeticError, Exception);

// The display name of a type ("Object", "String", "Float", "Integer",
// "Enumerated", "Boolean"), as messages print it.
const char* ExprTypeName(TExprType type);
// The name of an operator ("opNot" ... "opGTE"), as messages print it.
const char* ExprOperatorName(TExprOperator op);

// The common type of two operand types: the lower of the two in the type
// order; two objects give ttObject. Raises EExpression "Type %s is
// incompatible with type %s" when exactly one of them is ttObject.
TExprType CommonType(TExprType a, TExprType b);

// The result type of `op` applied to operands of type `operandType`;
// raises EExpression "Operator %s incompatible with %s" when the operator
// does not apply to that type.
TExprType OperatorResultType(TExprOperator op, TExprType operandType);

// The text of a float: the general form with up to 15 significant digits,
// '.' as the decimal separator and "E" before a decimal exponent
// ("3.5", "0.0015", "1E20", "-1.5E-7").
std::string ExprFloatToText(double value);

// Converts an optional sign and decimal digits into a signed 32-bit
// integer; false (value untouched) for any other text or a value out of
// range.
bool ExprTextToInteger(std::string_view text, std::int32_t& value);
// Converts [+-]digits[.digits][(e|E)[+-]digits] (at least one digit before
// the exponent, '.' whatever the locale) into a finite double; false for
// any other text or a value beyond the range of the format.
bool ExprTextToFloat(std::string_view text, double& value);

// The interface of every value node.
class IValue {
  public:
    virtual ~IValue() = default;

    // Whether the node's parameters suit it (functions); true otherwise.
    virtual bool CheckParameters() const = 0;
    // Whether the value may be read as `type`: without objects, when its
    // own type is not lower in the order; with objects, only as itself.
    virtual bool CanReadAs(TExprType type) const = 0;
    // The description of the value's type.
    virtual const TExprTypeInfo& GetTypeInfo() const = 0;
    virtual std::string AsString() const = 0;
    virtual double AsFloat() const = 0;
    virtual std::int32_t AsInteger() const = 0;
    virtual bool AsBoolean() const = 0;
    // The outside object the value refers to (never owned; may be none).
    virtual TObject* AsObject() const = 0;
    // The static type of the value.
    virtual TExprType ExprType() const = 0;
    // The name of GetTypeInfo's description.
    virtual std::string TypeName() const = 0;
};

// A counted reference to a value node.
using IValuePtr = std::shared_ptr<IValue>;

// The base of all nodes. Its reads are the base rules: each read converts
// from the node's ExprType through the other reads, or fails with "Cannot
// read %s as ..." (String, Float, Integer, boolean, object).
class TExpression : public IValue {
  public:
    bool CheckParameters() const override;
    bool CanReadAs(TExprType type) const final;
    const TExprTypeInfo& GetTypeInfo() const override;
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TObject* AsObject() const override;
    std::string TypeName() const override;

    // The name of the node's class ("TBinaryOp", ...), used in messages.
    virtual const char* ClassName() const = 0;
};

class TStringLiteral : public TExpression {
  public:
    explicit TStringLiteral(std::string value) : value_(std::move(value)) {}
    std::string AsString() const override { return value_; }
    TExprType ExprType() const override { return ttString; }
    const char* ClassName() const override { return "TStringLiteral"; }

  private:
    std::string value_;
};

class TFloatLiteral : public TExpression {
  public:
    explicit TFloatLiteral(double value) : value_(value) {}
    double AsFloat() const override { return value_; }
    TExprType ExprType() const override { return ttFloat; }
    const char* ClassName() const override { return "TFloatLiteral"; }

  private:
    double value_;
};

class TIntegerLiteral : public TExpression {
  public:
    explicit TIntegerLiteral(std::int32_t value) : value_(value) {}
    std::int32_t AsInteger() const override { return value_; }
    TExprType ExprType() const override { return ttInteger; }
    const char* ClassName() const override { return "TIntegerLiteral"; }

  private:
    std::int32_t value_;
};

// An ordinal of an enumeration. It reads like an integer literal (type
// ttInteger, decimal text) and differs only in GetTypeInfo, which gives
// the enumeration's description.
class TEnumeratedLiteral : public TIntegerLiteral {
  public:
    // `enumType` is not owned and must outlive the node.
    TEnumeratedLiteral(const TExprTypeInfo& enumType, std::int32_t ordinal)
        : TIntegerLiteral(ordinal), enumType_(&enumType) {}

    // The literal of the member whose name equals `text` ignoring ASCII
    // case; raises EExpression "%s is not a valid value for %s" (the text,
    // the enumeration's name) when there is none.
    static std::shared_ptr<TEnumeratedLiteral> CreateFromName(const TExprTypeInfo& enumType,
                                                              std::string_view text);

    const TExprTypeInfo& GetTypeInfo() const override { return *enumType_; }
    const char* ClassName() const override { return "TEnumeratedLiteral"; }

  private:
    const TExprTypeInfo* enumType_;
};

class TBooleanLiteral : public TExpression {
  public:
    explicit TBooleanLiteral(bool value) : value_(value) {}
    bool AsBoolean() const override { return value_; }
    TExprType ExprType() const override { return ttBoolean; }
    const char* ClassName() const override { return "TBooleanLiteral"; }

  private:
    bool value_;
};

// A reference to an outside object, which it never owns (may be none).
// Its type description is that of the object's class, or of the root
// class when there is no object.
class TObjectRef : public TExpression {
  public:
    explicit TObjectRef(TObject* instance) : instance_(instance) {}
    const TExprTypeInfo& GetTypeInfo() const override;
    TObject* AsObject() const override { return instance_; }
    TExprType ExprType() const override { return ttObject; }
    const char* ClassName() const override { return "TObjectRef"; }

  private:
    TObject* instance_;
};

// The parameters of a function call: one counted reference per item,
// given up when the list is destroyed. Indexes outside 0..Count-1 raise
// EListError.
class TParameterList : public TObject {
  public:
    // Appends a value (which must not be none) and returns its index.
    int Add(IValuePtr value);
    int Count() const { return static_cast<int>(items_.size()); }
    // Item `index` (a new counted reference).
    IValuePtr Param(int index) const;
    TObject* AsObject(int index) const { return Item(index).AsObject(); }
    std::string AsString(int index) const { return Item(index).AsString(); }
    double AsFloat(int index) const { return Item(index).AsFloat(); }
    std::int32_t AsInteger(int index) const { return Item(index).AsInteger(); }
    bool AsBoolean(int index) const { return Item(index).AsBoolean(); }
    TExprType ExprType(int index) const { return Item(index).ExprType(); }

  private:
    const IValue& Item(int index) const;
    std::vector<IValuePtr> items_;
};

// The base of the built-in functions; owns its parameter list (may be
// none, which counts as no parameters).
class TFunction : public TExpression {
  public:
    explicit TFunction(std::unique_ptr<TParameterList> parameters)
        : parameters_(std::move(parameters)) {}
    int ParameterCount() const { return parameters_ ? parameters_->Count() : 0; }
    // Parameter `index`; raises EListError outside 0..ParameterCount-1.
    IValuePtr Param(int index) const;

  protected:
    const IValue& Arg(int index) const;

  private:
    std::unique_ptr<TParameterList> parameters_;
};

// A prefix operator: NOT, + or -. Any other operator raises EExpression
// "%s is not simple unary operator". The result type is that of the
// operator on the operand's type, checked when it is asked for.
class TUnaryOp : public TExpression {
  public:
    TUnaryOp(TExprOperator op, IValuePtr operand);
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TExprType ExprType() const override;
    const char* ClassName() const override { return "TUnaryOp"; }

  private:
    IValuePtr operand_;
    TExprType operandType_;
    TExprOperator operator_;
};

// A two-operand arithmetic or logical operator (^ ... XOR). Operands share
// their common type, fixed when the node is built; the result type is
// checked when it is asked for. Operands are read left first; AND and OR
// read as Booleans skip the right operand when the left decides.
class TBinaryOp : public TExpression {
  public:
    TBinaryOp(TExprOperator op, IValuePtr left, IValuePtr right);
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TExprType ExprType() const override;
    const char* ClassName() const override { return "TBinaryOp"; }

  private:
    IValuePtr left_;
    IValuePtr right_;
    TExprOperator operator_;
    TExprType operandType_;
};

// A comparison (= <> < > <= >=) of two operands by their common type; the
// result is a Boolean. Texts compare byte by byte as unsigned values;
// Booleans allow only = and <>; objects and enumerations compare false.
class TRelationalOp : public TExpression {
  public:
    TRelationalOp(TExprOperator op, IValuePtr left, IValuePtr right);
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TExprType ExprType() const override { return ttBoolean; }
    const char* ClassName() const override { return "TRelationalOp"; }

  private:
    IValuePtr left_;
    IValuePtr right_;
    TExprType operandType_;
    TExprOperator operator_;
};

// A published property of the object that `objectValue` reads as when the
// node is built, read afresh at every read. Raises EExpression "%s is not
// published property of %s" when the class has no such property and
// "Property %s unsupported type" when its kind has no expression type.
class TObjectProperty : public TExpression {
  public:
    TObjectProperty(const IValuePtr& objectValue, std::string_view propertyName);
    const TExprTypeInfo& GetTypeInfo() const override { return *propInfo_->PropType; }
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TObject* AsObject() const override;
    TExprType ExprType() const override { return propType_; }
    const char* ClassName() const override { return "TObjectProperty"; }

  private:
    TObject* instance_;
    const TExprPropInfo* propInfo_;
    TExprType propType_;
};

// A cast of its one parameter to `targetType` (OBJECT, STRING, FLOAT,
// INTEGER, BOOLEAN). Construction raises "Cannot cast to enumerated",
// "Invalid parameters to typecast" or "Type %s is incompatible with type
// %s"; texts are converted when read ("Cannot convert %s to float", "...
// to integer", "... to Boolean").
class TTypeCast : public TFunction {
  public:
    TTypeCast(std::unique_ptr<TParameterList> parameters, TExprType targetType);
    bool CheckParameters() const override;
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TObject* AsObject() const override;
    TExprType ExprType() const override { return targetType_; }
    const char* ClassName() const override { return "TTypeCast"; }

  private:
    TExprType sourceType_;
    TExprType targetType_;
};

// The mathematical functions, by number: 0 TRUNC, 1 ROUND, 2 ABS,
// 3 ARCTAN, 4 COS, 5 EXP, 6 FRAC, 7 INT, 8 LN, 9 PI, 10 SIN, 11 SQR,
// 12 SQRT, 13 POWER. TRUNC and ROUND give integers, the others floats.
class TMathExpression : public TFunction {
  public:
    TMathExpression(std::unique_ptr<TParameterList> parameters, std::uint8_t functionId);
    bool CheckParameters() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    TExprType ExprType() const override;
    const char* ClassName() const override { return "TMathExpression"; }

  private:
    std::uint8_t functionId_;
};

// The text functions, by number: 0 UPPER, 1 LOWER, 2 COPY, 3 POS,
// 4 LENGTH. UPPER, LOWER and COPY give texts, POS and LENGTH integers.
class TStringExpression : public TFunction {
  public:
    TStringExpression(std::unique_ptr<TParameterList> parameters, std::uint8_t functionId);
    bool CheckParameters() const override;
    std::string AsString() const override;
    std::int32_t AsInteger() const override;
    TExprType ExprType() const override;
    const char* ClassName() const override { return "TStringExpression"; }

  private:
    std::uint8_t functionId_;
};

// IF(condition, then, else): reads only the branch the condition chooses.
// Fewer than three parameters raise "IF must have 3 parameters" when it is
// built; CheckParameters raises "IF must have 3 parameters", "First
// parameter to If must be Boolean" or "IF options must be the same type"
// instead of answering false.
class TConditional : public TFunction {
  public:
    explicit TConditional(std::unique_ptr<TParameterList> parameters);
    bool CheckParameters() const override;
    std::string AsString() const override;
    double AsFloat() const override;
    std::int32_t AsInteger() const override;
    bool AsBoolean() const override;
    TExprType ExprType() const override { return resultType_; }
    const char* ClassName() const override { return "TConditional"; }

  private:
    const IValue& Chosen() const;
    TExprType resultType_;
};

// The names of the mathematical and text functions, by function number.
inline constexpr const char* kMathFunctionNames[] = {
    "TRUNC", "ROUND", "ABS", "ARCTAN", "COS", "EXP",  "FRAC",
    "INT",   "LN",    "PI",  "SIN",    "SQR", "SQRT", "POWER",
};
inline constexpr const char* kStringFunctionNames[] = {"UPPER", "LOWER", "COPY", "POS", "LENGTH"};

// A new literal holding the current reading of `value` by its ExprType
// (an enumerated value keeps its type description); none for none.
IValuePtr MakeLiteral(const IValuePtr& value);

// TEnumeratedLiteral::CreateFromName, giving none instead of raising when
// `text` names no member; other errors pass on.
IValuePtr TryEnumeratedLiteral(const TExprTypeInfo& enumType, std::string_view text);

}  // namespace corvane
