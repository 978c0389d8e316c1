// Records and enums that cross to the engine.

#include "wire_samples.h"

#include <gtest/gtest.h>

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
#undef CORVANE_ROUND_TRIP
    EXPECT_EQ(count, 49);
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
    auto word = sample<ApiWordEntry>();
    word.stateIndex = -1;
    const Bytes wordBytes = encodeToBytes(word);
    EXPECT_EQ(Bytes(wordBytes.begin(), wordBytes.begin() + 8), raw<int64_t>(-1));
    EXPECT_EQ(decodeFromBytes<ApiWordEntry>(wordBytes.data(), wordBytes.size()).stateIndex, -1);
}

// Word entries are read by their own decoder: with every optional part
// present and with every one absent they read back as written, and a list of
// them cut anywhere fails with a range error instead of reading on.
TEST(EngineRecords, WordEntriesReadBackAndRefuseACutList)
{
    std::vector<ApiWordEntry> words{sample<ApiWordEntry>(3), ApiWordEntry{}};
    words[1].stateIndex = -4;
    words[1].text = "pause";
    words[1].isSilence = true;
    const Bytes bytes = encodeToBytes(words);
    EXPECT_TRUE(decodeFromBytes<std::vector<ApiWordEntry>>(bytes.data(), bytes.size()) == words);
    for (size_t cut = 4; cut < bytes.size(); ++cut) {
        try {
            decodeFromBytes<std::vector<ApiWordEntry>>(bytes.data(), cut);
            ADD_FAILURE() << "a list cut at byte " << cut << " decoded";
        } catch (const WireError &e) {
            EXPECT_EQ(e.kind(), WireError::Kind::Range) << "cut at byte " << cut;
        }
    }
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
