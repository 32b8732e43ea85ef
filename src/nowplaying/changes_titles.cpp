#include "nowplaying/changes_unheard.h"
#include "nowplaying/sources.h"

namespace nowplaying {

std::unique_ptr<ChangeListener> listenMixxx(Notify) { return std::make_unique<Unheard>("not heard yet"); }
std::unique_ptr<ChangeListener> listenRekordbox(Notify) { return std::make_unique<Unheard>("not heard yet"); }

}  // namespace nowplaying
