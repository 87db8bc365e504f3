/*
 * Checks the expression parser through its text form: most tests are tables of texts, each paired
 * with the reading or error message it must give. A row goes through RunCases to Outcome, which
 * parses the text, optionally checks the root's type, reads the value one way and folds a failure
 * into a string, so results and errors compare alike. Names that are not built in come from a
 * callback, either the shared TVariables fixture or a local lambda. The last tests work on the
 * nodes directly, counting live instances and building very deep or long texts to reach the
 * parser's limits.
 */
#include "mail/expr/ExprParser.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/testing/ExprFixtures.h"

namespace corvane {
namespace {

using testing::TVariables;

// Selects which reader Outcome calls on the root. One node can answer several: "1 < 2" reads as
// true, as the text TRUE and as the float 1.
enum TRead { rdString, rdFloat, rdInteger, rdBoolean };

// Parses and reads `text`, giving the reading (floats as their text,
// Booleans as true/false) or the class and message of the error.
std::string Outcome(const std::string& text, TRead read, const TIdentifierFunction& callback,
                    int expectedType = -1) {
    // Parsing and reading share one try block because either can fail: "1 +" raises while parsing,
    // whereas "1 DIV 0" parses and raises only when it is read.
    try {
        IValuePtr v = ParseExpression(text, callback);
        if (!v) return "no value";
        // The type is compared before any read, so a mismatch shows up as "type ..." and can't be
        // hidden by a reading that happens to convert to the expected text. A negative
        // expectedType skips the check.
        if (expectedType >= 0 && v->ExprType() != expectedType) {
            return std::string("type ") + ExprTypeName(v->ExprType());
        }
        switch (read) {
            case rdString:
                return v->AsString();
            case rdFloat:
                return ExprFloatToText(v->AsFloat());
            case rdInteger:
                return std::to_string(v->AsInteger());
            case rdBoolean:
                return v->AsBoolean() ? "true" : "false";
        }
    } catch (const EExpression& e) {
        // The class name goes in front because the same bad number can fail in two ways: the
        // literal 2147483648 gives EConvertError, but INTEGER('2147483648') gives EExpression. An
        // exception of an unrelated class isn't caught here and fails the running test.
        return "EExpression: " + e.Message();
    } catch (const EArithmeticError& e) {
        return "EArithmeticError: " + e.Message();
    } catch (const EConvertError& e) {
        return "EConvertError: " + e.Message();
    }
    // Each case of the switch returns, so this is reached only if `read` holds a value outside the
    // four enumerators.
    return "unreachable";
}

// One table row. The type comes last and has a default, so a row can stop after the expected text
// when the type doesn't matter.
struct Case {
    std::string text;
    TRead read;
    std::string expected;
    int type = -1;  // the expected ExprType, or -1 when not checked
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so one failing row doesn't stop the rows after it. The
// text is printed with a failure because all rows share the same source line.
void RunCases(const std::vector<Case>& cases, const TIdentifierFunction& callback = {}) {
    for (const Case& c : cases) {
        EXPECT_EQ(Outcome(c.text, c.read, callback, c.type), c.expected) << "text: " << c.text;
    }
}

// The numbers are picked so that another grouping would give another answer. "2 ^ 3 ^ 2" is (2 ^
// 3) ^ 2 = 64, where grouping from the right would give 512, and "8 - 3 - 2" is 3, not 7. "6 AND 3
// + 1" is (6 AND 3) + 1 = 3, since AND binds like a multiplication, while "1 OR 2 * 4" is 1 OR 8 =
// 9, since OR binds like an addition.
TEST(ExprParserTest, PrecedenceAndAssociativity) {
    // A prefix operator belongs to the factor and binds tighter than any binary one. "-2 ^ 2" is
    // therefore (-2) ^ 2, and raising a negative base is an invalid operation. "NOT TRUE OR TRUE"
    // is (NOT TRUE) OR TRUE, which is true, while the bracketed form is false.
    RunCases({
        {"1 + 2 * 3", rdInteger, "7", ttInteger},
        {"(1 + 2) * 3", rdInteger, "9"},
        {"8 - 3 - 2", rdInteger, "3"},
        {"16 DIV 4 DIV 2", rdInteger, "2"},
        {"2 ^ 3 ^ 2", rdFloat, "64", ttFloat},
        {"2 * 3 ^ 2", rdFloat, "18"},
        {"-2 ^ 2", rdFloat, "EArithmeticError: Invalid floating point operation"},
        {"- 3 * 2", rdInteger, "-6"},
        {"NOT TRUE OR TRUE", rdBoolean, "true", ttBoolean},
        {"NOT (TRUE OR TRUE)", rdBoolean, "false"},
        {"1 < 2 = TRUE", rdBoolean, "true", ttBoolean},
        {"1 + 1 = 2", rdBoolean, "true"},
        {"2 = 1 + 1", rdBoolean, "true"},
        {"1 OR 2 * 4", rdInteger, "9"},
        {"6 AND 3 + 1", rdInteger, "3"},
        {"TRUE OR FALSE AND FALSE", rdBoolean, "true"},
        {"1 - 2 + 3", rdInteger, "2"},
        {"12 / 2 / 3", rdFloat, "2"},
    });
}

// Operator words ignore case and may be cut to two letters: "an", "xo", "mo", "di" and "NO" work
// like the full words, and "sh" means SHL, so "1 sh 4" is 16. One letter is too short, as "TRUE O
// FALSE" shows, and a longer word that merely starts with an operator, such as ANDY or ORD, is
// refused.
TEST(ExprParserTest, OperatorWordsAndCase) {
    // The message depends on where the fault lies. After a complete operand, a word that can't
    // continue the expression is reported by its first character alone, as in "N not appropriate"
    // for "1 NOT 2". Where an operand is due, a binary operator is recognised and reported by its
    // internal name, as in "opMult not allowed here".
    RunCases({
        {"true and false", rdInteger, "0"},
        {"True AND False", rdInteger, "0"},
        {"TRUE AND FALSE", rdInteger, "0"},
        {"TRUE an FALSE", rdInteger, "0"},
        {"TRUE AN FALSE", rdInteger, "0"},
        {"TRUE ANDY FALSE", rdInteger, "EExpression: A not appropriate"},
        {"TRUE ORD FALSE", rdInteger, "EExpression: O not appropriate"},
        {"TRUE O FALSE", rdInteger, "EExpression: O not appropriate"},
        {"FALSE OR TRUE", rdInteger, "1"},
        {"FALSE xo TRUE", rdInteger, "1"},
        {"TRUE XOR TRUE", rdInteger, "0"},
        {"NO TRUE", rdBoolean, "false"},
        {"5 mo 3", rdInteger, "2"},
        {"7 di 2", rdInteger, "3"},
        {"1 sh 4", rdInteger, "16"},
        {"32 SHR 4", rdInteger, "2"},
        {"1 <> 2", rdBoolean, "true"},
        {"1 <= 1", rdBoolean, "true"},
        {"2 >= 3", rdBoolean, "false"},
        {"1 > 0", rdBoolean, "true"},
        {"1 NOT 2", rdInteger, "EExpression: N not appropriate"},
        {"* 2", rdInteger, "EExpression: opMult not allowed here"},
        {"1 + < 2", rdInteger, "EExpression: opLT not allowed here"},
        {"OR", rdInteger, "EExpression: opOr not allowed here"},
        {"DIV 2", rdInteger, "EExpression: opDiv not allowed here"},
    });
}

// Hex literals fill all 32 bits and may come out negative: $FFFFFFFF is -1. Decimal ones must fit
// the signed range, so 2147483648 raises. Leading zeros don't count towards the hex value, so
// $0000000000ff is 255, while $100000000 needs a ninth significant digit and fails. An exponent
// may carry a minus but not a plus. Too small a float becomes 0 ("1e-400"), too large a one raises
// ("1e400").
TEST(ExprParserTest, Literals) {
    // The longest text literal accepted is 256 characters. The row that appends one more "a" has
    // 257 and must fail.
    const std::string longText(256, 'a');
    // The other length limits are tested from both sides too. 254 zeros and a 1 make 255 hex
    // digits, which pass, and one more digit fails. A decimal number of 28 characters passes and
    // one of 29 fails, although both stand for 1.
    RunCases({
        {"'it''s'", rdString, "it's", ttString},
        {"LENGTH('it''s')", rdInteger, "4"},
        {"''", rdString, ""},
        {"''''", rdString, "'"},
        {"'abc", rdString, "EExpression: Unterminated string"},
        {"'abc''", rdString, "EExpression: Unterminated string"},
        {"'" + longText + "'", rdString, longText},
        {"LENGTH('" + longText + "')", rdInteger, "256"},
        {"'" + longText + "a'", rdString, "EExpression: String too long"},
        {"$ff", rdInteger, "255", ttInteger},
        {"$FFFFFFFF", rdInteger, "-1"},
        {"$80000000", rdInteger, "-2147483648"},
        {"$0000000000ff", rdInteger, "255"},
        {"$" + std::string(254, '0') + "1", rdInteger, "1"},
        {"$" + std::string(255, '0') + "1", rdInteger, "EExpression: Hex string too long"},
        {"$", rdInteger, "EExpression: Invalid char in hex number"},
        {"$g", rdInteger, "EExpression: Invalid char in hex number"},
        {"$100000000", rdInteger, "EExpression: Invalid char in hex number"},
        {"1.5e-3", rdFloat, "0.0015", ttFloat},
        {"1E3", rdFloat, "1000", ttFloat},
        {"1.", rdFloat, "1", ttFloat},
        {"1.e2", rdFloat, "100"},
        {"1e-400", rdFloat, "0"},
        {"1e+3", rdFloat, "EExpression: Bad numeric format"},
        {"1.2.3", rdFloat, "EExpression: Bad numeric format"},
        {"1e5e3", rdFloat, "EExpression: Bad numeric format"},
        {"1e5.3", rdFloat, "EExpression: Bad numeric format"},
        {"1e", rdFloat, "EExpression: Bad numeric format"},
        {"1e-", rdFloat, "EExpression: Bad numeric format"},
        {"1e400", rdFloat, "EConvertError: \"1E400\" is an invalid float"},
        {std::string(27, '0') + "1", rdInteger, "1"},
        {std::string(28, '0') + "1", rdInteger, "EExpression: Bad numeric format"},
        {"12abc", rdInteger, "EExpression: a not appropriate"},
        {".5", rdFloat, "EExpression: Syntax error"},
        {"2147483647", rdInteger, "2147483647", ttInteger},
        {"2147483648", rdInteger, "EConvertError: \"2147483648\" is an invalid integer"},
        {"99999999999", rdInteger, "EConvertError: \"99999999999\" is an invalid integer"},
        {"TRUE", rdBoolean, "true", ttBoolean},
        {"false", rdInteger, "0", ttBoolean},
    });
}

// A missing operand, whether at the end of the text or before a closing bracket, gives "Unexpected
// end of factor". That is why "PI()" fails: empty brackets are not an empty parameter list. Text
// left over after a complete expression is reported by its first character, so "TRUE(1)" stops at
// the bracket because a literal takes no parameters.
TEST(ExprParserTest, StructureErrors) {
    // Two rows depend on how C++ reads string literals. The one with the zero byte passes its
    // length, 14, because a plain const char* would end at the zero and the garbage would never
    // reach the parser. The last one is split after \x1f because a hex escape takes as many digits
    // as follow, and the 2 would become part of it.
    RunCases({
        {"", rdInteger, "EExpression: Unexpected end of factor"},
        {" \t\r\n", rdInteger, "EExpression: Unexpected end of factor"},
        {"(", rdInteger, "EExpression: Unexpected end of factor"},
        {"()", rdInteger, "EExpression: Unexpected end of factor"},
        {"1 +", rdInteger, "EExpression: Unexpected end of factor"},
        {"(1", rdInteger, "EExpression:  ) expected"},
        {"(1 2)", rdInteger, "EExpression:  ) expected"},
        {"1 2", rdInteger, "EExpression: 2 not appropriate"},
        {"(1))", rdInteger, "EExpression: ) not appropriate"},
        {"1, 2", rdInteger, "EExpression: , not appropriate"},
        {"TRUE(1)", rdInteger, "EExpression: ( not appropriate"},
        {"@", rdInteger, "EExpression: Syntax error"},
        {"1 + #", rdInteger, "EExpression: Syntax error"},
        {"\xc3\xa9", rdInteger, "EExpression: Syntax error"},
        {"FOO", rdInteger, "EExpression: Unknown Identifier FOO"},
        {"foo(1,2", rdInteger, "EExpression: Incorrectly formed parameters"},
        {"LENGTH('a' 'b')", rdInteger, "EExpression: Incorrectly formed parameters"},
        {"LENGTH('a',)", rdInteger, "EExpression: Unexpected end of factor"},
        {"PI()", rdFloat, "EExpression: Unexpected end of factor"},
        // The text ends at its first zero byte; blanks are the bytes 1 to 32.
        {std::string("1 = 1\0 garbage", 14), rdBoolean, "true"},
        {"\x01\t1\r\n+\x1f"
         "2 ",
         rdInteger, "3"},
    });
}

// COPY counts from 1 and treats a start below that as 1, so COPY('abc', 0, 2) is "ab"; a huge
// count just stops at the end of the text. Its two numbers must be of type Integer, so 2.0 and
// TRUE are refused. The text functions accept other types through their text form: LENGTH(1.5) is
// 3. ROUND takes halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
TEST(ExprParserTest, BuiltInFunctions) {
    // TRUNC keeps the low 32 bits of a larger whole number: 4294967296 + 5 is 2^32 + 5 and gives
    // 5. 1E19 doesn't fit 64 bits either and raises. IF reads only the branch it chooses, so the 1
    // DIV 0 in the other one does no harm, yet both branches must have the same type even though
    // one is never read.
    RunCases({
        {"PI", rdFloat, "3.14159265358979", ttFloat},
        {"PI(1, 'x')", rdFloat, "3.14159265358979"},
        {"UPPER ('x')", rdString, "X"},
        {"upper('aBc1')", rdString, "ABC1"},
        {"LOWER('AbC1')", rdString, "abc1"},
        {"COPY('abcdef', 2, 3)", rdString, "bcd"},
        {"COPY('abc', 0, 2)", rdString, "ab"},
        {"COPY('abc', 5, 1)", rdString, ""},
        {"COPY('abc', 2, 0)", rdString, ""},
        {"COPY('abc', 2, -1)", rdString, ""},
        {"COPY('abc', 2, 2147483647)", rdString, "bc"},
        {"COPY('abc', 2.0, 1)", rdString, "EExpression: Invalid parameters to COPY"},
        {"COPY('abc', TRUE, 1)", rdString, "EExpression: Invalid parameters to COPY"},
        {"COPY(12345, 2, 2)", rdString, "23"},
        {"POS('c', 'abcabc')", rdInteger, "3", ttInteger},
        {"POS('', 'abc')", rdInteger, "0"},
        {"POS('z', 'abc')", rdInteger, "0"},
        {"POS('a')", rdInteger, "EExpression: Invalid parameters to POS"},
        {"LENGTH(123)", rdInteger, "3"},
        {"LENGTH(1.5)", rdInteger, "3"},
        {"LENGTH('')", rdString, "0"},
        {"LENGTH", rdInteger, "EExpression: Invalid parameters to LENGTH"},
        {"ROUND(2.5)", rdInteger, "2", ttInteger},
        {"ROUND(3.5)", rdInteger, "4"},
        {"ROUND(-2.5)", rdInteger, "-2"},
        {"ROUND(2.6)", rdInteger, "3"},
        {"ROUND(2.5)", rdFloat, "2"},
        {"TRUNC(-2.7)", rdInteger, "-2"},
        {"TRUNC(2.7)", rdString, "2"},
        {"TRUNC(4294967296.0 + 5)", rdInteger, "5"},
        {"TRUNC(1E19)", rdInteger, "EArithmeticError: Invalid floating point operation"},
        {"ROUND(-1E19)", rdInteger, "EArithmeticError: Invalid floating point operation"},
        {"TRUNC('1')", rdInteger, "EExpression: Invalid parameters to TRUNC"},
        {"ABS(-3)", rdInteger, "3"},
        {"ABS(-3)", rdFloat, "3", ttFloat},
        {"ABS(-2.5)", rdFloat, "2.5"},
        {"ABS($80000000)", rdInteger, "-2147483648"},
        {"ARCTAN(1) * 4", rdFloat, "3.14159265358979"},
        {"COS(0)", rdFloat, "1"},
        {"SIN(0)", rdFloat, "0"},
        {"SIN(0)", rdInteger, "EExpression: Cannot read Float as Integer"},
        {"EXP(0)", rdFloat, "1"},
        {"EXP(1000)", rdFloat, "EArithmeticError: Floating point overflow"},
        {"FRAC(-2.5)", rdFloat, "-0.5"},
        {"INT(-2.5)", rdFloat, "-2"},
        {"LN(1)", rdFloat, "0"},
        {"LN(0)", rdFloat, "EArithmeticError: Division by zero"},
        {"LN(-1)", rdFloat, "EArithmeticError: Invalid floating point operation"},
        {"SQR(3)", rdFloat, "9"},
        {"SQR(TRUE)", rdFloat, "1"},
        {"SQRT(16)", rdFloat, "4"},
        {"SQRT(-1)", rdFloat, "EArithmeticError: Invalid floating point operation"},
        {"SQRT(1, 2)", rdFloat, "EExpression: Invalid parameters to SQRT"},
        {"SQRT", rdFloat, "EExpression: Invalid parameters to SQRT"},
        {"POWER(2, 10)", rdFloat, "1024"},
        {"POWER(0, 2)", rdFloat, "EArithmeticError: Division by zero"},
        {"POWER(-8, 1)", rdFloat, "EArithmeticError: Invalid floating point operation"},
        {"POWER(2)", rdFloat, "EExpression: Invalid parameters to POWER"},
        {"IF(1 < 2, 'a', 'b')", rdString, "a", ttString},
        {"IF(1 > 2, 'a', 'b')", rdString, "b"},
        {"IF(TRUE, 1, 1 DIV 0)", rdInteger, "1"},
        {"IF(FALSE, 1 DIV 0, 2)", rdInteger, "2"},
        {"IF(TRUE, 1.5, 2.5)", rdFloat, "1.5"},
        {"IF(TRUE, TRUE, FALSE)", rdBoolean, "true"},
        {"IF(TRUE, 1)", rdInteger, "EExpression: IF must have 3 parameters"},
        {"IF", rdInteger, "EExpression: IF must have 3 parameters"},
        {"IF(TRUE, 1, 2, 3)", rdInteger, "EExpression: IF must have 3 parameters"},
        {"IF(1, 2, 3)", rdInteger, "EExpression: First parameter to If must be Boolean"},
        {"IF(TRUE, 1, 'b')", rdInteger, "EExpression: IF options must be the same type"},
    });
}

// A text that can't be converted raises EExpression with the text in the message; BOOLEAN
// upper-cases it first, hence YES for 'yes'. INTEGER cuts towards zero, so -2.7 gives -2. BOOLEAN
// takes a float very close to zero as false, as with 1E-31, but 0.5 as true.
TEST(ExprParserTest, CastsConvertAndCheckTheirSource) {
    // A cast changes which readings are allowed, not just the reported type: STRING(12) can no
    // longer be read as Integer, although the 12 inside it could.
    RunCases({
        {"FLOAT('1.5') * 2", rdFloat, "3", ttFloat},
        {"FLOAT('-2.5E1')", rdFloat, "-25"},
        {"FLOAT('x')", rdFloat, "EExpression: Cannot convert x to float"},
        {"FLOAT('')", rdFloat, "EExpression: Cannot convert  to float"},
        {"FLOAT(2)", rdFloat, "2", ttFloat},
        {"FLOAT(TRUE)", rdFloat, "1"},
        {"INTEGER('-12')", rdInteger, "-12", ttInteger},
        {"INTEGER('abc')", rdInteger, "EExpression: Cannot convert abc to integer"},
        {"INTEGER('2147483648')", rdInteger, "EExpression: Cannot convert 2147483648 to integer"},
        {"INTEGER(-2.7)", rdInteger, "-2"},
        {"INTEGER(1E20)", rdInteger, "EArithmeticError: Invalid floating point operation"},
        {"INTEGER(TRUE)", rdInteger, "1"},
        {"INTEGER('7')", rdString, "7"},
        {"BOOLEAN('yes')", rdBoolean, "EExpression: Cannot convert YES to Boolean"},
        {"BOOLEAN('true')", rdBoolean, "true", ttBoolean},
        {"BOOLEAN('False')", rdBoolean, "false"},
        {"BOOLEAN(0.5)", rdBoolean, "true"},
        {"BOOLEAN(1E-31)", rdBoolean, "false"},
        {"BOOLEAN(-2)", rdBoolean, "true"},
        {"BOOLEAN(0)", rdBoolean, "false"},
        {"STRING(12) + 'x'", rdString, "12x"},
        {"STRING(1.5)", rdString, "1.5"},
        {"STRING(12)", rdInteger, "EExpression: Cannot read String as Integer"},
        {"ENUMERATED(1)", rdInteger, "EExpression: Cannot cast to enumerated"},
        {"INTEGER(1, 2)", rdInteger, "EExpression: Invalid parameters to typecast"},
        {"INTEGER", rdInteger, "EExpression: Invalid parameters to typecast"},
        {"OBJECT(1)", rdInteger, "EExpression: Type Object is incompatible with type Integer"},
    });
}

// Operands of different types meet at the wider one, and only then is the operator checked. "TRUE
// + 1" becomes 1 + 1 = 2, but "TRUE + TRUE" stays Boolean, which has no plus. With a text on one
// side the other becomes text, so "10 < '9'" compares "10" with "9" and is true. Grouping comes
// first: "1 + 2 + 'x'" adds the numbers and gives "3x".
TEST(ExprParserTest, TypesPromoteBetweenIntegerFloatAndString) {
    // Texts compare byte by byte as unsigned values. The byte \xe9 is 233 and sorts after 'z' at
    // 122; as a signed char it would be -23 and sort before it.
    RunCases({
        {"TRUE AND 3", rdInteger, "1", ttInteger},
        {"TRUE AND FALSE", rdInteger, "0", ttBoolean},
        {"3 AND 5", rdInteger, "1"},
        {"3 AND 5", rdBoolean, "EExpression: Cannot read Integer as boolean"},
        {"TRUE + 1", rdInteger, "2", ttInteger},
        {"TRUE + TRUE", rdInteger, "EExpression: Operator opPlus incompatible with Boolean"},
        {"1 + 0.5", rdFloat, "1.5", ttFloat},
        {"7 / 2", rdFloat, "3.5", ttFloat},
        {"7 / 2", rdInteger, "0"},
        {"7 / 2", rdString, "3.5"},
        {"1 = 1.0", rdBoolean, "true"},
        {"'x' + 1", rdString, "x1", ttString},
        {"'a' + 1.5", rdString, "a1.5"},
        {"'n' + TRUE", rdString, "nTRUE"},
        {"1 + 2 + 'x'", rdString, "3x"},
        {"'x' * 2", rdString, "EExpression: Operator opMult incompatible with String"},
        {"'x' - 'y'", rdString, "EExpression: Operator opMinus incompatible with String"},
        {"1.5 DIV 2", rdInteger, "EExpression: Operator opDiv incompatible with Float"},
        {"-TRUE", rdInteger, "EExpression: Operator opMinus incompatible with Boolean"},
        {"NOT 1.5", rdInteger, "EExpression: Operator opNot incompatible with Float"},
        {"NOT 5", rdInteger, "-6", ttInteger},
        {"NOT TRUE", rdBoolean, "false", ttBoolean},
        {"1 + 2", rdBoolean, "EExpression: Internal parser error. Code 13"},
        {"1 < 2", rdString, "TRUE"},
        {"1 < 2", rdFloat, "1"},
        {"'10' < '9'", rdBoolean, "true"},
        {"10 < '9'", rdBoolean, "true"},
        {"'a' = 'A'", rdBoolean, "false"},
        {"UPPER('a') = 'A'", rdBoolean, "true"},
        {"'ab' < 'abc'", rdBoolean, "true"},
        {"'b' > 'abc'", rdBoolean, "true"},
        {"'\xe9' > 'z'", rdBoolean, "true"},
        {"TRUE = TRUE", rdBoolean, "true"},
        {"TRUE <> FALSE", rdBoolean, "true"},
        {"TRUE < FALSE", rdBoolean, "EExpression: cannot apply opLT to boolean operands"},
        {"1.5 >= 1.5", rdBoolean, "true"},
        {"-1 < 0", rdBoolean, "true"},
    });
}

// Integer results keep their low 32 bits: 65536 * 65536 is 2^32 and gives 0. DIV cuts towards zero
// and MOD takes the sign of the dividend, so -7 gives -3 and -1 with 2. $80000000 DIV -1 would be
// 2147483648, which doesn't fit, and raises like a zero divisor. In C++ both that division and
// signed overflow are undefined, so the evaluation can't rely on plain int arithmetic.
TEST(ExprParserTest, IntegerArithmeticWrapsAndDivisionChecks) {
    // Only the low five bits of a shift count matter: SHL 33 shifts by 1 and SHR 32 by 0. SHR
    // fills with zeros, so -1 SHR 28 is 15. AND and OR skip the right side once the left settles a
    // Boolean result, for both Boolean and Integer reads, while XOR needs both sides and so
    // raises.
    RunCases({
        {"2147483647 + 1", rdInteger, "-2147483648"},
        {"$80000000 - 1", rdInteger, "2147483647"},
        {"$7FFFFFFF * 2", rdInteger, "-2"},
        {"-$80000000", rdInteger, "-2147483648"},
        {"65536 * 65536", rdInteger, "0"},
        {"7 DIV 2", rdInteger, "3"},
        {"-7 DIV 2", rdInteger, "-3"},
        {"-7 MOD 2", rdInteger, "-1"},
        {"7 MOD -2", rdInteger, "1"},
        {"1 SHL 33", rdInteger, "2"},
        {"1 SHL 31", rdInteger, "-2147483648"},
        {"-1 SHR 28", rdInteger, "15"},
        {"-1 SHR 32", rdInteger, "-1"},
        {"5 XOR 3", rdInteger, "6"},
        {"1 DIV 0", rdInteger, "EArithmeticError: Division by zero"},
        {"1 MOD 0", rdInteger, "EArithmeticError: Division by zero"},
        {"$80000000 DIV -1", rdInteger, "EArithmeticError: Division by zero"},
        {"$80000000 MOD -1", rdInteger, "EArithmeticError: Division by zero"},
        {"$80000000 DIV 1", rdInteger, "-2147483648"},
        {"1 / 0", rdFloat, "EArithmeticError: Division by zero"},
        {"0 / 0", rdFloat, "EArithmeticError: Invalid floating point operation"},
        {"1E300 * 1E300", rdFloat, "EArithmeticError: Floating point overflow"},
        {"1E308 + 1E308", rdFloat, "EArithmeticError: Floating point overflow"},
        {"10 ^ 400", rdFloat, "EArithmeticError: Floating point overflow"},
        {"0 ^ 2", rdFloat, "EArithmeticError: Division by zero"},
        {"2 ^ 0.5", rdFloat, "1.4142135623731"},
        {"FALSE AND (1 DIV 0 = 1)", rdBoolean, "false"},
        {"FALSE AND (1 DIV 0 = 1)", rdInteger, "0"},
        {"TRUE OR (1 DIV 0 = 1)", rdBoolean, "true"},
        {"TRUE XOR (1 DIV 0 = 1)", rdBoolean, "EArithmeticError: Division by zero"},
    });
}

TEST(ExprParserTest, CallbackSuppliesVariablesAndObjects) {
    TVariables vars;
    // Only n differs from the fixture's defaults. "n + i" must then give 21 + 42 = 63, and the
    // other rows rely on the default values.
    vars.n = 21;
    // Property names ignore case, and blanks may stand around the dot, as in "OBJ . count". An
    // enumerated property reads as its name or its number and joins arithmetic as an integer, so
    // OBJ.Colour + 1 is 2. NONE is of object type but reads as an empty text, and looking up a
    // property on it fails with TObject as the class name.
    RunCases(
        {
            {"N * 2", rdInteger, "42", ttInteger},
            {"n + i", rdInteger, "63"},
            {"S + '!'", rdString, "Hello!", ttString},
            {"LENGTH(S)", rdInteger, "5"},
            {"F * 2", rdFloat, "5", ttFloat},
            {"NOT B", rdBoolean, "false"},
            {"C", rdInteger, "2", ttInteger},
            {"C = 2", rdBoolean, "true"},
            {"OBJ", rdString, "TItem", ttObject},
            {"NONE", rdString, "", ttObject},
            {"STRING(OBJ)", rdString, "TItem"},
            {"OBJ.Name", rdString, "item", ttString},
            {"OBJ . count", rdInteger, "0", ttInteger},
            {"OBJ.Ratio * 2", rdFloat, "1", ttFloat},
            {"OBJ.Active", rdBoolean, "true", ttBoolean},
            {"OBJ.Active", rdInteger, "1"},
            {"OBJ.Colour", rdString, "clGreen", ttEnumerated},
            {"OBJ.Colour", rdInteger, "1"},
            {"OBJ.Colour = OBJ.Colour", rdBoolean, "false"},
            {"OBJ.Colour + 1", rdInteger, "2", ttInteger},
            {"OBJ.Initial", rdInteger, "105", ttInteger},
            {"OBJ.Child.Name", rdString, "child"},
            {"OBJ.Child.Count + 1", rdInteger, "8"},
            {"OBJECT(OBJ).Name", rdString, "item"},
            {"IF(TRUE, OBJ.Colour, OBJ.Colour)", rdString, "clGreen", ttEnumerated},
            {"SPECIAL.Note + SPECIAL.Name", rdString, "specialitem"},
            {"OBJ.", rdString, "EExpression: Invalid property of object TItem"},
            {"OBJ.1", rdString, "EExpression: Invalid property of object TItem"},
            {"OBJ.Missing", rdString, "EExpression: Missing is not published property of TItem"},
            {"OBJ.Note", rdString, "EExpression: Note is not published property of TItem"},
            {"OBJ.Flags", rdString, "EExpression: Property Flags unsupported type"},
            {"OBJ.BigCount", rdString, "EExpression: Property BigCount unsupported type"},
            {"OBJ.Child.Child.Name", rdString,
             "EExpression: Name is not published property of TObject"},
            {"NONE.Name", rdString, "EExpression: Name is not published property of TObject"},
            {"OBJ = OBJ", rdBoolean, "false"},
            {"OBJ = 1", rdBoolean, "EExpression: Type Object is incompatible with type Integer"},
            {"1 + OBJ", rdInteger, "EExpression: Type Integer is incompatible with type Object"},
            {"INTEGER(OBJ)", rdInteger,
             "EExpression: Type Integer is incompatible with type Object"},
            {"OBJECT(OBJ)", rdString, "TItem", ttObject},
            {"UNKNOWN", rdInteger, "EExpression: Unknown Identifier UNKNOWN"},
        },
        vars.Callback());
}

TEST(ExprParserTest, ValuesAreReadAfreshAtEveryRead) {
    // Declared before the parsed values and so destroyed after them; they go on reading these
    // variables long after ParseExpression has returned.
    TVariables vars;
    IValuePtr v = ParseExpression("N * 2 + OBJ.Count", vars.Callback());
    EXPECT_EQ(v->AsInteger(), 0);
    // Changed after the parse and without parsing again. The next read must give 5 * 2 + 3 = 13; a
    // value stored at parse time would still give 0.
    vars.n = 5;
    vars.item.count = 3;
    EXPECT_EQ(v->AsInteger(), 13);
    IValuePtr name = ParseExpression("UPPER(OBJ.Child.Name)", vars.Callback());
    // The same check through a function call and two property steps: the name is fetched when
    // UPPER is read, not when the path was parsed.
    vars.childItem.name = "renamed";
    EXPECT_EQ(name->AsString(), "RENAMED");
}

TEST(ExprParserTest, CallbackSeesOnlyNamesThatAreNotBuiltIn) {
    std::vector<std::string> asked;
    // Starts at -2, which the callback never stores: it writes -1 for a name without brackets and
    // otherwise the number of parameters. A leftover -2 therefore means that no call took place.
    int listCount = -2;
    TIdentifierFunction callback = [&](const std::string& name,
                                       std::unique_ptr<TParameterList>& list) -> IValuePtr {
        asked.push_back(name);
        // Only looks at the list and leaves it in place, so the parser still owns it and frees it.
        listCount = list ? list->Count() : -1;
        // Answers for any name. If a built-in name came through here, it would turn up in `asked`
        // and its row would read "callback" instead of the expected value.
        return std::make_shared<TStringLiteral>("callback");
    };
    RunCases(
        {
            {"IF(TRUE, 1, 2)", rdInteger, "1"},
            {"LENGTH('ab')", rdInteger, "2"},
            {"INTEGER('5')", rdInteger, "5"},
            {"pi", rdFloat, "3.14159265358979"},
            {"TRUE", rdBoolean, "true"},
        },
        callback);
    EXPECT_TRUE(asked.empty());

    EXPECT_EQ(Outcome("myFunc(1, 'a')", rdString, callback), "callback");
    // Comparing the whole vector proves that the callback was asked exactly once and got the name
    // in upper case.
    EXPECT_EQ(asked, std::vector<std::string>{"MYFUNC"});
    EXPECT_EQ(listCount, 2);
    // Covers a name with an underscore and a digit. Without brackets there is no list, so
    // listCount must become -1 rather than 0.
    EXPECT_EQ(Outcome("Var_1", rdString, callback), "callback");
    EXPECT_EQ(asked.back(), "VAR_1");
    EXPECT_EQ(listCount, -1);
}

// A value that keeps the parameter list it was made from and counts the
// live instances, so that a test sees what a failed parse leaves behind.
int gLiveNodes = 0;
class TCountedFunction : public TFunction {
  public:
    // The list is null when the name had no brackets, as in a bare SUM, and is handed to the base
    // class as it is.
    explicit TCountedFunction(std::unique_ptr<TParameterList> list) : TFunction(std::move(list)) {
        ++gLiveNodes;
    }
    // Runs when the last owner lets go of the node. A node kept alive by a leaked tree would leave
    // the counter above zero.
    ~TCountedFunction() override { --gLiveNodes; }
    std::int32_t AsInteger() const override {
        std::int32_t sum = 0;
        // A nested SUM is read through the same call, so the sum recurses. A bare SUM has no
        // parameters and gives 0.
        for (int i = 0; i < ParameterCount(); ++i) sum += Param(i)->AsInteger();
        return sum;
    }
    // Reporting Integer lets the parser combine the node with integer operators, as in "SUM(...) *
    // 2".
    TExprType ExprType() const override { return ttInteger; }
    const char* ClassName() const override { return "TCountedFunction"; }
};

TEST(ExprParserTest, ParameterListGoesToTheValueAndNothingSurvivesAFailure) {
    TIdentifierFunction callback = [](const std::string& name,
                                      std::unique_ptr<TParameterList>& list) -> IValuePtr {
        // No value means that the name is unknown, which makes the parser raise. The row with
        // OTHER depends on this.
        if (name != "SUM") return nullptr;
        // Moves the list out, so the nodes inside it live exactly as long as the new value.
        return std::make_shared<TCountedFunction>(std::move(list));
    };
    {
        IValuePtr v = ParseExpression("SUM(1, SUM(2, 3), SUM) * 2", callback);
        // One node for each SUM in the text: the outer one, SUM(2, 3) and the bare one.
        EXPECT_EQ(gLiveNodes, 3);
        // The parameters are 1, 2 + 3 = 5 and 0, so the result is 6 * 2 = 12.
        EXPECT_EQ(v->AsInteger(), 12);
    }
    // Stands after the inner block because v must be gone first. It also brings the counter back
    // to zero for the loop below.
    EXPECT_EQ(gLiveNodes, 0);

    // Each text fails only after at least one SUM has been built, and each at a different point:
    // an open bracket in the right operand, leftover text, an unknown name in a list, a cast of
    // the wrong type and a list that is never closed.
    for (const char* text : {"SUM(1, SUM(2)) + 'x' * (SUM", "SUM(SUM(1), 2) 3",
                             "SUM(SUM(1), OTHER)", "SUM(1) + OBJECT(SUM(2))", "SUM(SUM(1)"}) {
        EXPECT_THROW(ParseExpression(text, callback), EExpression) << text;
        // Checked inside the loop, so that a leaked node is tied to the text that caused it.
        EXPECT_EQ(gLiveNodes, 0) << text;
    }
}

TEST(ExprParserTest, HostileNestingFailsWithAParseError) {
    const std::string tooDeep = "Expression too deeply nested";
    // Factors inside one another: each bracket and each prefix operator.
    const int nest = kMaxExpressionNesting;
    // The innermost literal is a factor too: 127 brackets around "1" make 128 nested factors and
    // pass, while 128 brackets make 129 and fail. The row of 100000 open brackets has no operand
    // at all but must still report the depth, which shows that the limit stops the descent before
    // the end of the text is reached.
    RunCases({
        {std::string(nest - 1, '(') + "1" + std::string(nest - 1, ')'), rdInteger, "1"},
        {std::string(nest, '(') + "1" + std::string(nest, ')'), rdInteger,
         "EExpression: " + tooDeep},
        {std::string(100000, '('), rdInteger, "EExpression: " + tooDeep},
        {std::string(100000, '-') + "1", rdInteger, "EExpression: " + tooDeep},
        {[] {
             // Built in a loop because the std::string constructor repeats only a single
             // character, not a word.
             std::string s;
             for (int i = 0; i < 50000; ++i) s += "NOT ";
             return s + "TRUE";
         }(),
         rdBoolean, "EExpression: " + tooDeep},
        {[] {
             std::string s;
             // None of the 50000 calls is closed. Each parameter list adds to the nesting, so the
             // limit has to be hit before the missing brackets matter.
             for (int i = 0; i < 50000; ++i) s += "LENGTH(";
             return s;
         }(),
         rdInteger, "EExpression: " + tooDeep},
    });

    // Long operator chains build tall trees without recursion in the
    // parser; their height is bounded so reading and releasing stay safe.
    auto chain = [](int terms, const char* op) {
        std::string s = "1";
        // The second operand has to be a std::string, because `op` is a plain pointer and two C
        // strings can't be joined with +.
        for (int i = 1; i < terms; ++i) s += op + std::string("1");
        return s;
    };
    // 1024 terms reach exactly the permitted height and sum to 1024; one more must fail. The long
    // chains repeat the check with a multiplicative, a relational and a power operator, so that
    // the limit is shown to hold at those levels as well.
    RunCases({
        {chain(kMaxExpressionHeight, "+"), rdInteger, std::to_string(kMaxExpressionHeight)},
        {chain(kMaxExpressionHeight + 1, "+"), rdInteger, "EExpression: " + tooDeep},
        {chain(200000, "*"), rdInteger, "EExpression: " + tooDeep},
        {chain(200000, "="), rdInteger, "EExpression: " + tooDeep},
        {chain(200000, "^"), rdInteger, "EExpression: " + tooDeep},
    });
}

}  // namespace
}  // namespace corvane
