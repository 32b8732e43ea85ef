#include "ai/salvage.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/unicode.h"

// How the salvage stays linear.
//
// Plainly done, every "{" of the reply starts a candidate that is cut out with
// balancedJSONObject and run through the decoder, so a reply of many braces or
// of deeply nested objects costs the square of its length. Here each candidate
// is checked by a JSON parser of our own that agrees with the decoder (the
// strict nlohmann parser behind core::json::Parse plus DecodeObject's member
// rules) and only the winner is decoded for real.
//
// - A candidate's verdict depends only on its own bytes, and an object nested
//   in it is itself a candidate with the same verdict, so each object is
//   parsed once: its summary (parses? reads as a track, as a recommendation,
//   as an analysis with a list?) is kept by where it opens, and an enclosing
//   object uses the summaries of the objects in it instead of their bytes.
// - A JSON object delimits itself, so where the parse of a candidate ends is
//   exactly where balancedJSONObject would cut it, and when the parse fails
//   the cut text fails too. No separate brace matching is needed.
// - Two candidates never parse the same byte in the same way: once the later
//   one opens inside a string of the earlier one (were it outside, it would be
//   nested and skipped), one sees strings where the other sees structure for
//   as long as both are valid. So every byte is parsed at most twice.
// - The parser keeps its own stack: a million nesting levels must not
//   exhaust the thread's stack.
// - The whole reply decodes only when it is one object (nothing around it
//   but a byte order mark the decoder skips), and that object is also the
//   first candidate that opens in it, so trying it first changes nothing.
//
// The decoder reads the winner from a reduced copy that keeps, per record,
// only the members that decide the result, in an order that gives the same
// result: an ordered_json object looks up every new key among the ones before
// it, so a winner with many distinct keys would be slow to decode as it is.
// Should the decoder disagree with the parser (a mistake in this file), the
// winner is decoded whole, and if it still fails the search goes on.

namespace ai {

std::string cleanJSON(std::string_view text) {
    std::string_view s = core::unicode::TrimSpace(text);
    if (s.size() >= 7 && s.starts_with("```json")) s.remove_prefix(7);
    if (s.size() >= 3 && s.starts_with("```")) s.remove_prefix(3);
    if (s.size() >= 3 && s.ends_with("```")) s.remove_suffix(3);
    return std::string(core::unicode::TrimSpace(s));
}

std::optional<std::string_view> balancedJSONObject(std::string_view text, std::size_t start) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return text.substr(start, i - start + 1);
            if (depth == 0) return std::nullopt;
            --depth;
        }
    }
    return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------
// The records, as Read in models/records.cpp binds them. A member added there
// must be added here too; the salvage tests compare with the decoder.

enum Field : std::int8_t {
    kPlaybackDetected,
    kPlaybackEvidence,
    kCurrentTrack,
    kRecommendations,
    kSong,
    kArtist,
    kAlbum,
    kBpm,
    kKey,
    kGenre,
    kEnergy,
    kOther,
    kConfidence,
    kCompatibilityScore,
    kExplanation,
    kFieldCount,
    kNoField = -1,
};

constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {
    "playbackDetected",
    "playbackEvidence",
    "currentTrack",
    "recommendations",
    "song",
    "artist",
    "album",
    "bpm",
    "key",
    "genre",
    "energy",
    "other",
    "confidence",
    "compatibilityScore",
    "explanation",
};

// What a JSON value can be read into.
enum ValueBits : std::uint8_t {
    kIsNull = 1,
    kIsBool = 2,
    kIsText = 4,
    kIsNumber = 8,
    kIsInteger = 16,             // an integer literal within int64
    kIsRecommendationList = 32,  // a list of recommendations and nulls
    kIsTrack = 64,               // an object that reads as a track
    kIsRecommendation = 128,     // an object that reads as a recommendation
};

enum Record { kAnalysisRecord, kTrackRecord, kRecommendationRecord, kRecordCount };

