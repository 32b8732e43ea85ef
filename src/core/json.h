#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

// JSON in the program's own encoding rules:
// - writing: members in the order the caller writes them; "<", ">" and "&" in
//   texts as \u003c, \u003e, \u0026; reals in the shortest form that reads
//   back the same ("10", not "10.0"); optionally indented by two spaces.
// - reading: absent or null members leave the field as it was, unknown members
//   are ignored, member names match exactly or else without regard to case,
//   and a value that does not fit its field (a text where a number belongs, a
//   fraction or exponent in an integer field) fails with a description.
namespace core {
class Context;
}  // namespace core

namespace core::json {

using Value = nlohmann::ordered_json;

// Appends `s` as a quoted JSON text. Invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);
// The shortest text that reads back as `v`; nullopt for NaN and infinities,
// which JSON cannot carry.
std::optional<std::string> FormatReal(double v);

class Writer {
public:
    // indent 0 writes compactly; otherwise one member per line, `indent`
    // spaces per level, ": " between key and value.
    explicit Writer(int indent = 0) : indent_(indent) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view s);
    void Int(std::int64_t v);
    void Real(double v);
    void Bool(bool v);
    void Null();
    // Writes an already parsed value (members in their stored order).
    void Raw(const Value& v);

    // Key followed by the value, written by the matching Write overload.
    template <class T>
    void Member(std::string_view key, const T& value);

    // The text, or the first error (a real that JSON cannot carry).
    Result<std::string> Finish() &&;

private:
    void beforeValue();
    void close(char bracket);
    void newline(std::size_t depth);

    struct Level {
        bool object;
        std::size_t count;
    };
    std::string out_;
    std::vector<Level> stack_;
    bool afterKey_ = false;
    int indent_;
    std::optional<Error> err_;
};

// Write overloads for the basic types; records add their own overloads
// (found by argument-dependent lookup) so that lists and optionals compose.
inline void Write(Writer& w, const std::string& v) { w.String(v); }
inline void Write(Writer& w, std::string_view v) { w.String(v); }
inline void Write(Writer& w, const char* v) { w.String(v); }
inline void Write(Writer& w, std::int64_t v) { w.Int(v); }
inline void Write(Writer& w, int v) { w.Int(v); }
inline void Write(Writer& w, double v) { w.Real(v); }
inline void Write(Writer& w, bool v) { w.Bool(v); }
inline void Write(Writer& w, const Value& v) { w.Raw(v); }

template <class T>
void Write(Writer& w, const std::vector<T>& list) {
    w.BeginArray();
    for (const auto& item : list) Write(w, item);
    w.EndArray();
}

// A list that was never filled is written as null, a filled empty one as [].
template <class T>
void Write(Writer& w, const std::optional<T>& v) {
    if (v) {
        Write(w, *v);
    } else {
        w.Null();
    }
}

template <class T>
void Writer::Member(std::string_view key, const T& value) {
    Key(key);
    Write(*this, value);
}

template <class T>
Result<std::string> Encode(const T& value, int indent = 0) {
    Writer w(indent);
    Write(w, value);
    return std::move(w).Finish();
}

// Parses one JSON text (and nothing after it but white space).
Result<Value> Parse(std::string_view text);
// The same, ending early with the context's error once it has ended: a
// large text stops being read soon after its caller has given up.
Result<Value> Parse(std::string_view text, const Context& ctx);

// Decoding into records. Each record provides
//   Status Read(const Value&, T&, std::string_view path)
// usually through DecodeObject; `path` names the member for error texts
// ("window.Width").
Status Read(const Value& v, std::string& out, std::string_view path);
Status Read(const Value& v, std::int64_t& out, std::string_view path);
Status Read(const Value& v, double& out, std::string_view path);
Status Read(const Value& v, bool& out, std::string_view path);

template <class T>
Status Read(const Value& v, std::vector<T>& out, std::string_view path);
template <class T>
Status Read(const Value& v, std::optional<std::vector<T>>& out, std::string_view path);

// One member of a record: its JSON key and how to read a value into it.
struct Field {
    std::string_view key;
    std::function<Status(const Value&, std::string_view path)> read;
};

template <class T>
Field Bind(std::string_view key, T& target) {
    return Field{key, [&target](const Value& v, std::string_view path) { return Read(v, target, path); }};
}

// Reads a JSON object member by member in document order: each member goes to
// the field with exactly its key, else to the first whose key matches without
// regard to case; null members and members without a field are skipped.
Status DecodeObject(const Value& v, std::string_view path, std::initializer_list<Field> fields);

// Parses `text` and reads it into `out`.
template <class T>
Status Decode(std::string_view text, T& out) {
    auto parsed = Parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return Read(*parsed, out, "");
}
template <class T>
Status Decode(std::string_view text, T& out, const Context& ctx) {
    auto parsed = Parse(text, ctx);
    if (!parsed) return std::unexpected(parsed.error());
    return Read(*parsed, out, "");
}

// "what it is" for error texts: "a string", "a number 87.5", ...
std::string Describe(const Value& v);
std::string JoinPath(std::string_view path, std::string_view key);

template <class T>
Status Read(const Value& v, std::vector<T>& out, std::string_view path) {
    if (!v.is_array()) {
        return Fail("cannot read " + Describe(v) + " into " +
                    (path.empty() ? std::string("a list") : "list member \"" + std::string(path) + "\""));
    }
    std::vector<T> items;
    items.reserve(v.size());
    std::size_t index = 0;
    for (const auto& element : v) {
        T item{};
        if (!element.is_null()) {
            auto read = Read(element, item, std::string(path) + "[" + std::to_string(index) + "]");
            if (!read) return read;
        }
        items.push_back(std::move(item));
        ++index;
    }
    out = std::move(items);
    return {};
}

template <class T>
Status Read(const Value& v, std::optional<std::vector<T>>& out, std::string_view path) {
    std::vector<T> items;
    auto read = Read(v, items, path);
    if (!read) return read;
    out = std::move(items);
    return {};
}

}  // namespace core::json
