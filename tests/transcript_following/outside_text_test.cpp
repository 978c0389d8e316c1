// Topic titles and a failed load's message come from outside the
// application: the viewer shows them as written and loads nothing they name.
// Opens of the named paths are refused and noted, so a label that read its
// text as markup (and fetched its image) shows up here.

#include "ui_test_util.h"

#include "fake_scroll_host.h"
#include "fake_viewer_delegate.h"
#include "refused_opens.h"
#include "temp_dir.h"

#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/transcript/transcript_topics.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QFile>
#include <QImage>
#include <QLabel>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;
using corvane::testing::RefusedOpens;
using std::chrono::milliseconds;

namespace {

class OutsideTextTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
        ASSERT_TRUE(dir.isValid());
        picture = dir.filePath(QStringLiteral("picture.png"));
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(picture));
    }
    std::unique_ptr<EditorTranscriptViewer> show()
    {
        EditorStrings strings;
        strings.errorPrefix = QStringLiteral("Error:");
        auto viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, strings, nullptr,
                                                               nullptr, KitTime{clock, timers});
        viewer->resize(900, 500);
        viewer->show();
        viewer->setEditorReady(true);
        return viewer;
    }
    // Markup naming the picture and /dev/zero, with words around it.
    QString markup() const
    {
        return QStringLiteral("<b>Intro</b> <img src=\"%1\"><img src=\"/dev/zero\"> "
                              "<table background=\"/dev/zero\"><tr><td>cell</td></tr></table>")
            .arg(picture);
    }

    QTemporaryDir dir = corvane::testing::makeTempDir();
    QString picture;
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeViewerDelegate delegate;
};

TEST_F(OutsideTextTest, TopicTitlesAndTheLoadErrorAreShownAsWrittenAndLoadNothing)
{
    RefusedOpens refused({dir.path() + QLatin1Char('/'), QStringLiteral("/dev/zero")});
    // The watch sees the opens Qt makes.
    EXPECT_FALSE(QFile(picture).open(QIODevice::ReadOnly));
    ASSERT_EQ(refused.takeAttempts(), QStringList{picture});

    delegate.segments = corvane::ui::testing::tenSecondParagraphs(4);
    delegate.segments[0].words[0].topic = markup();
    auto viewer = show();
    ASSERT_TRUE(processEventsUntil([&] { return !viewer->scrolling().topicLabels()->labels().isEmpty(); },
                                   milliseconds(5000)));
    viewer->grab();
    EXPECT_EQ(refused.takeAttempts(), QStringList()) << "a topic title";

    delegate.failWith = markup();
    auto failed = show();
    ASSERT_TRUE(processEventsUntil([&] { return failed->loadError().has_value(); }, milliseconds(5000)));
    failed->grab();
    bool shown = false;
    for (QLabel *label : failed->findChildren<QLabel *>())
        shown = shown
                || (label->isVisible() && label->text() == QStringLiteral("Error: ") + markup()
                    && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(shown) << "the failure's words, as written";
    EXPECT_EQ(refused.takeAttempts(), QStringList()) << "the load error";
}

} // namespace