// kNeeds[record][field]: what a non-null member value must be for the record
// to read it; 0 where the record has no such member (it is ignored).
constexpr std::uint8_t kNeeds[kRecordCount][kFieldCount] = {
    // playbackDetected .. recommendations, song, artist, album, bpm, key, genre, energy, other,
    // confidence, compatibilityScore, explanation
    {kIsBool, kIsText, kIsTrack, kIsRecommendationList, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, kIsText, kIsText, kIsText, kIsNumber, kIsText, kIsText, kIsInteger, kIsText, kIsInteger, 0, 0},
    {0, 0, 0, 0, kIsText, kIsText, kIsText, kIsNumber, kIsText, kIsText, kIsInteger, 0, 0, kIsInteger, kIsText},
};

constexpr std::size_t kMinKeyBytes = [] {
    std::size_t n = kFieldKeys[0].size();
    for (auto k : kFieldKeys) n = std::min(n, k.size());
    return n;
}();
// A key equal under case folding has as many characters, each at most 4 bytes.
constexpr std::size_t kMaxKeyBytes = [] {
    std::size_t n = 0;
    for (auto k : kFieldKeys) n = std::max(n, k.size());
    return 4 * n;
}();

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The field a decoded key names, matched as DecodeObject does: the same text,
// else equal under case folding. No two keys of one record fold alike, so one
// table serves all three records.
Field FieldOf(std::string_view key) {
    if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes) return kNoField;
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    for (int f = 0; f < kFieldCount; ++f) {
        const std::string_view name = kFieldKeys[static_cast<std::size_t>(f)];
        if (ascii) {
            if (name.size() != key.size()) continue;
            std::size_t i = 0;
            while (i < key.size() && AsciiLower(key[i]) == AsciiLower(name[i])) ++i;
            if (i == key.size()) return static_cast<Field>(f);
        } else if (core::unicode::EqualFold(name, key)) {
            return static_cast<Field>(f);
        }
    }
    return kNoField;
}

// ---------------------------------------------------------------------------
// JSON tokens, accepted exactly as nlohmann's lexer accepts them.

constexpr std::size_t kBad = std::string_view::npos;

