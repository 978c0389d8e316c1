#pragma once

// What the road's stages drive the application with: the window it runs in,
// waits on conditions, pictures of each step, clicks and keys through the
// window system's events, and answers to the file panels.

#include "run_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

namespace corvane::road {

// The folder of the road's files under the build tree.
inline QString roadDir()
{
    const QString dir = QDir(qEnvironmentVariable("CORVANE_ROAD_DIR", QStringLiteral(CORVANE_ROAD_DIR))).absolutePath();
    QDir().mkpath(dir);
    return dir;
}
inline QString roadPath(const QString &name) { return QDir(roadDir()).filePath(name); }

// What one stage hands the next: a small JSON file in the road's folder.
inline QJsonObject readNotes()
{
    QFile f(roadPath(QStringLiteral("notes.json")));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}
inline void writeNotes(const QJsonObject &notes)
{
    QFile f(roadPath(QStringLiteral("notes.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(notes).toJson());
}


// Sets a switch of corvane-cloud's control route over HTTP (`POST
// /_control/<name>` on the API port, `apiPort` or the stage's
// CORVANE_CLOUD_API_PORT); true when it answered 200.
inline bool postControl(const QString &name, const QJsonObject &body, QString apiPort = {})
{
    if (apiPort.isEmpty())
        apiPort = qEnvironmentVariable("CORVANE_CLOUD_API_PORT");
    QNetworkAccessManager http;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/_control/%2").arg(apiPort, name)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(http.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    testing::processEventsUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10),
                                std::chrono::milliseconds(10));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::cout << "[road] control " << name.toStdString() << " " << QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()
              << ": " << status << std::endl;
    return reply->isFinished() && status == 200;
}

struct Stage {
    // The application's main window, as the host made it.
    static inline QMainWindow *window = nullptr;
    // Set once the application asked the process to end.
    static inline bool quitRequested = false;
};

// Notes where the road is, with the time since the stage began.
inline void step(const QString &what)
{
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    std::cout << "[road] " << since.elapsed() / 1000.0 << " s: " << what.toStdString() << std::endl;
}

inline void screenshot(const QString &name);

// Lets the event loop run until `pred` holds; false after `timeout`, with a
// picture of the window as it was then.
template<typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    if (testing::processEventsUntil(std::move(pred), timeout, std::chrono::milliseconds(20)))
        return true;
    static int failures = 0;
    if (Stage::window)
        screenshot(QStringLiteral("failed-wait-%1").arg(++failures));
    return false;
}

// Lets what is queued (layouts, repaints, deferred deletes) run.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150))
{
    testing::processEventsFor(time);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saves the window as the screen shows it: "screens/<name>.png".
inline void screenshot(const QString &name)
{
    settle();
    QDir().mkpath(roadPath(QStringLiteral("screens")));
    const QString path = roadPath(QStringLiteral("screens/") + name + QStringLiteral(".png"));
    const QPixmap shot = Stage::window->grab();
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

// The first widget of type T under the window (dialogs and overlays
// included) that is visible and satisfies `pred`.
template<typename T>
T *findShown(std::function<bool(T *)> pred = {})
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<T *> all = top->findChildren<T *>();
        if (auto *self = qobject_cast<T *>(top))
            all.prepend(self);
        for (T *w : all)
            if (w->isVisible() && (!pred || pred(w)))
                return w;
    }
    return nullptr;
}

// A click at `at` (the centre when none) of `widget`, through the window.
inline void click(QWidget *widget, std::optional<QPoint> at = std::nullopt)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    const QPoint local = at.value_or(widget->rect().center());
    QTest::mouseClick(widget, Qt::LeftButton, {}, local);
    settle(std::chrono::milliseconds(50));
}

// Makes the main window the active one, as a click into it does where a
// window manager runs (a virtual display has none).
inline void activateWindow()
{
    if (QApplication::activeWindow() == Stage::window)
        return;
    Stage::window->activateWindow();
    QApplication::setActiveWindow(Stage::window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(Stage::window, 5000));
}

// Keys sent to whatever has the keyboard focus.
inline void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the keyboard focus";
    QTest::keyClick(focus, k, modifiers);
    settle(std::chrono::milliseconds(50));
}

// Answers the next file panel the application opens with `path` (a panel
// runs its own event loop, so the answer waits on a timer).
class FilePanelAnswer {
public:
    explicit FilePanelAnswer(QString path) : m_path(std::move(path))
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    bool answered() const { return m_answered; }

private:
    void answer()
    {
        QFileDialog *panel = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QFileDialog *>(top); p && p->isVisible())
                panel = p;
        if (!panel) {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != m_reported) {
                m_reported = modal;
                std::cout << "[road] a modal " << modal->metaObject()->className() << " \""
                          << modal->windowTitle().toStdString() << "\" is open" << std::endl;
            }
            return;
        }
        // Once the panel has shown its folder; again if it is still open a
        // while later.
        if (++m_ticks % 20 != 2)
            return;
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != panel) {
            std::cout << "[road] over the file panel: " << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString() << "\"" << std::endl;
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        // The path typed into the panel's name field, as a user may, with the
        // keyboard there. Typed before the panel is the active window (its
        // activation comes late on a loaded machine), every folder on the way
        // that the panel completes stays selected beside the path ("/ /tmp
        // ...") and the panel answers with that selection: a folder panel
        // with "/". So the panel is made the active window first (there is no
        // window manager to do it), and it is accepted only once it answers
        // with the path alone; otherwise the path is typed again.
        auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!field)
            return;
        if (QApplication::activeWindow() != panel)
            QApplication::setActiveWindow(panel);
        field->setFocus();
        if (!field->hasFocus())
            return;
        field->selectAll();
        QTest::keyClicks(field, m_path);
        if (const QStringList chosen = panel->selectedFiles(); chosen != QStringList{m_path}) {
            std::cout << "[road] the file panel \"" << panel->windowTitle().toStdString() << "\" shows "
                      << chosen.join(u' ').toStdString() << " for " << m_path.toStdString() << "; typing again"
                      << std::endl;
            return;
        }
        m_answered = true;
        std::cout << "[road] the file panel \"" << panel->windowTitle().toStdString() << "\" answered with "
                  << panel->selectedFiles().join(u' ').toStdString() << std::endl;
        QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
    }

    QString m_path;
    QTimer m_timer;
    QPointer<QWidget> m_reported;
    int m_ticks = 0;
    bool m_answered = false;
};

} // namespace corvane::road
