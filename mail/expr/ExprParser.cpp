/*
 * Turns an expression text into a tree of IValue nodes by recursive descent. ParseLevel climbs
 * from the loosest operators to the tightest, ParseProperty adds object properties behind a
 * factor, and ParseFactor reads literals, names, prefix operators and parentheses, starting again
 * at level 1 for nested expressions. All of them share the cursor pos_, and errors leave by
 * exception, so no partial tree is returned. Names go first to the built-in functions and then to
 * the caller's callback. Two separate limits, on nested factors and on tree height, bound the
 * recursion.
 */
#include "mail/expr/ExprParser.h"

#include <algorithm>
#include <cstdint>

#include "platform/rtl/Exception.h"
#include "platform/text/AsciiChars.h"

namespace corvane {

namespace {

// The position in this table is cast to TExprType, so the order must follow that enumeration.
const char* const kCastNames[] = {"OBJECT", "STRING", "FLOAT", "INTEGER", "ENUMERATED", "BOOLEAN"};

// Operator words in the order in which a run of letters is tried.
struct TOperatorWord {
    const char* word;
    TExprOperator op;
};
const TOperatorWord kOperatorWords[] = {
    {"NOT", opNot}, {"DIV", opDiv}, {"MOD", opMod}, {"AND", opAnd},
    {"SHL", opShl}, {"SHR", opShr}, {"OR", opOr},   {"XOR", opXor},
};

constexpr size_t kMaxStringLiteral = 255;  // a longer text may not grow further
constexpr size_t kMaxHexDigits = 255;
constexpr size_t kMaxNumberText = 28;

[[noreturn]] void Fail(std::string message) {
    throw EExpression(std::move(message));
}

// Zero is left out because Peek returns it for the end of the text; counting it as blank would
// make SkipBlanks run on forever.
bool IsBlank(char c) {
    return c >= 1 && c <= 32;
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) {
    return IsLetter(c) || IsAsciiDigit(c);
}
// The caller must have checked that c is a hex digit; other characters give meaningless numbers.
// 'F' gives 70 - 65 + 10 = 15.
int HexValue(char c) {
    if (IsAsciiDigit(c)) return c - '0';
    return AsciiUpper(c) - 'A' + 10;
}

// The precedence level an operator belongs to: 1 relational, 2 additive,
// 3 multiplicative, 4 power; 0 for NOT, which is only a prefix.
int LevelOf(TExprOperator op) {
    // AND shares a level with multiplication and OR with addition, so both bind tighter than
    // comparisons. "A = 1 AND B = 2" reads as (A = (1 AND B)) = 2; comparisons joined by AND need
    // parentheses.
    switch (op) {
        case opEq:
        case opNEq:
        case opLT:
        case opGT:
        case opLTE:
        case opGTE:
            return 1;
        case opPlus:
        case opMinus:
        case opOr:
        case opXor:
            return 2;
        case opMult:
        case opDivide:
        case opDiv:
        case opMod:
        case opAnd:
        case opShl:
        case opShr:
            return 3;
        case opExp:
            return 4;
        default:
            return 0;
    }
}

// A subtree together with its height, so that a text cannot build a tree
// whose reading or release recurses without bound.
struct TParsed {
    IValuePtr value;
    int height = 0;
};

class TExprParser {
  public:
    // The text ends at its first NUL, since that character is also the end mark of Peek. When
    // there is none, find returns npos and the minimum keeps the full size.
    TExprParser(std::string_view text, const TIdentifierFunction& callback)
        : text_(text.substr(0, std::min(text.size(), text.find('\0')))), callback_(callback) {}

    IValuePtr Parse() {
        TParsed result = ParseLevel(1);
        // ParseLevel stops at whatever it cannot use, so leftovers are caught here: "1 2" fails at
        // the 2 and "1)" at the parenthesis.
        if (Peek() != 0) Fail(std::string(1, Peek()) + " not appropriate");
        return std::move(result.value);
    }

  private:
    // Counts factors inside one another while one is being parsed.
    class TNesting {
      public:
        explicit TNesting(int& depth) : depth_(depth) {
            if (++depth_ > kMaxExpressionNesting) {
                // A constructor that throws gets no destructor call, so the count has to be taken
                // back by hand.
                --depth_;
                Fail("Expression too deeply nested");
            }
        }
        ~TNesting() { --depth_; }
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;

      private:
        int& depth_;
    };