constexpr bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at t[i..i+4) as a number, or -1.
int Hex4(std::string_view t, std::size_t i) {
    if (i + 4 > t.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = HexValue(t[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Scans the string whose opening quote is t[i]; returns the index after its
// closing quote, or kBad: a control character, an escape other than the JSON
// ones, a \u surrogate not in a high-low pair, ill-formed UTF-8 or no end.
// With kDecode, the decoded text goes to *key, cut after kMaxKeyBytes + 1
// bytes (enough to know it names no field).
template <bool kDecode>
std::size_t ScanString(std::string_view t, std::size_t i, std::string* key) {
    const std::size_t n = t.size();
    ++i;
    while (true) {
        if constexpr (!kDecode) {
            while (i < n) {
                const auto c = static_cast<unsigned char>(t[i]);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++i;
            }
        }
        if (i >= n) return kBad;
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 >= n) return kBad;
            const char e = t[i + 1];
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return kBad;
            }
            if (e != 'u') {
                if constexpr (kDecode) {
                    if (key->size() <= kMaxKeyBytes) key->push_back(plain);
                }
                i += 2;
                continue;
            }
            const int high = Hex4(t, i + 2);
            if (high < 0) return kBad;
            std::uint32_t cp = static_cast<std::uint32_t>(high);
            i += 6;
            if (high >= 0xD800 && high <= 0xDBFF) {
                if (i + 1 >= n || t[i] != '\\' || t[i + 1] != 'u') return kBad;
                const int low = Hex4(t, i + 2);
                if (low < 0xDC00 || low > 0xDFFF) return kBad;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                i += 6;
            } else if (high >= 0xDC00 && high <= 0xDFFF) {
                return kBad;
            }
            if constexpr (kDecode) {
                if (key->size() <= kMaxKeyBytes) AppendUtf8(*key, cp);
            }
            continue;
        }
        if (c < 0x20) return kBad;
        std::size_t width = 1;
        if (c >= 0x80) {
            const auto d = core::unicode::DecodeUtf8(t.substr(i, 4));
            if (!d.valid) return kBad;
            width = d.size;
        }
        if constexpr (kDecode) {
            if (key->size() <= kMaxKeyBytes) key->append(t.substr(i, width));
        }
        i += width;
    }
}

// Whether nlohmann's strtod route gives a finite value for the number token:
// it writes the locale's decimal point for '.', as the lexer does.
bool StrtodFinite(std::string_view token) {
    const std::lconv* conv = std::localeconv();
    const char point = conv == nullptr || conv->decimal_point == nullptr ? '.' : *conv->decimal_point;
    std::string buffer(token);
    for (char& c : buffer) {
        if (c == '.') c = point;
    }
    return std::isfinite(std::strtod(buffer.c_str(), nullptr));
}

// Scans the number token at t[i]; returns the index after it, or kBad when it
// breaks the JSON grammar or, like nlohmann, overflows a double. *bits gets
// kIsNumber, plus kIsInteger for an integer literal within int64 (the only
// numbers an integer member takes).
std::size_t ScanNumber(std::string_view t, std::size_t i, std::uint8_t* bits) {
    const std::size_t n = t.size();
    const std::size_t begin = i;
    const bool negative = t[i] == '-';
    if (negative) ++i;
    const std::size_t intBegin = i;
    if (i < n && t[i] == '0') {
        ++i;
    } else if (i < n && t[i] >= '1' && t[i] <= '9') {
        while (i < n && IsDigit(t[i])) ++i;
    } else {
        return kBad;
    }
    const std::size_t intEnd = i;
    bool integer = true;
    std::size_t fracBegin = i;
    std::size_t fracEnd = i;
    if (i < n && t[i] == '.') {
        integer = false;
        fracBegin = ++i;
        if (i >= n || !IsDigit(t[i])) return kBad;
        while (i < n && IsDigit(t[i])) ++i;
        fracEnd = i;
    }
    // Saturates far beyond any exponent that could matter.
    std::int64_t exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integer = false;
        ++i;
        bool negativeExponent = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) negativeExponent = t[i++] == '-';
        if (i >= n || !IsDigit(t[i])) return kBad;
        for (; i < n && IsDigit(t[i]); ++i) {
            if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (t[i] - '0');
        }
        if (negativeExponent) exponent = -exponent;
    }
    const std::string_view token = t.substr(begin, i - begin);
    const std::size_t intDigits = intEnd - intBegin;

    *bits = kIsNumber;
    if (integer) {
        // strtoll/strtoull take it when it fits; past uint64 it becomes a double.
        constexpr std::string_view kMax = "9223372036854775807";
        constexpr std::string_view kMinMagnitude = "9223372036854775808";
        const std::string_view digits = t.substr(intBegin, intDigits);
        const std::string_view limit = negative ? kMinMagnitude : kMax;
        if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) {
            *bits |= kIsInteger;
            return i;
        }
    }

    // The decimal exponent of the leading significant digit: below 10^308 the
    // double is finite, from 10^309 on it overflows; in between only strtod
    // knows (the limit lies inside that decade).
    std::int64_t magnitude = 0;
    bool zero = true;
    for (std::size_t k = intBegin; k < intEnd; ++k) {
        if (t[k] != '0') {
            magnitude = static_cast<std::int64_t>(intEnd - k) - 1;
            zero = false;
            break;
        }
    }
    if (zero) {
        for (std::size_t k = fracBegin; k < fracEnd; ++k) {
            if (t[k] != '0') {
                magnitude = -static_cast<std::int64_t>(k - fracBegin) - 1;
                zero = false;
                break;
            }
        }
    }
    if (zero) return i;
    magnitude += exponent;
    if (magnitude < 308) return i;
    if (magnitude > 308) return kBad;
    return StrtodFinite(token) ? i : kBad;
}

// The index after the literal `word` at t[i], or kBad.
std::size_t ScanLiteral(std::string_view t, std::size_t i, std::string_view word) {
    return t.substr(i, word.size()) == word ? i + word.size() : kBad;
}

