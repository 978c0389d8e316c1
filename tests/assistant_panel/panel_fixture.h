/*
 * Builds a themed window around one page widget and gives tests the means to place a view there,
 * act on it and read back what it shows. The same fake clock and timers go to the views, the toast
 * presenter, the assistant and its double, so an animation moves when a test calls advance.
 * Clicks, keys and placement end in settle, which flushes Qt's posted events before the test
 * looks. Opened links land in m_launched instead of a browser. A test calls connectAssistant
 * before it builds a view that needs the assistant.
 */
#pragma once

// The assistant tab's views in a themed main window (with its overlay and a
// toast presenter) on the fake clock, beside the assistant's state holder
// connected to the assistant double of corvane-cloud.

#include "assistant_fixture.h"
#include "app_window_tree.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/common/external_links.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include <QDir>
#include <QMainWindow>
#include <QTest>

#include <memory>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace corvane::testing {

// A task started now whose result arrives later.
template<typename T>
struct Pending {
    std::optional<T> value;
    bool done = false;
};

// QCoro tasks run at once up to their first suspension, so the work is under way when this
// returns. The task and the shared result travel as parameters, which the coroutine frame keeps;
// captures would die with the temporary lambda.
template<typename T>
std::shared_ptr<Pending<T>> startTask(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> p) -> QCoro::Task<void> {
        p->value = co_await std::move(t);
        p->done = true;
    }(std::move(task), pending);
    return pending;
}

class AssistantPanelTest : public ::testing::Test, public AssistantDoubleHarness {
protected:
    void SetUp() override
    {
        startDouble(m_clock, m_timers);
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        showWindow(ui::Brightness::light);
        ExternalLinks::setLauncherForTesting([this](const QUrl &url) {
            m_launched << url;
            return true;
        });
    }
    void TearDown() override
    {
        ExternalLinks::setLauncherForTesting(nullptr);
        ui::OverlayManager::instance().dismissAll();
        if (m_assistant && !m_assistant->isClosed())
            m_assistant->close();
        // Views in the window may point at the assistant, as the header does, so the window goes
        // first. Deferred deletions are then flushed while the double still runs.
        m_window.reset();
        m_assistant.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stopDouble();
    }

    void showWindow(ui::Brightness brightness)
    {
        // The old window was built on *m_theme, so it must be gone before the assignment below
        // destroys that theme.
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        QWidget *app = nullptr;
        m_window = AppWindowTree::build(*m_theme, QSize(900, 860), &app);
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("Page"));
        auto *scope = new ui::ToastPresenterScope(page, {}, nullptr, ui::KitTime{m_clock, m_timers});
        app->layout()->addWidget(scope);
        m_root = page;
        m_window->show();
        // QApplication::focusWidget() needs an active window; the focus checks in the tests depend
        // on this.
        QApplication::setActiveWindow(m_window.get());
        settle();
    }

    ui::KitTime time() { return {m_clock, m_timers}; }

    // A connected assistant for recording "rec-1".
    EditorAssistantCubit &connectAssistant()
    {
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.accessToken = [this]() -> QCoro::Task<QString> {
            const QString token = m_token;
            co_return token;
        };
        env.assistantUrl = httpUrl();
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_assistant = std::make_unique<EditorAssistantCubit>(true, std::nullopt, "rec-1", env);
        runTask(m_assistant->connect());
        // EXPECT, since an ASSERT macro cannot be used in a function that returns a value.
        EXPECT_TRUE(until([&] { return m_assistant->state().isConnected; }));
        return *m_assistant;
    }

    // Places `view` in the page at `width`, under whatever it held before.
    template<typename W>
    W *place(W *view, int width = 360)
    {
        // setParent hides a widget, hence the show() below. A plain QWidget without a layout hints
        // a height of -1, which the max turns into 1.
        view->setParent(m_root);
        const int h = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
        view->setGeometry(20, 20, width, std::max(h, 1));
        view->show();
        settle();
        return view;
    }

    // Lets posted events, layouts and deferred deletions happen.
    static void settle()
    {
        // Handling one event can post another, so several rounds are made. processEvents alone may
        // leave deferred deletions waiting, hence the explicit send.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    void advance(int ms)
    {
        m_timers.advance(std::chrono::milliseconds(ms));
        settle();
    }

    template<typename W>
    W *find(const QString &name = QString()) const
    {
        return m_window->findChild<W *>(name);
    }
    static void click(QWidget *w)
    {
        // A null widget fails the test but leaves just this function; the caller goes on.
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }
    void key(QWidget *w, Qt::Key k, const QString &text = QString())
    {
        // Sent straight to w, whether or not it has focus, and without a release.
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
        settle();
    }

    // The open confirmation's buttons, by label.
    ui::VeskButton *confirmationButton(const QString &label) const
    {
        auto *modal = find<ui::ConfirmationModal>();
        if (!modal)
            return nullptr;
        for (ui::VeskButton *b : modal->actionButtons())
            if (b->config().label == label)
                return b;
        return nullptr;
    }
    // The open menu's row, by label.
    ui::ActionRow *menuRow(const QString &label) const
    {
        for (auto *row : m_window->findChildren<ui::ActionRow *>())
            if (row->item().label == label)
                return row;
        return nullptr;
    }
    QStringList toastTexts() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const ui::ToastItem &item : presenter->items())
                if (auto *view = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                    out << view->config().message;
        return out;
    }

    void saveShot(const QString &name, QWidget *what = nullptr)
    {
        const QString dir = QStringLiteral(CORVANE_GALLERY_DIR);
        QDir().mkpath(dir);
        settle();
        // A part of the window as the window shows it (grabbing a view with a
        // graphics effect, or a part of the window, draws the effect displaced).
        const QRect box = what ? QRect(what->mapTo(m_window.get(), QPoint(0, 0)), what->size()).adjusted(-8, -8, 8, 8)
                               : m_window->rect();
        m_window->grab().copy(box).save(dir + QStringLiteral("/assistant_panel_") + name + QStringLiteral(".png"));
    }

    // Order matters: m_timers is built from m_clock, and m_window is declared after the theme it
    // uses so that it is destroyed before it.
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    std::unique_ptr<ui::ThemeManager> m_theme;
    std::unique_ptr<QMainWindow> m_window;
    // The page of the current window; showWindow replaces it, so a view placed earlier must not be
    // used after that call.
    QWidget *m_root = nullptr;
    std::unique_ptr<EditorAssistantCubit> m_assistant;
    QList<QUrl> m_launched;
};

} // namespace corvane::testing
