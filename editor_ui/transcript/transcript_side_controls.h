#pragma once

// Small pieces beside the transcript text: the speaker name above each
// paragraph, and the card that explains why words over background music
// cannot be edited, of which one is open at a time in the whole editor.

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/timeline/timeline_lane_menus.h" // the one-music-card coordinator
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::ui {

struct SpeakerButtonConfig {
    QString name;
    QColor color;
    bool hasContact = false; // a contact is linked to the speaker
    std::function<void()> onTap{};
    std::function<void()> onUnlink{};
};

// A pill with the speaker's name; hovered, it shows an outline, and with a
// linked contact an unlink cross that takes its own taps.
class SpeakerButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int crossSide = 12;
    static constexpr int gap = 4;
    static constexpr int padding = 4;

    explicit SpeakerButton(SpeakerButtonConfig config, QWidget *parent = nullptr);
    const SpeakerButtonConfig &config() const { return m_config; }
    // Another name, colour or contact link for the same paragraph.
    void setConfig(SpeakerButtonConfig config);
    bool isHovered() const { return m_hovered; }
    // The cross's box while it is shown.
    std::optional<QRect> crossRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SpeakerButtonConfig m_config;
    bool m_hovered = false;
    // The size last worked out and what it was worked out for: a paragraph
    // asks again each time its header is placed or measured, and shaping the
    // name each time costs more than the rest of the header.
    struct Measured {
        QString name;
        bool hasContact = false;
        QFont font;
        QSize size;
    };
    mutable std::optional<Measured> m_measured;
};

// The card: title, message and the separate button.
class MusicDetectedTooltip : public QFrame {
    Q_OBJECT
public:
    static constexpr int cardWidth = 285;
    MusicDetectedTooltip(const EditorStrings &strings, std::function<void()> onSeparate, QWidget *parent = nullptr);
};

} // namespace corvane::ui