// Skips one value of text known to be valid JSON; returns the index after it.
std::size_t SkipValidValue(std::string_view t, std::size_t i) {
    auto skipString = [&](std::size_t k) {
        for (++k;; ++k) {
            if (t[k] == '\\') {
                ++k;
            } else if (t[k] == '"') {
                return k + 1;
            }
        }
    };
    const char c = t[i];
    if (c == '"') return skipString(i);
    if (c == '{' || c == '[') {
        std::size_t depth = 0;
        while (true) {
            const char b = t[i];
            if (b == '"') {
                i = skipString(i);
                continue;
            }
            if (b == '{' || b == '[') {
                ++depth;
            } else if (b == '}' || b == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
    }
    while (i < t.size() && !IsJsonSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
}

std::size_t SkipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && IsJsonSpace(t[i])) ++i;
    return i;
}

// ---------------------------------------------------------------------------
// The search.

template <class Index>
class Finder {
public:
    // The tables are as long as the text but mostly untouched: calloc hands
    // out large blocks as fresh zero pages, and ends_ is only read where it
    // was written, so neither is filled up front.
    explicit Finder(std::string_view text)
        : t_(text),
          memo_(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(text.size(), 1), 1))),
          ends_(std::make_unique_for_overwrite<Index[]>(text.size())) {
        if (!memo_) throw std::bad_alloc();
    }

    // The first accepted object opening at or after `from`: {open, close}.
    std::optional<std::pair<std::size_t, std::size_t>> next(std::size_t from) {
        const std::size_t n = t_.size();
        for (std::size_t s = from; s < n; ++s) {
            const void* brace = std::memchr(t_.data() + s, '{', n - s);
            if (brace == nullptr) break;
            s = static_cast<std::size_t>(static_cast<const char*>(brace) - t_.data());
            if ((memo_[s] & kDone) == 0) parse(s);
            if ((memo_[s] & kAccepted) != 0) return std::pair<std::size_t, std::size_t>{s, ends_[s]};
        }
        return std::nullopt;
    }

    // The analysis object that opens at `open` (accepted by next()) rewritten
    // with only what decides the decoded result; nullopt should the object not
    // have the shape the search promised.
    std::optional<std::string> reduce(std::size_t open) {
        std::array<std::string_view, kFieldCount> analysis{};
        std::vector<std::string_view> tracks;
        if (!isValidObject(open)) return std::nullopt;
        forEachEffectiveMember(open, kAnalysisRecord, [&](Field f, std::string_view value) {
            // A track read onto the same record again only sets its members
            // again: a later one overrides member by member.
            if (f == kCurrentTrack) {
                tracks.push_back(value);
            } else {
                analysis[static_cast<std::size_t>(f)] = value;
            }
        });
        const std::string_view list = analysis[kRecommendations];
        if (list.empty() || list.front() != '[') return std::nullopt;

        std::string out = "{";
        bool first = true;
        auto key = [&](Field f) {
            if (!first) out += ',';
            first = false;
            out += '"';
            out += kFieldKeys[static_cast<std::size_t>(f)];
            out += "\":";
        };
        for (Field f : {kPlaybackDetected, kPlaybackEvidence}) {
            if (!analysis[static_cast<std::size_t>(f)].empty()) {
                key(f);
                out += analysis[static_cast<std::size_t>(f)];
            }
        }
        if (!tracks.empty()) {
            std::array<std::string_view, kFieldCount> track{};
            for (std::string_view value : tracks) {
                if (!isValidObject(offsetOf(value))) return std::nullopt;
                forEachEffectiveMember(offsetOf(value), kTrackRecord,
                                       [&](Field f, std::string_view v) { track[static_cast<std::size_t>(f)] = v; });
            }
            key(kCurrentTrack);
            appendRecord(out, track);
        }
        key(kRecommendations);
        out += '[';
        // A valid list (its object parsed), so it ends with its "]".
        std::size_t i = SkipSpace(t_, offsetOf(list) + 1);
        bool firstItem = true;
        while (t_[i] != ']') {
            if (!firstItem) out += ',';
            firstItem = false;
            if (t_.substr(i, 4) == "null") {
                out += "null";
                i += 4;
            } else if (isValidObject(i)) {
                std::array<std::string_view, kFieldCount> rec{};
                forEachEffectiveMember(i, kRecommendationRecord,
                                       [&](Field f, std::string_view v) { rec[static_cast<std::size_t>(f)] = v; });
                appendRecord(out, rec);
                i = static_cast<std::size_t>(ends_[i]) + 1;
            } else {
                return std::nullopt;
            }
            i = SkipSpace(t_, i);
            if (t_[i] == ',') i = SkipSpace(t_, i + 1);
        }
        out += "]}";
        return out;
    }

