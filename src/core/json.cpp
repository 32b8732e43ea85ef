/*
 * Encodes and decodes JSON under the program's rules. Writer appends text as calls arrive, keeping
 * one member count per open level to place commas and indentation, while afterKey_ tells the value
 * after a Key that its separator is already written. Parse drives the library's event parser into
 * a Builder, which assembles the ordered value, caps nesting, indexes member names once an object
 * grows and polls an optional Context. The Read overloads and DecodeObject then copy a parsed
 * value into caller fields, building dotted paths for error texts. A Writer error is only recorded
 * while writing and comes out of Finish.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "core/context.h"
#include "core/unicode.h"

namespace core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
    out += "\\u";
    out += kHex[(cp >> 12) & 0xF];
    out += kHex[(cp >> 8) & 0xF];
    out += kHex[(cp >> 4) & 0xF];
    out += kHex[cp & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t validSequence(std::string_view s, std::size_t i, unsigned& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t len;
    unsigned min;
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms; cp starts
    // with the lead byte's payload bits.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of s is invalid.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogates. E2 80 A8 decodes as 2, then 0x80, then 0x2028, length 3.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
    // Only a lower bound: escapes make the text longer still.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            // Kept out of texts so that JSON can be placed inside HTML safely.
            case '<':
            case '>':
            case '&': appendUnicodeEscape(out, c); break;
            default:
                if (c < 0x20) {
                    appendUnicodeEscape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        std::size_t len = validSequence(s, i, cp);
        // Each invalid byte becomes one U+FFFD and scanning resumes at the next byte, so a
        // truncated three-byte sequence can yield several replacements.
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Line and paragraph separators break JavaScript string literals.
        if (cp == 0x2028 || cp == 0x2029) {
            appendUnicodeEscape(out, cp);
        } else {
            // Valid multibyte sequences are copied byte for byte.
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

std::optional<std::string> FormatReal(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    char buffer[64];
    double magnitude = std::fabs(v);
    // Zero and magnitudes from 1e-6 up to below 1e21 use fixed notation; to_chars without a
    // precision gives the shortest round-trip digits, so 10.0 becomes "10".
    bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (scientific) {
        // "1e-07" -> "1e-7": exponents without leading zeros.
        auto e = text.find('e');
        // digits starts after 'e' and its sign; the loop always leaves one digit, so "1e-07"
        // becomes "1e-7" while "1e+21" is unchanged.
        if (e != std::string::npos && e + 2 < text.size()) {
            std::size_t digits = e + 2;
            while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
        }
    }
    return text;
}

void Writer::newline(std::size_t depth) {
    // With indent 0 no line breaks or spaces are written.
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& level = stack_.back();
    // The first value of a level gets no comma; a top-level value gets no separator at all.
    if (level.count++ > 0) out_ += ',';
    // Depth is the number of open levels, so a value inside one object is indented once.
    newline(stack_.size());
}

void Writer::BeginObject() {
    beforeValue();
    out_ += '{';
    stack_.push_back({true, 0});
}

void Writer::close(char bracket) {
    // Empty containers close on the same line as "{}" or "[]"; others put the bracket on its own
    // line at the parent's depth.
    bool any = stack_.back().count > 0;
    stack_.pop_back();
    if (any) newline(stack_.size());
    out_ += bracket;
}

void Writer::EndObject() { close('}'); }

void Writer::BeginArray() {
    beforeValue();
    out_ += '[';
    stack_.push_back({false, 0});
}

void Writer::EndArray() { close(']'); }

// Must be called inside an open object. It writes the comma and line break itself, so afterKey_
// makes the following value skip them.
void Writer::Key(std::string_view key) {
    Level& level = stack_.back();
    if (level.count++ > 0) out_ += ',';
    newline(stack_.size());
    AppendQuoted(out_, key);
    out_ += indent_ > 0 ? ": " : ":";
    afterKey_ = true;
}

void Writer::String(std::string_view s) {
    beforeValue();
    AppendQuoted(out_, s);
}

void Writer::Int(std::int64_t v) {
    beforeValue();
    out_ += std::to_string(v);
}

void Writer::Real(double v) {
    beforeValue();
    auto text = FormatReal(v);
    if (!text) {
        // Only the first error is kept; "null" keeps the text well formed, though Finish returns
        // the error instead of it.
        if (!err_) err_ = Error::New("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : "infinity"));
        out_ += "null";
        return;
    }
    out_ += *text;
}

void Writer::Bool(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void Writer::Null() {
    beforeValue();
    out_ += "null";
}

void Writer::Raw(const Value& v) {
    switch (v.type()) {
    case Value::value_t::object:
        BeginObject();
        for (const auto& [key, member] : v.items()) {
            Key(key);
            Raw(member);
        }
        EndObject();
        break;
    case Value::value_t::array:
        BeginArray();
        for (const auto& element : v) Raw(element);
        EndArray();
        break;
    case Value::value_t::string: String(v.get_ref<const std::string&>()); break;
    case Value::value_t::boolean: Bool(v.get<bool>()); break;
    case Value::value_t::number_integer: Int(v.get<std::int64_t>()); break;
    // Written directly because Int takes int64_t, which cannot hold values above its maximum.
    case Value::value_t::number_unsigned:
        beforeValue();
        out_ += std::to_string(v.get<std::uint64_t>());
        break;
    case Value::value_t::number_float: Real(v.get<double>()); break;
    // Null and any other kind, such as binary, are written as null.
    default: Null(); break;
    }
}

// Callable only on an rvalue, so the writer is consumed and its text moved out.
Result<std::string> Writer::Finish() && {
    if (err_) return std::unexpected(*err_);
    return std::move(out_);
}

namespace {

// Nesting beyond this is refused, so nothing that walks a parsed value
// recursively (copies, comparisons, the writer) can run out of stack, even on
// a Windows thread's 1 MiB.
constexpr std::size_t kMaxDepth = 512;

// "[json.exception.parse_error.101] parse error at line 1, ..." -> the part after the tag.
std::string withoutTag(std::string what) {
    // Text without a leading tag, or without "] ", is returned unchanged.
    if (!what.empty() && what[0] == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

// Builds the value from the parser's events. The parser keeps its own stack;
// this builder keeps its own too, refuses nesting beyond kMaxDepth, and finds
// repeated member names through an ordered index: ordered_json's own insertion
// looks each new name up among all the earlier ones, which makes an object of
// many distinct names cost the square of its size. (A tree rather than a hash
// table, whose fixed hash function lets crafted names collide.)
class Builder {
public:
    explicit Builder(const Context* ctx) : ctx_(ctx) {}

    Value root;
    std::optional<Error> err;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Value::number_integer_t v) { return put(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(v); }
    bool string(Value::string_t& v) { return put(std::move(v)); }
    bool binary(Value::binary_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Value::value_t::object); }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Small objects are scanned; when a new distinct name would make the sixteenth member, all
    // earlier names plus this one go into the index, and later keys use only the index. A repeated
    // name points slot_ at the existing value, so the later value overwrites it.
    bool key(Value::string_t& name) {
        if (!alive()) return false;
        Level& level = levels_.back();
        Members& members = level.value->get_ref<Value::object_t&>();
        if (level.index.empty() && members.size() < kIndexFrom) {
            for (auto& member : members) {
                if (member.first == name) {
                    slot_ = &member.second;
                    return true;
                }
            }
            if (members.size() + 1 == kIndexFrom) {
                for (std::size_t i = 0; i < members.size(); ++i) level.index.emplace(members[i].first, i);
                level.index.emplace(name, members.size());
            }
        } else {
            auto [found, added] = level.index.try_emplace(name, members.size());
            if (!added) {
                // The first position keeps the member; its value is replaced.
                slot_ = &members[found->second].second;
                return true;
            }
        }
        // slot_ points into the member vector; it stays valid because this level gets no new
        // member until the value has been placed.
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    // Returning false stops the parser; the text drops the library's tag.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        err = Error::New(withoutTag(e.what()));
        return false;
    }

private:
    // The object's storage: a vector of pairs in document order.
    using Members = std::vector<std::pair<const std::string, Value>>;
    // Below this many members a scan is cheaper than an index.
    static constexpr std::size_t kIndexFrom = 16;

    struct Level {
        Value* value;
        std::map<std::string, std::size_t, std::less<>> index;
    };

    // Where the next value goes: the root, a new list element, or the slot of
    // the member name just read.
    Value* place() {
        // With no open level the value is the whole document.
        if (levels_.empty()) return &root;
        Value& top = *levels_.back().value;
        if (top.is_array()) {
            auto& elements = top.get_ref<Value::array_t&>();
            elements.emplace_back();
            return &elements.back();
        }
        // Inside an object the slot comes from the key just read.
        return slot_;
    }

    // Every kCheckEvery events the caller's context is asked whether it
    // still wants the value: a few thousand events are well under a
    // millisecond of work, and a long read ends soon after a cancellation.
    static constexpr unsigned kCheckEvery = 4096;

    bool alive() {
        // events_ is 0 on the first event, so that event already checks; wraparound keeps the
        // cadence because 2^32 is a multiple of 4096.
        if (ctx_ == nullptr || events_++ % kCheckEvery != 0) return true;
        if (auto ended = ctx_->Err()) {
            err = *ended;
            return false;
        }
        return true;
    }

    template <class T>
    bool put(T&& v) {
        if (!alive()) return false;
        *place() = Value(std::forward<T>(v));
        return true;
    }

    bool open(Value::value_t type) {
        if (!alive()) return false;
        // Refuses the container that would be the 513th open at once.
        if (levels_.size() == kMaxDepth) {
            err = Error::New("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
            return false;
        }
        // The new container is stored in its parent before its level is pushed; the pointer stays
        // valid because the parent gains no element while the child is open.
        Value* target = place();
        *target = Value(type);
        levels_.push_back({target, {}});
        return true;
    }

    // Closing skips the context check, so end events always succeed.
    bool close() {
        levels_.pop_back();
        return true;
    }

    std::vector<Level> levels_;
    Value* slot_ = nullptr;
    const Context* ctx_;
    unsigned events_ = 0;
};

Result<Value> parseWith(std::string_view text, const Context* ctx) {
    try {
        Builder builder(ctx);
        // The builder may record an error and still let the parser report success, so err is
        // checked too; the generic message covers a stop with no recorded error.
        if (!Value::sax_parse(text.begin(), text.end(), &builder) || builder.err) {
            return std::unexpected(builder.err.value_or(Error::New("json: parse failed")));
        }
        return std::move(builder.root);
    } catch (const nlohmann::json::exception& e) {
        return Fail(withoutTag(e.what()));
    } catch (const std::exception& e) {
        return Fail(std::string("json: ") + e.what());
    }
}

}  // namespace

Result<Value> Parse(std::string_view text) { return parseWith(text, nullptr); }

Result<Value> Parse(std::string_view text, const Context& ctx) { return parseWith(text, &ctx); }

std::string Describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "a list";
    case Value::value_t::string: return "a text";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::null: return "null";
    case Value::value_t::number_integer:
    // Integers print as stored, as in "the number 87".
    case Value::value_t::number_unsigned: return "the number " + v.dump();
    case Value::value_t::number_float: {
        auto text = FormatReal(v.get<double>());
        // Floats use the writer's form, so 10.0 reads "the number 10".
        return "the number " + (text ? *text : v.dump());
    }
    default: return "a value";
    }
}

std::string JoinPath(std::string_view path, std::string_view key) {
    std::string out(path);
    // An empty path gives the bare key; "window" and "Width" give "window.Width".
    if (!out.empty()) out += '.';
    out.append(key);
    return out;
}

namespace {

Status mismatch(const Value& v, std::string_view path, std::string_view want) {
    // Reading "abc" at "window.Width" as an integer fails with: cannot read a text into member
    // "window.Width" (integer).
    std::string where = path.empty() ? std::string("value") : "member \"" + std::string(path) + "\"";
    return Fail("cannot read " + Describe(v) + " into " + where + " (" + std::string(want) + ")");
}

}  // namespace

Status Read(const Value& v, std::string& out, std::string_view path) {
    if (!v.is_string()) return mismatch(v, path, "text");
    out = v.get_ref<const std::string&>();
    return {};
}

Status Read(const Value& v, std::int64_t& out, std::string_view path) {
    // Only integer literals: "87.0" and "1e2" are fractions or exponents.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Unsigned values up to the int64_t maximum fit; 9223372036854775808 fails.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(u);
            return {};
        }
    }
    return mismatch(v, path, "integer");
}

Status Read(const Value& v, double& out, std::string_view path) {
    // Integer values are accepted too and converted to double.
    if (!v.is_number()) return mismatch(v, path, "number");
    double d = v.get<double>();
    if (!std::isfinite(d)) return mismatch(v, path, "number");
    out = d;
    return {};
}

Status Read(const Value& v, bool& out, std::string_view path) {
    if (!v.is_boolean()) return mismatch(v, path, "boolean");
    out = v.get<bool>();
    return {};
}

Status DecodeObject(const Value& v, std::string_view path, std::initializer_list<Field> fields) {
    // A null record leaves everything as it was, like a null member.
    if (v.is_null()) return {};
    if (!v.is_object()) {
        std::string where = path.empty() ? std::string("the record") : "member \"" + std::string(path) + "\"";
        return Fail("cannot read " + Describe(v) + " into " + where + " (object)");
    }
    // An exact key match wins over a case-insensitive one, which takes the first matching field in
    // the order given.
    for (const auto& [key, member] : v.items()) {
        const Field* target = nullptr;
        for (const Field& field : fields) {
            if (field.key == key) {
                target = &field;
                break;
            }
        }
        if (target == nullptr) {
            for (const Field& field : fields) {
                if (unicode::EqualFold(field.key, key)) {
                    target = &field;
                    break;
                }
            }
        }
        // Skipping null leaves the field unchanged.
        if (target == nullptr || member.is_null()) continue;
        // The path uses the field's key, not the spelling found in the document.
        auto read = target->read(member, JoinPath(path, target->key));
        // Stops at the first failure; fields already read keep their new values.
        if (!read) return read;
    }
    return {};
}

}  // namespace core::json
