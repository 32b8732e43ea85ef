#include "windowmode/manager.h"

namespace windowmode {

namespace {

// Until the platform's compact mode exists, a minimised window simply stays
// minimised: the manager never switches, so there is nothing to restore.
class StayMinimised final : public Manager {
public:
    void Start(std::function<void(bool)>) override {}
    void Stop() override {}
    void StartCompactDrag() override {}
    void Restore() override {}
    std::optional<Bounds> SavedBoundsIfCompact() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Manager> NewManager() { return std::make_unique<StayMinimised>(); }

}  // namespace windowmode
