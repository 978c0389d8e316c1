/*
 * Converts appearance modes and theme colours to and from their stored names, and holds the
 * current pair as state backed by the preferences. load() reads both values, activates the palette
 * and then emits. The setters change the state first and write to the store afterwards, so a
 * failed write is only logged and the new choice stays in effect for the session. Wherever the
 * colour changes, the palette is activated before the state is emitted, so listeners already find
 * it in place.
 */
#include "app/state/theme_cubit.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"
#include "corvane/error_text.h"

#include <array>

namespace corvane {

namespace {

// Indexed by the value of ThemeColour, so order and count must match the enum. These are also the
// stored names: after renaming one, a choice saved under the old name loads as blue.
constexpr std::array<const char *, 9> colourNames{"blue", "green", "red", "purple", "orange",
                                                 "pink", "yellow", "cyan", "grey"};

} // namespace

QString appearanceModeName(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::auto_: return QStringLiteral("auto");
    case AppearanceMode::light: return QStringLiteral("light");
    case AppearanceMode::dark: return QStringLiteral("dark");
    }
    return {};
}

std::optional<AppearanceMode> appearanceModeFromName(const QString &name)
{
    if (name == u"auto")
        return AppearanceMode::auto_;
    if (name == u"light")
        return AppearanceMode::light;
    if (name == u"dark")
        return AppearanceMode::dark;
    return std::nullopt;
}

// The colour must be a declared enumerator, since its value indexes the array directly.
QString themeColourName(ThemeColour colour) { return QString::fromLatin1(colourNames[size_t(colour)]); }

std::optional<ThemeColour> themeColourFromName(const QString &name)
{
    // The matching position is the enum value: "green" is found at 1 and gives ThemeColour::green.
    // Case matters, so "Green" finds nothing.
    for (size_t i = 0; i < colourNames.size(); ++i) {
        if (name == QLatin1String(colourNames[i]))
            return ThemeColour(i);
    }
    return std::nullopt;
}

ThemeMode ThemeState::themeMode() const
{
    switch (mode) {
    case AppearanceMode::light: return ThemeMode::light;
    case AppearanceMode::dark: return ThemeMode::dark;
    case AppearanceMode::auto_: break;
    }
    return ThemeMode::system;
}

ThemeCubit::ThemeCubit(PreferencesStore &store, PaletteActivator activatePalette, QObject *parent)
    : Cubit(ThemeState{}, parent), m_store(store), m_activatePalette(std::move(activatePalette))
{
    // The activator may be empty, in which case only the state changes. Blue matches the default
    // state until load() runs.
    if (m_activatePalette)
        m_activatePalette(ThemeColour::blue);
}

void ThemeCubit::load()
{
    try {
        const std::optional<QString> storedMode = m_store.getString(prefkeys::themeMode);
        const std::optional<QString> storedColour = m_store.getString(prefkeys::themeColour);
        // Anything but an exact known name falls back to the default.
        const AppearanceMode mode = storedMode == u"light" ? AppearanceMode::light
                                    : storedMode == u"dark" ? AppearanceMode::dark
                                                            : AppearanceMode::auto_;
        // A missing colour and an unknown one both end in blue.
        const ThemeColour colour = themeColourFromName(storedColour.value_or(QString())).value_or(ThemeColour::blue);
        if (m_activatePalette)
            m_activatePalette(colour);
        if (!isClosed())
            emitState({mode, colour});
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to load theme preference: ") + errorText(e));
    }
}

void ThemeCubit::setMode(AppearanceMode mode)
{
    if (mode == state().mode)
        return;
    emitState(state().copyWith(mode));
    try {
        m_store.setString(prefkeys::themeMode, appearanceModeName(mode));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist theme preference: ") + errorText(e));
    }
}

void ThemeCubit::setColour(ThemeColour colour)
{
    if (colour == state().colour)
        return;
    if (m_activatePalette)
        m_activatePalette(colour);
    // nullopt keeps the current mode: {dark, blue} with red becomes {dark, red}.
    emitState(state().copyWith(std::nullopt, colour));
    try {
        m_store.setString(prefkeys::themeColour, themeColourName(colour));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist theme colour: ") + errorText(e));
    }
}

} // namespace corvane
