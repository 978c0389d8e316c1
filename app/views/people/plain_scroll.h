#pragma once

// The vertical scroll view of the people, trash and folder lists: no frame,
// no horizontal bar, a see-through viewport, the application's own bar.

#include "app/views/settings/settings_parts.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace corvane {

inline QScrollArea *plainScrollArea(const QString &objectName = {})
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBar(appScrollBar(Qt::Vertical));
    scroll->viewport()->setAutoFillBackground(false);
    // Its contents are the Tab stops (a focused one is scrolled into sight);
    // the area itself would be one without a ring.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

// Shows a newly built content, keeping the scroll position; the old content
// is deleted once its events are done.
inline void replaceScrollContent(QScrollArea *scroll, QWidget *content)
{
    const int position = scroll->verticalScrollBar()->value();
    QWidget *old = scroll->takeWidget();
    scroll->setWidget(content);
    // setWidget turns the fill on; the surface below shows through instead.
    content->setAutoFillBackground(false);
    if (old) {
        old->hide();
        old->deleteLater();
    }
    scroll->verticalScrollBar()->setValue(position);
}

} // namespace corvane
