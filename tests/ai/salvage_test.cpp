/*
 * Tests the salvage of an analysis object from a model reply. cleanJSON trims white space and code
 * fences, balancedJSONObject counts braces, and parseAnalysis picks the first object that decodes
 * with a non-null recommendation list, or fails with a message quoting the cleaned reply. The
 * first-match test also checks that findAnalysisObject returns the same span of the cleaned text
 * as the brace-counting reference in salvage_reference. Expected objects are compared after
 * decoding, so key order and spelling in the wanted JSON do not matter. The last test uses
 * megabyte-sized and million-level inputs that are too large for the reference.
 */
#include "ai/salvage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ai/salvage_reference.h"
#include "core/json.h"
#include "models/records.h"

namespace {

// Every failure message starts with this prefix, and the quoted reply follows it directly.
constexpr std::string_view kNotFound = "no valid recommendation JSON object found in ";

// Failure output shows at most the first 400 bytes of an input, quoted the Go way so that controls
// and invalid bytes stay readable, since some inputs here run to megabytes.
std::string Show(std::string_view s) { return salvage_reference::GoQuote(s.substr(0, 400)); }

// Reserving first avoids repeated regrowth when building the million-level nestings below; for
// example, Repeat("ab", 3) gives "ababab".
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SalvageCleanJSON, DropsWhiteSpaceAndCodeFences) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Each case pins the trimming, including Unicode spaces such as U+3000 and U+00A0, and the
    // fence rules: an opening ``` with an optional lower-case json, and one closing ```. So "````"
    // leaves the fourth backtick, and "{}``````" keeps one fence.
    const Case cases[] = {
        {"", ""},
        {" \n\t{}\r\n", "{}"},
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"```\n{}\n```", "{}"},
        {"\u3000```json{}```\u00A0", "{}"},
        // Only the lower-case word is part of the fence.
        {"```JSON\n{}\n```", "JSON\n{}"},
        {"```Json{}", "Json{}"},
        // "```json" then another fence: both go.
        {"```json```{}", "{}"},
        {"```json", ""},
        {"```", ""},
        {"````", "`"},
        {"``", "``"},
        {"{} ```", "{}"},
        {"```js\n{}", "js\n{}"},
        // The trailing fence is taken once.
        {"{}``````", "{}```"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ai::cleanJSON(c.in), c.want) << Show(c.in);
    }
}

TEST(SalvageBalancedJSONObject, CountsBracesOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t start;
        std::optional<std::string> want;
    };
    // start is a byte index. The result runs from start through the brace that brings the depth
    // back to zero, so with start 1 the second case returns only the object and never reads the
    // trailing "}". Quotes hide braces, and a backslash inside a string hides the next character.
    const Case cases[] = {
        {"{}", 0, "{}"},
        {"x{\"a\":{\"b\":1}} tail}", 1, "{\"a\":{\"b\":1}}"},
        {"{\"a\":\"}\"}", 0, "{\"a\":\"}\"}"},
        {"{\"a\":\"\\\"}\"}", 0, "{\"a\":\"\\\"}\"}"},
        {"{\"a\":\"\\\\\"}", 0, "{\"a\":\"\\\\\"}"},
        // Not JSON, still balanced: the scan only counts.
        {"{[}", 0, "{[}"},
        {"{{}", 0, std::nullopt},
        {"{\"}", 0, std::nullopt},
        // Started elsewhere than at a "{": a "}" first ends the scan.
        {"}{}", 0, std::nullopt},
        {"a}", 0, std::nullopt},
        {"{}", 2, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ai::balancedJSONObject(c.text, c.start);
        // Presence is compared with ASSERT first, so *c.want is only dereferenced when both sides
        // hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << Show(c.text);
        if (got) {
            EXPECT_EQ(*got, *c.want) << Show(c.text);
        }
    }
}

// Parses the wanted JSON with the same decoder the salvage accepts through. A decode failure is
// recorded as a test failure, but the partly filled value is still returned.
models::Analysis Decoded(std::string_view json) {
    models::Analysis a;
    auto status = core::json::Decode(json, a);
    EXPECT_TRUE(status) << json << ": " << status.error().Text();
    return a;
}

