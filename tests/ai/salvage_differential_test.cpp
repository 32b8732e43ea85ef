// ai::parseAnalysis against the plain salvage (salvage_reference.h) on
// generated replies: both must pick the same object, decode the same analysis
// and fail with the same text.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/salvage.h"
#include "ai/salvage_reference.h"
#include "core/json.h"
#include "models/records.h"

namespace {

// A fixed, platform-independent sequence (splitmix64).
class Rng {
public:
    // The seed fixes the whole sequence, so each test gets the same replies on every run and
    // platform.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result is next() modulo n, in [0, n); n of 0 gives 0 instead of a division by zero.
    // percent(p) holds for p of each 100 values of below(100): percent(35) is true when the draw
    // is 0 to 34.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool percent(int p) { return static_cast<int>(below(100)) < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // Every list passed here is non-empty.
        return items[below(items.size())];
    }

private:
    std::uint64_t state_;
};

// How the generator fills a member: a scalar, a nested track record, or a list of recommendation
// records.
enum class Kind { Bool, Text, Integer, Real, Track, RecommendationList };

// What each member of the records holds. Kept in step with models::Write by
// MembersMatchTheRecords below, so a new member cannot go untested.
const std::map<std::string, Kind>& Kinds() {
    // Keys are names as written in JSON; a name used by both the track and the recommendation
    // records, such as song or bpm, has one kind for both.
    static const std::map<std::string, Kind> kinds = {
        {"playbackDetected", Kind::Bool},     {"playbackEvidence", Kind::Text},
        {"currentTrack", Kind::Track},        {"recommendations", Kind::RecommendationList},
        {"song", Kind::Text},                 {"artist", Kind::Text},
        {"album", Kind::Text},                {"bpm", Kind::Real},
        {"key", Kind::Text},                  {"genre", Kind::Text},
        {"energy", Kind::Integer},            {"other", Kind::Text},
        {"confidence", Kind::Integer},        {"compatibilityScore", Kind::Integer},
        {"explanation", Kind::Text},
    };
    return kinds;
}

