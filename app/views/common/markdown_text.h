#pragma once

// A short markdown text with links to people, as the assistant's question
// options and suggestion chips show it. It never loads anything a link or
// an image names: images are dropped, and only the application's own speaker
// links act (a target "speaker://" and an id, or an id such as SPEAKER_3);
// any other link stays inert.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "editor_ui/theme/app_text_styles.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class ContactCubit;
class NavigationCubit;
class OutsideTextDocument;
class SyncSessionHolder;

// What a speaker link reaches: the signed-in user, the person linked to a
// speaker, and the people section with that person selected.
struct MarkdownLinkActions {
    std::function<std::optional<QString>()> userId;
    std::function<QCoro::Task<std::optional<Contact>>(QString speakerId, QString userId)> contactForSpeaker;
    std::function<void(const Contact &)> openContact;
};

// The application's holders behind a speaker link.
MarkdownLinkActions markdownLinkActions(SyncSessionHolder &session, ContactCubit &contacts,
                                                           NavigationCubit &navigation);

// Whether the trimmed text reads SPEAKER_ and digits, ignoring case.
bool isSpeakerIdFormat(const QString &text);
// The speaker a link target names: the rest after "speaker://", or the
// target itself in the speaker id format; none for any other target.
CORVANE_APP_EXPORT std::optional<QString> speakerIdOfLink(const QString &target);

class CORVANE_APP_EXPORT MarkdownText : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb linkColor = 0xFF7380FF;

    MarkdownText(QString text, ui::TextStyle style, MarkdownLinkActions actions = {}, QWidget *parent = nullptr);
    ~MarkdownText() override;

    const QString &text() const { return m_text; }
    void setText(QString text);
    // What a speaker link opens from now on.
    void setActions(MarkdownLinkActions actions) { m_actions = std::move(actions); }
    // The rendered text as plain text (images dropped).
    QString plainText() const;
    // The link target at a point, none off a link.
    std::optional<QString> linkAt(const QPointF &point) const;
    // Acts on a tapped link (see the header comment).
    void handleLinkTap(const QString &text, const QString &target, const QString &title = {});

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuild();

    QString m_text;
    ui::TextStyle m_style;
    MarkdownLinkActions m_actions;
    std::unique_ptr<OutsideTextDocument> m_document;
    std::optional<QString> m_pressedLink;
};

} // namespace corvane
