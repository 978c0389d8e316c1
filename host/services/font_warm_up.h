#pragma once

#include <thread>

namespace corvane::host {

// The system's font configuration is read once per process, a few
// milliseconds of parsing that the first text the window lays out would
// otherwise wait for. Made before the application object, this reads it on a
// worker thread while the display connection is set up; `finish` (or the
// destructor) waits for the read. Does nothing where the font configuration
// library is not part of the process.
class FontConfigurationWarmUp {
public:
    FontConfigurationWarmUp();
    FontConfigurationWarmUp(const FontConfigurationWarmUp &) = delete;
    FontConfigurationWarmUp &operator=(const FontConfigurationWarmUp &) = delete;

    void finish();

private:
    std::jthread m_reader; // joined on destruction too
};

} // namespace corvane::host