// The member names of a record as models::Write writes them.
std::vector<std::string> KeysOf(const core::json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

struct Schema {
    std::vector<std::string> analysis;
    std::vector<std::string> track;
    std::vector<std::string> recommendation;
};

// Encodes a default analysis holding one default recommendation and reads the member names back,
// so the three lists follow whatever the encoder writes, in its order; emplace(1) gives the list
// an element whose names can be read.
const Schema& Records() {
    static const Schema schema = [] {
        models::Analysis a;
        a.Recommendations.emplace(1);
        const auto parsed = core::json::Parse(*core::json::Encode(a));
        Schema s;
        s.analysis = KeysOf(*parsed);
        s.track = KeysOf((*parsed)["currentTrack"]);
        s.recommendation = KeysOf((*parsed)["recommendations"][0]);
        return s;
    }();
    return schema;
}

// A member the encoder writes but Kinds lacks fails here rather than making Kinds().at throw
// std::out_of_range inside the generator.
TEST(SalvageDifferential, MembersMatchTheRecords) {
    std::set<std::string> written;
    for (const auto* keys : {&Records().analysis, &Records().track, &Records().recommendation}) {
        written.insert(keys->begin(), keys->end());
    }
    std::set<std::string> known;
    for (const auto& [key, kind] : Kinds()) known.insert(key);
    EXPECT_EQ(written, known);
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}
    Rng& rng() { return rng_; }

    // Mostly nothing or ordinary white space; about one call in a hundred adds a vertical tab or a
    // no-break space.
    std::string ws() {
        static const std::vector<std::string> pieces = {"", "", "", " ", "\n", "  ", "\t", "\r\n"};
        std::string out = rng_.pick(pieces);
        // White space JSON does not allow.
        if (rng_.percent(1)) out += rng_.percent(50) ? "\v" : "\u00A0";
        return out;
    }

    // A key naming `name` in one of the spellings the decoder matches (or
    // nearly does).
    std::string key(const std::string& name) {
        std::string out;
        // Draws 0 to 3 keep the name, 9 gives a near miss (one character added or the last one
        // dropped), and 4 to 8 respell the name character by character.
        const int style = static_cast<int>(rng_.below(10));
        if (style < 4) return name;
        if (style == 9) {
            static const std::vector<std::string> near = {"s", "S", "_", "\\u0000", "\u00DF"};
            return rng_.percent(50) ? name + rng_.pick(near) : name.substr(0, name.size() - 1);
        }
        for (char c : name) {
            const int roll = static_cast<int>(rng_.below(12));
            const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if ((lower == 'k' || lower == 's') && roll < 3) {
                // The Kelvin sign and the long s fold to 'k' and 's'.
                if (lower == 'k') {
                    out += roll == 0 ? "\u212A" : roll == 1 ? "\\u212A" : "\\u212a";
                } else {
                    out += roll == 0 ? "\u017F" : "\\u017f";
                }
            } else if (roll == 3) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[c & 15];
            } else if (roll < 7) {
                // Flips case: a lowercase letter becomes upper, and an uppercase one is written as
                // lower.
                out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : lower);
            } else {
                out += c;
            }
        }
        return out;
    }

    // A quoted string of up to five valid pieces (escapes, raw non-ASCII, surrogate pairs, JSON
    // punctuation, a decoy object); about 3 strings in 100 end with a piece from bad: lone
    // surrogate escapes, raw control bytes, broken UTF-8 byte sequences or malformed escapes.
    std::string text() {
        static const std::vector<std::string> pieces = {
            "a", "Song", " ", "{", "}", "\\\"", "\\\\", "\\n", "\\/", "\\u00e9", "\u00E9", "\\ud83c\\udfb5",
            "\U0001F3B5", "[", "]", ":", ",", "\\\"}", "{\\\"recommendations\\\":[]}", "\\u0000", "\\uD834\\uDD1E",
            "\u2028", "\x7F"};
        static const std::vector<std::string> bad = {
            "\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud800x", "\\x41", "\x01", "\t", "\xFF", "\xED\xA0\x80",
            "\xC0\xAF", "\xE2\x82", "\\u12G4", "\\u00e"};
        std::string out = "\"";
        const std::size_t n = rng_.below(6);
        for (std::size_t i = 0; i < n; ++i) out += rng_.pick(pieces);
        if (rng_.percent(3)) out += rng_.pick(bad);
        return out + "\"";
    }

    // 85 numbers in 100 are ordinary; the rest probe the int64 and uint64 limits, overflow and
    // underflow of double, very long digit runs, and spellings JSON forbids such as leading zeros,
    // a bare dot, a plus sign, hex, Infinity and NaN.
    std::string number() {
        static const std::vector<std::string> plain = {
            "0", "-0", "87", "7", "120", "-3", "128.5", "87.0", "87.5", "1e2", "1E+2", "2e-3", "0.5", "-0.0"};
        static const std::vector<std::string> edges = {
            "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
            "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
            "1e400", "-1e400", "1e-400", "-2.5E-330", "1e308", "1.7976931348623157e308", "1.7976931348623159e308",
            "179769313486231580793728971405301e276", "179769313486231580793728971405304e276",
            "0.00000000001797693134862315808e319", "1e-400", "0e999999", "0.0e-99999999999999999999",
            "1" + std::string(308, '0'), "2" + std::string(308, '0'), "1" + std::string(309, '0'),
            "01", "1.", ".5", "+1", "-", "1e", "1e+", "-x", "1.e3", "0x10", "Infinity", "NaN"};
        return rng_.percent(85) ? rng_.pick(plain) : rng_.pick(edges);
    }

    // The default branch covers Track and RecommendationList, which valueOfKind handles before it
    // calls here.
    std::string scalarOfKind(Kind kind) {
        switch (kind) {
        case Kind::Bool: {
            static const std::vector<std::string> b = {"true", "false", "true", "false", "tru", "True", "nul"};
            return rng_.percent(95) ? rng_.pick(b) : "\"true\"";
        }
        case Kind::Text: return text();
        case Kind::Integer: {
            // Around the int64 limits too.
            static const std::vector<std::string> ints = {"0", "87", "100", "-5", "9223372036854775807",
                "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "10000000000000000000"};
            return rng_.percent(60) ? rng_.pick(ints) : number();
        }
        case Kind::Real: return number();
        default: return "null";
        }
    }

    // Any value, of the kind the member wants most of the time.
    std::string value(Kind want, int depth) {
        // Out of 100 draws: 0 to 7 give null, 8 to 79 the wanted kind, 80 to 94 a random kind
        // (perhaps the same one), 95 to 99 an unknown object or array unless depth is past 3.
        const int roll = static_cast<int>(rng_.below(100));
        if (roll < 8) return "null";
        if (roll < 80) return valueOfKind(want, depth);
        static const std::vector<Kind> kinds = {Kind::Bool,  Kind::Text,  Kind::Integer,
                                                Kind::Real,  Kind::Track, Kind::RecommendationList};
        if (roll < 95 || depth > 3) return valueOfKind(rng_.pick(kinds), depth);
        return rng_.percent(50) ? unknownObject(depth + 1) : unknownArray(depth + 1);
    }

    std::string valueOfKind(Kind kind, int depth) {
        // Depth bounds recursion: past 4, a track is an empty object and a list is empty.
        if (kind == Kind::Track) return depth > 4 ? "{}" : record(Records().track, depth + 1);
        if (kind == Kind::RecommendationList) {
            if (depth > 4) return "[]";
            std::string out = "[" + ws();
            const std::size_t n = rng_.below(4);
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += "," + ws();
                // Each element is null 10 percent of the time, then an empty array 4 percent of
                // the rest, otherwise a recommendation record.
                out += rng_.percent(10) ? "null" : rng_.percent(4) ? "[]" : record(Records().recommendation, depth + 1);
                out += ws();
            }
            return out + "]";
        }
        return scalarOfKind(kind);
    }

    std::string member(const std::string& name, int depth) {
        return "\"" + key(name) + "\"" + ws() + ":" + ws() + value(Kinds().at(name), depth);
    }

    std::string unknownMember(int depth) {
        static const std::vector<std::string> names = {"n", "note", "mood", "recommendation", "tracks", "{", "}",
                                                       "\\\"", "\u00E9", ""};
        std::string v;
        const int roll = static_cast<int>(rng_.below(10));
        // Rolls 0 to 2 nest an analysis candidate, an unknown object or an unknown array while
        // depth is below 4; otherwise a scalar, or null. The names include braces, an escaped
        // quote, non-ASCII, the empty key and recommendation, one letter short of a real member.
        if (depth < 4 && roll == 0) {
            v = analysisObject(depth + 1);  // a nested candidate
        } else if (depth < 4 && roll == 1) {
            v = unknownObject(depth + 1);
        } else if (depth < 4 && roll == 2) {
            v = unknownArray(depth + 1);
        } else {
            static const std::vector<Kind> kinds = {Kind::Bool, Kind::Text, Kind::Integer, Kind::Real};
            v = rng_.percent(10) ? "null" : scalarOfKind(rng_.pick(kinds));
        }
        return "\"" + rng_.pick(names) + "\"" + ws() + ":" + ws() + v;
    }

    std::string unknownObject(int depth) {
        std::string out = "{" + ws();
        const std::size_t n = rng_.below(3);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out += "," + ws();
            out += unknownMember(depth);
        }
        return out + ws() + "}";
    }

    std::string unknownArray(int depth) {
        std::string out = "[";
        const std::size_t n = rng_.below(3);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out += ",";
            // Array elements are strings or, 40 percent of the time while shallow, whole analysis
            // candidates, so candidates also sit inside arrays.
            out += depth < 4 && rng_.percent(40) ? analysisObject(depth + 1) : text();
        }
        return out + "]";
    }

    // An object with some of `names` (some twice, in other spellings), some
    // unknown members, in any order.
    std::string record(const std::vector<std::string>& names, int depth) {
        // Each name is written with chance 0.55 and once more with chance 0.12, so a record may
        // hold a member twice or lack it.
        std::vector<std::string> members;
        for (const std::string& name : names) {
            if (rng_.percent(55)) members.push_back(member(name, depth));
            // Given again: the same key (the later value counts) or another
            // spelling (both are read, a track onto the same record).
            if (rng_.percent(12)) members.push_back(member(name, depth));
        }
        const std::size_t unknown = rng_.below(3);
        for (std::size_t i = 0; i < unknown; ++i) members.push_back(unknownMember(depth));
        // Fisher-Yates shuffle from the back: the element at i-1 swaps with one drawn below i, so
        // any order can come out.
        for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[rng_.below(i)]);
        std::string out = "{" + ws();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ws() + "," + ws();
            out += members[i];
        }
        // In 2 records of 100 a trailing comma is left before the closing brace.
        if (rng_.percent(2)) out += ",";
        return out + ws() + "}";
    }

    std::string analysisObject(int depth) {
        std::string out = record(Records().analysis, depth);
        // Most answers have their list.
        if (out.find("ecommendation") == std::string::npos && rng_.percent(60)) {
            // empty is true when only white space lies between the braces, so no comma follows the
            // inserted member; for "{ }" the first non-space after index 0 is at index 2, which is
            // size - 1.
            const bool empty = out.find_first_not_of(" \t\r\n", 1) == out.size() - 1;
            out.insert(1, "\"recommendations\":" + valueOfKind(Kind::RecommendationList, depth) + (empty ? "" : ","));
        }
        return out;
    }

    // A well-formed answer as the program itself writes it.
    std::string written() {
        // Text from the encoder itself: the strings hold braces, quotes and backslashes that need
        // escaping, and about 15 answers in 100 have no list. Dividing by 8 and by 16 keeps BPM
        // values exact in binary.
        auto str = [&] {
            static const std::vector<std::string> words = {"Strobe", "{", "}", "\"", "\\", "\u00E9", "\U0001F3B5",
                                                           "A \"quoted\" }", "{\"recommendations\":[]}", ""};
            return rng_.pick(words) + rng_.pick(words);
        };
        models::Analysis a;
        a.PlaybackDetected = rng_.percent(50);
        a.PlaybackEvidence = str();
        a.CurrentTrack.Song = str();
        a.CurrentTrack.BPM = static_cast<double>(rng_.below(2000)) / 8;
        a.CurrentTrack.Energy = static_cast<std::int64_t>(rng_.below(100));
        if (!rng_.percent(15)) {
            a.Recommendations.emplace();
            const std::size_t n = rng_.below(4);
            for (std::size_t i = 0; i < n; ++i) {
                models::Recommendation r;
                r.Song = str();
                r.Explanation = str();
                r.CompatibilityScore = static_cast<std::int64_t>(rng_.below(101));
                r.BPM = static_cast<double>(rng_.below(4000)) / 16;
                a.Recommendations->push_back(r);
            }
        }
        // The second argument alternates between 0 and 2, so both encoder settings are tried.
        return *core::json::Encode(a, rng_.percent(50) ? 0 : 2);
    }

    // Up to two pieces of surrounding text: code fences, prose, stray brackets and quotes, and
    // partial or decoy objects.
    std::string noise() {
        static const std::vector<std::string> pieces = {
            "", "", "Here you go:\n", "```json\n", "```\n", "```JSON\n", "\n```", " Thanks!", "Sure {not json} ",
            "{\"partial\": ", "\"quoted {\" ", "}", "{", "\"", "\\", "[", "]", " and ", "\u00A0", "\xEF\xBB\xBF",
            "{\"recommendations\":null}", "{}", "{\"a\":\"}\"}", "\\\"{"};
        std::string out;
        const std::size_t n = rng_.below(3);
        for (std::size_t i = 0; i < n; ++i) out += rng_.pick(pieces);
        return out;
    }

    // One to three edits: overwrite, insert or delete one byte, or copy a run of bytes from at to
    // a random position. With 5 bytes and at 3, the run is 1 or 2 bytes long.
    void mutate(std::string& s) {
        static const std::vector<char> bytes = {'{', '}', '"', '\\', ':', ',', '[', ']', '0', '5', 'e', '.', '-', 'n',
                                                ' ', '\n', '\0', '\x1F', '\x7F', '\x80', '\xC3', '\xED', '\xF4', '\xFF'};
        const std::size_t edits = 1 + rng_.below(3);
        // Stops once deletions empty the string, since below(0) is 0 and s[0] would be out of
        // range.
        for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t at = rng_.below(s.size());
            switch (rng_.below(4)) {
            case 0: s[at] = rng_.pick(bytes); break;
            case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), rng_.pick(bytes)); break;
            case 2: s.erase(at, 1); break;
            default: {
                const std::size_t len = 1 + rng_.below(std::min<std::size_t>(12, s.size() - at));
                s.insert(rng_.below(s.size()), s.substr(at, len));
            }
            }
        }
    }

    std::string reply() {
        std::string body;
        // One to three objects, each after some noise: 3 in 10 written by the encoder, 6 in 10
        // generated candidates, 1 in 10 unknown objects; then trailing noise, and in 35 replies of
        // 100 a mutation.
        const std::size_t objects = 1 + rng_.below(3);
        for (std::size_t i = 0; i < objects; ++i) {
            body += noise();
            const int roll = static_cast<int>(rng_.below(10));
            body += roll < 3 ? written() : roll < 9 ? analysisObject(0) : unknownObject(0);
        }
        body += noise();
        if (rng_.percent(35)) mutate(body);
        return body;
    }

