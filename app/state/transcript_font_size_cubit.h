#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/cubit.h"

namespace corvane {

struct TranscriptFontSizeState {
    double fontSize = 16.0;
    bool operator==(const TranscriptFontSizeState &) const = default;
};

// The transcript font size in points, kept in the preferences. Stored sizes
// outside 10..32 are ignored on load; setFontSize does not clamp.
class CORVANE_APP_EXPORT TranscriptFontSizeCubit : public Cubit<TranscriptFontSizeState> {
    Q_OBJECT
public:
    static constexpr double defaultSize = 16.0;
    static constexpr double minStoredSize = 10.0;
    static constexpr double maxStoredSize = 32.0;

    explicit TranscriptFontSizeCubit(PreferencesStore &store, QObject *parent = nullptr);

    void load();
    void setFontSize(double size);

private:
    PreferencesStore &m_store;
};

} // namespace corvane
