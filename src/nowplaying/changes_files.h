#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "nowplaying/changes.h"
#include "platform/folder_changes.h"

// Sources that read a file the DJ application writes (a history database, a
// playlist) hear its changes through a watch on the file's folder.
namespace nowplaying {

// The folder a source reads from and which of its files matter.
struct WatchedFolder {
    std::string folder;
    platform::FileNameFilter matters;
};
// Where a source's files are, by the same rules its looks use. The error says
// why they cannot be located.
using FolderRule = std::function<core::Result<WatchedFolder>(Look& look)>;

// A folder that is missing is tried again at a Refresh at most this often:
// applications create their folders once, so a quicker retry costs for
// nothing.
inline constexpr std::chrono::seconds kFolderRetry{3};

// A listener that watches the folder `rule` names, follows it when it moves
// (another home folder) and tries a missing one again after `retry`.
std::unique_ptr<ChangeListener> listenFolder(Notify notify, FolderRule rule,
                                             core::Clock::duration retry = kFolderRetry);

}  // namespace nowplaying
