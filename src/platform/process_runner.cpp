#include "platform/process_runner.h"

namespace platform {

void OutputTail::Append(std::string_view bytes) {
    kept_.append(bytes);
    // Trimmed in batches, so that a long stream of small pieces costs linear time.
    if (kept_.size() > 2 * cap_ + 65536) {
        const std::size_t excess = kept_.size() - cap_;
        kept_.erase(0, excess);
        dropped_ += excess;
    }
}

std::string OutputTail::Text() const {
    if (kept_.size() <= cap_ && dropped_ == 0) return kept_;
    const std::size_t excess = kept_.size() > cap_ ? kept_.size() - cap_ : 0;
    return "[earlier output cut: " + std::to_string(dropped_ + excess) + " bytes]\n" + kept_.substr(excess);
}

}  // namespace platform
