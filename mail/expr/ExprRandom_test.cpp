// Random expressions generated from the grammar, then damaged at random:
// parsing and every read must end in a value or an Exception-derived
// error, never in a crash, a hang or another kind of exception (the
// sanitizers judge the rest).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mail/expr/ExprParser.h"
#include "mail/testing/ExprFixtures.h"

namespace corvane {
namespace {

// One random stream feeds all the methods, so each text depends on every draw made before it, and
// adding a draw anywhere changes all later inputs. The operands of + may be evaluated in either
// order, so a seed repeats the same texts only with the same compiler and library.
class TGrammarGenerator {
  public:
    explicit TGrammarGenerator(unsigned seed) : rng_(seed) {}

    // Depth drops by one at each nested call and an atom ends the recursion at zero, which bounds
    // the nesting. One time in four an atom comes earlier. Two of the six cases give a binary
    // operator, so that form is the most frequent.
    std::string Expression(int depth) {
        if (depth <= 0 || Pick(4) == 0) return Atom();
        switch (Pick(6)) {
            case 0:
            case 1:
                return Expression(depth - 1) + Blank() + Operator() + Blank() +
                       Expression(depth - 1);
            case 2:
                return Prefix() + Expression(depth - 1);
            case 3:
                return "(" + Expression(depth - 1) + ")";
            case 4:
                return Call(depth - 1);
            default:
                return Property();
        }
    }

