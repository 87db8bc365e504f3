/*
 * Translates a meta expression into expression-language text, compiles that text and reads the
 * compiled value against one message's rule results. The text is built by Translator's parse
 * levels, loosest operator first, each handing finished text to the level above.
 * CompileMetaExpression parses it and binds names such as R12 to TMetaRuleResult nodes, which hold
 * an index but no results. MetaValueMatches supplies the results through a thread-local pointer
 * while it reads, so a compiled value has to be read through it.
 */
#include "mail/antispam/rules/internal/MetaExpression.h"

#include <cctype>
#include <memory>

#include "mail/expr/ExprParser.h"
#include "platform/text/StringUnit.h"

namespace corvane::metaexpr {

namespace {

// The results of the message whose meta rules the calling thread is
// reading; set by MetaValueMatches for the length of one read.
thread_local const std::vector<std::uint8_t>* tResults = nullptr;

// The result of one rule in the message being evaluated: 1 or 0.
class TMetaRuleResult : public TExpression {
  public:
    explicit TMetaRuleResult(std::int32_t index) : index_(index) {}
    std::int32_t AsInteger() const override {
        // The bound is checked at read time because the number of results is not known when the
        // expression is compiled. MetaValueMatches turns this exception into no match.
        if (tResults == nullptr || index_ < 0 ||
            static_cast<std::size_t>(index_) >= tResults->size())
            throw EExpression("rule result out of range");
        // A non-zero byte counts as exactly 1, so a sum counts matching rules: bytes 1, 0 and 2
        // add up to 2.
        return (*tResults)[static_cast<std::size_t>(index_)] != 0 ? 1 : 0;
    }
    TExprType ExprType() const override { return ttInteger; }
    const char* ClassName() const override { return "TMetaRuleResult"; }

  private:
    std::int32_t index_;
};

bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A recursive-descent reader of one meta expression that writes the
// expression-language text as it goes. Every operand it hands up is
// complete in itself and is put in brackets by the level that uses it.
class Translator {
  public:
    // Keeps a view of the text and a reference to the lookup, so both must outlive the Translator.
    Translator(std::string_view text, const TRuleLookup& lookup) : s_(text), lookup_(lookup) {}

    bool Run(std::string& out, std::string& error) {
        try {
            Next();
            if (tok_.empty()) Fail("empty expression");
            // Assigned before the trailing-token check, so out can hold text although Run returns
            // false; callers must go by the return value.
            out = ParseOr();
            // ParseOr stops at the first token it cannot use. In "A B" it returns after A, and B
            // is reported here.
            if (!tok_.empty()) Fail("unexpected '" + tok_ + "'");
            return true;
        } catch (const Failure& f) {
            error = f.what;
            return false;
        }
    }

  private:
    struct Failure {
        std::string what;
    };
    [[noreturn]] static void Fail(std::string what) { throw Failure{std::move(what)}; }

    // Reads the next token into tok_ ('' at the end).
    void Next() {
        while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
        tok_.clear();
        if (pos_ >= s_.size()) return;
        const char c = s_[pos_];
        const std::size_t start = pos_;
        if (IsIdentStart(c)) {
            while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
        } else if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
            while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
            }
        } else {
            // Tried before the single characters, or "<=" would split into "<" and an invalid "=".
            // A lone "&", "|" or "=" is in neither set and fails.
            static constexpr std::string_view kTwo[] = {"&&", "||", "<=", ">=", "==", "!="};
            for (std::string_view two : kTwo)
                if (s_.substr(pos_, 2) == two) {
                    pos_ += 2;
                    tok_ = std::string(two);
                    return;
                }
            if (std::string_view("!()+-*/%<>").find(c) == std::string_view::npos)
                Fail(std::string("unexpected character '") + c + "'");
            ++pos_;
        }
        tok_ = std::string(s_.substr(start, pos_ - start));
    }

    static std::string Br(const std::string& x) { return "(" + x + ")"; }
    static std::string Flag(const std::string& condition) { return "IF(" + condition + ", 1, 0)"; }

    std::string ParseOr() { return Logical("||", " OR ", &Translator::ParseAnd); }
    std::string ParseAnd() { return Logical("&&", " AND ", &Translator::ParseEquality); }

    // Joins the operands of one logical operator into a single condition, comparing each with 0 so
    // that any non-zero number is true. With A at index 4 and B at 7, "A && B" becomes IF(((R4) <>
    // 0) AND ((R7) <> 0), 1, 0).
    std::string Logical(const char* op, const char* word, std::string (Translator::*next)()) {
        std::vector<std::string> operands{(this->*next)()};
        while (tok_ == op) {
            Next();
            operands.push_back((this->*next)());
        }
        // A lone operand goes up unchanged and keeps its numeric value; otherwise a plain "A + B"
        // would be reduced to 1 or 0.
        if (operands.size() == 1) return operands[0];
        std::string condition;
        for (std::size_t i = 0; i < operands.size(); ++i) {
            if (i) condition += word;
            condition += '(' + Br(operands[i]) + " <> 0)";
        }
        return Flag(condition);
    }

    std::string ParseEquality() {
        std::string left = ParseRelational();
        while (tok_ == "==" || tok_ == "!=") {
            const std::string op = tok_ == "==" ? " = " : " <> ";
            Next();
            left = Flag(Br(left) + op + Br(ParseRelational()));
        }
        return left;
    }

