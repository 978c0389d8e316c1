// The chat input: the main button's roles, sending by Return, dictation with
// a recogniser that the test answers, and the platform's unavailable one.

#include "chat_fixture.h"

#include "app/services/speech/speech_recognizer.h"
#include "app/views/editor/assistant/assistant_chat_input.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "platform/speech/speech_recognition.h"
#include "run_task.h"
#include "spell_check/vesk_spell_check.h"

#include <QTest>

namespace corvane::testing {
namespace {

// A recogniser whose answers the test gives.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    // Keeps both handlers and answers with whatever the test put in `available`. The count lets a
    // test prove that a later dictation does not initialise again.
    QCoro::Task<bool> initialize(ErrorHandler onError, StatusHandler onStatus) override
    {
        ++initializations;
        // The parameters hide the members of the same name, hence `this->`.
        this->onError = std::move(onError);
        this->onStatus = std::move(onStatus);
        co_return available;
    }
    QString lastErrorMessage() const override { return lastError; }
    // Returns without a result. The test speaks later by calling onResult, which holds a handler
    // once the input has begun to listen.
    QCoro::Task<void> listen(ResultHandler handler) override
    {
        ++listens;
        onResult = std::move(handler);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    void cancel() override { ++cancels; }

    // Read when initialize() runs, so a test that wants a refusal sets this before the first
    // press.
    bool available = true;
    QString lastError;
    int initializations = 0, listens = 0, stops = 0, cancels = 0;
    ErrorHandler onError;
    StatusHandler onStatus;
    ResultHandler onResult;
};

class ChatInputTest : public ChatViewTest {
protected:
    void SetUp() override
    {
        // The two resets clear state that outlives a single test. Without them a permission toast
        // shown by an earlier test in the same process could keep a later one from appearing.
        ChatViewTest::SetUp();
        AssistantChatInput::resetPermissionToastForTesting();
        ui::VeskToast::resetForTesting();
    }
    AssistantChatInput &input(SpeechRecognizer *speech)
    {
        AssistantChatInputConfig config;
        config.onSend = [this] { ++m_sends; };
        config.onCancel = [this] { ++m_cancels; };
        config.onChanged = [this] { ++m_changes; };
        // m_root is the Qt parent and deletes the input with the window; m_input is just a
        // borrowed pointer, null until this helper has run.
        m_input = new AssistantChatInput(config, m_root, m_time, speech);
        m_root->layout()->addWidget(m_input);
        return *m_input;
    }
    void setProcessing(bool busy)
    {
        // Starts from the current config and changes one field, so the counting callbacks that
        // input() installed stay in place.
        AssistantChatInputConfig config = m_input->config();
        config.isProcessing = busy;
        m_input->setConfig(config);
    }

    ScriptedRecognizer m_speech;
    AssistantChatInput *m_input = nullptr;
    int m_sends = 0, m_cancels = 0, m_changes = 0;
};

TEST_F(ChatInputTest, TheMainButtonIsMicrophoneSendOrStop)
{
    auto &in = input(&m_speech);
    // With an empty field and a recogniser the button offers dictation; one typed character turns
    // it into Send.
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::startDictation);
    EXPECT_EQ(in.mainButton()->config().tooltip, "Start dictation");
    EXPECT_EQ(in.field()->placeholderText(), "Describe your edit");

    in.setText("a");
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::send);
    EXPECT_FALSE(in.mainButton()->config().isDisabled());
    // Blanks still enable the button: the panel refuses them.
    in.setText("   ");
    EXPECT_FALSE(in.mainButton()->config().isDisabled());
    in.mainButton()->accessiblePress();
    EXPECT_EQ(m_sends, 1);

    // Being busy outranks the text. The role is Stop with blanks in the field and remains Stop
    // once the field is cleared, where an idle input would show the microphone again.
    setProcessing(true);
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::stop);
    EXPECT_EQ(in.mainButton()->config().tooltip, "Stop");
    EXPECT_TRUE(in.actionsButton()->config().isDisabled());
    in.mainButton()->accessiblePress();
    EXPECT_EQ(m_cancels, 1);
    in.clear();
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::stop);
}

