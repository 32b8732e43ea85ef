/*
 * Backs the runtime lookup with this machine's registry and files, and turns the DLL it settles on
 * into a StartEnvironment. FindEnvironment prefers a loader DLL in the program folder and only
 * otherwise asks FindRuntime for an installed runtime. Either way it loads the module, binds the
 * export by name and returns a closure that supplies the export's fixed arguments around the
 * caller's folder and handler. The module handle is never freed, so the captured function pointer
 * stays callable.
 */
#include "shell/webview2_loader_windows.h"

#include "platform/wide_windows.h"

namespace shell::webview2 {
namespace {

constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

}  // namespace

std::optional<std::string> SystemRegistry::ReadString(RegistryRoot root, std::string_view key,
                                                      std::string_view value) const {
    HKEY opened = nullptr;
    const std::wstring subkey = platform::win::Widen(key);
    // The runtime's updater is a 32-bit program: its keys sit in the 32-bit view.
    if (RegOpenKeyExW(root == RegistryRoot::LocalMachine ? machine_ : user_, subkey.c_str(), 0,
                      KEY_READ | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring name = platform::win::Widen(value);
    std::optional<std::string> text;
    DWORD bytes = 0;
    // The first call passes no buffer and only learns the size in bytes, terminator included.
    // RRF_RT_REG_SZ makes a value of any other type fail, which gives nullopt.
    if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS &&
        bytes >= sizeof(wchar_t)) {
        std::wstring buffer(bytes / sizeof(wchar_t), L'\0');
        if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) ==
            ERROR_SUCCESS) {
            // Trims at the first null: for "C:\R" the size is 10 bytes, the buffer 5 characters,
            // and the resize leaves 4. If the value grows between the two reads, the second read
            // fails and text stays nullopt.
            buffer.resize(wcsnlen(buffer.c_str(), bytes / sizeof(wchar_t)));
            text = platform::win::Narrow(buffer);
        }
    }
    RegCloseKey(opened);
    return text;
}

bool SystemRegistry::FileExists(std::string_view path) const {
    DWORD attributes = GetFileAttributesW(platform::win::Widen(path).c_str());
    // A directory at the path counts as absent.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

core::Result<StartEnvironment> FindEnvironment(const RuntimeRegistry& registry, const std::wstring& programFolder) {
    const std::wstring loaderPath = programFolder + L"\\" + kLoaderDll;
    // Once the loader file is present, its failures are returned as errors and the registry is not
    // consulted.
    if (GetFileAttributesW(loaderPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        HMODULE loader = LoadLibraryExW(loaderPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (loader == nullptr) return std::unexpected(platform::win::LastError("load " + platform::win::Narrow(loaderPath)));
        CreateEnvironmentWithOptions create = nullptr;
        if (!platform::win::BindFunction(loader, kCreateEnvironmentLoaderExport, create)) {
            return core::Fail(platform::win::Narrow(loaderPath) + " has no " + kCreateEnvironmentLoaderExport);
        }
        return StartEnvironment([create](const std::wstring& folder, EnvironmentCompletedHandler* handler) {
            // No browser folder is given, and options is null.
            return create(nullptr, folder.c_str(), nullptr, handler);
        });
    }

    auto runtime = FindRuntime(registry, ProcessArchitecture());
    if (!runtime) return std::unexpected(runtime.error());
    const std::wstring dll = platform::win::Widen(runtime->DllPath);
    // Altered search path: the runtime's own DLLs beside it are found first.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return std::unexpected(platform::win::LastError("load " + runtime->DllPath));
    CreateEnvironmentInternal create = nullptr;
    if (!platform::win::BindFunction(module, kCreateEnvironmentInternalExport, create)) {
        return core::Fail(runtime->DllPath + " has no " + kCreateEnvironmentInternalExport);
    }
    return StartEnvironment([create](const std::wstring& folder, EnvironmentCompletedHandler* handler) {
        return create(true, 0, folder.c_str(), nullptr, handler);
    });
}

std::string MissingRuntimeText(const core::Error& why) {
    return "the Microsoft Edge WebView2 Runtime, which shows Zevrun's window, is missing (" + why.Text() +
           "); install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Zevrun again";
}

}  // namespace shell::webview2
