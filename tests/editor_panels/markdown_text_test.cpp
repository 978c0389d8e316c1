// Markdown text: speaker links reach the person linked to the speaker, other
// links stay inert, and nothing a text names is ever fetched.

#include "app/views/common/markdown_text.h"
#include "panels_fixture.h"

#include <QAbstractTextDocumentLayout>
#include <QTcpServer>
#include <QTextDocument>

namespace corvane::testing {
namespace {

TEST(MarkdownLinks, OnlyTheApplicationsSpeakerTargetsNameASpeaker)
{
    struct Case {
        QString target;
        std::optional<QString> speaker;
    };
    const Case cases[] = {
        {"speaker://SPEAKER_2", QStringLiteral("SPEAKER_2")},
        {"speaker://abc-7", QStringLiteral("abc-7")},
        {"SPEAKER_3", QStringLiteral("SPEAKER_3")},
        {"speaker_3", QStringLiteral("speaker_3")},
        {" SPEAKER_12 ", QStringLiteral(" SPEAKER_12 ")},
        {"SPEAKER_x", std::nullopt},
        {"https://example.com/SPEAKER_3", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(speakerIdOfLink(c.target), c.speaker) << c.target.toStdString();
}

class MarkdownTextTest : public ::testing::Test {
protected:
    // The callbacks capture this and write to the fixture's lists, so they must not be called once
    // the fixture is gone. Passing nullopt for the user plays the signed-out case.
    MarkdownLinkActions actions(std::optional<QString> user = QStringLiteral("user-1"))
    {
        MarkdownLinkActions a;
        a.userId = [user] { return user; };
        // The speaker and owner are taken by value, so the coroutine owns them. It never awaits
        // anything, so the lookup needs no event loop to finish.
        a.contactForSpeaker = [this](QString speaker, QString owner) -> QCoro::Task<std::optional<Contact>> {
            // Recorded before the person is decided, so a lookup that finds nobody still shows up
            // in the list.
            lookups << speaker + u'@' + owner;
            if (speaker != QLatin1String("SPEAKER_1") && speaker != QLatin1String("speaker_3"))
                co_return std::nullopt;
            Contact c;
            c.id = QStringLiteral("contact-") + speaker;
            co_return c;
        };
        a.openContact = [this](const Contact &c) { opened << c.id; };
        return a;
    }
    // A point on the link whose target is `href`.
    static QPointF linkPoint(MarkdownText *text, const QString &href)
    {
        // Probes every second pixel row by row and returns the first hit, so the widget must
        // already have its size. If no point matches, the test is marked failed and (0, 0) is
        // returned, so the caller carries on.
        for (int y = 1; y < text->height(); y += 2)
            for (int x = 1; x < text->width(); x += 2)
                if (text->linkAt(QPointF(x, y)) == href)
                    return QPointF(x, y);
        ADD_FAILURE() << "no link to " << href.toStdString();
        return {};
    }

    // Each of these takes the ones above it by reference, so the order of declaration matters.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    PanelWindow window{clock, timers};
    QStringList lookups, opened;
};

TEST_F(MarkdownTextTest, SpeakerLinksOpenTheLinkedPersonAndEveryOtherLinkIsInert)
{
    auto *text = window.show(new MarkdownText(
        QStringLiteral("Ask [Alex](speaker://SPEAKER_1) or [Sam](speaker_3), see [docs](https://example.com) and "
                       "[Kim](SPEAKER_9)."),
        ui::AppTextStyles::bodyRegularS(), actions()));
    click(text, linkPoint(text, "https://example.com"));
    EXPECT_TRUE(lookups.isEmpty()) << "a web link does nothing";
    click(text, linkPoint(text, "speaker://SPEAKER_1"));
    click(text, linkPoint(text, "speaker_3"));
    click(text, linkPoint(text, "SPEAKER_9"));
    EXPECT_EQ(lookups, (QStringList{"SPEAKER_1@user-1", "speaker_3@user-1", "SPEAKER_9@user-1"}));
    EXPECT_EQ(opened, (QStringList{"contact-SPEAKER_1", "contact-speaker_3"})) << "no person: nothing opens";

    // Both widgets report into the same lists, so the first one's entries have to go.
    lookups.clear();
    opened.clear();
    auto *signedOut = window.show(
        new MarkdownText(QStringLiteral("[Alex](speaker://SPEAKER_1)"), ui::AppTextStyles::bodyRegularS(),
                         actions(std::nullopt)));
    signedOut->handleLinkTap(QStringLiteral("Alex"), QStringLiteral("speaker://SPEAKER_1"));
    EXPECT_TRUE(lookups.isEmpty() && opened.isEmpty()) << "without a signed-in user nothing is looked up";
}

TEST_F(MarkdownTextTest, ImagesAndOtherResourcesAreNeverFetched)
{
    // The system picks a free loopback port, and any attempt to load the remote address would
    // appear here as a connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString remote = QStringLiteral("http://127.0.0.1:%1/pixel.png").arg(server.serverPort());
    // The test program itself, a local file that certainly exists.
    const QString local = QStringLiteral("file://") + QCoreApplication::applicationFilePath();
    // The two-argument arg() fills both places in one pass, so a percent sign in the path is not
    // taken for a placeholder.
    auto *text = window.show(new MarkdownText(QStringLiteral("Before ![a](%1) mid ![b](%2) after [x](%1)")
                                                  .arg(remote, local),
                                              ui::AppTextStyles::bodyRegularS(), actions()));
    // Painting comes before the check, so a load that starts only on paint would be caught too.
    text->grab();
    PanelWindow::settle();
    EXPECT_FALSE(server.waitForNewConnection(50)) << "nothing connects to the image's host";
    // The spaces on both sides of each dropped image stay, hence the double gaps.
    EXPECT_EQ(text->plainText(), "Before  mid  after x") << "images are dropped";
    click(text, linkPoint(text, remote));
    EXPECT_TRUE(lookups.isEmpty());
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST_F(MarkdownTextTest, LinksTakeTheLinkColourAndTheTextWraps)
{
    auto *text = window.show(new MarkdownText(QStringLiteral("A long line that wraps [Alex](speaker://SPEAKER_1) "
                                                             "and goes on for a while so that it needs two lines"),
                                              ui::AppTextStyles::bodyRegularS(), actions()));
    text->setFixedWidth(160);
    PanelWindow::settle();
    EXPECT_GT(text->heightForWidth(160), text->heightForWidth(1000));
    const QImage shot = text->grab().toImage();
    bool linkInk = false;
    // Stops at the first pixel of exactly the link colour; pixels blended at the glyph edges do
    // not match.
    for (int y = 0; y < shot.height() && !linkInk; ++y)
        for (int x = 0; x < shot.width() && !linkInk; ++x)
            linkInk = shot.pixelColor(x, y) == QColor::fromRgba(MarkdownText::linkColor);
    EXPECT_TRUE(linkInk);
}

} // namespace
} // namespace corvane::testing
