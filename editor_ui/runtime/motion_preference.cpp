/*
 * Holds one process-wide reduced-motion flag, created on first use and never deleted, and signals
 * only when the flag really changes.
 */
#include "editor_ui/runtime/motion_preference.h"

namespace corvane::ui {

MotionPreference &MotionPreference::instance()
{
    static MotionPreference *preference = new MotionPreference;
    return *preference;
}

void MotionPreference::setReduceMotion(bool reduce)
{
    MotionPreference &p = instance();
    if (p.m_reduce == reduce)
        return;
    p.m_reduce = reduce;
    emit p.changed(reduce);
}

} // namespace corvane::ui
