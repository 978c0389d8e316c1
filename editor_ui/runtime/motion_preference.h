#pragma once

#include <QObject>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

// The platform's request to reduce motion (the accessibility setting that
// turns animations off). The application shell mirrors the system setting
// here; views that animate on their own listen to `changed`.
class MotionPreference : public QObject {
    Q_OBJECT
public:
    static MotionPreference &instance();

    static bool reduceMotion() { return instance().m_reduce; }
    CORVANE_UI_EXPORT static void setReduceMotion(bool reduce);

signals:
    void changed(bool reduceMotion);

private:
    MotionPreference() = default;
    bool m_reduce = false;
};

} // namespace corvane::ui
