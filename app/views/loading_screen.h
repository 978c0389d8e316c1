#pragma once

#include "app/app_export.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace corvane {

// The full-window loading screen: the base surface colour with, centred and
// at most 440 px wide, the loading indicator, the title and the subtitle.
class CORVANE_APP_EXPORT CorvaneStudioLoadingScreen : public QWidget {
    Q_OBJECT
public:
    CorvaneStudioLoadingScreen(QString title, QString subtitle, int indicatorSize = 48, QWidget *parent = nullptr);

    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    int indicatorSize() const { return m_indicatorSize; }

    static constexpr int maxContentWidth = 440;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_subtitle;
    int m_indicatorSize;
};

// A simple centred page of texts on the base surface colour, used by the
// screens that are still placeholders.
class CORVANE_APP_EXPORT PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(QString title, QStringList paragraphs, QWidget *parent = nullptr);

    const QString &title() const { return m_title; }
    const QStringList &paragraphs() const { return m_paragraphs; }
    void setParagraphs(QStringList paragraphs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QStringList m_paragraphs;
};

} // namespace corvane