private:
    Rng rng_;
};

// Compares one reply; false (after reporting) when they differ.
bool Agree(const std::string& reply, const std::string& label, bool* accepted = nullptr) {
    // The reference parses the cleaned candidate while parseAnalysis gets the raw reply, so
    // cleaning is part of what is compared; found is a view into candidate.
    const std::string candidate = ai::cleanJSON(reply);
    const auto want = salvage_reference::ParseCandidate(candidate);
    const auto got = ai::parseAnalysis(reply);
    const auto found = ai::detail::findAnalysisObject(candidate);
    // Tells the caller whether the reference accepted the reply, for the balance check.
    if (accepted != nullptr) *accepted = want.result.has_value();
    // Messages show at most the first 3000 bytes of the reply.
    const std::string shown = label + " reply " + salvage_reference::GoQuote(reply.substr(0, 3000));

    // Both must agree on success or failure first.
    if (got.has_value() != want.result.has_value()) {
        ADD_FAILURE() << shown << "\nparseAnalysis "
                      << (got ? "accepted " + *core::json::Encode(*got) : "failed: " + got.error().Text())
                      << "\nplain salvage "
                      << (want.result ? "accepted " + std::string(*want.object) : "failed");
        return false;
    }
    // On failure the texts must be equal and findAnalysisObject must find nothing.
    if (!want.result) {
        if (got.error().Text() != want.result.error().Text() || found) {
            ADD_FAILURE() << shown << "\nerror " << got.error().Text() << "\nwant  " << want.result.error().Text()
                          << (found ? "\nbut the search found " + std::string(*found) : "");
            return false;
        }
        return true;
    }
    if (*got != *want.result) {
        ADD_FAILURE() << shown << "\ngot  " << *core::json::Encode(*got) << "\nwant "
                      << *core::json::Encode(*want.result) << "\nfrom " << *want.object;
        return false;
    }
    // A reply accepted whole may start with a byte order mark the decoder
    // skips; the search then finds the same object just after it.
    const bool wholeWithPrefix = want.object->size() == candidate.size() && !candidate.starts_with('{');
    if (!wholeWithPrefix && (!found || found->data() != want.object->data() || found->size() != want.object->size())) {
        ADD_FAILURE() << shown << "\nsearch found " << (found ? std::string(*found) : "nothing") << "\nwant "
                      << *want.object;
        return false;
    }
    return true;
}

