#pragma once

#include "app/app_export.h"

#include <QObject>

#include <functional>

namespace corvane {

// A screen whose first data arrives a moment after it is made (the home
// window's podcast list, read on the database's worker). The root that
// shows it keeps the screen before it on display until then, so that the
// new screen's first frame is a whole one rather than an empty one.
class CORVANE_APP_EXPORT GatheringScreen {
public:
    virtual ~GatheringScreen();
    // Whether what the screen shows first is in.
    virtual bool gathered() const = 0;
    // Calls `done` once it is, while `context` lives.
    virtual void whenGathered(QObject *context, std::function<void()> done) = 0;
};

} // namespace corvane
