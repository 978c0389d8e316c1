#pragma once

#include "app/app_export.h"

#include <QPointer>
#include <QWidget>

namespace corvane {

class AppQuitSequence;
namespace ui {
class OverlayEntry;
}

// Shows its child; once the quit sequence asks for its overlay, lays the
// blocking "Finishing up…" screen over the whole window (in the window's
// overlay, above every page, dialog and toast). The screen swallows all
// pointer input and stays until the window goes away.
class QuitOverlayHost : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT QuitOverlayHost(AppQuitSequence &sequence, QWidget *child, QWidget *parent = nullptr);

    // The quit screen, while shown.
    CORVANE_APP_EXPORT QWidget *quitScreen() const;

private:
    void follow(bool show);

    QPointer<ui::OverlayEntry> m_entry;
};

} // namespace corvane
