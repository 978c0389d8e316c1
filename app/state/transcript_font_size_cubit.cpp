/*
 * Holds the transcript font size as state and mirrors it in the preferences. load() replaces the
 * current size only with a stored value inside the accepted range, while setFontSize emits first
 * and writes afterwards, so a failed write still leaves the new size in effect.
 */
#include "app/state/transcript_font_size_cubit.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"

#include <cmath>

namespace corvane {

TranscriptFontSizeCubit::TranscriptFontSizeCubit(PreferencesStore &store, QObject *parent)
    : Cubit(TranscriptFontSizeState{}, parent), m_store(store)
{
}

void TranscriptFontSizeCubit::load()
{
    try {
        const std::optional<double> stored = m_store.getDouble(prefkeys::transcriptFontSize);
        if (!stored)
            return;
        // NaN fails both comparisons, so it is rejected as well.
        if (!(*stored >= minStoredSize && *stored <= maxStoredSize)) {
            logPreferenceWarning(QStringLiteral("Discarding out-of-range transcript_font_size (%1 not in [10.0, 32.0])")
                                     .arg(realText(*stored)));
            // The stored value is not corrected, and the state keeps its size: a stored 40 leaves
            // the default 16 in place at start-up.
            return;
        }
        if (!isClosed())
            emitState({*stored});
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to load transcript_font_size preference: ")
                             + QString::fromUtf8(e.what()));
    }
}

void TranscriptFontSizeCubit::setFontSize(double size)
{
    if (size == state().fontSize)
        return;
    // The size is applied and stored as given. Callers must stay within 10 to 32 for it to be
    // accepted by a later load().
    emitState({size});
    try {
        m_store.setDouble(prefkeys::transcriptFontSize, size);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist transcript_font_size preference: ")
                             + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