    // Reading past the end gives '\0' instead of failing, which lets the scanning loops run
    // without bounds checks of their own.
    char Peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    void SkipBlanks() {
        while (IsBlank(Peek())) ++pos_;
    }

    // Needed besides TNesting because a chain such as 1+1+1+1 nests no factors, yet each operator
    // puts the tree so far under a new node and makes it one higher.
    static int Height(int childHeight) {
        const int height = childHeight + 1;
        if (height > kMaxExpressionHeight) Fail("Expression too deeply nested");
        return height;
    }

    // Reads an operator at `pos`; on success moves `pos` past it.
    bool ReadOperator(size_t& pos, TExprOperator& op) const {
        const char c = pos < text_.size() ? text_[pos] : '\0';
        const char next = pos + 1 < text_.size() ? text_[pos + 1] : '\0';
        switch (c) {
            case '*':
                op = opMult;
                ++pos;
                return true;
            case '+':
                op = opPlus;
                ++pos;
                return true;
            case '-':
                op = opMinus;
                ++pos;
                return true;
            case '/':
                op = opDivide;
                ++pos;
                return true;
            case '^':
                op = opExp;
                ++pos;
                return true;
            case '=':
                op = opEq;
                ++pos;
                return true;
            case '<':
                if (next == '=') {
                    op = opLTE;
                    pos += 2;
                } else if (next == '>') {
                    op = opNEq;
                    pos += 2;
                } else {
                    op = opLT;
                    ++pos;
                }
                return true;
            case '>':
                if (next == '=') {
                    op = opGTE;
                    pos += 2;
                } else {
                    op = opGT;
                    ++pos;
                }
                return true;
            default:
                break;
        }
        // Letters that begin no operator word are turned away before any word is collected.
        switch (AsciiUpper(c)) {
            case 'A':
            case 'D':
            case 'M':
            case 'N':
            case 'O':
            case 'S':
            case 'X':
                break;
            default:
                return false;
        }
        char word[4];
        size_t length = 0;
        // Collecting stops at four characters, enough to tell a name from an operator: "ORDER"
        // yields length 4 and is refused, while "OR" yields 2.
        while (length < 4 && pos + length < text_.size() && IsIdentChar(text_[pos + length])) {
            word[length] = AsciiUpper(text_[pos + length]);
            ++length;
        }
        // Two letters stand for the three-letter word they begin; a run of
        // four or more identifier characters is a name, never an operator.
        if (length != 2 && length != 3) return false;
        for (const TOperatorWord& candidate : kOperatorWords) {
            // Compares just the first letters when two were typed, so table order decides ties:
            // "SH" means SHL, which stands before SHR. A two-letter name such as "NO" or "AN" is
            // therefore taken as an operator.
            if (std::string_view(candidate.word).substr(0, length) ==
                std::string_view(word, length)) {
                op = candidate.op;
                pos += length;
                return true;
            }
        }
        return false;
    }

    // Level 4 is the tightest binary level, so its operands are factors with their properties; the
    // other levels take operands from the next one up.
    TParsed ParseOperand(int level) { return level == 4 ? ParseProperty() : ParseLevel(level + 1); }

    // Loops instead of recursing on the right, which makes operators of one level group from the
    // left: 8-3-2 is (8-3)-2 = 3, and 2^3^2 is (2^3)^2. On return, blanks are already skipped, so
    // callers can test Peek directly for ')' or ','.
    TParsed ParseLevel(int level) {
        TParsed left = ParseOperand(level);
        for (;;) {
            SkipBlanks();
            const char c = Peek();
            if (c == 0 || c == ')' || c == ',') break;
            // The operator is read on a copy of the cursor. In 1+2, levels 4 and 3 see the plus,
            // decline it and leave pos_ in place for level 2. NOT has level 0 and so ends the loop
            // at every level.
            size_t at = pos_;
            TExprOperator op;
            if (!ReadOperator(at, op) || LevelOf(op) != level) break;
            pos_ = at;
            TParsed right = ParseOperand(level);
            const int height = Height(std::max(left.height, right.height));
            if (level == 1) {
                left.value = std::make_shared<TRelationalOp>(op, std::move(left.value),
                                                             std::move(right.value));
            } else {
                left.value =
                    std::make_shared<TBinaryOp>(op, std::move(left.value), std::move(right.value));
            }
            left.height = height;
        }
        return left;
    }

