/*
 * Keeps the audio output choices as separate store entries, with the levels spread over one key
 * per device. Nothing is cached, so each load goes back to the store. A failed save is only
 * logged, and the caller gets no sign of it.
 */
#include "app/services/preferences/audio_output_store.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"
#include "corvane/error_text.h"

#include <algorithm>
#include <cmath>

namespace corvane {

std::optional<QString> AudioOutputStore::loadDevice()
{
    try {
        const std::optional<QString> name = m_store.getString(prefkeys::audioOutputDevice);
        // saveDevice() stores an empty name as it is, so saving one has the effect of unpinning
        // the device.
        if (!name || name->isEmpty())
            return std::nullopt;
        return name;
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to read audio output device"), errorText(e));
        return std::nullopt;
    }
}

void AudioOutputStore::saveDevice(const QString &deviceName)
{
    try {
        m_store.setString(prefkeys::audioOutputDevice, deviceName);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist audio output device"), errorText(e));
    }
}

bool AudioOutputStore::loadFollowSystem()
{
    try {
        // A stored value of another kind makes getBool() throw instead of giving none; the catch
        // below then answers with the same default.
        return m_store.getBool(prefkeys::audioOutputFollowSystem).value_or(true);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to read audio follow-system preference"), errorText(e));
        return true;
    }
}

void AudioOutputStore::saveFollowSystem(bool follow)
{
    try {
        m_store.setBool(prefkeys::audioOutputFollowSystem, follow);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist audio follow-system preference"), errorText(e));
    }
}

QMap<QString, double> AudioOutputStore::loadLevels()
{
    QMap<QString, double> levels;
    try {
        const QString prefix = prefkeys::audioOutputLevelPrefix;
        for (const QString &key : m_store.keys()) {
            if (!key.startsWith(prefix))
                continue;
            // The rest of the key is the device name: "audio_output_level_Speakers" gives
            // "Speakers".
            const QString device = key.mid(prefix.size());
            if (device.isEmpty())
                continue;
            std::optional<double> value;
            // The inner try limits the damage of one unreadable entry to that entry; without it
            // the outer catch would drop all levels.
            try {
                value = m_store.getDouble(key);
            } catch (const PreferencesError &e) {
                logPreferenceWarning(QStringLiteral("Discarding unreadable audio output level for \"%1\": %2")
                                         .arg(device, e.message()));
                continue;
            }
            // NaN needs its own test because both comparisons below are false for it, so it would
            // slip through into the map.
            if (!value || std::isnan(*value))
                continue;
            // Exactly 0 and 100 are kept. A discarded level is only left out of the result; its
            // entry stays in the store.
            if (*value < 0.0 || *value > 100.0) {
                logPreferenceWarning(QStringLiteral("Discarding out-of-range audio output level for \"%1\": %2%")
                                         .arg(device, realText(*value)));
                continue;
            }
            levels.insert(device, *value);
        }
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to read audio output levels"), errorText(e));
        // Levels gathered before the failure are dropped too, so the caller never gets a partial
        // map.
        return {};
    }
    return levels;
}

void AudioOutputStore::saveLevel(const QString &deviceName, double level)
{
    try {
        m_store.setDouble(prefkeys::audioOutputLevelPrefix + deviceName, std::clamp(level, 0.0, 100.0));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist audio output level"), errorText(e));
    }
}

} // namespace corvane
