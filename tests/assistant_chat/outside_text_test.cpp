// Text from the assistant service may name files. Its renderers (the reply's
// markdown, a question option's label, the markdown of options and
// suggestions) open none of them: neither a local picture nor /dev/zero,
// whose reading never ends. Opens of those paths are refused and noted, so
// a renderer that tried shows up here instead of exhausting memory.

#include "chat_fixture.h"
#include "refused_opens.h"
#include "temp_dir.h"

#include "app/views/editor/assistant/assistant_message_bubble.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "app/views/common/markdown_text.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

class OutsideTextTest : public ChatViewTest {
protected:
    void SetUp() override
    {
        ChatViewTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_picture = m_dir.filePath(QStringLiteral("picture.png"));
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(m_picture));
        m_window->show();
    }
    // A reply that names the picture and /dev/zero every way markdown can.
    QString reply() const
    {
        return QStringLiteral("Before ![a](%1) and ![b](file://%1) mid ![z](/dev/zero) ![y](file:///dev/zero)\n\n"
                              "<img src=\"/dev/zero\"> <img src=\"%1\">\n\n"
                              "| a |\n|---|\n| ![c](%1) |\n\n"
                              "after [a link](/dev/zero).")
            .arg(m_picture);
    }
    // Shows `widget` in the window, lays it out and paints it.
    void render(QWidget *widget)
    {
        m_root->layout()->addWidget(widget);
        settle();
        widget->grab();
        settle();
    }

    QTemporaryDir m_dir = makeTempDir();
    QString m_picture;
};

TEST_F(OutsideTextTest, NoRendererOpensAFileTheTextNames)
{
    RefusedOpens refused({m_dir.path() + QLatin1Char('/'), QStringLiteral("/dev/zero")});
    // The watch sees the opens Qt makes.
    EXPECT_FALSE(QFile(m_picture).open(QIODevice::ReadOnly));
    ASSERT_EQ(refused.takeAttempts(), QStringList{m_picture});

    AssistantMessageBubbleConfig config;
    config.message = message(QStringLiteral("assistant"), reply());
    auto *bubble = new AssistantMessageBubble(config, nullptr, m_time);
    render(bubble);
    EXPECT_EQ(refused.takeAttempts(), QStringList()) << "the reply's markdown";
    bool shown = false;
    for (QLabel *label : bubble->findChildren<QLabel *>())
        shown = shown || (label->isVisible() && label->text().contains(QStringLiteral("a link")));
    EXPECT_TRUE(shown) << "the words around the images stay";

    auto *option = new AssistantQuestionOption(QStringLiteral("A"), reply(), false, [] {});
    render(option);
    EXPECT_EQ(refused.takeAttempts(), QStringList()) << "a question option's label";
    EXPECT_TRUE(option->label().startsWith(QStringLiteral("Before"))) << option->label().toStdString();

    auto *text = new MarkdownText(reply(), ui::AppTextStyles::bodyRegularS());
    render(text);
    EXPECT_EQ(refused.takeAttempts(), QStringList()) << "the markdown of options and suggestions";
    EXPECT_TRUE(text->plainText().contains(QStringLiteral("a link")));
}

} // namespace
} // namespace corvane::testing
