#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QGraphicsOpacityEffect;

namespace corvane {

namespace ui {
class AnimationController;
class VeskButton;
class VeskDropZone;
} // namespace ui

// The empty detail pane of Podcasts and folders that invites a drop or a
// pick, and the highlighted layer over a detail page during a drag. With the
// Import button only the button imports; without it the whole zone does.
class CORVANE_APP_EXPORT ImportDropZone : public QWidget {
    Q_OBJECT
public:
    struct Config {
        bool highlighted = false;
        std::function<void()> onImport; // none: nothing to run (the button shows disabled)
        bool showImportButton = true;
    };
    static constexpr int minZoneHeight = 280;
    static constexpr int verticalInset = 16;

    explicit ImportDropZone(Config config, QWidget *parent = nullptr);

    void setHighlighted(bool highlighted);
    void setOnImport(std::function<void()> onImport);
    bool highlighted() const { return m_config.highlighted; }
    bool canImport() const { return bool(m_config.onImport); }
    ui::VeskDropZone *zone() const { return m_zone; }
    ui::VeskButton *importButton() const { return m_button; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void place();
    void runImport();

    Config m_config;
    ui::VeskDropZone *m_zone = nullptr;
    ui::VeskButton *m_button = nullptr;
};

// The dashed brand-coloured outline over the middle column during a drag.
class ImportDropOutline : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 4;
    static constexpr double radius = ui::corner::xl;
    explicit ImportDropOutline(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    QWidget *m_border;
};

// A layer over another widget that shows its content while on and fades it
// in and out over 140 ms. It never takes pointer input.
class ImportDropLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds crossFade{140};

    // Placed over `over` inside `host` (its parent), following its geometry.
    ImportDropLayer(QWidget *host, QWidget *over, QWidget *content, ui::KitTime time);
    ~ImportDropLayer() override;

    void setOn(bool on);
    bool isOn() const { return m_on; }
    CORVANE_APP_EXPORT double opacity() const;
    QWidget *content() const { return m_content; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void apply();

    QPointer<QWidget> m_over;
    QWidget *m_content;
    bool m_on = false;
    QGraphicsOpacityEffect *m_effect;
    std::unique_ptr<ui::AnimationController> m_fade;
};

// The detail pane's drag layer: the base surface at 90 % holding a
// highlighted drop zone without a button.
QWidget *makeDetailDropLayerContent();

} // namespace corvane
