#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace core {

// An error value. Errors are cheap to copy: the text and the chain of causes
// are shared and immutable. Identity (used for sentinel errors such as
// "no active Windows media session") is the identity of the shared node, so
// two errors with the same text are still different errors unless one was
// copied from the other.
class [[nodiscard]] Error {
public:
    // A new error with its own identity.
    static Error New(std::string text);
    // "step: <cause text>", keeping the cause reachable through Cause()/Is().
    static Error Wrap(std::string_view step, const Error& cause);
    // An error with its own full text that keeps `cause` reachable. For texts
    // that don't follow the "step: cause" form.
    static Error WithCause(std::string text, const Error& cause);

    const std::string& Text() const;
    // The wrapped lower error, or nullptr.
    const Error* Cause() const;
    // True when this error, or any error it wraps, is `target` itself.
    bool Is(const Error& target) const;
    // True when both are the very same node (no walk through causes).
    bool SameAs(const Error& other) const { return node_ == other.node_; }

private:
    struct Node;
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error::New(std::move(text))); }
inline std::unexpected<Error> Fail(const Error& err) { return std::unexpected(err); }
inline std::unexpected<Error> FailWrap(std::string_view step, const Error& cause) {
    return std::unexpected(Error::Wrap(step, cause));
}

}  // namespace core