    std::string ParseRelational() {
        std::string left = ParseAdditive();
        while (tok_ == "<" || tok_ == ">" || tok_ == "<=" || tok_ == ">=") {
            const std::string op = " " + tok_ + " ";
            Next();
            // The result so far becomes the next left side, so chains group to the left: "3 > 2 >
            // 1" gives 1 for the first part, then 1 > 1 gives 0.
            left = Flag(Br(left) + op + Br(ParseAdditive()));
        }
        return left;
    }

    std::string ParseAdditive() {
        std::string text = Br(ParseMultiplicative());
        bool chained = false;
        while (tok_ == "+" || tok_ == "-") {
            const std::string op = " " + tok_ + " ";
            Next();
            text += op + Br(ParseMultiplicative());
            chained = true;
        }
        // The first operand was bracketed in case an operator followed. Without one the outer pair
        // is cut off again, so "(R4)" goes up as "R4" and brackets do not pile up level by level.
        return chained ? text : text.substr(1, text.size() - 2);
    }

    std::string ParseMultiplicative() {
        std::string text = Br(ParseUnary());
        bool chained = false;
        while (tok_ == "*" || tok_ == "/" || tok_ == "%") {
            const std::string op = tok_ == "%" ? " MOD " : " " + tok_ + " ";
            Next();
            text += op + Br(ParseUnary());
            chained = true;
        }
        return chained ? text : text.substr(1, text.size() - 2);
    }

    std::string ParseUnary() {
        if (tok_ == "!" || tok_ == "-" || tok_ == "+") {
            // Prefix operators recurse, so they share the limit with brackets: 64 levels pass and
            // the 65th fails. The depth is given back after the operand, so "!A && !B" reaches
            // just 1.
            if (++depth_ > kMaxMetaNesting) Fail("nested too deeply");
            const std::string op = tok_;
            Next();
            std::string operand = ParseUnary();
            --depth_;
            if (op == "!") return Flag(Br(operand) + " = 0");
            if (op == "-") return '-' + Br(operand);
            return operand;
        }
        return ParsePrimary();
    }

    std::string ParsePrimary() {
        if (tok_.empty()) Fail("missing operand at the end");
        if (tok_ == "(") {
            if (++depth_ > kMaxMetaNesting) Fail("nested too deeply");
            Next();
            std::string inner = ParseOr();
            if (tok_ != ")") Fail("missing ')'");
            --depth_;
            Next();
            return inner;
        }
        if (IsIdentStart(tok_[0])) {
            // The name must be looked up before Next replaces tok_. An unset lookup gives -1,
            // which like an unknown name ends as the constant 0.
            const std::int32_t index = lookup_ ? lookup_(tok_) : -1;
            Next();
            return index >= 0 ? 'R' + IntToStr(index) : "0";
        }
        if (IsDigit(tok_[0]) || tok_[0] == '.') {
            std::string number = tok_;
            // Gives the number digits on both sides of the point: ".5" becomes "0.5" and "5."
            // becomes "5.0".
            if (number[0] == '.') number.insert(0, 1, '0');
            if (number.back() == '.') number += "0";
            std::int32_t value = 0;
            if (number.find('.') == std::string::npos && !ExprTextToInteger(number, value))
                number += ".0";  // beyond 32 bits: read as a float
            Next();
            return number;
        }
        Fail("missing operand before '" + tok_ + "'");
    }

    std::string_view s_;
    const TRuleLookup& lookup_;
    std::size_t pos_ = 0;
    std::string tok_;
    int depth_ = 0;
};

}  // namespace

bool TranslateMetaExpression(std::string_view expression, const TRuleLookup& lookup,
                             std::string& text, std::string& error) {
    text.clear();
    error.clear();
    Translator translator(expression, lookup);
    return translator.Run(text, error);
}

IValuePtr CompileMetaExpression(std::string_view expression, const TRuleLookup& lookup,
                                std::string& error) {
    std::string text;
    if (!TranslateMetaExpression(expression, lookup, text, error)) return nullptr;
    const TIdentifierFunction resolve =
        [](const std::string& name, std::unique_ptr<TParameterList>& parameters) -> IValuePtr {
        if (parameters || name.size() < 2 || name[0] != 'R') return nullptr;
        std::int32_t index = 0;
        if (!ExprTextToInteger(std::string_view(name).substr(1), index) || index < 0)
            return nullptr;
        return std::make_shared<TMetaRuleResult>(index);
    };
    try {
        IValuePtr value = ParseExpression(text, resolve);
        const TExprType type = value->ExprType();
        // Other result types are refused here because MetaValueMatches reads the value as a
        // number.
        if (type != ttInteger && type != ttFloat && type != ttBoolean) {
            error = "not a number";
            return nullptr;
        }
        return value;
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

bool MetaValueMatches(const IValuePtr& value, const std::vector<std::uint8_t>& results) noexcept {
    if (!value) return false;
    // Put back at the end, so a read nested in another on the same thread leaves the outer one its
    // results.
    const std::vector<std::uint8_t>* saved = tResults;
    tResults = &results;
    bool matched = false;
    try {
        // A float is read as a float so that a fraction counts: 0.5 is above 0 and matches.
        matched = value->ExprType() == ttFloat ? value->AsFloat() > 0 : value->AsInteger() > 0;
    } catch (...) {
        matched = false;
    }
    // Reached after a failure too, since the handler above catches everything; otherwise the
    // pointer could outlive the caller's vector.
    tResults = saved;
    return matched;
}

}  // namespace corvane::metaexpr
