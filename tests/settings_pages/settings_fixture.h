/*
 * Builds a real window around one page and drives it without waiting. The widgets nest as window,
 * toast scope, host and page, and animations move on only as the caller's fake timers are
 * advanced, which settle() does. A test activates a palette, constructs the window, hands its page
 * to show(), acts on the widgets and settles again before reading the result. answer() and type()
 * look up a dialog in the same window, so it has to be open by then. The timers are held by
 * reference and must outlive the window.
 */
#pragma once

// A themed, shown window with the toast layer for one settings page, on the
// fake clock, and the means to answer the kit's dialogs the pages open.

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {

class PageWindow {
public:
    explicit PageWindow(FakeClock &clock, FakeTimerFactory &timers, ui::Brightness brightness = ui::Brightness::light,
                        QSize size = QSize(1040, 720))
        : m_timers(timers)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        theme->attach(window.get());
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto *scope = new ui::ToastPresenterScope(host, {}, nullptr, ui::KitTime{clock, timers});
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    // Members are destroyed in reverse order, which would take the theme manager before the window
    // attached to it, so the window goes first by hand. The flush then carries out pending
    // deletions, so none is left for the next test.
    ~PageWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The layout makes the page a child of the window, which then deletes it unless the test does
    // so earlier.
    template<typename Page>
    Page *show(Page *page)
    {
        hostLayout->addWidget(page);
        settle();
        return page;
    }

    // Handling an event can post more, such as a layout request, hence several rounds. Advancing
    // 400 ms runs the timers due by then, and a last round handles what they posted. Each call,
    // and so each show(), moves a test's other timers on by 400 ms too.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        m_timers.advance(std::chrono::milliseconds(400));
        QCoreApplication::processEvents();
    }

    template<typename T>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    std::vector<QString> toasts() const
    {
        std::vector<QString> out;
        auto *presenter = ui::ToastPresenter::current();
        if (!presenter)
            return out;
        for (const auto &item : presenter->items())
            if (auto *view = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                out.push_back(view->config().message);
        return out;
    }

    ui::ConfirmationModal *confirmation() const { return window->findChild<ui::ConfirmationModal *>(); }
    ui::TextInputModal *textPrompt() const { return window->findChild<ui::TextInputModal *>(); }

    // Answers the open confirmation with its action button (yes) or "Cancel".
    void answer(bool yes)
    {
        ui::ConfirmationModal *modal = confirmation();
        // A failure here ends only this helper; the calling test goes on unless it checks for
        // fatal failures itself.
        ASSERT_NE(modal, nullptr);
        auto *button = modal->findChild<ui::VeskButton *>(yes ? "dialog-action" : "dialog-cancel");
        ASSERT_NE(button, nullptr);
        button->config().onPressed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Types into the open prompt and submits, or cancels it without text.
    void type(const std::optional<QString> &text)
    {
        ui::TextInputModal *modal = textPrompt();
        ASSERT_NE(modal, nullptr);
        // An empty string is still submitted; only a missing value cancels.
        if (text) {
            modal->field()->input()->setText(*text);
            QTest::keyClick(modal->field()->input(), Qt::Key_Return);
        } else {
            modal->cancelButton()->config().onPressed();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Saves the window's picture as build/gallery/settings_<name>_<light|dark>.png.
    QImage shoot(const QString &name, ui::Brightness brightness)
    {
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        // The brightness only picks the file name, so it has to match the one the window was built
        // with.
        const QString path = QStringLiteral(CORVANE_GALLERY_DIR "/settings_") + name
                             + (brightness == ui::Brightness::light ? QStringLiteral("_light.png")
                                                                    : QStringLiteral("_dark.png"));
        settle();
        const QImage shot = window->grab().toImage();
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        return shot;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;

private:
    FakeTimerFactory &m_timers;
};

} // namespace corvane::testing
