#pragma once

// The level fader every gain control of the editor shares: the kit slider
// from -60 to +6 dB in steps of 0.5 on the standard dB curve, with a notch at
// 0 dB that catches the pointer.

#include "editor_ui/views/control_slider.h"

#include <QColor>
#include <QWidget>

namespace corvane::ui {

struct GainFaderRange {
    static constexpr double minDb = -60;
    static constexpr double maxDb = 6;
    static constexpr double stepDb = 0.5;
};

// The slider configuration of a level fader showing `db`.
ControlSliderConfig gainFaderConfig(double db, QString semanticLabel, std::function<void(double)> onChanged,
                                    std::function<void(double)> onChangeEnd, QWidget *header = nullptr);

// Initials of a speaker's name: "?" for none, the first two characters of a
// single word, else the first characters of the first and last words;
// upper-cased.
QString speakerInitials(const QString &name);

// A fader header row: a 24 px circle with initials (or an icon on a badge)
// then, 8 px on, the name on one line with an ellipsis.
class GainFaderHeader : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString initials;       // drawn in the circle when no icon is given
        QColor color;           // the circle's colour
        bool initialsOnWhite = false; // near-white initials (an unknown speaker)
        QString iconAsset;      // a badge with this icon instead of initials
        int gap = 8;
    };
    explicit GainFaderHeader(Config config, QWidget *parent = nullptr);
    const Config &config() const { return m_config; }
    void setConfig(Config config);
    QColor initialsColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Config m_config;
};

} // namespace corvane::ui
