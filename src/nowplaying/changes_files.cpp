#include "nowplaying/changes_unheard.h"
#include "nowplaying/sources.h"

namespace nowplaying {

std::unique_ptr<ChangeListener> listenDjay(Notify) { return std::make_unique<Unheard>("not heard yet"); }
std::unique_ptr<ChangeListener> listenVirtualDJ(Notify) { return std::make_unique<Unheard>("not heard yet"); }
std::unique_ptr<ChangeListener> listenSeratoHistory(Notify) { return std::make_unique<Unheard>("not heard yet"); }

}  // namespace nowplaying