    // Makes zero to two edits, so about a third of the texts come back unchanged. The loop has to
    // stop once the text is empty, because Pick(0) has no valid range.
    std::string Damage(std::string text) {
        const int edits = static_cast<int>(Pick(3));
        for (int i = 0; i < edits && !text.empty(); ++i) {
            const size_t at = Pick(static_cast<unsigned>(text.size()));
            switch (Pick(4)) {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    text.insert(at, 1, static_cast<char>(Pick(256)));
                    break;
                case 2:
                    text[at] = static_cast<char>(Pick(256));
                    break;
                default:
                    // Drops everything from this position on; position 0 empties the text and so
                    // ends the loop.
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

    std::string Noise() {
        // The control character has to stay last, since a hex escape also takes in any hex digits
        // that follow it.
        static const std::string alphabet =
            "0123456789$'().,+-*/^=<>eE_ \tANDORXMSHLTNIVabcFRU#@\x01";
        std::string s;
        const unsigned length = Pick(40);
        for (unsigned i = 0; i < length; ++i)
            s += alphabet[Pick(static_cast<unsigned>(alphabet.size()))];
        return s;
    }

  private:
    // Needs n of at least 1, because 0 - 1 wraps around to the largest unsigned value. Pick(4)
    // yields 0 to 3.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    template <size_t N>
    const char* OneOf(const char* const (&items)[N]) {
        return items[Pick(N)];
    }

    // One time in eight nothing is inserted, which glues words to their neighbours, as in 1DIV2.
    std::string Blank() { return Pick(8) == 0 ? "" : " "; }

    std::string Atom() {
        // Besides ordinary values there are the borders of the 32-bit range, such as 2147483647
        // and 2147483648, and broken tokens, such as a $ without digits or a string without its
        // closing quote.
        static const char* const atoms[] = {
            "0",     "1",       "-1",    "2147483647", "2147483648", "$80000000", "$FFFFFFFF",
            "$",     "0.5",     "1E300", "1e-300",     "0.0",        "1.",        "''",
            "'abc'", "'it''s'", "'10'",  "'TRUE'",     "'1.5'",      "TRUE",      "false",
            "N",     "I",       "F",     "S",          "B",          "C",         "OBJ",
            "NONE",  "SPECIAL", "PI",    "UNKNOWN",    "1e+3",       "12abc",     "'x",
        };
        return OneOf(atoms);
    }

    std::string Operator() {
        static const char* const ops[] = {
            "^",  "*", "/", "DIV", "MOD", "AND", "SHL", "SHR", "+",  "-",   "OR", "XOR", "=",
            "<>", "<", ">", "<=",  ">=",  "and", "an",  "sh",  "xo", "NOT", ".",  ",",
        };
        return OneOf(ops);
    }

    std::string Prefix() {
        static const char* const prefixes[] = {"NOT ", "-", "+", "- ", "not "};
        return OneOf(prefixes);
    }

    std::string Call(int depth) {
        static const char* const names[] = {
            "IF",    "OBJECT", "STRING", "FLOAT",  "INTEGER", "ENUMERATED", "BOOLEAN",
            "TRUNC", "ROUND",  "ABS",    "ARCTAN", "COS",     "EXP",        "FRAC",
            "INT",   "LN",     "PI",     "SIN",    "SQR",     "SQRT",       "POWER",
            "UPPER", "LOWER",  "COPY",   "POS",    "LENGTH",  "N",          "MYFUNC",
        };
        std::string s = OneOf(names);
        // A count of 0 gives the bare name, 1 gives empty brackets and 4 gives three arguments, so
        // many calls have the wrong number of arguments for their function.
        const unsigned count = Pick(5);
        if (count == 0) return s;
        s += "(";
        for (unsigned i = 1; i < count; ++i) s += (i > 1 ? ", " : "") + Expression(depth);
        return s + ")";
    }

    std::string Property() {
        static const char* const props[] = {
            "OBJ.Name",        "OBJ.Count",   "OBJ.Ratio",   "OBJ.Active",
            "OBJ.Colour",      "OBJ.Initial", "OBJ.Child",   "OBJ.Child.Name",
            "OBJ.Child.Child", "OBJ.Flags",   "OBJ.Missing", "SPECIAL.Note",
            "NONE.Name",       "OBJ.",
        };
        return OneOf(props);
    }

    std::mt19937 rng_;
};

// Parses `text` and reads the result in every way; returns false when
// something other than an Exception escaped.
bool SurvivesEverything(const std::string& text, const TIdentifierFunction& callback,
                        std::string& failure) {
    // An Exception counts as survival, because an error is an allowed outcome. Only the other two
    // handlers fill in the failure text and report false.
    auto guarded = [&](const auto& step) {
        try {
            step();
        } catch (const Exception&) {
        } catch (const std::exception& e) {
            failure = std::string("std::exception: ") + e.what();
            return false;
        } catch (...) {
            failure = "unknown exception";
            return false;
        }
        return true;
    };
    IValuePtr root;
    if (!guarded([&] { root = ParseExpression(text, callback); })) return false;
    // When parsing ends in an Exception, root stays null and there is nothing to read.
    if (!root) return true;
    // The chain stops at the first step that lets something else escape, so the failure text still
    // describes that step.
    bool ok =
        guarded([&] { (void)root->ExprType(); }) && guarded([&] { (void)root->AsString(); }) &&
        guarded([&] { (void)root->AsFloat(); }) && guarded([&] { (void)root->AsInteger(); }) &&
        guarded([&] { (void)root->AsBoolean(); }) && guarded([&] { (void)root->AsObject(); }) &&
        guarded([&] { (void)root->TypeName(); }) &&
        guarded([&] { (void)root->CheckParameters(); }) &&
        guarded([&] { (void)MakeLiteral(root); });
    for (TExprType t : {ttObject, ttString, ttFloat, ttInteger, ttEnumerated, ttBoolean}) {
        ok = ok && guarded([&] { (void)root->CanReadAs(t); });
    }
    return ok;
}

TEST(ExprRandomTest, GeneratedAndDamagedExpressionsNeverCrash) {
    testing::TVariables vars;
    vars.n = 3;
    const TIdentifierFunction callback = vars.Callback();
    TGrammarGenerator gen(20240611u);
    int failures = 0;
    for (int i = 0; i < 30000 && failures < 5; ++i) {
        // Depth runs from 1 to 7. The later steps can overrule each other: for i = 4 the text is
        // generated, then damaged, then replaced by noise.
        std::string text = gen.Expression(1 + i % 7);
        if (i % 3 == 1) text = gen.Damage(text);
        if (i % 5 == 4) text = gen.Noise();
        std::string failure;
        if (!SurvivesEverything(text, callback, failure)) {
            ++failures;
            ADD_FAILURE() << failure << " for: " << text;
        }
    }
}

}  // namespace
}  // namespace corvane
