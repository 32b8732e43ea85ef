#include "nowplaying/changes_unheard.h"
#include "nowplaying/sources.h"

namespace nowplaying {

std::unique_ptr<ChangeListener> listenWindowsMedia(Notify) { return std::make_unique<Unheard>("not heard yet"); }

}  // namespace nowplaying