    TParsed ParseProperty() {
        TParsed result = ParseFactor();
        SkipBlanks();
        // The node's type is asked while parsing, so a dot behind a value that is not an object
        // stays unread and ends up as an error in Parse. Chains such as a.b.c continue as long as
        // each result is an object.
        while (result.value->ExprType() == ttObject && Peek() == '.') {
            ++pos_;
            SkipBlanks();
            if (!IsLetter(Peek())) {
                const TObject* obj = result.value->AsObject();
                Fail("Invalid property of object " + ClassTypeInfoOf(obj).Name);
            }
            const size_t start = pos_;
            while (IsIdentChar(Peek())) ++pos_;
            const int height = Height(result.height);
            // The property name keeps the case it was typed in, unlike the names ParseName reads.
            result.value =
                std::make_shared<TObjectProperty>(result.value, text_.substr(start, pos_ - start));
            result.height = height;
            SkipBlanks();
        }
        return result;
    }

    TParsed ParseFactor() {
        TNesting nesting(depth_);
        SkipBlanks();
        TExprOperator op;
        // A leading operator word is tried before names, so "AND" at the start of a factor is an
        // error and not an identifier.
        if (ReadOperator(pos_, op)) {
            if (op != opNot && op != opPlus && op != opMinus) {
                Fail(std::string(ExprOperatorName(op)) + " not allowed here");
            }
            // The operand is a single factor, so a prefix binds tighter than any binary operator:
            // -2^2 is (-2)^2, and NOT a = b is (NOT a) = b. Repeated prefixes recurse here and
            // count towards the nesting limit.
            TParsed operand = ParseFactor();
            const int height = Height(operand.height);
            return {std::make_shared<TUnaryOp>(op, std::move(operand.value)), height};
        }
        const char c = Peek();
        if (c == '\'') return {ParseString(), 1};
        if (c == '$') return {ParseHex(), 1};
        if (IsAsciiDigit(c)) return {ParseNumber(), 1};
        if (c == '(') {
            ++pos_;
            TParsed inner = ParseLevel(1);
            if (!inner.value) Fail("invalid sub-expression");
            if (Peek() != ')') Fail(" ) expected");
            ++pos_;
            // Parentheses make no node and leave the height as it is; the nesting count is what
            // limits them.
            return inner;
        }
        if (IsLetter(c)) return ParseName();
        if (c == 0 || c == ')' || c == ',') Fail("Unexpected end of factor");
        Fail("Syntax error");
    }

    IValuePtr ParseString() {
        ++pos_;
        std::string value;
        for (;;) {
            const char c = Peek();
            if (c == 0) Fail("Unterminated string");
            if (c == '\'') {
                // A doubled quote stands for one quote character: 'it''s' gives it's. A quote
                // followed by anything else, the end of the text included, closes the literal.
                if (Peek(1) != '\'') {
                    ++pos_;
                    break;
                }
                ++pos_;  // the first of two quotes; the second is added
            }
            if (value.size() > kMaxStringLiteral) Fail("String too long");
            value += c;
            ++pos_;
        }
        return std::make_shared<TStringLiteral>(std::move(value));
    }

    IValuePtr ParseHex() {
        ++pos_;
        size_t digits = 0;
        size_t significant = 0;
        std::uint32_t value = 0;
        for (;;) {
            if (digits > kMaxHexDigits) Fail("Hex string too long");
            const char c = Peek();
            if (!IsAsciiHexDigit(c)) break;
            ++digits;
            ++pos_;
            // Leading zeros count as digits but not as significant ones, so $00000000FF is
            // accepted and gives 255.
            if (significant == 0 && c == '0') continue;
            // Digits past the eighth are still consumed but not shifted in, which would push out
            // the high bits; the count then makes the check below fail.
            if (++significant <= 8) value = (value << 4) | static_cast<std::uint32_t>(HexValue(c));
        }
        if (digits == 0 || significant > 8) Fail("Invalid char in hex number");
        // All 32 bits may be used, so the upper half of the range comes out negative: $FFFFFFFF is
        // -1.
        return std::make_shared<TIntegerLiteral>(static_cast<std::int32_t>(value));
    }

