// Loads the desktop module (desktop_module_linux.h) the first time the window
// opens. It stays loaded until the process ends: GTK cannot be unloaded.

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop_module_linux.h"

namespace shell {

namespace {

// Serialises the whole load so two first calls cannot open the module twice. `loaded` is atomic so
// LoadedDesktopModule can read it without taking this lock.
std::mutex loadMu;
std::atomic<const DesktopModule*> loaded{nullptr};

std::filesystem::path ExecutableFolder() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminating NUL, so the length n builds the string. A failed read gives
    // an empty path, which the caller reports.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path();
}

}  // namespace

core::Result<const DesktopModule*> LoadDesktopModule() {
    std::lock_guard lock(loadMu);
    if (const DesktopModule* module = loaded.load()) return module;

    const std::filesystem::path folder = ExecutableFolder();
    if (folder.empty()) return core::Fail("desktop module: cannot find the executable's folder");
    // Tried in this order, so a module beside the executable wins over the installed one.
    const std::vector<std::filesystem::path> candidates{folder / kDesktopModuleName,
                                                        folder / ".." / "lib" / "zevrun" / kDesktopModuleName};
    std::string tried;
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            // Gathers every missing path, comma-separated, for the final "not found" message.
            tried += (tried.empty() ? "" : ", ") + path.lexically_normal().string();
            continue;
        }
        // RTLD_LOCAL: the module's own copies of the program's code stay its own.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            return core::Fail("desktop module: " + std::string(why != nullptr ? why : path.string()));
        }
        auto entry = reinterpret_cast<const DesktopModule* (*)()>(dlsym(handle, "zevrun_desktop_module"));
        const DesktopModule* module = entry != nullptr ? entry() : nullptr;
        // All three entries must be present before the table counts as a module.
        if (module == nullptr || module->Run == nullptr || module->NewWindowSystem == nullptr) {
            // A refused module is unloaded at once, so it is never kept or cached.
            dlclose(handle);
            return core::Fail("desktop module: " + path.string() + " is not a Zevrun desktop module");
        }
        // Any other build string, or none at all, is refused before Run or NewWindowSystem is ever
        // called.
        if (module->Build == nullptr || std::string_view(module->Build) != ZEVRUN_DESKTOP_MODULE_BUILD) {
            dlclose(handle);
            return core::Fail("desktop module: " + path.string() + " belongs to another build of Zevrun");
        }
        // Stored only after every check has passed, so LoadedDesktopModule never answers a refused
        // table.
        loaded.store(module);
        return module;
    }
    return core::Fail("desktop module not found (looked for " + tried + ")");
}

// Lock-free read: returns null until some call to LoadDesktopModule has succeeded.
const DesktopModule* LoadedDesktopModule() { return loaded.load(); }

// Loads the module only on this first window launch; a load failure is returned instead of
// running.
core::Status Run(Program program) {
    auto module = LoadDesktopModule();
    if (!module) return std::unexpected(module.error());
    return (*module)->Run(std::move(program));
}

}  // namespace shell
