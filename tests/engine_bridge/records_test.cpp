// Records and enums that cross to the engine.

#include "wire_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace corvane::engine;
using namespace corvane::engine::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// Encodes a distinct sample with the writer the engine uses for its replies,
// decodes it as the binding does and expects the same value, every byte read.
template<typename T>
void expectRoundTrip(const char *name)
{
    const T original = sample<T>(7);
    const Bytes bytes = encodeToBytes(original);
    WireReader reader(bytes.data(), bytes.size());
    T decoded{};
    wireRead(reader, decoded);
    EXPECT_TRUE(decoded == original) << name;
    EXPECT_EQ(reader.remaining(), 0u) << name;
    // One byte short fails instead of inventing a value.
    if (!bytes.empty()) {
        EXPECT_THROW(decodeFromBytes<T>(bytes.data(), bytes.size() - 1), WireError) << name;
    }
}

Bytes str(const std::string &s)
{
    Bytes b = encodeToBytes(int32_t(s.size()));
    for (char c : s)
        b.push_back(uint8_t(c));
    return b;
}

template<typename T>
Bytes raw(T v)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(EngineRecords, EveryRecordDecodesWhatTheEngineWrites)
{
    int count = 0;
#define CORVANE_ROUND_TRIP(Name)                                                                                  \
    expectRoundTrip<Name>(#Name);                                                                                 \
    ++count;
    CORVANE_WIRE_RECORDS(CORVANE_ROUND_TRIP)
    CORVANE_ROUND_TRIP(ApiWordList)
#undef CORVANE_ROUND_TRIP
    EXPECT_EQ(count, 50);
}

TEST(EngineRecords, FieldsDecodeInWireOrder)
{
    // SavedFile: uuid, file type, path, optional audio file id.
    const auto saved = decodeFromBytes<SavedFile>(
        cat({str("u1"), raw<int32_t>(6), str("/p/detector.bin"), {1}, str("af")}).data(),
        cat({str("u1"), raw<int32_t>(6), str("/p/detector.bin"), {1}, str("af")}).size());
    EXPECT_EQ(saved.uuid, "u1");
    EXPECT_EQ(saved.fileType, SavedFileType::detectorState);
    EXPECT_EQ(saved.path, "/p/detector.bin");
    EXPECT_EQ(saved.audioFileId, std::optional<std::string>("af"));

    // PlaybackSnapshot with both flags set and a video position.
    const Bytes snapshotBytes = cat({{1, 1}, raw(12.5), raw(0.0), {0}, {1}, raw<uint64_t>(42), {1}, str("/v.mp4"),
        raw(3.25), {0xEE} /* trailing, not read */});
    const auto snapshot = decodeFromBytes<PlaybackSnapshot>(snapshotBytes.data(), snapshotBytes.size());
    EXPECT_TRUE(snapshot.isPlaying);
    EXPECT_TRUE(snapshot.isPaused);
    EXPECT_EQ(snapshot.positionSeconds, 12.5);
    EXPECT_EQ(snapshot.value5, std::nullopt);
    EXPECT_EQ(snapshot.currentUnitIndex, std::optional<uint64_t>(42));
    ASSERT_TRUE(snapshot.videoSourcePosition);
    EXPECT_EQ(snapshot.videoSourcePosition->path, "/v.mp4");
    EXPECT_EQ(snapshot.videoSourcePosition->seconds, 3.25);

    // A word entry with a negative state index decodes as it is.
    auto words = sample<ApiWordList>();
    words[0].stateIndex = -1;
    const Bytes wordBytes = encodeToBytes(words);
    EXPECT_EQ(Bytes(wordBytes.begin() + 4, wordBytes.begin() + 12), raw<int64_t>(-1));
    EXPECT_EQ(decodeFromBytes<ApiWordList>(wordBytes.data(), wordBytes.size())[0].stateIndex, -1);
}

// Word entries are read by their own decoder: with every optional part
// present and with every one absent they read back as written, and a list of
// them cut anywhere fails with a range error instead of reading on.
TEST(EngineRecords, WordEntriesReadBackAndRefuseACutList)
{
    ApiWordList words = sample<ApiWordList>(3);
    ApiWordEntry pause;
    pause.stateIndex = -4;
    pause.isSilence = true;
    words.append(pause, "pause");
    const Bytes bytes = encodeToBytes(words);
    EXPECT_TRUE(decodeFromBytes<ApiWordList>(bytes.data(), bytes.size()) == words);
    for (size_t cut = 4; cut < bytes.size(); ++cut) {
        try {
            decodeFromBytes<ApiWordList>(bytes.data(), cut);
            ADD_FAILURE() << "a list cut at byte " << cut << " decoded";
        } catch (const WireError &e) {
            EXPECT_EQ(e.kind(), WireError::Kind::Range) << "cut at byte " << cut;
        }
    }
}

// A word's texts live in its list's storage: a list moved, copied or
// assigned (the original gone), a list filled word by word from another and a
// list copying its own words while it grows all keep them. A word is never
// copied out of its list on its own, and a list is no plain vector of words.
TEST(EngineRecords, WordTextsLiveAsLongAsTheListHoldingThem)
{
    static_assert(!std::is_copy_constructible_v<ApiWordEntry> && !std::is_copy_assignable_v<ApiWordEntry>);
    static_assert(!std::is_copy_constructible_v<WordText> && !std::is_copy_assignable_v<WordText>);
    static_assert(!std::is_constructible_v<std::vector<ApiWordEntry>, ApiWordList &&>);
    static_assert(std::is_trivially_destructible_v<ApiWordEntry>);

    constexpr int kWords = 3000; // several blocks of text and several moves of the records
    const auto textOf = [](int i) { return "w" + std::to_string(i) + std::string(size_t(i % 40), 'x'); };
    const auto make = [&] {
        auto list = std::make_unique<ApiWordList>();
        for (int i = 0; i < kWords; ++i) {
            ApiWordEntry w;
            w.stateIndex = i;
            list->append(w, textOf(i), i % 3 ? std::optional<std::string_view>("topic " + std::to_string(i / 3))
                                             : std::nullopt);
        }
        return list;
    };
    const auto expectIntact = [&](const ApiWordList &list, const char *how) {
        ASSERT_EQ(list.size(), size_t(kWords)) << how;
        for (int i = 0; i < kWords; ++i) {
            EXPECT_EQ(list[size_t(i)].stateIndex, i) << how;
            EXPECT_EQ(list[size_t(i)].text, textOf(i)) << how;
            EXPECT_EQ(list[size_t(i)].topic,
                      i % 3 ? std::optional<std::string>("topic " + std::to_string(i / 3)) : std::nullopt)
                << how;
        }
    };

    auto a = make();
    ApiWordList moved = std::move(*a);
    a.reset();
    expectIntact(moved, "moved");

    auto b = make();
    const ApiWordList copied = *b;
    b.reset();
    expectIntact(copied, "copied");

    ApiWordList assigned;
    assigned.append(ApiWordEntry(), "replaced");
    assigned = *make();
    expectIntact(assigned, "assigned");

    ApiWordList oneByOne;
    {
        const auto c = make();
        for (const ApiWordEntry &w : *c)
            oneByOne.push_back(w);
    }
    expectIntact(oneByOne, "copied word by word");

    std::vector<ApiSpeakerGroup> groups;
    for (int g = 0; g < 5; ++g) { // the groups move as the vector grows
        groups.emplace_back();
        groups.back().words = *make();
    }
    expectIntact(groups.front().words, "in a moved group");

    // Copying its own first word while the records move.
    ApiWordList own;
    const std::string_view tags[] = {"t1", "t2"};
    own.append(ApiWordEntry(), "first", "topic", "file.wav", tags);
    for (int i = 0; i < 100; ++i)
        own.push_back(own[0]);
    for (const ApiWordEntry &w : own) {
        EXPECT_EQ(w.text, "first");
        EXPECT_EQ(w.topic, std::optional<std::string>("topic"));
        EXPECT_EQ(w.importFilename, std::optional<std::string>("file.wav"));
        EXPECT_EQ(w.tags, (std::vector<std::string>{"t1", "t2"}));
    }
}

// A reply's texts are copied into the list, short ones as whole 16-byte
// blocks where the reply has room after them: every copy holds exactly its
// own bytes at every length, and a reply cut anywhere fails without reading
// past its end (each cut is copied into a buffer of exactly its size).
TEST(EngineRecords, WordTextsCopyExactlyTheirBytesAndNoMore)
{
    for (size_t length : {0, 1, 7, 8, 11, 12, 13, 15, 16, 17, 40, 300}) {
        std::string text, topic;
        for (size_t i = 0; i < length; ++i) {
            text += char('a' + i % 26);
            topic += char('Z' - i % 26);
        }
        if (length >= 4)
            text.replace(length / 2 - 1, 2, "\xC3\xA9"); // not ASCII: the full check
        ApiWordList words;
        ApiWordEntry w;
        w.stateIndex = int64_t(length);
        const std::string_view tags[] = {text, topic};
        words.append(w, text, topic, text, tags);
        words.append(w, topic, std::nullopt);
        words.append(w, text, topic);
        const Bytes bytes = encodeToBytes(words);

        const ApiWordList read = decodeFromBytes<ApiWordList>(bytes.data(), bytes.size());
        ASSERT_EQ(read.size(), 3u) << length;
        EXPECT_TRUE(read == words) << length;
        EXPECT_EQ(read[0].text, text) << length;
        EXPECT_EQ(read[0].topic, std::optional<std::string>(topic)) << length;
        EXPECT_EQ(read[0].importFilename, std::optional<std::string>(text)) << length;
        EXPECT_EQ(read[0].tags, (std::vector<std::string>{text, topic})) << length;
        EXPECT_EQ(read[1].text, topic) << length;
        EXPECT_EQ(read[1].topic, std::nullopt) << length;
        EXPECT_EQ(read[2].text, text) << length;

        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            const auto exact = std::make_unique<uint8_t[]>(cut);
            std::copy(bytes.begin(), bytes.begin() + ptrdiff_t(cut), exact.get());
            EXPECT_THROW(decodeFromBytes<ApiWordList>(exact.get(), cut), WireError) << length << " cut at " << cut;
        }
    }
}

