/*
 * Hands out one shared English table, whichever way it is asked for. A lookup by locale, direct or
 * through the delegate, throws for other languages, while of() ignores its argument and cannot
 * fail that way.
 */
#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_en.h"

#include <stdexcept>

namespace corvane {

namespace {

const AppLocalizationsEn &english()
{
    // Built on first use and kept until the program ends, so callers may hold the reference.
    static const AppLocalizationsEn table;
    return table;
}

} // namespace

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    // Only the language counts: en_US and en_GB both match.
    if (locale.language() == QLocale::English)
        return english();
    throw std::invalid_argument(
        QStringLiteral("AppLocalizations has no table for the locale \"%1\"").arg(locale.name()).toStdString());
}

const AppLocalizations &AppLocalizations::of(const QObject *)
{
    return english();
}

bool AppLocalizations::AppLocalizationsDelegate::isSupported(const QLocale &locale) const
{
    return locale.language() == QLocale::English;
}

const AppLocalizations &AppLocalizations::AppLocalizationsDelegate::load(const QLocale &locale) const
{
    return lookupAppLocalizations(locale);
}

const AppLocalizations::AppLocalizationsDelegate &AppLocalizations::delegate()
{
    static const AppLocalizationsDelegate instance;
    return instance;
}

} // namespace corvane
