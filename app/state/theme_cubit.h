#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/cubit.h"

#include <functional>
#include <optional>

namespace corvane {

// The appearance mode; `auto_` follows the system (`auto` is a keyword).
enum class AppearanceMode { auto_, light, dark };
// The brand colour; each selects the brand palette of the same name.
enum class ThemeColour { blue, green, red, purple, orange, pink, yellow, cyan, grey };
// The theme mode of the application frame.
enum class ThemeMode { system, light, dark };

// "auto", "light", "dark".
QString appearanceModeName(AppearanceMode mode);
std::optional<AppearanceMode> appearanceModeFromName(const QString &name);
// "blue", "green", ...
QString themeColourName(ThemeColour colour);
std::optional<ThemeColour> themeColourFromName(const QString &name);

struct CORVANE_APP_EXPORT ThemeState {
    AppearanceMode mode = AppearanceMode::auto_;
    ThemeColour colour = ThemeColour::blue;

    ThemeMode themeMode() const;
    ThemeState copyWith(std::optional<AppearanceMode> mode = {}, std::optional<ThemeColour> colour = {}) const
    {
        return {mode.value_or(this->mode), colour.value_or(this->colour)};
    }
    bool operator==(const ThemeState &) const = default;
};

// The user's appearance mode and theme colour, kept in the preferences.
class CORVANE_APP_EXPORT ThemeCubit : public Cubit<ThemeState> {
    Q_OBJECT
public:
    // Makes a brand palette the active one.
    using PaletteActivator = std::function<void(ThemeColour)>;

    // Activates the blue palette at once.
    ThemeCubit(PreferencesStore &store, PaletteActivator activatePalette, QObject *parent = nullptr);

    // Reads the stored choice, activates its palette and emits it.
    void load();
    void setMode(AppearanceMode mode);
    void setColour(ThemeColour colour);

private:
    PreferencesStore &m_store;
    PaletteActivator m_activatePalette;
};

} // namespace corvane
