#pragma once

// The frame of every panel of the editor's right-hand tabs: a header with
// icon, title, optional description and optional controls, a body that either
// scrolls or stretches to the panel's height, an optional feedback footer,
// and a soft fade under the header once the body has been scrolled.

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "editor_ui/ui_export.h"

class QAbstractScrollArea;
class QScrollArea;

namespace corvane::ui {

// How a panel lays out its body: `scroll` scrolls a body taller than the
// panel; `stretch` gives the body exactly the remaining height and the body
// scrolls itself (the assistant's chat).
enum class EditorPanelDisplay { scroll, stretch };

struct EditorPanelScaffoldConfig {
    QString iconAsset;
    QString title;
    std::optional<QString> description;
    QWidget *headerTrailing = nullptr; // taken over by the scaffold
    EditorPanelDisplay display = EditorPanelDisplay::scroll;
    std::function<QWidget *(QWidget *parent)> bodyBuilder;
    QWidget *footer = nullptr; // taken over by the scaffold
    QMargins bodyPadding{20, 12, 20, 12};   // left, right and bottom are used
    QMargins headerPadding{20, 12, 20, 12}; // left, top and right are used
    double fadeHeight = 24;
};

// Draws a band under its top edge that fades from the panel background to
// transparent, at an opacity that follows the scrolling of one scroll view.
class PanelHeaderFade : public QWidget {
    Q_OBJECT
public:
    PanelHeaderFade(double height, QWidget *parent = nullptr);
    // Follows `area` (none: stop following); the opacity restarts from its metrics.
    void follow(QAbstractScrollArea *area);
    double opacity() const { return m_opacity; }
    double bandHeight() const { return m_height; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void measure();

    double m_height;
    double m_opacity = 0;
    QPointer<QAbstractScrollArea> m_area;
    std::vector<QMetaObject::Connection> m_links;
};

class CORVANE_UI_EXPORT EditorPanelScaffold : public QWidget {
    Q_OBJECT
public:
    explicit EditorPanelScaffold(EditorPanelScaffoldConfig config, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }
    QWidget *footer() const { return m_footer; }
    QWidget *header() const { return m_header; }
    QWidget *headerTrailing() const { return m_trailing; }
    // The scaffold's own scroll view (scroll display only).
    QScrollArea *scrollArea() const { return m_scroll; }
    PanelHeaderFade *fade() const { return m_fade; }
    EditorPanelDisplay display() const { return m_display; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void placeOverlays();
    void restyle();

    EditorPanelDisplay m_display;
    QMargins m_headerPadding;
    QWidget *m_header = nullptr;
    QWidget *m_titleRow = nullptr;
    class KitText *m_title = nullptr;
    class KitText *m_description = nullptr;
    class VeskIcon *m_icon = nullptr;
    QWidget *m_trailing = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_footer = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_bodyArea = nullptr; // what the fade lies over
    PanelHeaderFade *m_fade = nullptr;
};

// The first scroll view at or under `root` in breadth-first order: the body's
// own scrolling list, not one nested deeper inside it.
QAbstractScrollArea *outermostScrollArea(QWidget *root);

} // namespace corvane::ui
