#pragma once

// System libraries that only some commands need (libcurl for the model and
// version requests, libpulse for the audio capture) are opened on first use
// rather than linked: each brings dozens of libraries of its own, whose
// loading would otherwise be paid by every start, `zevrun --version` too.

#include <dlfcn.h>

#include <string>

#include "core/error.h"

namespace platform {

// Opens `soname` once for the life of the process (it is never closed) and
// binds every function of `Table`, whose Bind(binder) names each member:
//   void Bind(auto& bind) { bind(open, "pa_context_new"); ... }
// The table, or an error naming the library and the first name missing.
template <class Table>
core::Result<const Table*> OpenSharedLibrary(const char* soname) {
    struct Loaded {
        Table table{};
        std::string error;
    };
    static const Loaded loaded = [soname] {
        Loaded out;
        void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            out.error = why != nullptr ? why : std::string("cannot open ") + soname;
            return out;
        }
        auto bind = [&](auto& function, const char* name) {
            void* symbol = dlsym(handle, name);
            if (symbol == nullptr && out.error.empty()) out.error = std::string(soname) + " has no " + name;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        };
        out.table.Bind(bind);
        return out;
    }();
    if (!loaded.error.empty()) return core::Fail(loaded.error);
    return &loaded.table;
}

}  // namespace platform
