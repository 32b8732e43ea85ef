/*
 * Tests the core::json writer and reader. The writer side covers escaping with AppendQuoted,
 * shortest real text with FormatReal, Encode and the Writer's compact and indented layouts. The
 * reader side covers Decode and DecodeObject, which fill a record through Bind entries: name
 * matching with a case-folding fallback, type errors, syntax errors, the 512-level nesting limit
 * and repeated member names. The last test shows that Parse given an ended Context stops a long
 * read with the context's error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"

namespace {

using core::json::Encode;
using core::json::FormatReal;

// Returns the quoted, escaped form that AppendQuoted adds to an existing string.
std::string quoted(std::string_view s) {
    std::string out;
    core::json::AppendQuoted(out, s);
    return out;
}

TEST(JSONWrite, EscapesTexts) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string_view("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {"truncated \xe2\x82", R"("truncated \ufffd\ufffd")"},
        {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(quoted(c.in), c.want);
    }
}

TEST(JSONWrite, RealsInShortestForm) {
    struct Case {
        double in;
        std::string_view want;
    };
    // Integers are written without a decimal point and -0 keeps its sign. Plain notation holds
    // from 1e-6 up to 1e20. 1e21 and 1e-7 switch to exponent form, written with an explicit sign
    // and no leading zeros.
    const Case cases[] = {
        {10, "10"},         {0, "0"},
        {-0.0, "-0"},       {0.1, "0.1"},
        {128.5, "128.5"},   {1.0 / 3, "0.3333333333333333"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},    {1e-6, "0.000001"},
        {1e-7, "1e-7"},     {1.5e-10, "1.5e-10"},
        {-2.5e300, "-2.5e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto text = FormatReal(c.in);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.want);
        // Reads back to the same value.
        EXPECT_EQ(std::stod(*text), c.in);
    }
    // NaN and infinity have no JSON form, so FormatReal gives no text for them.
    EXPECT_FALSE(FormatReal(std::nan("")));
    EXPECT_FALSE(FormatReal(std::numeric_limits<double>::infinity()));
}

TEST(JSONWrite, NaNIsAnError) {
    auto text = Encode(std::nan(""));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Text(), "json: unsupported value: NaN");
}

TEST(JSONWrite, IndentedAndCompactLayouts) {
    core::json::Writer compact;
    // The argument 2 sets the indent width. Empty containers stay "{}" and "[]" even when
    // indented, and only the indented layout puts a space after the colon.
    core::json::Writer indented(2);
    for (auto* w : {&compact, &indented}) {
        w->BeginObject();
        w->Member("a", 1);
        w->Key("empty");
        w->BeginObject();
        w->EndObject();
        w->Key("list");
        w->BeginArray();
        w->Int(1);
        w->String("x");
        w->EndArray();
        w->Key("none");
        w->BeginArray();
        w->EndArray();
        w->Key("nested");
        w->BeginObject();
        w->Member("b", true);
        w->EndObject();
        w->EndObject();
    }
    EXPECT_EQ(*std::move(compact).Finish(), R"({"a":1,"empty":{},"list":[1,"x"],"none":[],"nested":{"b":true}})");
    EXPECT_EQ(*std::move(indented).Finish(),
              "{\n  \"a\": 1,\n  \"empty\": {},\n  \"list\": [\n    1,\n    \"x\"\n  ],\n  \"none\": [],\n"
              "  \"nested\": {\n    \"b\": true\n  }\n}");
}

TEST(JSONWrite, NeverFilledListIsNullAndEmptyListIsEmpty) {
    // A disengaged optional encodes as null, and an engaged empty vector encodes as [].
    std::optional<std::vector<std::string>> never;
    std::optional<std::vector<std::string>> empty = std::vector<std::string>{};
    EXPECT_EQ(*Encode(never), "null");
    EXPECT_EQ(*Encode(empty), "[]");
}

// One field of each kind the reader must fill: text, integer, real, boolean and an optional
// integer list.
struct Sample {
    std::string name;
    std::int64_t count = 0;
    double ratio = 0;
    bool on = false;
    std::optional<std::vector<std::int64_t>> items;
};

// Each Bind pairs a member name with the field it fills. The path names where errors occur, as in
// "items[1]" below.
core::Status Read(const core::json::Value& v, Sample& out, std::string_view path) {
    using core::json::Bind;
    return core::json::DecodeObject(v, path,
                                    {Bind("name", out.name), Bind("count", out.count), Bind("ratio", out.ratio),
                                     Bind("on", out.on), Bind("items", out.items)});
}

TEST(JSONRead, MembersByNameWithCaseFallback) {
    struct Case {
        std::string_view text;
        std::string name;
        std::int64_t count;
    };
    // Cases: exact names, and capitalised names taken through the case-insensitive fallback. null
    // leaves a field at its prior value ("keep", 7). Unknown members are skipped whole, nested
    // content included.
    const Case cases[] = {
        {R"({"name":"a","count":2})", "a", 2},
        {R"({"NAME":"b","Count":3})", "b", 3},
        {R"({"name":null,"count":null})", "keep", 7},
        {R"({"unknown":{"deep":[1,2]},"name":"d"})", "d", 7},
        // Later members win, as they are applied in document order.
        {R"({"name":"first","NAME":"second"})", "second", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Sample s;
        s.name = "keep";
        s.count = 7;
        ASSERT_TRUE(core::json::Decode(c.text, s));
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.count, c.count);
    }
}

TEST(JSONRead, ExactNameWinsOverFoldedOne) {
    struct Pair {
        std::string lower;
        std::string upper;
    } p;
    auto read = [&](const core::json::Value& v) {
        using core::json::Bind;
        // "Key" is bound before "key", so a folded match goes to the upper field first unless an
        // exact match exists.
        return core::json::DecodeObject(v, "", {Bind("Key", p.upper), Bind("key", p.lower)});
    };
    auto v = core::json::Parse(R"({"key":"l","Key":"u"})");
    ASSERT_TRUE(v);
    ASSERT_TRUE(read(*v));
    EXPECT_EQ(p.lower, "l");
    EXPECT_EQ(p.upper, "u");

    // Without an exact match the first field that matches under Unicode case
    // folding takes it: the Kelvin sign folds to "k".
    p = {};
    // The literal is split after the Kelvin sign's bytes. Otherwise "E", a hex digit, would join
    // the \xaa escape.
    v = core::json::Parse("{\"\xe2\x84\xaa" "EY\":\"kelvin\"}");
    ASSERT_TRUE(v);
    ASSERT_TRUE(read(*v));
    EXPECT_EQ(p.upper, "kelvin");
    EXPECT_EQ(p.lower, "");
}

TEST(JSONRead, ValuesThatDoNotFitTheirField) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Integer fields refuse any fraction, even 87.0, and exponent forms; the number is shown
    // normalised (1e2 as 100). Text is never converted to a number, 2^63 overflows int64, 1 is not
    // a boolean, list errors carry the element index, and a top-level list cannot fill a record.
    const Case cases[] = {
        {R"({"count":87.5})", R"(cannot read the number 87.5 into member "count" (integer))"},
        {R"({"count":87.0})", R"(cannot read the number 87 into member "count" (integer))"},
        {R"({"count":1e2})", R"(cannot read the number 100 into member "count" (integer))"},
        {R"({"count":"10"})", R"(cannot read a text into member "count" (integer))"},
        {R"({"count":9223372036854775808})",
         R"(cannot read the number 9223372036854775808 into member "count" (integer))"},
        {R"({"ratio":"1.5"})", R"(cannot read a text into member "ratio" (number))"},
        {R"({"on":1})", R"(cannot read the number 1 into member "on" (boolean))"},
        {R"({"name":5})", R"(cannot read the number 5 into member "name" (text))"},
        {R"({"items":[1,2.5]})", R"(cannot read the number 2.5 into member "items[1]" (integer))"},
        {R"({"items":{}})", R"(cannot read an object into list member "items")"},
        {R"([1])", R"(cannot read a list into the record (object))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Sample s;
        auto decoded = core::json::Decode(c.text, s);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().Text(), c.error);
    }
}

TEST(JSONRead, AcceptsEveryNumberFormForReals) {
    Sample s;
    // -2^63 is the smallest int64 and fits, and an integer literal is accepted into a real field.
    ASSERT_TRUE(core::json::Decode(R"({"ratio":-12,"count":-9223372036854775808})", s));
    EXPECT_EQ(s.ratio, -12);
    EXPECT_EQ(s.count, std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(core::json::Decode(R"({"ratio":1.5e3})", s));
    EXPECT_EQ(s.ratio, 1500);
}

TEST(JSONRead, SyntaxErrorsAreDescribed) {
    // Empty text, an unclosed object, a missing value, trailing garbage, single quotes and a
    // trailing comma. Each must give a "parse error" message without the "[json.exception" tag
    // form.
    for (std::string_view text : {"", "{", "{\"name\":}", "{} x", "{'a':1}", "[1,]"}) {
        SCOPED_TRACE(std::string(text));
        Sample s;
        auto decoded = core::json::Decode(text, s);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().Text().find("parse error"), std::string::npos) << decoded.error().Text();
        EXPECT_EQ(decoded.error().Text().find("[json.exception"), std::string::npos);
    }
}

TEST(JSONRead, NestingIsLimited) {
    constexpr std::size_t kMaxDepth = 512;
    // lists(2) is "[[]]". objects(2) is {"a":{"a":1}}, so depth counts nested containers.
    auto lists = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](std::size_t depth) {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
        out += "1";
        return out + std::string(depth, '}');
    };
    const std::string refused = "json: nesting deeper than 512 levels";
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {"lists at the limit", lists(kMaxDepth), ""},
        {"objects at the limit", objects(kMaxDepth), ""},
        {"lists one past the limit", lists(kMaxDepth + 1), refused},
        {"objects one past the limit", objects(kMaxDepth + 1), refused},
        {"a hundred thousand levels, closed", objects(100000), refused},
        {"a hundred thousand levels, never closed", std::string(100000, '['), refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = core::json::Parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().Text();
            // The parsed value can be copied, compared and written whole.
            core::json::Value copy = *parsed;
            EXPECT_EQ(copy, *parsed);
            // The inputs are compact, so re-encoding must reproduce them exactly.
            EXPECT_EQ(core::json::Encode(copy).value_or(""), c.text);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().Text(), c.error);
        }
    }
}

TEST(JSONRead, RepeatedNamesKeepFirstPositionAndLastValue) {
    // A few members (searched in place) and many (found through an index).
    for (std::size_t count : {3, 200000}) {
        SCOPED_TRACE(count);
        std::string text = "{";
        for (std::size_t i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // k1 and k0 are given again and "new" is added. With count 3 the result is k0, k1, k2,
        // new: four members, with k0 and k1 in their first positions holding their last values.
        text += R"("k1":"late","k0":{"x":[1]},"new":null})";
        auto parsed = core::json::Parse(text);
        ASSERT_TRUE(parsed) << parsed.error().Text();
        // The object's members in document order.
        const std::vector<std::pair<const std::string, core::json::Value>>& members =
            parsed->get_ref<const core::json::Value::object_t&>();
        ASSERT_EQ(members.size(), count + 1);
        EXPECT_EQ(members[0].first, "k0");
        EXPECT_EQ(core::json::Encode(members[0].second).value_or(""), R"({"x":[1]})");
        EXPECT_EQ(members[1].first, "k1");
        EXPECT_EQ(members[1].second, "late");
        EXPECT_EQ(members[count - 1].first, "k" + std::to_string(count - 1));
        EXPECT_EQ(members[count - 1].second, count - 1);
        EXPECT_EQ(members[count].first, "new");
    }
}

}  // namespace

// A read given a context ends with the context's error once it has ended. Each
// text is about 3 MiB with a syntax error at its very end, so a read that went
// on to the end would fail with that error instead.
TEST(JSONRead, AnEndedContextEndsALongRead) {
    // Items are repeated until the text reaches 3u << 20 bytes (3 MiB). A '#' in the item is
    // replaced by its index, so keys stay distinct (k0, k1, …) and the repeated-name handling is
    // not exercised.
    auto repeat = [](std::string_view open, std::string_view item, std::string_view close) {
        std::string text(open);
        for (std::size_t i = 0; text.size() < (3u << 20); ++i) {
            if (i > 0) text += ',';
            text += item;
            if (item.find('#') != std::string_view::npos) text.replace(text.rfind('#'), 1, std::to_string(i));
        }
        // The trailing " x" is the syntax error; substr(0, size - 2) removes it below.
        return text.append(close).append(" x");
    };
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"wide object", repeat("{", "\"k#\":1", "}")},
        {"long list", repeat("[", "[1,2.5,\"three\",null]", "]")},
        {"records", repeat("[", "{\"song\":\"Strobe\",\"artist\":\"deadmau5\",\"bpm\":128}", "]")},
    };
    auto cancelled = core::Context::WithCancel(core::Context::Background());
    cancelled.cancel();
    // A zero timeout gives a context whose deadline has already passed.
    auto expired = core::Context::WithTimeout(core::Context::Background(), std::chrono::nanoseconds(0));
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        // A live context lets the read run to the end and fail on " x", not on cancellation.
        auto whole = core::json::Parse(text, core::Context::Background());
        ASSERT_FALSE(whole.has_value());
        EXPECT_FALSE(whole.error().Is(core::errCanceled)) << whole.error().Text();

        auto stopped = core::json::Parse(text, cancelled.ctx);
        ASSERT_FALSE(stopped.has_value());
        EXPECT_TRUE(stopped.error().Is(core::errCanceled)) << stopped.error().Text();

        auto late = core::json::Parse(text, expired.ctx);
        ASSERT_FALSE(late.has_value());
        EXPECT_TRUE(late.error().Is(core::errDeadlineExceeded)) << late.error().Text();

        // Without the trailing error the live context reads it all.
        auto valid = core::json::Parse(std::string_view(text).substr(0, text.size() - 2), core::Context::Background());
        EXPECT_TRUE(valid.has_value()) << (valid ? "" : valid.error().Text());
    }
}