TEST(SalvageParseAnalysis, FindsTheFirstObjectWithARecommendationList) {
    struct Case {
        std::string name;
        std::string reply;
        // The object that must be picked.
        std::string want;
    };
    // One full answer, used bare, fenced, and surrounded by prose in the cases below.
    const std::string answer = R"({"playbackDetected":true,"currentTrack":{"song":"Strobe","bpm":128},)"
                               R"("recommendations":[{"song":"Ghosts","energy":85,"compatibilityScore":92}]})";
    // Preference runs: the whole reply first, then each "{" from left to right, so an outer object
    // beats its inner ones. The remaining cases pin decoder rules that decide acceptance: keys
    // match case-insensitively and under folding, the last repeated key wins, fractions or text in
    // integer members reject, number overflow and lone surrogates are errors, and underflow gives
    // zero.
    const Case cases[] = {
        {"bare object", answer, answer},
        {"fenced block", "```json\n" + answer + "\n```", answer},
        {"upper-case fence word stays but the object is found", "```JSON\n" + answer + "\n```", answer},
        {"prose around", "Here is the analysis:\n" + answer + "\nEnjoy the set!", answer},
        {"empty list counts", R"(x {"recommendations":[]} y)", R"({"recommendations":[]})"},
        {"object without the list, then one with it",
         R"({"playbackDetected":true} then {"recommendations":[{"song":"B"}]})",
         R"({"recommendations":[{"song":"B"}]})"},
        {"outer object without the list holds one with it",
         R"({"note":{"recommendations":[{"song":"Inner"}]},"playbackDetected":true})",
         R"({"recommendations":[{"song":"Inner"}]})"},
        {"outer object with the list wins over inner ones",
         R"({"recommendations":[{"song":"Outer"}],"x":{"recommendations":[{"song":"Inner"}]}})",
         R"({"recommendations":[{"song":"Outer"}],"x":{"recommendations":[{"song":"Inner"}]}})"},
        {"null list is not accepted", R"({"recommendations":null,"playbackDetected":true} {"recommendations":[]})",
         R"({"recommendations":[]})"},
        {"brace and escaped quote inside an explanation",
         R"(Answer: {"recommendations":[{"explanation":"keeps the \"groove} going {"}]} done)",
         R"({"recommendations":[{"explanation":"keeps the \"groove} going {"}]})"},
        {"object opened inside a quoted text of the prose", R"(He said "{"recommendations":[]}" twice)",
         R"({"recommendations":[]})"},
        {"unbalanced start is skipped", R"({"a": {"recommendations":[]})", R"({"recommendations":[]})"},
        {"key matched without regard to case", R"({"RECOMMENDATIONS":[{"SONG":"Up"}]})",
         R"({"recommendations":[{"song":"Up"}]})"},
        {"key matched under case folding (Kelvin sign, long s)",
         "{\"recommendations\":[{\"\u212Aey\":\"8A\",\"\u017Fong\":\"S\"}]}",
         R"({"recommendations":[{"key":"8A","song":"S"}]})"},
        {"escaped key", R"({"recommendation\u0073":[{"\u006bey":"9B"}]})", R"({"recommendations":[{"key":"9B"}]})"},
        {"repeated key: the last value counts", R"({"recommendations":null,"recommendations":[{"song":"L"}]})",
         R"({"recommendations":[{"song":"L"}]})"},
        {"repeated key ending in null is no list",
         R"({"recommendations":[],"recommendations":null} {"recommendations":[{"song":"N"}]})",
         R"({"recommendations":[{"song":"N"}]})"},
        {"two spellings of the track are both read",
         R"({"currentTrack":{"song":"A","bpm":120},"CurrentTrack":{"artist":"B","bpm":121},"recommendations":[]})",
         R"({"currentTrack":{"song":"A","artist":"B","bpm":121},"recommendations":[]})"},
        {"a repeated spelling keeps its first place", R"({"recommendations":[{"song":"1","SONG":"2","song":"3"}]})",
         R"({"recommendations":[{"song":"2"}]})"},
        {"null members and null list items",
         R"({"recommendations":[null,{"song":null,"bpm":null}],"playbackDetected":null})",
         R"({"recommendations":[{},{}]})"},
        {"unknown members of any kind are ignored",
         R"({"x":[1,{"y":[]},"z"],"recommendations":[{"mood":{"a":1},"energy":7}],"n":-1.5e3})",
         R"({"recommendations":[{"energy":7}]})"},
        {"fraction in an integer member rejects the object",
         R"({"recommendations":[{"energy":87.5}]} {"recommendations":[{"energy":87}]})",
         R"({"recommendations":[{"energy":87}]})"},
        {"87.0 is not an integer", R"({"recommendations":[{"energy":87.0}]} {"recommendations":[{"energy":88}]})",
         R"({"recommendations":[{"energy":88}]})"},
        {"text in an integer member", R"({"recommendations":[{"energy":"87"}]} {"recommendations":[{"energy":89}]})",
         R"({"recommendations":[{"energy":89}]})"},
        {"integer limits",
         R"({"recommendations":[{"energy":9223372036854775808}]} {"recommendations":[{"energy":-9223372036854775808}]})",
         R"({"recommendations":[{"energy":-9223372036854775808}]})"},
        {"an integer takes a real member", R"({"recommendations":[{"bpm":18446744073709551616}]})",
         R"({"recommendations":[{"bpm":1.8446744073709552e19}]})"},
        {"number overflow is a parse error", R"({"recommendations":[],"x":1e400} {"recommendations":[],"x":1e308})",
         R"({"recommendations":[]})"},
        {"underflow is zero, not an error", R"({"recommendations":[{"bpm":1e-400}],"x":-2.5E-330})",
         R"({"recommendations":[{"bpm":0}]})"},
        {"lone surrogate is a parse error",
         R"({"recommendations":[],"x":"\ud800"} {"recommendations":[],"x":"\ud83c\udfb5"})",
         R"({"recommendations":[]})"},
        {"list of something else", R"({"recommendations":[1]} {"recommendations":[[]]} {"recommendations":[{}]})",
         R"({"recommendations":[{}]})"},
        {"trailing comma is a parse error", R"({"recommendations":[],} {"recommendations":[{"song":"ok"}]})",
         R"({"recommendations":[{"song":"ok"}]})"},
    };
    for (const Case& c : cases) {
        // Adds the case name to every failure reported inside this loop iteration.
        SCOPED_TRACE(c.name);
        const auto got = ai::parseAnalysis(c.reply);
        ASSERT_TRUE(got) << got.error().Text();
        // On a mismatch, the chosen value is re-encoded so the failure shows what was actually
        // picked.
        EXPECT_EQ(*got, Decoded(c.want)) << *core::json::Encode(*got);
        // The search itself, before the decoder's check, picks what the plain
        // salvage picks.
        const std::string candidate = ai::cleanJSON(c.reply);
        // Both searches run on the same cleaned string, which makes their returned views
        // comparable by address.
        const auto plain = salvage_reference::ParseCandidate(candidate);
        const auto found = ai::detail::findAnalysisObject(candidate);
        ASSERT_TRUE(plain.object && found);
        // Comparing data() pointers and sizes, rather than contents, checks that both searches
        // chose the same occurrence, not just equal text elsewhere.
        EXPECT_EQ(found->data(), plain.object->data()) << *found;
        EXPECT_EQ(found->size(), plain.object->size()) << *found;
    }
}