// Counts a reply cannot hold fail as out of range instead of allocating for
// them; absent and empty texts differ, and so do tags in another order.
TEST(EngineRecords, WordListCountsAndEquality)
{
    const Bytes hugeList = cat({raw<int32_t>(INT32_MAX), raw<int64_t>(1)});
    ApiWordList one;
    one.append(ApiWordEntry(), "a");
    Bytes hugeTags = encodeToBytes(one);
    // The tag count follows the numbers, the text and the flags before it.
    const size_t tagCountAt = 4 + 8 + 8 + (4 + 1) + 8 + 8 + 3 + 1 + 2 + 1 + 2;
    ASSERT_EQ(Bytes(hugeTags.begin() + ptrdiff_t(tagCountAt), hugeTags.begin() + ptrdiff_t(tagCountAt) + 4),
              raw<int32_t>(0));
    const Bytes count = raw<int32_t>(INT32_MAX);
    std::copy(count.begin(), count.end(), hugeTags.begin() + ptrdiff_t(tagCountAt));
    const Bytes *impossible[] = {&hugeList, &hugeTags};
    for (const Bytes *bytes : impossible) {
        try {
            decodeFromBytes<ApiWordList>(bytes->data(), bytes->size());
            ADD_FAILURE() << "an impossible count decoded";
        } catch (const WireError &e) {
            EXPECT_EQ(e.kind(), WireError::Kind::Range);
        }
    }

    const auto list = [](std::optional<std::string_view> topic, std::vector<std::string_view> tags) {
        ApiWordList l;
        l.append(ApiWordEntry(), "word", topic, std::nullopt, tags);
        return l;
    };
    EXPECT_TRUE(list("t", {"x", "y"}) == list("t", {"x", "y"}));
    EXPECT_FALSE(list(std::nullopt, {}) == list("", {}));
    EXPECT_FALSE(list("t", {"x", "y"}) == list("t", {"y", "x"}));
    EXPECT_FALSE(list("t", {"x"}) == list("t", {"x", "y"}));
}

