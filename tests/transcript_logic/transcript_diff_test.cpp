/*
 * Compares a current transcript with its original, mostly through strings: parse turns a short
 * spec into paragraphs of words, TranscriptDiff::build compares two such lists, and describe
 * writes the outcome back as text, so a whole case fits in one table row. The result holds the
 * paragraphs to display, with removed words put back among the current ones, and restore targets
 * keyed by group id that say how to undo a change. Other tests look at what the string form leaves
 * out: sharing of an unchanged list, word fields, the limit on word-by-word alignment, and the
 * original units behind a selection.
 */
#include "transcript_builders.h"

#include "editor_ui/transcript/transcript_diff.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace corvane::ui;
using namespace corvane::ui::testing;

namespace {

// Paragraphs written as "S1: a/0/1 b/1/2 | S2: ~/2/3": per paragraph a
// speaker ("?" for none, "IMP" for imported audio), then words as
// text/state index/unit id ("-" or nothing for no unit id); "~" is a
// silence. A word may end in #group and @variant group, and start with "+"
// (pending insert) or "-" (pending delete). Unit ids are multiplied by
// `spread`.
QList<TranscriptSegment> parse(const QString &spec, UnitId spread = 1)
{
    QList<TranscriptSegment> out;
    // An empty spec gives no paragraphs at all, while "S1:" gives one paragraph without words. The
    // "no original" rows rely on that difference.
    if (spec.isEmpty())
        return out;
    int index = 0;
    for (const QString &part : spec.split(QStringLiteral(" | "))) {
        const qsizetype colon = part.indexOf(u':');
        const QString speaker = part.left(colon);
        QList<TranscriptWord> words;
        // Skipping empty parts absorbs the space after the colon and lets "S2:" produce a
        // paragraph with no words instead of a bad token.
        for (const QString &token : part.mid(colon + 1).split(u' ', Qt::SkipEmptyParts)) {
            // The captures are sign, text, state index, unit id, group and variant group, in that
            // order, so #group has to come before @variant. "+x/1/9#5" gives "+", "x", 1, 9 and 5;
            // "X/1/10@5" leaves the sign and the group empty and sets the variant group to 5.
            static const QRegularExpression re(
                QStringLiteral("^([+-]?)([^/#@]+)(?:/(-?\\d+))?(?:/(\\d+|-))?(?:#(\\d+))?(?:@(\\d+))?$"));
            const auto m = re.match(token);
            if (!m.hasMatch()) {
                // ADD_FAILURE marks the test as failed and lets it go on. The fatal ASSERT macros
                // contain a plain return and so cannot be used in a function that returns a value.
                ADD_FAILURE() << "bad token " << token.toStdString();
                continue;
            }
            const qint64 state = m.captured(3).isEmpty() ? 0 : m.captured(3).toLongLong();
            std::optional<UnitId> unit;
            // Both a missing id and "-" leave the unit empty. Scaling keeps equal ids equal and
            // different ids different: unit 9 with a spread of 1 << 40 becomes 9 * 2^40.
            if (!m.captured(4).isEmpty() && m.captured(4) != u'-')
                unit = m.captured(4).toULongLong() * spread;
            TranscriptWord w = m.captured(2) == u'~' ? silence(state, unit) : word(m.captured(2), state, unit);
            w.isPendingInsert = m.captured(1) == u'+';
            w.isPendingDelete = m.captured(1) == u'-';
            if (!m.captured(5).isEmpty())
                w.groupId = m.captured(5).toULongLong();
            if (!m.captured(6).isEmpty())
                w.variantGroupId = m.captured(6).toULongLong();
            words.append(w);
        }
        const bool imported = speaker == u"IMP";
        // The || binds tighter than the ?:, so "?" and "IMP" both end up without a speaker id;
        // isImported, set below, is what tells them apart.
        TranscriptSegment s =
            paragraph(index++, words, speaker == u'?' || imported ? std::nullopt : std::optional<QString>(speaker));
        s.isImported = imported;
        out.append(s);
    }
    return out;
}

// The display as "S1: a -b#-1 +x#-1 c | ...": "-" pending delete, "+"
// pending insert, "#" the group id as a signed value.
QString describe(const QList<TranscriptSegment> &segments)
{
    QStringList parts;
    for (const TranscriptSegment &s : segments) {
        QStringList words;
        for (const TranscriptWord &w : s.words) {
            QString t = (w.isPendingDelete ? "-" : w.isPendingInsert ? "+" : "") + w.text;
            // The cast makes ids from the top of the unsigned range readable: diffGroupId(0)
            // prints as -1, while a word's own group 5 stays 5.
            if (w.groupId)
                t += "#" + QString::number(qint64(*w.groupId));
            words.append(t);
        }
        // Imported audio is tested first because it has no speaker id either and would otherwise
        // print as "?".
        const QString speaker = s.isImported ? QStringLiteral("IMP") : s.speakerId.value_or(QStringLiteral("?"));
        parts.append(speaker + ":" + (words.isEmpty() ? QString() : " " + words.join(u' ')));
    }
    return parts.join(QStringLiteral(" | "));
}

// Appends the restore targets to the display. "-1{2 @2 1..1}" reads: group -1 brings back unit 2
// at state index 2 and replaces the state indices 1 to 1, both ends included. Units are divided by
// `spread` again so one expected string serves every spread. Without targets the " ; " is left out
// too.
QString describe(const TranscriptDiffResult &result, UnitId spread = 1)
{
    QStringList targets;
    for (const auto &[id, t] : result.restoreTargets) {
        QStringList units;
        for (const UnitId u : t.units)
            units.append(QString::number(u / spread));
        QString line = QString::number(qint64(id)) + "{" + units.join(u',') + " @" + QString::number(t.insertAt);
        if (t.replaceRange)
            line += " " + QString::number(t.replaceRange->first) + ".." + QString::number(t.replaceRange->second);
        targets.append(line + "}");
    }
    return describe(result.segments) + (targets.isEmpty() ? QString() : " ; " + targets.join(u' '));
}

TEST(TranscriptDiff, BuildCases)
{
    struct Row {
        const char *name;
        QString original;
        QString current;
        QString expected;
    };
    // In the first row units 1 and 3 occur on both sides and hold their places, so b and x fall
    // into the same gap. The removed b is shown before the added x, both under group -1. Further
    // gaps or speakers take -2 and so on. An addition with nothing to bring back has an empty unit
    // list, as in "-1{ @1 1..2}", and a removal without an addition has no range.
    const Row rows[] = {
        {"a replaced word", "S1: a/0/1 b/1/2 c/2/3", "S1: a/0/1 x/1/9 c/2/3",
         "S1: a -b#-1 +x#-1 c ; -1{2 @2 1..1}"},
        {"a tie puts the removal first", "S1: a/0 b/1", "S1: b/0 a/1", "S1: -a#-1 b +a#-2 ; -2{ @1 1..1}"},
        {"changed text under a unique unit id is an anchor", "S1: a/0/1 b/1/2 c/2/3 d/3/4",
         "S1: a/0/1 x/1/9 C/2/3 d/3/4", "S1: a -b#-1 +x#-1 C d ; -1{2 @2 1..1}"},
        {"replacement widened to its variant group", "S1: a/0/1 b/1/2 c/2/3 d/3/4",
         "S1: a/0/1 X/1/10@5 c/2/11@5 d/3/4", "S1: a -b#-1 +X#-1 c d ; -1{2,3 @3 1..2}"},
        {"pure addition", "S1: a/0/1 b/1/2", "S1: a/0/1 n/1/8 m/2/9 b/3/2", "S1: a +n#-1 +m#-1 b ; -1{ @1 1..2}"},
        {"pure removal restores before the next surviving word", "S1: a/0/1 b/1/2 c/2/3 d/3/4",
         "S1: a/0/1 d/1/4", "S1: a -b#-1 -c#-1 d ; -1{2,3 @1}"},
        {"removed at the end joins the last paragraph", "S1: a/0/1 b/1/2 | S1: c/2/3",
         "S1: a/0/1 b/1/2", "S1: a b -c#-1 ; -1{3 @2}"},
        {"removed at the end by another speaker", "S1: a/0/1 | S2: c/1/3", "S1: a/0/1",
         "S1: a | S2: -c#-1 ; -1{3 @1}"},
        {"removed at the end after imported audio", "S1: a/0/1 | IMP: clip/1/7 | S1: c/2/3",
         "S1: a/0/1 | IMP: clip/1/7", "S1: a | IMP: clip | S1: -c#-1 ; -1{3 @2}"},
        {"a replaced word before imported audio joins the speaker's paragraph", "S1: a/0/1 | S1: c/2/3",
         "S1: a/0/1 | IMP: clip/1/7", "S1: a -c#-1 | IMP: +clip#-1 ; -1{3 @2 1..1}"},
        {"a removed run of two speakers", "S1: a/0/1 b/1/2 | S2: c/2/3 d/3/4 | S1: e/4/5",
         "S1: a/0/1 e/1/5", "S1: a -b#-1 e | S2: -c#-2 -d#-2 ; -1{2 @1} -2{3,4 @1}"},
        {"removed words before a paragraph of another speaker", "S1: a/0/1 b/1/2 | S2: c/2/3",
         "S1: a/0/1 | S2: c/1/3", "S1: a -b#-1 | S2: c ; -1{2 @1}"},
        {"pending words keep their own flags and groups", "S1: a/0/1 b/1/2 c/2/3",
         "S1: a/0/1 +x/1/9#5 c/2/3", "S1: a -b#-1 +x#5 c ; -1{2 @2}"},
        {"a removed run without unit ids has no target", "S1: a/0/1 b/1 c/2/3", "S1: a/0/1 c/1/3",
         "S1: a -b#-1 c"},
        {"silences travel with their paragraph and are not compared", "S1: a/0/1 ~/1/2 b/2/3 c/3/4",
         "S1: a/0/1 c/1/4 ~/2/20", "S1: a -b#-1 c [pause] ; -1{3 @1}"},
        {"an empty current paragraph stays", "S1: a/0/1 b/1/2", "S1: a/0/1 | S2:", "S1: a | S2: | S1: -b#-1 ; -1{2 @1}"},
    };
    // Unit ids numbered one after another, and scattered far apart.
    for (const UnitId spread : {UnitId(1), UnitId(1) << 40}) {
        for (const Row &row : rows) {
            // The whole table runs once per spread, so the trace names both the row and the
            // spread; the same expected string must come out whether ids are neighbours or lie far
            // beyond 32 bits.
            SCOPED_TRACE(::testing::Message() << row.name << ", unit ids times " << spread);
            // The row lists the original first but build takes the current text first. Swapping
            // the arguments would show additions as removals.
            EXPECT_EQ(describe(TranscriptDiff::build(parse(row.current, spread), parse(row.original, spread)), spread),
                      row.expected);
        }
    }
}

TEST(TranscriptDiff, UnchangedInputsComeBackAsTheSameList)
{
    struct Row {
        const char *name;
        QString original;
        QString current;
    };
    // None of these pairs counts as a change. Silences are left out of the comparison, so moving
    // one from between a and b to the end changes nothing, and "A" still matches "a" because both
    // carry unit 1. The "both empty" row has one paragraph without words on each side.
    const Row rows[] = {
        {"no original", "", "S1: a/0/1 b/1/2"},
        {"identical", "S1: a/0/1 b/1/2", "S1: a/0/1 b/1/2"},
        {"only silences differ", "S1: a/0/1 ~/1/5 b/2/2", "S1: a/0/1 b/1/2 ~/2/6"},
        {"changed text under the same unique unit id", "S1: a/0/1 b/1/2", "S1: A/0/1 b/1/2"},
        {"both empty", "S1:", "S1:"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QList<TranscriptSegment> current = parse(row.current);
        const TranscriptDiffResult result = TranscriptDiff::build(current, parse(row.original));
        // isSharedWith asks for the same underlying list data, which is stricter than equal
        // content: a result rebuilt word for word would fail here. It needs `current` as a named
        // list that outlives the call.
        EXPECT_TRUE(result.segments.isSharedWith(current));
        EXPECT_TRUE(result.restoreTargets.empty());
    }
}

TEST(TranscriptDiff, ReplacedWordFieldsAndDisplayParagraph)
{
    QList<TranscriptSegment> current = parse("S1: a/0/1 x/1/9 c/2/3");
    current[0].words[0].topic = QStringLiteral("Intro");
    current[0].startMs = 0;
    current[0].endMs = 500;
    current[0].isMusicLocked = true;
    QList<TranscriptSegment> original = parse("S1: a/0/1 b/1/2 c/2/3");
    // The removed word gets a topic, a paragraph start and a gain so that the checks below can
    // tell what the display drops from what it keeps: the first two are cleared, while the gain
    // and the unit id stay.
    original[0].words[1].topic = QStringLiteral("Intro");
    original[0].words[1].paragraphStart = true;
    original[0].words[1].gainDb = -3.5;

    const TranscriptDiffResult result = TranscriptDiff::build(current, original);
    ASSERT_EQ(result.segments.size(), 1);
    const TranscriptSegment &s = result.segments[0];
    EXPECT_EQ(s.index, 0);
    // The text is put together again with the removed word in it; the current words alone would
    // read "a x c".
    EXPECT_EQ(s.text, "a b x c");
    EXPECT_EQ(s.endMs, 500);
    EXPECT_TRUE(s.isMusicLocked);
    const TranscriptWord &removed = s.words[1];
    // A removed word has no place in the current state, so its index is -1 and it cannot be
    // mistaken for an addressable word. It also takes up no time, since its start and end are
    // equal.
    EXPECT_EQ(removed.stateIndex, -1);
    EXPECT_EQ(removed.startMs, current[0].words[1].startMs); // the time of the word it stands before
    EXPECT_EQ(removed.endMs, removed.startMs);
    EXPECT_FALSE(removed.paragraphStart);
    EXPECT_FALSE(removed.topic.has_value());
    EXPECT_EQ(removed.unitId, UnitId(2));
    EXPECT_EQ(removed.gainDb, -3.5);
    EXPECT_EQ(removed.groupId, diffGroupId(0));
    const TranscriptWord &added = s.words[2];
    EXPECT_TRUE(added.isPendingInsert);
    // State indices still count current words. The added word stands third in the display, after
    // the removed b, but keeps index 1.
    EXPECT_EQ(added.stateIndex, 1);
    EXPECT_EQ(added.unitId, UnitId(9));
    EXPECT_EQ(s.words[0].topic, QStringLiteral("Intro"));
    // A fatal check, because the next line dereferences the pointer. A group that was not handed
    // out, such as diffGroupId(1) here, gives a null pointer.
    ASSERT_NE(result.restoreTarget(diffGroupId(0)), nullptr);
    EXPECT_EQ(*result.restoreTarget(diffGroupId(0)), (TranscriptRestoreTarget{{2}, 2, std::pair<qint64, qint64>{1, 1}}));
    EXPECT_EQ(result.restoreTarget(diffGroupId(1)), nullptr);
    EXPECT_TRUE(isDiffGroupId(diffGroupId(0)));
    EXPECT_FALSE(isDiffGroupId(GroupId(7)));
}

// Original o0..o1023 against a current text that differs at both ends, so
// the whole transcript is one gap; no unit ids, so no anchors.
TEST(TranscriptDiff, GapCellCap)
{
    QStringList originalTexts;
    for (int i = 0; i < 1024; ++i)
        originalTexts.append(QStringLiteral("o%1").arg(i));
    QStringList currentTexts = originalTexts;
    currentTexts.first() = QStringLiteral("first");
    currentTexts.last() = QStringLiteral("last");
    // The state index is the position in the list. Since no word has a unit id, words can be
    // matched by their text alone.
    const auto unitless = [](const QStringList &texts) {
        QList<TranscriptWord> words;
        for (qsizetype i = 0; i < texts.size(); ++i)
            words.append(word(texts[i], i));
        return QList<TranscriptSegment>{paragraph(0, words)};
    };
    const auto counts = [](const TranscriptDiffResult &r) {
        int removed = 0;
        int added = 0;
        for (const TranscriptWord &w : r.segments[0].words) {
            removed += w.isPendingDelete;
            added += w.isPendingInsert;
        }
        return std::pair{removed, added};
    };

    // 1,024 by 1,024 cells: aligned word by word.
    const TranscriptDiffResult aligned = TranscriptDiff::build(unitless(currentTexts), unitless(originalTexts));
    // Removed are o0 and o1023, added are "first" and "last"; the 1,022 words between them match.
    EXPECT_EQ(counts(aligned), std::pair(2, 2));
    EXPECT_EQ(aligned.segments[0].words[0].text, "o0");
    EXPECT_TRUE(aligned.segments[0].words[0].isPendingDelete);

    // One more current word: every original word removed before every added one.
    currentTexts.append(QStringLiteral("more"));
    const TranscriptDiffResult capped = TranscriptDiff::build(unitless(currentTexts), unitless(originalTexts));
    // 1,024 by 1,025 is 1,049,600 cells, just over the 1,048,576 that were still aligned.
    // Alignment would have found 2 removals and 3 additions; past the limit even the 1,022 equal
    // words are shown as removed and added again.
    EXPECT_EQ(counts(capped), std::pair(1024, 1025));
    const QList<TranscriptWord> &words = capped.segments[0].words;
    EXPECT_TRUE(words[1023].isPendingDelete);
    EXPECT_EQ(words[1023].text, "o1023");
    EXPECT_TRUE(words[1024].isPendingInsert);
    EXPECT_EQ(words[1024].text, "first");
    ASSERT_EQ(capped.restoreTargets.size(), 1u); // the addition; the removal has no units
    // State indices 0 to 1024, both included, cover all 1,025 current words.
    EXPECT_EQ(capped.restoreTargets[0].second.replaceRange, (std::pair<qint64, qint64>{0, 1024}));
}

TEST(TranscriptDiff, GroupIdsAreDrawnInOrderAcrossScatteredEdits)
{
    // Three separate edits: b replaced by x, n added before f, and g removed at the end. They take
    // groups -1, -2 and -3 from left to right. The last target inserts at 7, one past f at state
    // index 6, so an insert position may lie behind the last word.
    const TranscriptDiffResult r = TranscriptDiff::build(parse("S1: a/0/1 x/1/9 c/2/3 d/3/4 e/4/5 n/5/8 f/6/6"),
                                                         parse("S1: a/0/1 b/1/2 c/2/3 d/3/4 e/4/5 f/5/6 g/6/7"));
    EXPECT_EQ(describe(r), "S1: a -b#-1 +x#-1 c d e +n#-2 f -g#-3 ; -1{2 @2 1..1} -2{ @5 5..5} -3{7 @7}");
}

TEST(TranscriptDiff, OriginalUnitsForSelection)
{
    // b c (units 2, 3) replaced by X Y; silence (unit 6) kept between d and e.
    const QString original = QStringLiteral("S1: a/0/1 b/1/2 c/2/3 d/3/4 ~/4/6 e/5/5");
    const QString current = QStringLiteral("S1: a/0/1 X/1/10 Y/2/11 d/3/4 ~/4/6 e/5/5");
    struct Row {
        const char *name;
        QString original;
        QString current;
        qint64 first;
        qint64 last;
        std::optional<QList<UnitId>> units;
    };
    using U = QList<UnitId>;
    // `first` and `last` are state indices in the current text, both included. A selection must
    // take in a replacement wholly or not at all: 0..3 covers a, X, Y and d and gives units 1 to
    // 4, while 2..3 touches only Y and gives nothing. An empty list differs from no value: it
    // means the selected words stand for no original words. Units come in original text order,
    // hence 4, 6, 5.
    const Row rows[] = {
        {"the whole replacement", original, current, 1, 2, U{2, 3}},
        {"part of the replacement", original, current, 1, 1, std::nullopt},
        {"part of the replacement from outside", original, current, 2, 3, std::nullopt},
        {"unchanged words around the replacement", original, current, 0, 3, U{1, 2, 3, 4}},
        {"unchanged words with a silence", original, current, 3, 5, U{4, 6, 5}},
        {"nothing in range", original, current, 40, 50, std::nullopt},
        {"removed words between unchanged ones", "S1: a/0/1 b/1/2 c/2/3", "S1: a/0/1 c/1/3", 0, 1, U{1, 2, 3}},
        {"added words that replaced nothing", "S1: a/0/1 b/1/2", "S1: a/0/1 n/1/8 b/2/2", 1, 1, U{}},
        {"no original", "", current, 0, 5, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TranscriptDiff::originalUnitsForSelection(parse(row.current), parse(row.original), row.first,
                                                            row.last),
                  row.units);
    }
}

TEST(TranscriptDiff, TextOf)
{
    EXPECT_EQ(TranscriptDiff::textOf({}), "");
    TranscriptWord b = word("b", 1);
    b.paragraphStart = true;
    TranscriptWord a = word("a", 0);
    a.paragraphStart = true; // ignored on the first word
    // A word with paragraphStart is joined by two line feeds in place of the space, which gives
    // "a\n\nb c".
    EXPECT_EQ(TranscriptDiff::textOf({a, b, word("c", 2)}), "a\n\nb c");
}

} // namespace
