#pragma once

#include "editor_ui/tokens/brand_theme_palette.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QString>

// Colours print as #AARRGGBB in failures.
namespace corvane::ui {
inline void PrintTo(const QColor &c, std::ostream *os)
{
    *os << QStringLiteral("#%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper().toStdString();
}
} // namespace corvane::ui

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor &c, std::ostream *os) { corvane::ui::PrintTo(c, os); }
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// Every test starts from the start-up state: no palette activated yet.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override { corvane::ui::BrandThemePalette::resetForTesting(); }
    void TearDown() override { corvane::ui::BrandThemePalette::resetForTesting(); }
};

inline QColor hex(quint32 argbValue) { return QColor::fromRgba(argbValue); }