TEST(SalvageParseAnalysis, QuotesTheReplyWhenNothingIsFound) {
    struct Case {
        std::string reply;
        std::string quoted;
    };
    const std::string x500(500, 'x');
    const std::string a159(159, 'a');
    // The quote covers the cleaned reply, so the fenced case shows "JSON\nnothing". The cut is at
    // 160 input bytes, with U+2026 appended outside the quotes. A159 plus "é" cuts after 0xC3,
    // shown as \xc3. 157 'c' plus the three-byte "…" fits exactly, so there is no ellipsis. 150
    // quotes plus 10 digits is 160 bytes, so escaping may lengthen the output past the limit.
    const Case cases[] = {
        {"", "\"\""},
        {" \n\t ", "\"\""},
        {"no json here", "\"no json here\""},
        {"```JSON\nnothing\n```", "\"JSON\\nnothing\""},
        {R"({"recommendations":null})", R"("{\"recommendations\":null}")"},
        {"{\"a\":1} back\\slash", R"("{\"a\":1} back\\slash")"},
        // Controls, DEL, non-printing characters and invalid bytes.
        {std::string{'a', '\x01', 'b', '\x7F', 'c'}, R"("a\x01b\x7fc")"},
        {std::string("a\0b", 3), R"("a\x00b")"},
        {"1\a2\b3\f4\n5\r6\t7\v8", R"("1\a2\b3\f4\n5\r6\t7\v8")"},
        {"x\u0085y\u00A0z\u00ADw\u2028v\uFEFFu", R"("x\u0085y\u00a0z\u00adw\u2028v\ufeffu")"},
        {"p\uE000q\U000F0000r", R"("p\ue000q\U000f0000r")"},
        {"\u00E9t\u00E9 \u2026 \U0001F3B5 \uFFFD \u4E2D", "\"\u00E9t\u00E9 \u2026 \U0001F3B5 \uFFFD \u4E2D\""},
        {"bad \xFF\xC3( \xED\xA0\x80 \xF4\x90\x80\x80 end", R"("bad \xff\xc3( \xed\xa0\x80 \xf4\x90\x80\x80 end")"},
        // Only the first 160 bytes, then an ellipsis.
        {x500, "\"" + std::string(160, 'x') + "\"\u2026"},
        {std::string(160, 'y'), "\"" + std::string(160, 'y') + "\""},
        {std::string(161, 'y'), "\"" + std::string(160, 'y') + "\"\u2026"},
        // The cut splits a character: its first bytes show as invalid.
        {a159 + "\u00E9 and more", "\"" + a159 + "\\xc3\"\u2026"},
        {std::string(158, 'b') + "\U0001F3B5!", "\"" + std::string(158, 'b') + "\\xf0\\x9f\"\u2026"},
        {std::string(157, 'c') + "\u2026", "\"" + std::string(157, 'c') + "\u2026\""},
        {std::string(150, '"') + "0123456789", "\"" + Repeat("\\\"", 150) + "0123456789\""},
    };
    for (const Case& c : cases) {
        const auto got = ai::parseAnalysis(c.reply);
        ASSERT_FALSE(got) << Show(c.reply);
        EXPECT_EQ(got.error().Text(), std::string(kNotFound) + c.quoted) << Show(c.reply);
    }
}

// Inputs that take the plain salvage minutes or a deep recursion; here they
// must simply come back with the right answer.
TEST(SalvageParseAnalysis, HostileShapes) {
    // A million levels, far deeper than a recursive scan or parse could go.
    constexpr std::size_t kDeep = 1'000'000;
    {
        // 3u << 20 is 3,145,728 opening braces. None ever closes, so nothing balances, and the
        // message shows 160 of them followed by the ellipsis.
        const auto got = ai::parseAnalysis(std::string(3u << 20, '{'));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), std::string(kNotFound) + "\"" + std::string(160, '{') + "\"\u2026");
    }
    {
        // A million nested {"a": levels around 1 balance at every start, but no level holds the
        // list, so every candidate is rejected.
        const std::string nested = Repeat(R"({"a":)", kDeep) + "1" + std::string(kDeep, '}');
        const auto got = ai::parseAnalysis(nested);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().Text().starts_with(std::string(kNotFound) + "\"{\\\"a\\\":{")) << got.error().Text();
    }
    {
        // Every level parses and holds a list, but the text where a boolean
        // belongs rejects it; the innermost one is the answer.
        const std::string nested = Repeat(R"({"playbackDetected":"x","recommendations":[],"n":)", kDeep / 10) +
                                   R"({"recommendations":[{"song":"deep"}]})" + std::string(kDeep / 10, '}');
        // kDeep / 10 gives 100,000 outer levels, each rejected for the text in playbackDetected,
        // so only the innermost object is accepted.
        const auto got = ai::parseAnalysis(nested);
        ASSERT_TRUE(got) << got.error().Text().substr(0, 200);
        EXPECT_EQ(*got, Decoded(R"({"recommendations":[{"song":"deep"}]})"));
    }
    {
        // The answer itself carries a deep member and many distinct keys.
        std::string answer =
            R"({"recommendations":[{"song":"top"}],"deep":)" + std::string(kDeep, '[') + std::string(kDeep, ']');
        // Adds 30,000 distinct keys k0 to k29999 after the million-deep array member, all of which
        // must be ignored as unknown.
        for (int i = 0; i < 30'000; ++i) answer += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
        answer += R"(,"playbackDetected":true})";
        // The prefix keeps the whole reply from decoding, so the answer must come from the search
        // starting at the first "{".
        const auto got = ai::parseAnalysis("Result: " + answer);
        ASSERT_TRUE(got) << got.error().Text().substr(0, 200);
        EXPECT_EQ(*got, Decoded(R"({"recommendations":[{"song":"top"}],"playbackDetected":true})"));
    }
    {
        // Many siblings that parse but lack the list, then the answer.
        std::string reply = "[" + Repeat(R"({"playbackDetected":true,"currentTrack":{"song":"s"}},)", 20'000);
        reply += R"({"recommendations":[{"song":"last"}]}])";
        // The answer is the final sibling inside the array, reached only after every earlier one
        // has been tried and rejected.
        const auto got = ai::parseAnalysis(reply);
        ASSERT_TRUE(got) << got.error().Text().substr(0, 200);
        EXPECT_EQ(*got, Decoded(R"({"recommendations":[{"song":"last"}]})"));
    }
}

}  // namespace