TEST(SalvageDifferential, GeneratedRepliesMatchThePlainSalvage) {
    // A fixed seed makes any failure reproducible; the loop stops after 10 failures to keep the
    // output short.
    Generator gen(20260809);
    int failures = 0;
    int accepted = 0;
    constexpr int kCases = 1500;
    for (int i = 0; i < kCases && failures < 10; ++i) {
        bool ok = false;
        if (!Agree(gen.reply(), "case " + std::to_string(i), &ok)) ++failures;
        if (ok) ++accepted;
    }
    // Guards the generator: both outcomes must be common.
    EXPECT_GT(accepted, kCases / 5);
    // With 1500 cases, accepted must lie strictly between 300 and 1200.
    EXPECT_LT(accepted, kCases * 4 / 5);
}

TEST(SalvageDifferential, EveryTruncationMatchesThePlainSalvage) {
    Generator gen(7);
    // A fenced encoder answer, and an object whose note member holds a decoy recommendations list
    // with a brace and an escaped quote in a string, followed by a null list and a generated
    // candidate.
    std::vector<std::string> samples = {
        "Sure! ```json\n" + gen.written() + "\n```",
        "{\"note\":{\"recommendations\":[{\"song\":\"in } \\\" {\"}]},\"recommendations\":null," +
            gen.analysisObject(0) + "}",
    };
    // Random replies under 800 bytes fill the list up to four samples, which keeps the per-length
    // loop short.
    while (samples.size() < 4) {
        std::string reply = gen.reply();
        if (reply.size() < 800) samples.push_back(std::move(reply));
    }
    int failures = 0;
    for (const std::string& sample : samples) {
        // Each length yields a prefix and the matching suffix, from the empty string up to the
        // whole sample.
        for (std::size_t len = 0; len <= sample.size() && failures < 10; ++len) {
            if (!Agree(sample.substr(0, len), "prefix " + std::to_string(len))) ++failures;
            if (!Agree(sample.substr(len), "suffix from " + std::to_string(len))) ++failures;
        }
    }
}

TEST(SalvageDifferential, SingleByteChangesMatchThePlainSalvage) {
    Generator gen(99);
    const std::string sample =
        "x {\"playbackDetected\":true,\"currentTrack\":{\"song\":\"A\\u00e9\",\"bpm\":1.5e2,\"energy\":7},"
        "\"recommendations\":[{\"song\":\"B\",\"key\":\"8A\",\"explanation\":\"} \\\\\"},null]} y";
    // 17 replacement bytes: JSON punctuation, number characters, a space, a control byte and two
    // bytes outside ASCII.
    const std::string bytes = "{}\"\\:,[]0.e-n \x01\x80\xC3";
    int failures = 0;
    // Each position is tried with every byte and with its deletion.
    for (std::size_t at = 0; at < sample.size() && failures < 10; ++at) {
        for (char b : bytes) {
            std::string changed = sample;
            changed[at] = b;
            if (!Agree(changed, "byte " + std::to_string(at))) ++failures;
        }
        std::string removed = sample;
        removed.erase(at, 1);
        if (!Agree(removed, "without byte " + std::to_string(at))) ++failures;
    }
}

}  // namespace
