#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nowplaying/fake_system.h"
#include "nowplaying/rekordbox.h"
#include "platform/accessibility.h"

// Fakes that play rekordbox's process, window and accessibility tree, so the
// deck reader's whole algorithm runs without Windows.
namespace rekordboxfakes {

// One element of a fake accessibility tree.
struct Node {
    std::optional<std::string> name;  // nullopt: the name can't be read
    std::optional<platform::AccessibleRect> rect;
    std::vector<Node> children;
    std::function<void()> onNameRead;  // runs when the walk reads the name
};

inline Node Text(std::string name, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    return Node{std::move(name), platform::AccessibleRect{left, top, left + width, top + height}, {}, {}};
}

inline Node Window(std::vector<Node> children, std::int32_t width = 1600, std::int32_t height = 900) {
    return Node{"rekordbox", platform::AccessibleRect{0, 0, width, height}, std::move(children), {}};
}

// Counts the elements handed out and not yet released, so tests can check
// that the reading releases everything on every way out.
class Tree {
public:
    explicit Tree(Node root) : root_(std::make_shared<const Node>(std::move(root))) {}

    std::unique_ptr<platform::AccessibleElement> Open() const {
        return std::make_unique<Element>(root_, live_, root_.get(), nullptr, 0);
    }
    int Live() const { return live_->load(); }

private:
    class Element : public platform::AccessibleElement {
    public:
        Element(std::shared_ptr<const Node> keep, std::shared_ptr<std::atomic<int>> live, const Node* node,
                const Node* parent, std::size_t index)
            : keep_(std::move(keep)), live_(std::move(live)), node_(node), parent_(parent), index_(index) {
            ++*live_;
        }
        ~Element() override { --*live_; }

        std::unique_ptr<platform::AccessibleElement> FirstChild() override {
            if (node_->children.empty()) return nullptr;
            return std::make_unique<Element>(keep_, live_, &node_->children[0], node_, 0);
        }
        std::unique_ptr<platform::AccessibleElement> NextSibling() override {
            if (parent_ == nullptr || index_ + 1 >= parent_->children.size()) return nullptr;
            return std::make_unique<Element>(keep_, live_, &parent_->children[index_ + 1], parent_, index_ + 1);
        }
        std::optional<std::string> Name() override {
            if (node_->onNameRead) node_->onNameRead();
            return node_->name;
        }
        std::optional<platform::AccessibleRect> BoundingRect() override { return node_->rect; }

    private:
        std::shared_ptr<const Node> keep_;
        std::shared_ptr<std::atomic<int>> live_;
        const Node* node_;
        const Node* parent_;
        std::size_t index_;
    };

    std::shared_ptr<const Node> root_;
    std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

// rekordbox running with one visible main window, handle 0x1234.
inline std::shared_ptr<testsupport::FakeSystem> RunningRekordbox() {
    auto system = std::make_shared<testsupport::FakeSystem>();
    system->SetProcesses({{7, "rekordbox.exe"}});
    system->SetWindows({{0x1234, 7, true, "rekordbox"}});
    return system;
}

}  // namespace rekordboxfakes
