#pragma once

// The editor panels in the application's window tree (themed App, overlay
// host on the main window) on a fake clock, with mouse helpers that send
// events straight to a widget; and, for the breath and separation tests, a
// real editing session over a generated 60 s recording with twelve breaths.

#include "app_window_tree.h"
#include "fake_clock.h"
#include "processing_fixture.h"
#include "run_task.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {

class PanelWindow {
public:
    PanelWindow(FakeClock &clock, FakeTimerFactory &timers, ui::Brightness brightness = ui::Brightness::light,
                QSize size = QSize(420, 900))
        : time{clock, timers}
    {
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        window = AppWindowTree::build(*theme, size, &root);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~PanelWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template<typename W>
    W *show(W *widget, int margin = 16)
    {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->addWidget(widget);
        layout->addStretch(1);
        root->layout()->addWidget(box);
        settle();
        return widget;
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template<typename T>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    // Answers the open confirmation with its action (yes) or "Cancel".
    void answer(bool yes)
    {
        auto *modal = window->findChild<ui::ConfirmationModal *>();
        ASSERT_NE(modal, nullptr);
        auto *button = modal->findChild<ui::VeskButton *>(yes ? "dialog-action" : "dialog-cancel");
        ASSERT_NE(button, nullptr);
        button->config().onPressed();
        settle();
    }

    // Saves build/gallery/editor_panels_<name>_<light|dark>.png.
    QImage shoot(QWidget *what, const QString &name, ui::Brightness brightness)
    {
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        settle();
        const QString path = QStringLiteral(CORVANE_GALLERY_DIR "/editor_panels_") + name
                             + (brightness == ui::Brightness::light ? QStringLiteral("_light.png")
                                                                    : QStringLiteral("_dark.png"));
        const QImage shot = what->grab().toImage();
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        return shot;
    }

    ui::KitTime time;
    std::unique_ptr<ui::ThemeManager> theme;
    std::unique_ptr<QMainWindow> window;
    QWidget *root = nullptr;
};

// Mouse events sent straight to a widget, in its own coordinates.
inline void sendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}
inline void press(QWidget *w, QPointF at) { sendMouse(w, QEvent::MouseButtonPress, at); }
inline void moveTo(QWidget *w, QPointF at) { sendMouse(w, QEvent::MouseMove, at); }
inline void release(QWidget *w, QPointF at) { sendMouse(w, QEvent::MouseButtonRelease, at); }
inline void click(QWidget *w, QPointF at)
{
    press(w, at);
    release(w, at);
}
inline void clickCentre(QWidget *w) { click(w, QRectF(w->rect()).center()); }

// An editing session over a 60 s recording with twelve breaths between its
// paragraphs, opened on the real engine with a scripted handle.
class BreathSessionTest : public ProcessingTest {
protected:
    static void SetUpTestSuite()
    {
        ProcessingTest::SetUpTestSuite();
        fx::RecordingSpec spec;
        spec.durationSeconds = 60;
        spec.breathCount = 12;
        const fx::Recording recording = fx::makeRecording(spec);
        fx::writeAudio(recording, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(recording, path("speech.json").toStdString());
    }
};

} // namespace corvane::testing
