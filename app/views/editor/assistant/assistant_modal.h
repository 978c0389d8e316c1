#pragma once

// The assistant tab's own dialogs (the feedback dialog, the full list of
// edits) show as a card over a half-black barrier in the window's overlay; a
// press on the barrier closes them without a result.

#include "app/app_export.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

namespace ui {
class OverlayEntry;
}

struct ModalCardPlacement {
    int maxWidth = 360;
    std::optional<int> fixedHeight; // absent: the card's height for its width
    int edge = 24;                  // kept free along the window's edges
};

class AssistantModal {
public:
    AssistantModal() = delete;
    // Closes every popover, then shows `card` centred and modal. The entry
    // goes (and the card with it) on entry->close() or a press on the barrier.
    static ui::OverlayEntry *present(QWidget *context, QWidget *card, ModalCardPlacement placement);
    // Waits until the entry has gone.
    static QCoro::Task<void> closed(ui::OverlayEntry *entry);
};

// Lays its child widgets out in rows, wrapping onto the next line when the
// width runs out.
class WrapRow : public QWidget {
    Q_OBJECT
public:
    WrapRow(int spacing, int runSpacing, QWidget *parent = nullptr);
    void addWidget(QWidget *child);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int place(int width, bool apply) const;
    int m_spacing;
    int m_runSpacing;
};

} // namespace corvane
