/*
 * Derives the playback position on demand from an anchor, with no ticking state. Pausing, stopping
 * and changing speed re-anchor under the old flags and speed before altering them, so elapsed time
 * keeps its meaning.
 */
#include "engine/model/transport.h"

#include <algorithm>

namespace corvane::engine::model {

double Transport::position(double now, double total, bool *ended) const
{
    double pos = m_anchorPos;
    if (isRunning())
        pos += (now - m_anchorTime) * m_speed;
    // `ended` is written here alone and never reset, so a caller initialises it to false.
    if (pos >= total && isRunning()) {
        pos = total;
        if (ended)
            *ended = true;
    }
    return std::clamp(pos, 0.0, std::max(total, 0.0));
}

void Transport::anchorHere(double now, double total)
{
    m_anchorPos = position(now, total);
    m_anchorTime = now;
}

void Transport::play(double now, double total)
{
    double pos = position(now, total);
    if (pos >= total)
        pos = 0;
    m_anchorPos = pos;
    m_anchorTime = now;
    m_playing = true;
    m_paused = false;
}

void Transport::pause(double now, double total)
{
    anchorHere(now, total);
    if (m_playing) {
        m_playing = false;
        m_paused = true;
    }
}

void Transport::stop(double now, double total)
{
    anchorHere(now, total);
    m_playing = false;
    m_paused = false;
}

void Transport::seek(double now, double position, double total)
{
    m_anchorPos = std::clamp(position, 0.0, total);
    m_anchorTime = now;
}

void Transport::setSpeed(double now, double total, double speed)
{
    // Anchored at 10 s and speed 1, four seconds later this stores 14; speed 2 then gives 16 one
    // second on. Without it, the past four seconds would be rescaled too.
    anchorHere(now, total);
    m_speed = speed;
}

void Transport::endAt(double now, double total)
{
    m_anchorPos = total;
    m_anchorTime = now;
    m_playing = false;
}

} // namespace corvane::engine::model