TEST(EngineRecords, EnumIndicesAndTextForms)
{
    const Bytes reserved = cat({raw<int32_t>(5), raw(1.0), raw(2.0), raw<uint64_t>(3), {0}, {0}});
    EXPECT_EQ(decodeFromBytes<StemCacheStatus>(reserved.data(), reserved.size()).state, StemCacheState::reserved5);
    const Bytes unknownType = cat({str("u"), raw<int32_t>(8), str("/p"), {0}});
    EXPECT_THROW(decodeFromBytes<SavedFile>(unknownType.data(), unknownType.size()), WireError);

    EXPECT_EQ(toString(StemCacheState::complete), "StemCacheState.complete");
    EXPECT_EQ(toString(HistoryEntryKind::delete_), "HistoryEntryKind.delete");
    EXPECT_EQ(toString(ApiEditStatus::delete_), "ApiEditStatus.delete");
    EXPECT_EQ(variantName(SideOutcome::silenceResized), "silenceResized");
    EXPECT_EQ(wireEnumCount(SavedFileType{}), 8);
    EXPECT_EQ(wireEnumCount(HistoryEntryKind{}), 14);
    EXPECT_EQ(int(SavedFileType::compositionStates), 7);
    EXPECT_EQ(int(StemCacheState::error), 7);

    // A dereverb level outside 0..4 still decodes; reading it as off is the session's business.
    auto effects = sample<EffectsStateDto>();
    effects.dereverbLevel = 7;
    const Bytes effectBytes = encodeToBytes(effects);
    EXPECT_EQ(decodeFromBytes<EffectsStateDto>(effectBytes.data(), effectBytes.size()).dereverbLevel, 7);
}
