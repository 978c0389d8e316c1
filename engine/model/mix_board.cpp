/*
 * Keeps the mix settings per composition, lets live values from a drag override them, and turns
 * the whole board into JSON and back. Committed setters write to the composition's own slot, while
 * live setters write to two maps shared by all compositions. effective() lays those maps over the
 * committed settings, and committed() leaves them out. Public board methods take the mutex
 * themselves, so none of them may call another while holding it.
 */
#include "engine/model/mix_board.h"

#include "engine/model/errors.h"
#include "engine/model/json.h"

#include <cmath>

namespace corvane::engine::model {

namespace {

// NaN or infinity is refused before the lock is taken, so a failed setter changes nothing. `what`
// begins the message, as in "The master gain must be a finite number".
void checkFinite(double v, const char *what)
{
    if (!std::isfinite(v))
        throw ModelError(std::string(what) + " must be a finite number");
}

Json mapJson(const std::map<std::string, double> &m)
{
    Json o = Json::object();
    for (const auto &[k, v] : m)
        o.set(k, v);
    return o;
}

// Entries that are not finite numbers are dropped one by one instead of failing the whole restore,
// and anything but an object gives an empty map.
std::map<std::string, double> mapFrom(const Json &o)
{
    std::map<std::string, double> m;
    if (o.isObject())
        for (const auto &[k, v] : o.members())
            if (v.isNumber() && std::isfinite(v.asNumber()))
                m[k] = v.asNumber();
    return m;
}

} // namespace

// No speaker, or one without an entry, plays at 0 dB, which leaves its level unchanged.
double MixSettings::gainOf(const std::optional<std::string> &speaker) const
{
    if (!speaker)
        return 0.0;
    const auto it = speakerGainDb.find(*speaker);
    return it == speakerGainDb.end() ? 0.0 : it->second;
}

double MixSettings::positionOf(const std::optional<std::string> &speaker) const
{
    if (!speaker)
        return 0.0;
    const auto it = speakerPosition.find(*speaker);
    return it == speakerPosition.end() ? 0.0 : it->second;
}

MixSettings MixBoard::committed(uint64_t commitId) const
{
    std::lock_guard lock(m_mutex);
    return m_byComposition.get(commitId);
}

// Works on a copy, so the live values never reach the stored settings. With a committed gain of -3
// and a live gain of 2 for one speaker, the result holds 2 and committed() still gives -3.
MixSettings MixBoard::effective(uint64_t commitId) const
{
    std::lock_guard lock(m_mutex);
    MixSettings out = m_byComposition.get(commitId);
    for (const auto &[k, v] : m_liveGain)
        out.speakerGainDb[k] = v;
    for (const auto &[k, v] : m_livePosition)
        out.speakerPosition[k] = v;
    return out;
}

void MixBoard::setMasterGainDb(uint64_t commitId, float gainDb)
{
    checkFinite(gainDb, "The master gain");
    std::lock_guard lock(m_mutex);
    m_byComposition.slot(commitId).masterGainDb = gainDb;
}

void MixBoard::setSpeakerGain(uint64_t commitId, const std::string &speaker, double gainDb)
{
    checkFinite(gainDb, "A speaker gain");
    if (speaker.empty())
        throw ModelError("A speaker id must not be empty");
    std::lock_guard lock(m_mutex);
    m_byComposition.slot(commitId).speakerGainDb[speaker] = gainDb;
    // Without this the last dragged value would go on hiding the committed one in effective().
    m_liveGain.erase(speaker);
}

void MixBoard::setSpeakerGainLive(const std::string &speaker, double gainDb)
{
    if (!std::isfinite(gainDb) || speaker.empty())
        return; // live values that cannot play are dropped
    std::lock_guard lock(m_mutex);
    // Live values carry no composition id, so they apply to whichever composition effective() is
    // asked for.
    m_liveGain[speaker] = gainDb;
}

void MixBoard::setSpeakerPosition(uint64_t commitId, const std::string &speaker, double degrees)
{
    checkFinite(degrees, "A speaker position");
    if (speaker.empty())
        throw ModelError("A speaker id must not be empty");
    // Both ends are allowed. A committed angle outside the range is an error, whereas the live
    // setter pulls it to the nearest end.
    if (degrees < -90 || degrees > 90)
        throw ModelError("A speaker position must lie between -90 and 90 degrees");
    std::lock_guard lock(m_mutex);
    m_byComposition.slot(commitId).speakerPosition[speaker] = degrees;
    m_livePosition.erase(speaker);
}

void MixBoard::setSpeakerPositionLive(const std::string &speaker, double degrees)
{
    if (!std::isfinite(degrees) || speaker.empty())
        return;
    std::lock_guard lock(m_mutex);
    // A drag to 120 is kept as 90 rather than dropped, so the position follows the control to its
    // end.
    m_livePosition[speaker] = std::fmax(-90.0, std::fmin(90.0, degrees));
}

void MixBoard::setSpatialEnabled(uint64_t commitId, bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_byComposition.slot(commitId).spatialEnabled = enabled;
}

void MixBoard::setMusicSeparated(bool separated)
{
    std::lock_guard lock(m_mutex);
    m_musicSeparated = separated;
}

bool MixBoard::musicSeparated() const
{
    std::lock_guard lock(m_mutex);
    return m_musicSeparated;
}

std::string MixBoard::save() const
{
    std::lock_guard lock(m_mutex);
    // The separation flag alone is enough to need a document, even with no settings stored.
    if (m_byComposition.all().empty() && !m_musicSeparated)
        return {};
    Json doc = Json::object();
    Json list = Json::array();
    // Only committed settings are written; live values are left out.
    for (const auto &[id, s] : m_byComposition.all()) {
        Json o = Json::object();
        o.set("composition", id);
        o.set("masterGainDb", double(s.masterGainDb));
        o.set("speakerGainDb", mapJson(s.speakerGainDb));
        o.set("speakerPosition", mapJson(s.speakerPosition));
        o.set("spatialEnabled", s.spatialEnabled);
        list.push(std::move(o));
    }
    doc.set("compositions", std::move(list));
    doc.set("musicSeparated", m_musicSeparated);
    return doc.dump();
}

void MixBoard::restore(const std::string &saved)
{
    // The text is parsed and the new map built before the lock is taken, so a parse error leaves
    // the board as it was and other threads wait only for the swap.
    Json doc;
    try {
        doc = Json::parse(saved);
    } catch (const std::exception &e) {
        throw ModelError(std::string("mix settings: ") + e.what());
    }
    std::map<uint64_t, MixSettings> next;
    // Missing members read as null and fall back to 0, an empty map or false. If a composition id
    // occurs twice, the later entry wins.
    for (const Json &o : doc["compositions"].items()) {
        MixSettings s;
        s.masterGainDb = float(o["masterGainDb"].asNumber());
        s.speakerGainDb = mapFrom(o["speakerGainDb"]);
        s.speakerPosition = mapFrom(o["speakerPosition"]);
        s.spatialEnabled = o["spatialEnabled"].asBool();
        next[uint64_t(o["composition"].asNumber())] = std::move(s);
    }
    std::lock_guard lock(m_mutex);
    m_byComposition.all() = std::move(next);
    // Live values belong to the mix being replaced and would otherwise override the restored one.
    m_liveGain.clear();
    m_livePosition.clear();
    m_musicSeparated = doc["musicSeparated"].asBool();
}

void MixBoard::reset()
{
    std::lock_guard lock(m_mutex);
    m_byComposition.all().clear();
    m_liveGain.clear();
    m_livePosition.clear();
    m_musicSeparated = false;
}

} // namespace corvane::engine::model