TEST_F(ChatInputTest, ReturnSendsUnlessTheAssistantIsBusy)
{
    auto &in = input(&m_speech);
    in.setText("cut the intro");
    in.field()->setFocus();
    QTest::keyClick(in.field(), Qt::Key_Return);
    EXPECT_EQ(m_sends, 1);
    // onSend merely counts here, so the text still standing shows that the input leaves clearing
    // to its owner.
    EXPECT_EQ(in.text(), "cut the intro"); // the panel clears it
    setProcessing(true);
    QTest::keyClick(in.field(), Qt::Key_Return);
    // The count stays at 1: the second Return reached a busy input and did not call onSend.
    EXPECT_EQ(m_sends, 1);
}

TEST_F(ChatInputTest, DictationAppendsRecognisedWordsToTheTypedText)
{
    struct Case {
        const char *typed;
        const char *heard;
        const char *result;
    };
    // One space joins the two parts when the typed text lacks it: "Please" and "cut it" give
    // "Please cut it", and "Please " gives the same, not a double space. With nothing heard,
    // "Please" comes back without a trailing space.
    for (const Case &c : {Case{"", "cut the intro", "cut the intro"}, Case{"Please", "cut it", "Please cut it"},
                          Case{"Please ", "cut it", "Please cut it"}, Case{"Please", "", "Please"}})
        EXPECT_EQ(AssistantChatInput::composedText(c.typed, c.heard), QString::fromLatin1(c.result));

    auto &in = input(&m_speech);
    in.setText("Please");
    // The field must be empty before the press, since with text in it the main button would send
    // instead of listen.
    in.clear();
    in.mainButton()->accessiblePress(); // microphone
    // The press starts coroutines; settling lets them reach listen(), which stores the onResult
    // called below.
    settle();
    ASSERT_TRUE(in.isListening());
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::stopDictation);
    EXPECT_EQ(in.field()->placeholderText(), "Listening…");
    m_speech.onResult({QStringLiteral("remove"), false});
    // A result carries the whole phrase so far and replaces the one before: "remove" followed by
    // "remove the ums" leaves "remove the ums", not both joined.
    m_speech.onResult({QStringLiteral("remove the ums"), false});
    EXPECT_EQ(in.text(), "remove the ums");
    EXPECT_TRUE(in.isListening());
    // Typing ends the dictation; the words stay.
    in.field()->moveCursor(QTextCursor::End);
    // The cursor was moved to the end first, so the x lands after the dictated words and gives
    // "remove the umsx".
    QTest::keyClick(in.field(), Qt::Key_X);
    EXPECT_FALSE(in.isListening());
    EXPECT_EQ(m_speech.stops, 1);
    EXPECT_EQ(in.text(), "remove the umsx");

    // A busy assistant ends it too.
    in.clear();
    in.mainButton()->accessiblePress();
    settle();
    ASSERT_TRUE(in.isListening());
    setProcessing(true);
    EXPECT_FALSE(in.isListening());
    EXPECT_EQ(m_speech.stops, 2);
    // Two dictations, one initialisation: the second press goes straight to listening.
    EXPECT_EQ(m_speech.initializations, 1);
}

TEST_F(ChatInputTest, ADeniedPermissionDisablesDictationAndIsToldOncePerRun)
{
    m_window->show();
    ui::ToastPresenter presenter(m_window.get(), {}, m_time);
    // Toasts from both inputs must land in this presenter, because its items are counted at the
    // end.
    presenter.makeCurrent();
    m_speech.available = false;
    m_speech.lastError = QStringLiteral("error_permission: Speech recognition not authorized");
    auto &in = input(&m_speech);
    in.mainButton()->accessiblePress();
    settle();
    EXPECT_TRUE(in.speechInitialized());
    EXPECT_FALSE(in.speechAvailable());
    // With no dictation to start and no text to send, the button falls back to a disabled Send.
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::send);
    EXPECT_TRUE(in.mainButton()->config().isDisabled());

    // Another recording's input in the same run says nothing more.
    ScriptedRecognizer other;
    other.available = false;
    other.lastError = m_speech.lastError;
    // Declared after `other`, so it is destroyed first, while its recogniser still exists, and it
    // leaves m_root before TearDown deletes the window.
    AssistantChatInput second({}, m_root, m_time, &other);
    second.mainButton()->accessiblePress();
    settle();
    QStringList toasts;
    for (const ui::ToastItem &item : presenter.items())
        if (auto *alert = dynamic_cast<ui::AccessibleAlertNode *>(presenter.viewOf(item)))
            toasts << alert->accessibleAlertText();
    // Two inputs were refused, yet one toast stands.
    EXPECT_EQ(toasts.size(), 1);
    // value(0) yields an empty string for an empty list, so a missing toast fails the check
    // instead of reading out of bounds.
    EXPECT_TRUE(toasts.value(0).contains("Dictation needs Microphone and Speech Recognition access."));
}

