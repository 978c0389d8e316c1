/*
 * Checks how log messages are laid out as lines, that those lines reach the configured output, and
 * how engine reports are reduced to a fingerprint. The line layout is tested on its own first,
 * without any output, then through the error and warning calls.
 */
#include "app/services/app_logger.h"
#include "app/services/engine_report_fingerprint.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;

namespace {

TEST(AppLogger, LineFormats)
{
    // The two levels differ in the mark before the tag. It is written as bytes so that the
    // expected text does not depend on the encoding of the source file.
    const QString warn = QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F [Corvane] ");
    const QString err = QString::fromUtf8("\xE2\x9D\x8C [Corvane] ");
    struct Case {
        AppLogger::Level level;
        LogText error;
        LogText stack;
        QStringList expected;
    };
    // An absent error or stack adds no line, and an exception is shown by its message. A stack of
    // several lines stays a single entry, with the label before its first line only.
    const Case cases[] = {
        {AppLogger::Level::Warning, {}, {}, {warn + "Disk low"}},
        {AppLogger::Level::Error, {}, {}, {err + "Disk low"}},
        {AppLogger::Level::Warning, "boom", {}, {warn + "Disk low", "   Error: boom"}},
        {AppLogger::Level::Error, {}, "#0 main", {err + "Disk low", "   Stack: #0 main"}},
        {AppLogger::Level::Warning, std::runtime_error("bad"), "#0 f\n#1 g",
         {warn + "Disk low", "   Error: bad", "   Stack: #0 f\n#1 g"}},
        // An empty error text still prints its line.
        {AppLogger::Level::Error, QString(""), {}, {err + "Disk low", "   Error: "}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppLogger::lines(c.level, "Disk low", c.error, c.stack), c.expected);
}

TEST(AppLogger, WritesEachLineToTheOutput)
{
    QStringList out;
    AppLogger::setOutput([&out](const QString &line) { out << line; });
    AppLogger::error("Save failed", std::make_exception_ptr(std::runtime_error("disk full")), "trace");
    AppLogger::warning("Only one");
    // The output refers to the local list, so it is taken away before that list goes out of scope.
    AppLogger::setOutput(nullptr);
    // Three lines come from the error (message, error, stack) and one from the warning. The test
    // stops on any other count, since the list is indexed next.
    ASSERT_EQ(out.size(), 4);
    EXPECT_TRUE(out[0].endsWith("[Corvane] Save failed"));
    EXPECT_EQ(out[1], "   Error: disk full");
    EXPECT_EQ(out[2], "   Stack: trace");
    EXPECT_TRUE(out[3].endsWith("[Corvane] Only one"));
}

TEST(EngineReportFingerprint, CollapsesDigitRuns)
{
    // Each run of digits becomes one mark whatever its length: in "v1.23-rc4" the runs 1, 23 and 4
    // give "v#.#-rc#".
    const struct {
        const char *message;
        const char *expected;
    } cases[] = {
        {"index 7 out of range 123456", "index # out of range #"},
        {"no numbers", "no numbers"},
        {"v1.23-rc4", "v#.#-rc#"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engineReportFingerprint("engine-panic42", c.message), QStringList({"engine-panic42", c.expected}));
    // Messages that differ only in their numbers share a fingerprint, even when the numbers differ
    // in length.
    EXPECT_EQ(engineReportFingerprint("t", "frame 12"), engineReportFingerprint("t", "frame 9"));
}

} // namespace
