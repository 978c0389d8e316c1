#include "host/services/font_warm_up.h"

#include <dlfcn.h>

namespace corvane::host {

FontConfigurationWarmUp::FontConfigurationWarmUp()
{
    // The toolkit's GUI library links the font configuration library, so it
    // is loaded by the time this runs; it is looked up rather than linked so
    // that the host needs nothing the toolkit does not bring.
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (init)
        m_reader = std::jthread([init] { init(); });
}

void FontConfigurationWarmUp::finish()
{
    if (m_reader.joinable())
        m_reader.join();
}

} // namespace corvane::host