private:
    enum : std::uint8_t {
        kDone = 1,
        kValid = 2,
        kReadsAsTrack = 4,
        kReadsAsRecommendation = 8,
        kAccepted = 16,  // reads as an analysis with a recommendation list
    };

    enum State : std::uint8_t {
        kObjectStart,  // after "{": a key or "}"
        kObjectKey,    // after ",": a key
        kObjectColon,
        kObjectValue,
        kObjectNext,  // "," or "}"
        kArrayStart,  // after "[": a value or "]"
        kArrayValue,  // after ","
        kArrayNext,   // "," or "]"
    };

    struct Frame {
        Index open;           // where the "{" or "[" is
        Index members;        // objects: where theirs begin in members_
        std::uint32_t keyId;  // objects: the key being read, when it names a field
        Field field;          // objects: the field it names, or kNoField
        bool object;
        State state;
        bool allRecommendations;  // arrays: every item so far is null or a recommendation
    };

    struct Member {
        std::uint32_t keyId;
        Field field;
        std::uint8_t bits;
    };

    // Only the bytes of an object that parsed may be walked without checks.
    bool isValidObject(std::size_t i) const { return t_[i] == '{' && (memo_[i] & kValid) != 0; }

    std::size_t offsetOf(std::string_view part) const { return static_cast<std::size_t>(part.data() - t_.data()); }

    // Keys that name a field get a number, so that an object can tell a key
    // given twice (the later value counts) from two spellings of one field
    // (both are read).
    std::uint32_t intern(const std::string& key) {
        auto [it, added] = ids_.try_emplace(key, static_cast<std::uint32_t>(ids_.size()));
        if (added) {
            stamps_.push_back(0);
            slots_.push_back(0);
        }
        return it->second;
    }

    // Parses the object that opens at t_[s] and every object met inside it,
    // filling memo_ (and ends_ for those that parse).
    void parse(std::size_t s) {
        stack_.clear();
        members_.clear();
        pushFrame(s, true);
        std::size_t i = s + 1;
        const std::size_t n = t_.size();
        while (true) {
            while (i < n && IsJsonSpace(t_[i])) ++i;
            if (i >= n) return fail();
            const char c = t_[i];
            Frame& f = stack_.back();
            switch (f.state) {
            case kObjectStart:
            case kObjectKey:
                if (c == '}' && f.state == kObjectStart) {
                    if (closeObject(i)) return;
                    ++i;
                    break;
                }
                if (c != '"') return fail();
                key_.clear();
                i = ScanString<true>(t_, i, &key_);
                if (i == kBad) return fail();
                f.field = FieldOf(key_);
                if (f.field != kNoField) f.keyId = intern(key_);
                f.state = kObjectColon;
                break;
            case kObjectColon:
                if (c != ':') return fail();
                ++i;
                f.state = kObjectValue;
                break;
            case kObjectNext:
                if (c == ',') {
                    ++i;
                    f.state = kObjectKey;
                } else if (c == '}') {
                    if (closeObject(i)) return;
                    ++i;
                } else {
                    return fail();
                }
                break;
            case kArrayNext:
                if (c == ',') {
                    ++i;
                    f.state = kArrayValue;
                } else if (c == ']') {
                    closeArray();
                    ++i;
                } else {
                    return fail();
                }
                break;
            case kArrayStart:
                if (c == ']') {
                    closeArray();
                    ++i;
                    break;
                }
                [[fallthrough]];
            case kObjectValue:
            case kArrayValue: {
                std::uint8_t bits = 0;
                switch (c) {
                case '{':
                    if ((memo_[i] & kDone) != 0) {
                        if ((memo_[i] & kValid) == 0) return fail();
                        bits = objectBits(memo_[i]);
                        i = ends_[i] + 1;
                        break;
                    }
                    pushFrame(i, true);
                    ++i;
                    continue;
                case '[':
                    pushFrame(i, false);
                    ++i;
                    continue;
                case '"':
                    i = ScanString<false>(t_, i, nullptr);
                    bits = kIsText;
                    break;
                case 't':
                    i = ScanLiteral(t_, i, "true");
                    bits = kIsBool;
                    break;
                case 'f':
                    i = ScanLiteral(t_, i, "false");
                    bits = kIsBool;
                    break;
                case 'n':
                    i = ScanLiteral(t_, i, "null");
                    bits = kIsNull;
                    break;
                default:
                    if (c != '-' && !IsDigit(c)) return fail();
                    i = ScanNumber(t_, i, &bits);
                    break;
                }
                if (i == kBad) return fail();
                deliver(bits);
                break;
            }
            }
        }
    }

    void pushFrame(std::size_t open, bool object) {
        stack_.push_back(Frame{static_cast<Index>(open), static_cast<Index>(members_.size()), 0, kNoField, object,
                               object ? kObjectStart : kArrayStart, true});
    }

    // Hands a finished value to the container it is in.
    void deliver(std::uint8_t bits) {
        Frame& f = stack_.back();
        if (f.object) {
            if (f.field != kNoField) members_.push_back(Member{f.keyId, f.field, bits});
            f.state = kObjectNext;
        } else {
            if ((bits & (kIsNull | kIsRecommendation)) == 0) f.allRecommendations = false;
            f.state = kArrayNext;
        }
    }

    static std::uint8_t objectBits(std::uint8_t memo) {
        return static_cast<std::uint8_t>(((memo & kReadsAsTrack) != 0 ? kIsTrack : 0) |
                                         ((memo & kReadsAsRecommendation) != 0 ? kIsRecommendation : 0));
    }

    // The object on top closes at t_[i]; true when it was the outermost one.
    bool closeObject(std::size_t i) {
        const Frame f = stack_.back();
        stack_.pop_back();
        // DecodeObject reads every distinct key with its last value (an
        // ordered_json object keeps a repeated key once, with the value given
        // last); nulls are skipped. Reading fails when any value does not fit,
        // whichever order the keys come in.
        ++serial_;
        bool readsAs[kRecordCount] = {true, true, true};
        bool hasList = false;
        for (std::size_t k = members_.size(); k-- > f.members;) {
            const Member& m = members_[k];
            if (stamps_[m.keyId] == serial_) continue;
            stamps_[m.keyId] = serial_;
            if ((m.bits & kIsNull) != 0) continue;
            for (int r = 0; r < kRecordCount; ++r) {
                const std::uint8_t need = kNeeds[r][m.field];
                if (need != 0 && (m.bits & need) == 0) readsAs[r] = false;
            }
            if (m.field == kRecommendations) hasList = true;
        }
        members_.resize(f.members);
        std::uint8_t memo = kDone | kValid;
        if (readsAs[kTrackRecord]) memo |= kReadsAsTrack;
        if (readsAs[kRecommendationRecord]) memo |= kReadsAsRecommendation;
        if (readsAs[kAnalysisRecord] && hasList) memo |= kAccepted;
        memo_[f.open] = memo;
        ends_[f.open] = static_cast<Index>(i);
        if (stack_.empty()) return true;
        deliver(objectBits(memo));
        return false;
    }

    void closeArray() {
        const bool all = stack_.back().allRecommendations;
        stack_.pop_back();
        deliver(all ? kIsRecommendationList : 0);
    }

    // Every object still open contains the fault, so none of them parses.
    void fail() {
        for (const Frame& f : stack_) {
            if (f.object) memo_[f.open] = kDone;
        }
        stack_.clear();
    }

    // Calls fn(field, value text) for the members of the (valid) object at
    // t_[open] that `record` reads, as DecodeObject reads them: each distinct
    // key once, where it first appears, with its last value; nulls left out.
    template <class Fn>
    void forEachEffectiveMember(std::size_t open, Record record, Fn&& fn) {
        struct Entry {
            Field field;
            std::string_view value;
        };
        std::vector<Entry> entries;
        ++serial_;
        std::size_t i = SkipSpace(t_, open + 1);
        while (t_[i] != '}') {
            key_.clear();
            const std::size_t afterKey = ScanString<true>(t_, i, &key_);
            const std::size_t valueBegin = SkipSpace(t_, SkipSpace(t_, afterKey) + 1);
            const std::size_t valueEnd = t_[valueBegin] == '{' ? static_cast<std::size_t>(ends_[valueBegin]) + 1
                                                               : SkipValidValue(t_, valueBegin);
            const std::string_view value = t_.substr(valueBegin, valueEnd - valueBegin);
            const Field f = FieldOf(key_);
            if (f != kNoField && kNeeds[record][f] != 0) {
                const std::uint32_t id = intern(key_);
                if (stamps_[id] != serial_) {
                    stamps_[id] = serial_;
                    slots_[id] = static_cast<Index>(entries.size());
                    entries.push_back(Entry{f, value});
                } else {
                    entries[slots_[id]].value = value;
                }
            }
            i = SkipSpace(t_, valueEnd);
            if (t_[i] == ',') i = SkipSpace(t_, i + 1);
        }
        for (const Entry& e : entries) {
            if (e.value != "null") fn(e.field, e.value);
        }
    }

    static void appendRecord(std::string& out, const std::array<std::string_view, kFieldCount>& values) {
        out += '{';
        bool first = true;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            if (values[f].empty()) continue;
            if (!first) out += ',';
            first = false;
            out += '"';
            out += kFieldKeys[f];
            out += "\":";
            out += values[f];
        }
        out += '}';
    }

    std::string_view t_;
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], Free> memo_;  // by where an object opens
    std::unique_ptr<Index[]> ends_;               // where it closes, for those that parse
    std::vector<Frame> stack_;
    std::vector<Member> members_;  // of the objects on the stack, innermost last
    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<Index> stamps_;  // by key id: the object that last saw the key
    std::vector<Index> slots_;   // by key id: its entry in that object
    Index serial_ = 0;
    std::string key_;
};

