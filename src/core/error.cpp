#include "core/error.h"

namespace core {

struct Error::Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    // Only the wrapper's own Error object is ever handed out for a cause, so we
    // keep one Error for it to return from Cause() without allocating.
    std::unique_ptr<const Error> causeHandle;
};

Error Error::New(std::string text) {
    auto node = std::make_shared<Node>();
    node->text = std::move(text);
    return Error(std::move(node));
}

Error Error::WithCause(std::string text, const Error& cause) {
    auto node = std::make_shared<Node>();
    node->text = std::move(text);
    node->cause = cause.node_;
    node->causeHandle = std::make_unique<const Error>(cause);
    return Error(std::move(node));
}

Error Error::Wrap(std::string_view step, const Error& cause) {
    std::string text;
    text.reserve(step.size() + 2 + cause.Text().size());
    text.append(step).append(": ").append(cause.Text());
    return WithCause(std::move(text), cause);
}

const std::string& Error::Text() const {
    static const std::string empty;
    return node_ ? node_->text : empty;
}

const Error* Error::Cause() const { return node_ ? node_->causeHandle.get() : nullptr; }

bool Error::Is(const Error& target) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
        if (n == target.node_.get()) return true;
    }
    return false;
}

}  // namespace core
