#pragma once

#include <memory>
#include <string>

#include "nowplaying/changes.h"

namespace nowplaying {

// A listener for a source this build cannot hear yet: always polled.
class Unheard : public ChangeListener {
public:
    explicit Unheard(std::string why) : why_(std::move(why)) {}
    core::Status Refresh(const core::Context&, Look&) override { return core::Fail(why_); }

private:
    std::string why_;
};

}  // namespace nowplaying