// `s` quoted as Go's strconv.Quote quotes it: printable characters as they
// are, the usual backslash escapes, \x for invalid bytes and ASCII controls,
// \u and \U for other non-printable characters.
std::string Quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&](std::string& out, std::uint32_t v, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
    };
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t r = b;
        std::size_t width = 1;
        if (b >= 0x80) {
            const auto d = core::unicode::DecodeUtf8(s.substr(i, 4));
            if (!d.valid) {
                out += "\\x";
                hex(out, b, 2);
                ++i;
                continue;
            }
            r = d.code;
            width = d.size;
        }
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (core::unicode::IsPrint(r)) {
            out.append(s.substr(i, width));
        } else {
            switch (r) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    hex(out, r, 2);
                } else if (r < 0x10000) {
                    out += "\\u";
                    hex(out, r, 4);
                } else {
                    out += "\\U";
                    hex(out, r, 8);
                }
            }
        }
        i += width;
    }
    out += '"';
    return out;
}

std::optional<models::Analysis> DecodeAccepted(std::string_view text) {
    models::Analysis analysis;
    if (!core::json::Decode(text, analysis) || !analysis.Recommendations) return std::nullopt;
    return analysis;
}

template <class Index>
std::optional<models::Analysis> Salvage(std::string_view candidate) {
    Finder<Index> finder(candidate);
    std::size_t from = 0;
    while (auto found = finder.next(from)) {
        const auto [open, close] = *found;
        if (const auto reduced = finder.reduce(open)) {
            if (auto analysis = DecodeAccepted(*reduced)) return analysis;
        }
        if (auto analysis = DecodeAccepted(candidate.substr(open, close - open + 1))) return analysis;
        from = open + 1;
    }
    return std::nullopt;
}

}  // namespace

core::Result<models::Analysis> parseAnalysis(std::string_view text) {
    const std::string candidate = cleanJSON(text);
    // Offsets fit 32 bits for any reply a model sends; the wider form only
    // keeps the search correct beyond that.
    const auto analysis = candidate.size() < std::numeric_limits<std::uint32_t>::max()
                              ? Salvage<std::uint32_t>(candidate)
                              : Salvage<std::uint64_t>(candidate);
    if (analysis) return *analysis;
    constexpr std::size_t kShown = 160;
    std::string message =
        "no valid recommendation JSON object found in " + Quote(std::string_view(candidate).substr(0, kShown));
    if (candidate.size() > kShown) message += "\u2026";
    return core::Fail(std::move(message));
}

namespace detail {

std::optional<std::string_view> findAnalysisObject(std::string_view candidate) {
    Finder<std::size_t> finder(candidate);
    const auto found = finder.next(0);
    if (!found) return std::nullopt;
    return candidate.substr(found->first, found->second - found->first + 1);
}

}  // namespace detail

}  // namespace ai