TEST_F(ChatInputTest, OnThisPlatformTheMicrophoneGoesAfterTheFirstPressWithoutAWord)
{
    // The host's speech service, as the application registers it.
    platform::ChannelRegistry &registry = platform::ChannelRegistry::instance();
    // The registry is shared by the whole process. The test adds the channel if none is there and
    // at the end removes just what it added, so other tests find the registry as it was.
    const bool had = registry.hasChannel(platform::channels::speechRecognition);
    if (!had)
        registry.registerSyncChannel(QStringLiteral("SpeechRecognitionPlugin"), platform::channels::speechRecognition,
                                     [](const QString &method, const QVariant &) -> QVariant {
                                         // Initialisation gets the platform's real answer; other
                                         // methods get an empty QVariant.
                                         if (method == QLatin1String("initialize"))
                                             return platform::SpeechRecognition::isAvailable();
                                         return {};
                                     });
    auto &in = input(nullptr);
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::startDictation);
    in.mainButton()->accessiblePress();
    ASSERT_TRUE(processEventsUntil([&] { return in.speechInitialized(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(in.speechAvailable());
    EXPECT_FALSE(in.isListening());
    EXPECT_EQ(in.mainButtonRole(), AssistantMainButtonRole::send);
    EXPECT_EQ(SpeechRecognizer::instance().lastErrorMessage(), platform::SpeechRecognition::unavailableReason());
    if (!had)
        registry.unregisterChannel(platform::channels::speechRecognition);
}

TEST_F(ChatInputTest, MisspeltWordsAreUnderlinedAsTheUserTypes)
{
    // A registry of its own keeps the scripted spell checker away from the process-wide one. It is
    // declared before the client and the input, so it outlives both.
    platform::ChannelRegistry registry;
    registry.registerChannel(QStringLiteral("VeskSpellCheckPlugin"), QStringLiteral("vesk_spell_check"),
                             [](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                                 if (method == QLatin1String("isAvailable"))
                                     co_return true;
                                 const QString text = arguments.toMap().value(QStringLiteral("text")).toString();
                                 QVariantList errors;
                                 // indexOf gives -1 when "teh" is absent, and the list of errors
                                 // then stays empty.
                                 const qsizetype at = text.indexOf(QLatin1String("teh"));
                                 if (method == QLatin1String("check") && at >= 0)
                                     errors << QVariantMap{{"start", int(at)}, {"length", 3}};
                                 if (method == QLatin1String("suggest"))
                                     co_return QStringList{QStringLiteral("the")};
                                 co_return errors;
                             });
    VeskSpellCheck client(registry);
    AssistantChatInput in({}, m_root, m_time, &m_speech, &client);
    in.setText("cut teh intro");
    ASSERT_TRUE(processEventsUntil([&] { return !in.misspeltRanges().isEmpty(); }, std::chrono::seconds(5)));
    // The checker reports start 4 and length 3; the input keeps start and end, so the range is 4
    // to 7 with the end exclusive.
    EXPECT_EQ(in.misspeltRanges(), (QList<std::pair<int, int>>{{4, 7}}));
    in.setText("cut the intro");
    // The check runs asynchronously, so the old underline goes when the new answer arrives, not at
    // setText().
    ASSERT_TRUE(processEventsUntil([&] { return in.misspeltRanges().isEmpty(); }, std::chrono::seconds(5)));
}

} // namespace
} // namespace corvane::testing
