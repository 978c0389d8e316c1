/*
 * Checks that a sink from presenterToastSink, which is given no presenter, still delivers to the
 * one that a ToastPresenterScope set up for a shown window: one error and one success toast leave
 * two items after a few event loop passes.
 */
#include "app/state/recording/editor_toast_presenter.h"
#include "editor_ui/runtime/toast_presenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>

using namespace corvane;

TEST(EditorToastPresenter, SessionToastsReachTheWindowsPresenter)
{
    auto window = std::make_unique<QWidget>();
    window->resize(800, 600);
    auto *scope = new ui::ToastPresenterScope(new QWidget, {}, window.get());
    window->show();

    const EditorToastSink sink = presenterToastSink();
    sink(EditorToast{QStringLiteral("Couldn't complete that edit"), EditorToastKind::error});
    sink(EditorToast{QStringLiteral("Created 'Take 2'"), EditorToastKind::success});
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    EXPECT_EQ(scope->presenter().items().size(), 2u);
}
