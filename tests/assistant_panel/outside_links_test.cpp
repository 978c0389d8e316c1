// Addresses from outside the application (assistant replies, support
// articles) open only when they are https or mailto.

#include "app/services/app_logger.h"
#include "app/views/common/external_links.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// One table drives both openOutsideLink and displayHost, so a row states two independent results:
// the http row is refused yet still has the host example.org. The prefix goes only together with
// its dot, which is why wwwexample.org stays whole.
TEST(OutsideLinksTest, OnlyHttpsAndMailtoReachTheBrowserAndTheHostIsShownWithoutWww)
{
    QList<QUrl> launched;
    bool works = true;
    // The stub holds launched and works by reference: setting works to false further down changes
    // its answer without installing another stub.
    ExternalLinks::setLauncherForTesting([&](const QUrl &url) {
        launched << url;
        return works;
    });
    QStringList logged;
    AppLogger::setOutput([&](const QString &line) { logged << line; });

    using Outcome = ExternalLinks::OutsideLinkOutcome;
    struct Case {
        const char *address;
        Outcome outcome;
        const char *host;
    };
    const Case cases[] = {
        {"https://www.example.org/help/article?id=3", Outcome::opened, "example.org"},
        {"HTTPS://Help.Example.org/a", Outcome::opened, "help.example.org"},
        {"https://wwwexample.org/", Outcome::opened, "wwwexample.org"},
        {"mailto:support@example.org", Outcome::opened, ""},
        {"http://www.example.org/", Outcome::refused, "example.org"},
        {"javascript:alert(1)", Outcome::refused, ""},
        {"file:///etc/passwd", Outcome::refused, ""},
        {"corvane-cloud://run?cmd=x", Outcome::refused, "run"},
        {"https:///no-host", Outcome::refused, ""},
        {"/relative/path", Outcome::refused, ""},
        {"mailto:", Outcome::refused, ""},
        {"", Outcome::refused, ""},
    };
    for (const Case &c : cases) {
        const QUrl url(QString::fromUtf8(c.address));
        // Emptied per row, so the size below is 0 or 1 for this address alone.
        launched.clear();
        EXPECT_EQ(ExternalLinks::openOutsideLink(url), c.outcome) << c.address;
        EXPECT_EQ(launched.size(), c.outcome == Outcome::opened ? 1 : 0) << c.address;
        EXPECT_EQ(ExternalLinks::displayHost(QString::fromUtf8(c.address)), QString::fromUtf8(c.host)) << c.address;
    }
    // By now logged has gathered lines from the whole table, hence the search in the joined text
    // instead of a count.
    EXPECT_TRUE(logged.join('\n').contains("Refused to open link: javascript:alert(1)"));

    // A launcher that cannot open the page reports failed; the caller words the log.
    works = false;
    logged.clear();
    EXPECT_EQ(ExternalLinks::openOutsideLink(QUrl("https://example.org/")), Outcome::failed);
    EXPECT_TRUE(logged.isEmpty());

    EXPECT_EQ(ExternalLinks::displayHost(QString("not a url at all")), "");

    // Both hooks refer to locals of this test, so they must be gone before it returns; a later
    // call would reach dead objects.
    AppLogger::setOutput(nullptr);
    ExternalLinks::setLauncherForTesting(nullptr);
}

} // namespace
} // namespace corvane::testing