    IValuePtr ParseNumber() {
        enum { nsInteger, nsFraction, nsExponent } state = nsInteger;
        std::string number;
        for (;;) {
            const char c = Peek();
            if (IsAsciiDigit(c)) {
                number += c;
                ++pos_;
            } else if (c == '.') {
                // Allows one dot, and none after the exponent: both 1.2.3 and 1E2.5 fail.
                if (state != nsInteger) Fail("Bad numeric format");
                number += c;
                ++pos_;
                state = nsFraction;
            } else if (c == 'e' || c == 'E') {
                if (state == nsExponent) Fail("Bad numeric format");
                number += 'E';
                ++pos_;
                if (Peek() == '-') {
                    number += '-';
                    ++pos_;
                }
                state = nsExponent;
                // A digit must follow the E or its minus sign. A plus sign is not accepted, so
                // 1E+5 fails while 1E5 and 1E-5 pass.
                if (!IsAsciiDigit(Peek())) Fail("Bad numeric format");
            } else {
                break;
            }
            if (number.size() > kMaxNumberText) Fail("Bad numeric format");
        }
        // Without a dot or exponent the text must convert as an integer; there is no fallback to a
        // float. A refused conversion raises EConvertError, where the parser's other errors raise
        // EExpression.
        if (state == nsInteger) {
            std::int32_t value = 0;
            if (!ExprTextToInteger(number, value)) {
                throw EConvertError("\"" + number + "\" is an invalid integer");
            }
            return std::make_shared<TIntegerLiteral>(value);
        }
        double value = 0;
        if (!ExprTextToFloat(number, value)) {
            throw EConvertError("\"" + number + "\" is an invalid float");
        }
        return std::make_shared<TFloatLiteral>(value);
    }

    TParsed ParseName() {
        std::string name;
        while (IsIdentChar(Peek())) {
            // Upper-casing makes built-in names independent of case, and the callback receives the
            // name in this form too.
            name += AsciiUpper(Peek());
            ++pos_;
        }
        if (name == "TRUE") return {std::make_shared<TBooleanLiteral>(true), 1};
        if (name == "FALSE") return {std::make_shared<TBooleanLiteral>(false), 1};

        SkipBlanks();
        // Stays null when no parenthesis follows, which tells a bare name from a call. Empty
        // parentheses are not a call without parameters: F() fails in ParseFactor at the ')'.
        std::unique_ptr<TParameterList> list;
        int height = 1;
        if (Peek() == '(') {
            list = std::make_unique<TParameterList>();
            do {
                // Steps over the '(' on the first pass and over a ',' on later ones.
                ++pos_;
                TParsed parameter = ParseLevel(1);
                height = std::max(height, Height(parameter.height));
                list->Add(std::move(parameter.value));
            } while (Peek() == ',');
            if (Peek() != ')') Fail("Incorrectly formed parameters");
            ++pos_;
        }
        IValuePtr value = MakeStandardFunction(name, list);
        // Asked after the built-ins, so a callback cannot replace one of them. The list is still
        // intact here, because MakeStandardFunction moves it just when a name matches.
        if (!value && callback_) value = callback_(name, list);
        if (!value) Fail("Unknown Identifier " + name);
        // Applies to nodes from the callback as well as to built-in ones.
        if (!value->CheckParameters()) Fail("Invalid parameters to " + name);
        return {std::move(value), height};
    }

    std::string_view text_;
    // A reference, not a copy: the function must outlive the parser, which ParseExpression ensures
    // by using a temporary within the call.
    const TIdentifierFunction& callback_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// Names must arrive in upper case, as the comparison is exact. Takes ownership of the list on a
// match; on nullptr the caller still owns it.
IValuePtr MakeStandardFunction(std::string_view name,
                               std::unique_ptr<TParameterList>& parameterList) {
    if (name == "IF") return std::make_shared<TConditional>(std::move(parameterList));
    for (std::uint8_t i = 0; i < std::size(kCastNames); ++i) {
        if (name == kCastNames[i]) {
            return std::make_shared<TTypeCast>(std::move(parameterList), static_cast<TExprType>(i));
        }
    }
    for (std::uint8_t i = 0; i < std::size(kMathFunctionNames); ++i) {
        if (name == kMathFunctionNames[i]) {
            // The node is told which function it is by table position alone, so reordering
            // kMathFunctionNames changes what a name computes unless TMathExpression follows.
            return std::make_shared<TMathExpression>(std::move(parameterList), i);
        }
    }
    for (std::uint8_t i = 0; i < std::size(kStringFunctionNames); ++i) {
        if (name == kStringFunctionNames[i]) {
            return std::make_shared<TStringExpression>(std::move(parameterList), i);
        }
    }
    return nullptr;
}

IValuePtr ParseExpression(std::string_view text, const TIdentifierFunction& identifierFunction) {
    return TExprParser(text, identifierFunction).Parse();
}

}  // namespace corvane
