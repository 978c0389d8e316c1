#pragma once

// The transport's time: the position, a "/" and the total on one line,
// minutes and seconds (hours in front from one hour on).

#include <QWidget>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

class TimelineTimeCounter : public QWidget {
    Q_OBJECT
public:
    explicit TimelineTimeCounter(QWidget *parent = nullptr);

    void setTimes(double positionSeconds, double totalSeconds);
    // "00:05 / 01:12".
    CORVANE_UI_EXPORT QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_position = 0;
    double m_total = 0;
};

} // namespace corvane::ui
