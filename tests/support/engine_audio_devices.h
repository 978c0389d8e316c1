#pragma once

// The simulated audio device list of libveskeditor.so, driven through the
// engine's test hook. The library is the one the application binds (found
// beside the test binary); link the suite with App and ${CMAKE_DL_LIBS}.

#include "app/bridge/veskeditor_bridge/engine_library.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace corvane::testing {

// Replaces the engine's device list; `systemDefault` indexes `names` (-1:
// none). With `resetChoice` the pinned device, the follow-system
// choice and the levels also return to their start values.
// Throws when the library or its hook cannot be found.
inline void setEngineDevices(const QStringList &names, int systemDefault, bool resetChoice = false)
{
    using Hook = void (*)(const char *const *, int32_t, int32_t, int32_t);
    static const Hook hook = [] {
        const auto path = engine::findEngineLibrary();
        if (!path)
            throw std::runtime_error("libveskeditor.so not found beside the test binary");
        void *library = dlopen(path->c_str(), RTLD_NOW);
        return reinterpret_cast<Hook>(library ? dlsym(library, "engine_test_set_audio_devices") : nullptr);
    }();
    if (!hook)
        throw std::runtime_error("engine_test_set_audio_devices not found in libveskeditor.so");
    std::vector<QByteArray> bytes;
    std::vector<const char *> raw;
    for (const QString &name : names)
        bytes.push_back(name.toUtf8());
    for (const QByteArray &b : bytes)
        raw.push_back(b.constData());
    hook(raw.data(), int32_t(raw.size()), systemDefault, resetChoice ? 1 : 0);
}

} // namespace corvane::testing
