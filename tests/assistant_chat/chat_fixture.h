/*
 * Gives a chat test a window whose time moves when the test says so. SetUp picks the palette
 * before it builds the window and leaves the parent for new widgets in m_root. Widgets take
 * m_time, which joins the fake clock and its timers, so advance() fires what is due and then
 * drains the event queue. Static helpers make messages and tool runs with fixed dates, which keeps
 * pictures and comparisons the same from run to run.
 */
#pragma once

// The assistant's chat views in the application's window tree, light theme,
// on the fake clock.

#include "app_window_tree.h"
#include "fake_clock.h"

#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this by argument-dependent lookup, so it must stay in QString's own namespace,
// the global one.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace corvane::testing {

class ChatViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        m_window = AppWindowTree::build(m_theme, QSize(420, 720), &m_root);
    }
    // A derived fixture's members die before this class's, so waiting for m_window's destructor
    // would leave widgets pointing at, say, a destroyed recogniser.
    void TearDown() override { m_window.reset(); }

    // Lets queued work (after-layout steps) run.
    static void settle()
    {
        // Work queued by a handler in one pass can run in the next; a longer chain needs another
        // settle().
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds ms)
    {
        m_timers.advance(ms);
        settle();
    }
    // Saves a picture of the window under build/gallery/.
    void snapshot(const QString &name)
    {
        m_window->show();
        settle();
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        m_window->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/") + name + QStringLiteral(".png"));
    }

    static EditorChatMessage message(const QString &role, const QString &content, const QString &id = QString())
    {
        // An empty id becomes nullopt, a message without an id.
        EditorChatMessage m(content, role, QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC),
                            id.isEmpty() ? std::nullopt : std::optional<QString>(id));
        return m;
    }
    static ToolExecution completedEdit(const QString &callId, bool failed = false)
    {
        ToolExecution t;
        t.callId = callId;
        t.toolName = QStringLiteral("delete_phrases");
        t.startedAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        t.completedAt = t.startedAt.addSecs(1);
        // The result says "applied" even for a failed run; error alone marks the failure.
        t.result = QJsonObject{{"status", "applied"}, {"group_ids", QJsonArray{1}}};
        if (failed)
            t.error = QStringLiteral("failed");
        return t;
    }

    // Keep this order: the timers refer to the clock, and m_time to both.
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    ui::KitTime m_time{m_clock, m_timers};
    ui::ThemeManager m_theme{ui::Brightness::light};
    QWidget *m_root = nullptr;
    std::unique_ptr<QMainWindow> m_window;
};

} // namespace corvane::testing
