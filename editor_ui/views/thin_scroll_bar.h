#pragma once

#include "editor_ui/ui_export.h"

#include <QScrollBar>
#include <QString>

namespace corvane::ui {

// The application's scroll bar: a thin rounded thumb in the theme's colours
// on a clear track, with no arrow buttons; restyled when the theme changes.
class CORVANE_UI_EXPORT ThinScrollBar final : public QScrollBar {
public:
    explicit ThinScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    void restyle();

    QString m_styledWith;
};

} // namespace corvane::ui
