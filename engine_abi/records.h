#pragma once

// Every record and enum that crosses between the application and the engine,
// with their wire codecs. Fields are listed once, in wire order; the struct,
// its equality and both codecs are made from that list.

#include "engine_abi/wire.h"

#include <algorithm>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>

namespace corvane::engine {

#define CORVANE_WIRE_FIELD_DECL(T, n) T n{};
#define CORVANE_WIRE_FIELD_READ(T, n) wireRead(r, v.n);
#define CORVANE_WIRE_FIELD_WRITE(T, n) wireWrite(w, v.n);
#define CORVANE_WIRE_FIELD_MIN(T, n) wireMinSize(WireTag<T>{}),
#define CORVANE_WIRE_FIELD_FIXED(T, n) kWireFixedSize<T>,
#define CORVANE_WIRE_FIELD_MAKE(T, n) wireMakeField(r, WireTag<T>{}, plan, field++),

#define CORVANE_WIRE_RECORD(Name)                                                                                 \
    struct Name {                                                                                                 \
        CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_DECL) bool operator==(const Name &) const = default;             \
    };                                                                                                            \
    inline void wireRead(WireReader &r, Name &v) { CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_READ) }               \
    inline void wireWrite(WireWriter &w, const Name &v) { CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_WRITE) }       \
    inline constexpr size_t wireMinSize(WireTag<Name>)                                                            \
    {                                                                                                             \
        size_t sum = 0;                                                                                           \
        for (size_t min : {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MIN)})                                        \
            sum += min;                                                                                           \
        return sum;                                                                                               \
    }                                                                                                             \
    /* Fields are read in order: a braced list is evaluated left to right. */                                     \
    inline Name wireMake(WireReader &r, WireTag<Name>)                                                            \
    {                                                                                                             \
        static constexpr size_t mins[] = {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MIN)};                         \
        static constexpr bool fixed[] = {CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_FIXED)};                        \
        static constexpr auto plan = wireFieldPlan(mins, fixed);                                                  \
        size_t field = 0;                                                                                         \
        return Name{CORVANE_FIELDS_##Name(CORVANE_WIRE_FIELD_MAKE)};                                              \
    }                                                                                                             \
    inline constexpr std::string_view wireTypeName(const Name *) { return #Name; }

#define CORVANE_WIRE_ENUM_CASE(n) n,
#define CORVANE_WIRE_ENUM_NAME(n) #n,
// Variant names that are C++ keywords carry a trailing underscore in code;
// their text form drops it.
#define CORVANE_WIRE_ENUM(Name)                                                                                   \
    enum class Name : int32_t { CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_CASE) };                                \
    inline constexpr int32_t wireEnumCount(Name)                                                                  \
    {                                                                                                             \
        constexpr std::string_view names[] = {CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_NAME)};                 \
        return int32_t(std::size(names));                                                                         \
    }                                                                                                             \
    inline std::string variantName(Name v)                                                                       \
    {                                                                                                             \
        constexpr std::string_view names[] = {CORVANE_VARIANTS_##Name(CORVANE_WIRE_ENUM_NAME)};                 \
        const auto i = size_t(v);                                                                                 \
        if (i >= std::size(names))                                                                                \
            return std::to_string(int32_t(v));                                                                    \
        std::string s(names[i]);                                                                                  \
        if (!s.empty() && s.back() == '_')                                                                        \
            s.pop_back();                                                                                         \
        return s;                                                                                                 \
    }                                                                                                             \
    /* Text form: the enum's name, a full stop and the variant's name. */                                         \
    inline std::string toString(Name v) { return std::string(#Name ".") + variantName(v); }

// ---- enums ----------------------------------------------------------------

#define CORVANE_VARIANTS_ApiEditStatus(V) V(insert) V(delete_)
CORVANE_WIRE_ENUM(ApiEditStatus)

#define CORVANE_VARIANTS_HistoryEntryKind(V)                                                                      \
    V(delete_) V(paste) V(replace) V(insertSilence) V(resizeSilence) V(inpaint) V(changeSpeed)                    \
        V(assistantApplyAll) V(discardEdits) V(restoreCommit) V(createComposition) V(duplicateComposition)         \
            V(separateNoise) V(other)
CORVANE_WIRE_ENUM(HistoryEntryKind)

#define CORVANE_VARIANTS_SideOutcome(V) V(noOp) V(silenceResized) V(silenceZeroed) V(wordResized) V(wordZeroed)
CORVANE_WIRE_ENUM(SideOutcome)

// Index 5 is reserved by the engine: it decodes, nothing acts on it.
#define CORVANE_VARIANTS_StemCacheState(V)                                                                        \
    V(filling) V(idle) V(complete) V(blockedNoTranscript) V(blockedNotNormalized) V(reserved5) V(blockedDiskSpace) \
        V(error)
CORVANE_WIRE_ENUM(StemCacheState)

#define CORVANE_VARIANTS_SavedFileType(V)                                                                         \
    V(veskProject) V(sessionAudio) V(sessionUnits) V(workingState) V(namedStates) V(arrangementState)             \
        V(detectorState) V(compositionStates)
CORVANE_WIRE_ENUM(SavedFileType)

// ---- transcript, edits and history ----------------------------------------

#define CORVANE_FIELDS_ApiMusicBoundary(F) F(int32_t, position) F(bool, isStart)
CORVANE_WIRE_RECORD(ApiMusicBoundary)

// ---- the words of a transcript read ---------------------------------------
//
// A transcript read carries a record for every word and pause, tens of
// thousands of them. A word's texts are not its own: they lie in the storage
// of the word list that holds it (ApiWordList), a few blocks for the whole
// list, so that a word is small and has nothing to free. A word is read and
// changed in its list and never copied out on its own (its copy is private to
// the list; ApiWordList::push_back copies a word with its texts into another
// list). Its texts convert to std::string, the owning form, and to
// std::string_view, valid as long as the list.

// A word's text: its bytes in the storage of the word's list, preceded there
// by their length as a 32-bit number (the wire's own form of a string).
class WordText {
public:
    WordText() noexcept = default;

    std::string_view view() const noexcept { return std::string_view(m_bytes, size()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    const char *data() const noexcept { return m_bytes; }
    size_t size() const noexcept
    {
        uint32_t n;
        std::memcpy(&n, m_bytes - 4, 4);
        return n;
    }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const WordText &a, const WordText &b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const WordText &a, std::string_view b) noexcept { return a.view() == b; }
    friend std::ostream &operator<<(std::ostream &os, const WordText &t) { return os << t.view(); }

private:
    friend struct ApiWordEntry;
    friend class ApiWordList;
    friend class OptionalWordText;
    friend class WordTags;

    explicit WordText(const char *bytes) noexcept : m_bytes(bytes) {}
    WordText(const WordText &) noexcept = default;
    WordText &operator=(const WordText &) noexcept = default;

    // A zero length and nothing after it: the empty text of a word made
    // outside any list.
    static constexpr char kEmpty[4] = {};
    const char *m_bytes = kEmpty + 4;
};

// An optional text of a word, in its list's storage. Reads as a
// std::optional<std::string> does.
class OptionalWordText {
public:
    OptionalWordText() noexcept = default;

    bool has_value() const noexcept { return m_text.m_bytes != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const WordText &operator*() const noexcept { return m_text; }
    const WordText *operator->() const noexcept { return &m_text; }
    const WordText &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_text;
    }
    std::string value_or(std::string fallback) const { return has_value() ? m_text.str() : std::move(fallback); }
    std::optional<std::string_view> view() const noexcept
    {
        return has_value() ? std::optional<std::string_view>(m_text.view()) : std::nullopt;
    }
    operator std::optional<std::string>() const
    {
        return has_value() ? std::optional<std::string>(m_text.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalWordText &a, const OptionalWordText &b) noexcept
    {
        return a.has_value() ? b.has_value() && a.m_text == b.m_text : !b.has_value();
    }
    friend bool operator==(const OptionalWordText &a, const std::optional<std::string> &b) noexcept
    {
        return a.has_value() ? b && a.m_text == std::string_view(*b) : !b;
    }
    friend bool operator==(const OptionalWordText &a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend std::ostream &operator<<(std::ostream &os, const OptionalWordText &t)
    {
        return t.has_value() ? os << '"' << t.m_text.view() << '"' : os << "nullopt";
    }

private:
    friend struct ApiWordEntry;
    friend class ApiWordList;

    explicit OptionalWordText(const char *bytes) noexcept : m_text(bytes) {}
    OptionalWordText(const OptionalWordText &) noexcept = default;
    OptionalWordText &operator=(const OptionalWordText &) noexcept = default;

    WordText m_text{nullptr};
};

// The tags of a word: its list's storage holds their count and, after it,
// their texts. Reads as a std::vector of texts does.
class WordTags {
public:
    using value_type = WordText;
    using const_iterator = const WordText *;

    WordTags() noexcept = default;

    size_t size() const noexcept
    {
        if (!m_items)
            return 0;
        uint64_t n;
        std::memcpy(&n, reinterpret_cast<const char *>(m_items) - 8, 8);
        return size_t(n);
    }
    bool empty() const noexcept { return size() == 0; }
    const WordText &operator[](size_t i) const noexcept { return m_items[i]; }
    const WordText *begin() const noexcept { return m_items; }
    const WordText *end() const noexcept { return m_items + size(); }
    std::vector<std::string> toVector() const { return std::vector<std::string>(begin(), end()); }

    friend bool operator==(const WordTags &a, const WordTags &b) noexcept
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const WordTags &a, const std::vector<std::string> &b) noexcept
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const WordText &x, const std::string &y) { return x == std::string_view(y); });
    }

private:
    friend struct ApiWordEntry;
    friend class ApiWordList;

    explicit WordTags(const WordText *items) noexcept : m_items(items) {}
    WordTags(const WordTags &) noexcept = default;
    WordTags &operator=(const WordTags &) noexcept = default;

    const WordText *m_items = nullptr;
};

// The field list gives the wire order; the record is laid out by size.
#define CORVANE_FIELDS_ApiWordEntry(F)                                                                            \
    F(int64_t, stateIndex) F(uint64_t, unitId) F(WordText, text) F(int64_t, startMs) F(int64_t, endMs)            \
    F(bool, isPendingInsert) F(bool, isPendingDelete) F(std::optional<uint64_t>, groupId)                         \
    F(OptionalWordText, topic) F(bool, paragraphStart) F(bool, isImported) F(OptionalWordText, importFilename)     \
    F(bool, hasMusic) F(bool, flag13) F(WordTags, tags) F(bool, isProcessing) F(bool, isSilence)                  \
    F(int64_t, silenceDurationMs) F(float, gainDb) F(std::optional<uint64_t>, variantGroupId)

// One word or pause of a transcript read. A word made on its own has empty
// texts; ApiWordList::append gives it texts as it adds it to a list.
struct ApiWordEntry {
    ApiWordEntry() noexcept = default;

    int64_t stateIndex = 0;
    uint64_t unitId = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t silenceDurationMs = 0;
    std::optional<uint64_t> groupId;
    std::optional<uint64_t> variantGroupId;
    WordText text;
    OptionalWordText topic;
    OptionalWordText importFilename;
    WordTags tags;
    float gainDb = 0;
    bool isPendingInsert = false;
    bool isPendingDelete = false;
    bool paragraphStart = false;
    bool isImported = false;
    bool hasMusic = false;
    bool flag13 = false;
    bool isProcessing = false;
    bool isSilence = false;

    bool operator==(const ApiWordEntry &) const = default;

private:
    friend class ApiWordList;

    // A copy views the same texts: only a list makes one, for its own words.
    ApiWordEntry(const ApiWordEntry &) noexcept = default;
    ApiWordEntry &operator=(const ApiWordEntry &) noexcept = default;
};
static_assert(std::is_trivially_destructible_v<ApiWordEntry>, "a list frees its words without visiting them");
static_assert(sizeof(ApiWordEntry) <= 120, "a transcript read holds tens of thousands of these");

// The words of a speaker group with the storage of their texts. Moving the
// list moves both; copying it copies both. Reads as a std::vector does;
// words are added with their texts by `append` or copied in from another
// list by `push_back`.
class ApiWordList {
public:
    using value_type = ApiWordEntry;
    using size_type = size_t;
    using iterator = ApiWordEntry *;
    using const_iterator = const ApiWordEntry *;

    ApiWordList() noexcept = default;
    ApiWordList(const ApiWordList &other) : ApiWordList() { copyFrom(other); }
    ApiWordList(ApiWordList &&other) noexcept
        : m_words(std::exchange(other.m_words, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_texts(std::move(other.m_texts))
    {
    }
    ApiWordList &operator=(const ApiWordList &other)
    {
        if (this != &other) {
            ApiWordList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ApiWordList &operator=(ApiWordList &&other) noexcept
    {
        if (this != &other) {
            releaseWords();
            m_words = std::exchange(other.m_words, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
            m_texts = std::move(other.m_texts);
        }
        return *this;
    }
    ~ApiWordList() { releaseWords(); }

    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    ApiWordEntry *begin() noexcept { return m_words; }
    ApiWordEntry *end() noexcept { return m_words + m_size; }
    const ApiWordEntry *begin() const noexcept { return m_words; }
    const ApiWordEntry *end() const noexcept { return m_words + m_size; }
    ApiWordEntry &operator[](size_t i) noexcept { return m_words[i]; }
    const ApiWordEntry &operator[](size_t i) const noexcept { return m_words[i]; }
    ApiWordEntry &front() noexcept { return m_words[0]; }
    const ApiWordEntry &front() const noexcept { return m_words[0]; }
    ApiWordEntry &back() noexcept { return m_words[m_size - 1]; }
    const ApiWordEntry &back() const noexcept { return m_words[m_size - 1]; }

    void reserve(size_t count)
    {
        if (count > m_capacity)
            reallocate(count);
        m_texts.plan(count * kTextBytesPerWord);
    }
    void clear() noexcept
    {
        m_size = 0;
        m_texts.clear();
    }

    // Adds a word with the numbers and flags of `word` and these texts,
    // copied into the list.
    ApiWordEntry &append(const ApiWordEntry &word, std::string_view text,
                         std::optional<std::string_view> topic = std::nullopt,
                         std::optional<std::string_view> importFilename = std::nullopt,
                         std::span<const std::string_view> tags = {})
    {
        ApiWordEntry made(word);
        made.text = WordText(m_texts.store(text));
        made.topic = topic ? OptionalWordText(m_texts.store(*topic)) : OptionalWordText();
        made.importFilename = importFilename ? OptionalWordText(m_texts.store(*importFilename)) : OptionalWordText();
        made.tags = storeTags(tags);
        return add(made);
    }
    // Adds a copy of `word`, from this list or another, with its texts.
    ApiWordEntry &push_back(const ApiWordEntry &word)
    {
        std::vector<std::string_view> tags(word.tags.begin(), word.tags.end());
        return append(word, word.text, word.topic.view(), word.importFilename.view(), tags);
    }

    bool operator==(const ApiWordList &other) const noexcept
    {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    friend ApiWordList wireMake(WireReader &r, WireTag<ApiWordList>);

    // Text bytes a word takes on average: a short text and its topic, each
    // with its length. Only sizes the first block.
    static constexpr size_t kTextBytesPerWord = 24;

    // Blocks that never move once made, so the texts in them stay where the
    // words point; a list's words fill a few of them.
    class TextStore {
    public:
        TextStore() noexcept = default;
        TextStore(TextStore &&other) noexcept
            : m_blocks(std::move(other.m_blocks)), m_cur(std::exchange(other.m_cur, nullptr)),
              m_end(std::exchange(other.m_end, nullptr)), m_next(std::exchange(other.m_next, 0))
        {
        }
        TextStore &operator=(TextStore &&other) noexcept
        {
            m_blocks = std::move(other.m_blocks);
            m_cur = std::exchange(other.m_cur, nullptr);
            m_end = std::exchange(other.m_end, nullptr);
            m_next = std::exchange(other.m_next, 0);
            return *this;
        }
        TextStore(const TextStore &) = delete;
        TextStore &operator=(const TextStore &) = delete;

        // The size of the first block, before there is one.
        void plan(size_t bytes) noexcept
        {
            if (m_blocks.empty())
                m_next = std::max(m_next, std::min(bytes, kLargestBlock));
        }
        void clear() noexcept
        {
            m_blocks.clear();
            m_cur = m_end = nullptr;
        }
        // At least `size` free bytes.
        char *room(size_t size)
        {
            if (size > size_t(m_end - m_cur)) [[unlikely]]
                addBlock(size);
            return m_cur;
        }
        void used(size_t size) noexcept { m_cur += size; }
        // A copy of `text` with its length before it; the copy's bytes.
        const char *store(std::string_view text)
        {
            if (text.size() > size_t(INT32_MAX))
                throw std::length_error("text too long for the engine");
            char *p = room(4 + text.size());
            const auto size = uint32_t(text.size());
            std::memcpy(p, &size, 4);
            if (size)
                std::memcpy(p + 4, text.data(), size);
            used(4 + size);
            return p + 4;
        }
        // Room for `size` bytes at an 8-byte boundary.
        char *alignedRoom(size_t size)
        {
            auto pad = size_t(-reinterpret_cast<uintptr_t>(m_cur) & 7);
            if (pad + size > size_t(m_end - m_cur)) {
                addBlock(size);
                pad = 0; // a new block starts on the boundary
            }
            m_cur += pad;
            return m_cur;
        }

    private:
        static constexpr size_t kFirstBlock = 256;
        static constexpr size_t kLargestBlock = size_t(1) << 20;

        [[gnu::noinline]] void addBlock(size_t size)
        {
            const size_t made = std::max({size, m_next, kFirstBlock});
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(made));
            m_cur = m_blocks.back().get();
            m_end = m_cur + made;
            m_next = std::min(made * 2, kLargestBlock);
        }

        std::vector<std::unique_ptr<char[]>> m_blocks;
        char *m_cur = nullptr;
        char *m_end = nullptr;
        size_t m_next = 0;
    };

    ApiWordEntry &add(const ApiWordEntry &made)
    {
        if (m_size == m_capacity)
            reallocate(std::max<size_t>(8, m_capacity * 2));
        return *::new (static_cast<void *>(m_words + m_size++)) ApiWordEntry(made);
    }
    WordTags storeTags(std::span<const std::string_view> tags)
    {
        if (tags.empty())
            return WordTags();
        std::vector<const char *> texts;
        texts.reserve(tags.size());
        for (std::string_view tag : tags)
            texts.push_back(m_texts.store(tag));
        return placeTags(texts);
    }
    // The count of the tags and their texts, in the storage.
    WordTags placeTags(const std::vector<const char *> &texts)
    {
        char *p = m_texts.alignedRoom(8 + texts.size() * sizeof(WordText));
        const uint64_t count = texts.size();
        std::memcpy(p, &count, 8);
        auto *items = reinterpret_cast<WordText *>(p + 8);
        for (size_t i = 0; i < texts.size(); ++i)
            ::new (static_cast<void *>(items + i)) WordText(texts[i]);
        m_texts.used(8 + texts.size() * sizeof(WordText));
        return WordTags(items);
    }
    void reallocate(size_t capacity)
    {
        ApiWordEntry *words = std::allocator<ApiWordEntry>().allocate(capacity);
        for (size_t i = 0; i < m_size; ++i)
            ::new (static_cast<void *>(words + i)) ApiWordEntry(m_words[i]);
        releaseWords();
        m_words = words;
        m_capacity = capacity;
    }
    void releaseWords() noexcept
    {
        if (m_words)
            std::allocator<ApiWordEntry>().deallocate(m_words, m_capacity);
    }
    void copyFrom(const ApiWordList &other)
    {
        reserve(other.size());
        for (const ApiWordEntry &word : other)
            push_back(word);
    }
    inline void readWords(WireReader &r, int32_t count);
    WordTags readTags(WireReader &r, int32_t count);
    // Fails as `r` does when `size` bytes are wanted `read` bytes on.
    [[noreturn, gnu::cold, gnu::noinline]] static void failShortAt(WireReader &r, size_t read, size_t size)
    {
        r.take(read);
        r.require(size);
        throw WireError(WireError::Kind::Range, "reply too short");
    }
    void ownBorrowedTexts(size_t first, size_t borrowed, const uint8_t *replyEnd);

    ApiWordEntry *m_words = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    TextStore m_texts;
};

inline void wireWrite(WireWriter &w, const WordText &v)
{
    w.reserve(4 + v.size());
    w.putRaw<int32_t>(int32_t(v.size()));
    w.putBytes(v.data(), v.size());
}
inline void wireWrite(WireWriter &w, const OptionalWordText &v)
{
    w.putRaw<uint8_t>(v ? 1 : 0);
    if (v)
        wireWrite(w, *v);
}
inline void wireWrite(WireWriter &w, const WordTags &v)
{
    w.putRaw<int32_t>(int32_t(v.size()));
    for (const WordText &tag : v)
        wireWrite(w, tag);
}
inline void wireWrite(WireWriter &w, const ApiWordEntry &v) { CORVANE_FIELDS_ApiWordEntry(CORVANE_WIRE_FIELD_WRITE) }
inline constexpr size_t wireMinSize(WireTag<ApiWordEntry>)
{
    // Every field at its least: numbers and flags, an empty text and absent
    // or empty optional texts, ids and tags.
    return 8 + 8 + 4 + 8 + 8 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 4 + 1 + 1 + 8 + 4 + 1;
}
inline constexpr std::string_view wireTypeName(const ApiWordEntry *) { return "ApiWordEntry"; }

inline void wireWrite(WireWriter &w, const ApiWordList &v) { wireWriteEach(w, v); }

// The `count` words of a list read in wire order straight into their places
// (a word made aside and copied in would be read back in wide blocks right
// after its fields were stored: a stall on every word). The reply is read
// through a local cursor
// and the records' storage through local pointers, so that the stores of a
// word do not make the compiler read them again. Runs of fixed-size fields
// are checked once. The words' texts, topics and file names are left
// pointing into the reply (`borrowed` counts their bytes with their lengths)
// until all are read: ownBorrowedTexts then copies them in one go. A word
// that fails to read is not added; a reply too short fails as the reader
// does, at the place where it ran out.
inline void ApiWordList::readWords(WireReader &r, int32_t count)
{
    const uint8_t *const begin = r.take(0);
    const uint8_t *const end = begin + r.remaining();
    const uint8_t *p = begin;
    const uint8_t *synced = begin; // where `r` stands
    const auto need = [&](size_t size) __attribute__((always_inline)) {
        if (size > size_t(end - p)) [[unlikely]]
            failShortAt(r, size_t(p - synced), size);
    };
    const auto get = [&]<typename T>(T &value) __attribute__((always_inline)) {
        std::memcpy(&value, p, sizeof(T));
        p += sizeof(T);
    };
    const auto flag = [&]() __attribute__((always_inline)) { return *p++ != 0; };
    size_t borrowed = 0;
    // A string's bytes, checked as wireStringBytes checks them.
    const auto text = [&]() __attribute__((always_inline)) {
        need(4);
        int32_t size;
        get(size);
        if (size < 0) [[unlikely]]
            failStringLength(size);
        const bool roomy = end - p >= 16;
        need(size_t(size));
        const uint8_t *bytes = p;
        p += size;
        if (!(roomy && size <= 16 && isShortAscii(bytes, size_t(size)))) [[unlikely]]
            checkUtf8(bytes, size_t(size));
        borrowed += 4 + size_t(size);
        return reinterpret_cast<const char *>(bytes);
    };
    ApiWordEntry *words = m_words;
    size_t size = m_size;
    size_t capacity = m_capacity;
    for (int32_t i = 0; i < count; ++i) {
        if (size == capacity) [[unlikely]] {
            m_size = size;
            reallocate(std::max<size_t>(8, capacity * 2));
            words = m_words;
            capacity = m_capacity;
        }
        ApiWordEntry &w = *::new (static_cast<void *>(words + size)) ApiWordEntry;
        need(8 + 8);
        get(w.stateIndex);
        get(w.unitId);
        w.text.m_bytes = text();
        need(8 + 8 + 1 + 1 + 1);
        get(w.startMs);
        get(w.endMs);
        w.isPendingInsert = flag();
        w.isPendingDelete = flag();
        if (flag()) {
            need(8);
            uint64_t groupId;
            get(groupId);
            w.groupId = groupId;
        }
        need(1);
        if (flag())
            w.topic.m_text.m_bytes = text();
        need(1 + 1 + 1);
        w.paragraphStart = flag();
        w.isImported = flag();
        if (flag()) [[unlikely]]
            w.importFilename.m_text.m_bytes = text();
        need(1 + 1 + 4);
        w.hasMusic = flag();
        w.flag13 = flag();
        int32_t tagCount;
        get(tagCount);
        if (tagCount > 0) [[unlikely]] {
            r.take(size_t(p - synced));
            w.tags = readTags(r, tagCount);
            p = synced = r.take(0);
        }
        need(1 + 1 + 8 + 4 + 1);
        w.isProcessing = flag();
        w.isSilence = flag();
        get(w.silenceDurationMs);
        get(w.gainDb);
        if (flag()) {
            need(8);
            uint64_t variantGroupId;
            get(variantGroupId);
            w.variantGroupId = variantGroupId;
        }
        ++size;
    }
    m_size = size;
    r.take(size_t(p - synced));
    ownBorrowedTexts(0, borrowed, end);
}

// Tags, rare, are copied into the storage as they are read.
[[gnu::noinline]] inline WordTags ApiWordList::readTags(WireReader &r, int32_t count)
{
    // Each tag takes at least its length: a count the reply cannot hold
    // fails before anything is allocated for it.
    r.require(size_t(count) * 4);
    std::vector<const char *> texts;
    texts.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        texts.push_back(m_texts.store(wireStringBytes(r)));
    return placeTags(texts);
}

// Copies the texts that the words from `first` on borrow from the reply
// (`borrowed` bytes with their lengths; the reply ends at `replyEnd`) into
// one block of the storage, each with its length, and points the words at
// the copies. Short texts are copied as one 16-byte block where the reply
// has room after them; the block has room after its last text for that.
inline void ApiWordList::ownBorrowedTexts(size_t first, size_t borrowed, const uint8_t *replyEnd)
{
    char *const start = m_texts.room(borrowed + 16);
    char *to = start;
    const auto own = [&](const char *&bytes) {
        const char *from = bytes - 4;
        uint32_t size;
        std::memcpy(&size, from, 4);
        if (size <= 12 && reinterpret_cast<const uint8_t *>(from) + 16 <= replyEnd)
            std::memcpy(to, from, 16);
        else
            std::memcpy(to, from, 4 + size_t(size));
        bytes = to + 4;
        to += 4 + size_t(size);
    };
    for (size_t i = first; i < m_size; ++i) {
        ApiWordEntry &w = m_words[i];
        own(w.text.m_bytes);
        if (w.topic.m_text.m_bytes)
            own(w.topic.m_text.m_bytes);
        if (w.importFilename.m_text.m_bytes) [[unlikely]]
            own(w.importFilename.m_text.m_bytes);
    }
    m_texts.used(size_t(to - start));
}

// A negative count reads as an empty list, as for every list.
inline ApiWordList wireMake(WireReader &r, WireTag<ApiWordList>)
{
    ApiWordList list;
    const int32_t count = r.getRaw<int32_t>();
    if (count <= 0)
        return list;
    // A count the reply cannot hold reserves no more than it can.
    list.reallocate(std::min<size_t>(size_t(count), r.remaining() / wireMinSize(WireTag<ApiWordEntry>{}) + 1));
    list.readWords(r, count);
    return list;
}
inline void wireRead(WireReader &r, ApiWordList &v) { v = wireMake(r, WireTag<ApiWordList>{}); }

#define CORVANE_FIELDS_ApiSpeakerGroup(F)                                                                         \
    F(std::optional<std::string>, speakerId) F(int64_t, startMs) F(int64_t, endMs)                                \
    F(ApiWordList, words) F(std::string, text) F(std::vector<uint64_t>, unitIds) F(bool, isImported) \
    F(std::optional<std::string>, importFilename) F(bool, isMusicLocked)                                          \
    F(std::vector<ApiMusicBoundary>, musicBoundaries) F(bool, flag11)                                             \
    F(std::vector<ApiMusicBoundary>, originalMusicBoundaries)
CORVANE_WIRE_RECORD(ApiSpeakerGroup)

// What changed in the current speaker groups since an earlier read of them
// (`sinceReadId` of the read that asks). Groups [firstGroup, firstGroup +
// groups.size()) are sent as they are now; the ones ahead of them are as that
// read gave them. Each later group is the one that many places from the end
// of that read, its words moved by `laterIndexShift` state indices and by
// the difference between its first word's start now (laterStartsMs) and
// then, every word alike; laterFirstUnitIds names each one's first word, to
// be checked against that read. A read the engine no longer knows gets every
// group sent. `readId` names this read for the next one.
#define CORVANE_FIELDS_ApiSpeakerGroupsChange(F)                                                                  \
    F(uint64_t, readId) F(int32_t, firstGroup) F(int32_t, groupCount) F(std::vector<ApiSpeakerGroup>, groups)    \
    F(int64_t, laterIndexShift) F(std::vector<uint64_t>, laterFirstUnitIds) F(std::vector<int64_t>, laterStartsMs)
CORVANE_WIRE_RECORD(ApiSpeakerGroupsChange)

#define CORVANE_FIELDS_ApiSpeakerSpan(F) F(std::optional<std::string>, speakerId) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiSpeakerSpan)

#define CORVANE_FIELDS_ApiMusicRange(F) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiMusicRange)

#define CORVANE_FIELDS_ApiTimelineSegment(F)                                                                      \
    F(std::string, segmentId) F(double, start) F(double, end) F(std::vector<ApiSpeakerSpan>, speakerSpans)        \
    F(bool, isImported) F(std::optional<std::string>, importFilename) F(std::vector<ApiMusicRange>, musicRanges)
CORVANE_WIRE_RECORD(ApiTimelineSegment)

#define CORVANE_FIELDS_VeskUnitInfo(F)                                                                            \
    F(std::optional<std::string>, text1) F(double, start) F(double, end) F(std::optional<std::string>, speakerId)  \
    F(std::string, audioFileId) F(double, value6) F(bool, isSilence) F(StringMap, metadata)
CORVANE_WIRE_RECORD(VeskUnitInfo)

#define CORVANE_FIELDS_ApiEdit(F) F(ApiEditStatus, status) F(uint64_t, groupId) F(std::string, text)
CORVANE_WIRE_RECORD(ApiEdit)

#define CORVANE_FIELDS_ApiUnitState(F) F(uint64_t, unitId) F(std::optional<ApiEdit>, edit)
CORVANE_WIRE_RECORD(ApiUnitState)

#define CORVANE_FIELDS_GroupInfo(F)                                                                               \
    F(uint64_t, groupId) F(std::string, toolName) F(uint64_t, insertCount) F(uint64_t, deleteCount)
CORVANE_WIRE_RECORD(GroupInfo)

#define CORVANE_FIELDS_TtsPreviewStateDto(F) F(uint64_t, groupId) F(uint32_t, count) F(uint32_t, selected)
CORVANE_WIRE_RECORD(TtsPreviewStateDto)

#define CORVANE_FIELDS_CommitInfo(F)                                                                              \
    F(uint64_t, commitId) F(std::optional<std::string>, name) F(double, durationSeconds) F(bool, isRaw)           \
    F(uint64_t, createdAtSecs)
CORVANE_WIRE_RECORD(CommitInfo)

#define CORVANE_FIELDS_HistoryEntryFfi(F)                                                                         \
    F(HistoryEntryKind, kind) F(std::optional<std::string>, label) F(std::optional<uint32_t>, count)              \
    F(std::optional<int64_t>, value4) F(int64_t, value5)
CORVANE_WIRE_RECORD(HistoryEntryFfi)

#define CORVANE_FIELDS_HistoryJournalFfi(F) F(std::vector<HistoryEntryFfi>, undo) F(std::vector<HistoryEntryFfi>, redo)
CORVANE_WIRE_RECORD(HistoryJournalFfi)

#define CORVANE_FIELDS_RecalibrationBounds(F) F(std::optional<double>, minStartSec) F(std::optional<double>, maxEndSec)
CORVANE_WIRE_RECORD(RecalibrationBounds)

#define CORVANE_FIELDS_RecalibrationOutcome(F) F(SideOutcome, before) F(SideOutcome, after) F(uint64_t, value3)
CORVANE_WIRE_RECORD(RecalibrationOutcome)

#define CORVANE_FIELDS_SavedFile(F)                                                                               \
    F(std::string, uuid) F(SavedFileType, fileType) F(std::string, path) F(std::optional<std::string>, audioFileId)
CORVANE_WIRE_RECORD(SavedFile)

#define CORVANE_FIELDS_DetectorRunResult(F) F(std::optional<SavedFile>, savedFile) F(std::optional<std::string>, recordingId)
CORVANE_WIRE_RECORD(DetectorRunResult)

// ---- audio, effects, playback, devices and jobs ---------------------------

#define CORVANE_FIELDS_ApiWaveformBucket(F) F(double, timelineSeconds) F(double, minAmplitude) F(double, maxAmplitude)
CORVANE_WIRE_RECORD(ApiWaveformBucket)

#define CORVANE_FIELDS_ApiBackgroundClip(F)                                                                       \
    F(std::string, clipId) F(std::string, label) F(double, timelineStart) F(double, timelineEnd)                  \
    F(double, sourceIn) F(double, sourceOut) F(float, gain)
CORVANE_WIRE_RECORD(ApiBackgroundClip)

#define CORVANE_FIELDS_ApiBackgroundNoiseClip(F) F(std::string, clipId) F(double, start) F(double, end)
CORVANE_WIRE_RECORD(ApiBackgroundNoiseClip)

#define CORVANE_FIELDS_ApiSeparatedMusicClip(F)                                                                   \
    F(double, start) F(double, end) F(std::string, clipId) F(float, gain) F(uint64_t, startStateIndex)            \
    F(uint64_t, endStateIndex)
CORVANE_WIRE_RECORD(ApiSeparatedMusicClip)

#define CORVANE_FIELDS_ApiBreathOccurrence(F)                                                                     \
    F(uint64_t, stateIndex) F(uint64_t, unitId) F(double, start) F(double, end) F(double, timelineStart)          \
    F(uint64_t, durationMs) F(float, value7) F(std::string, text8) F(uint16_t, value9) F(std::string, treatment)   \
    F(std::optional<std::string>, text11) F(std::string, breathId) F(std::vector<uint16_t>, values13)             \
    F(std::string, text14) F(std::optional<std::string>, lowerUnavailableReason) F(bool, flag16)                  \
    F(bool, canLower) F(bool, flag18) F(std::optional<uint64_t>, value19) F(float, gainDb) F(uint64_t, value21)   \
    F(bool, canShorten) F(std::optional<std::string>, shortenUnavailableReason)
CORVANE_WIRE_RECORD(ApiBreathOccurrence)

#define CORVANE_FIELDS_ApiSpeakerAmplitude(F) F(std::string, speakerId) F(float, amplitude)
CORVANE_WIRE_RECORD(ApiSpeakerAmplitude)

#define CORVANE_FIELDS_ApiSpeakerLevelSuggestion(F)                                                               \
    F(std::string, speakerId) F(double, value2) F(double, value3) F(double, value4) F(double, currentGainDb)      \
    F(double, suggestedGainDb) F(std::optional<std::string>, skipReason)
CORVANE_WIRE_RECORD(ApiSpeakerLevelSuggestion)

#define CORVANE_FIELDS_ApiAutoLevelReport(F)                                                                      \
    F(std::optional<double>, value1) F(std::optional<double>, value2)                                             \
    F(std::vector<ApiSpeakerLevelSuggestion>, suggestions)
CORVANE_WIRE_RECORD(ApiAutoLevelReport)

#define CORVANE_FIELDS_ApiLoudnessEdit(F) F(uint64_t, unitId) F(float, gainDb) F(std::string, text)
CORVANE_WIRE_RECORD(ApiLoudnessEdit)

#define CORVANE_FIELDS_ApiAutoMixResult(F) F(std::vector<uint64_t>, groupIds) F(std::vector<ApiLoudnessEdit>, edits)
CORVANE_WIRE_RECORD(ApiAutoMixResult)

#define CORVANE_FIELDS_ApiNoiseReport(F)                                                                          \
    F(bool, hasNoise) F(float, level2) F(float, level3) F(float, level4) F(std::string, text5)                     \
    F(std::string, text6) F(std::string, verdict)
CORVANE_WIRE_RECORD(ApiNoiseReport)

#define CORVANE_FIELDS_ApiSpatialParams(F) F(double, position) F(std::optional<double>, value2)
CORVANE_WIRE_RECORD(ApiSpatialParams)

#define CORVANE_FIELDS_EffectsStateDto(F)                                                                         \
    F(bool, vantelEnabled) F(float, value2) F(float, exciterRaw) F(float, deepFloorRaw) F(float, value5)          \
    F(bool, clampelEnabled) F(float, value7) F(float, value8) F(float, value9) F(float, value10)                  \
    F(float, clampelRaw) F(uint8_t, dereverbLevel) F(bool, plosiveRepairEnabled)
CORVANE_WIRE_RECORD(EffectsStateDto)

#define CORVANE_FIELDS_VstHostInfo(F)                                                                             \
    F(std::string, name) F(std::string, path) F(double, value3) F(uint64_t, value4) F(uint64_t, value5)           \
    F(uint64_t, value6) F(bool, ready)
CORVANE_WIRE_RECORD(VstHostInfo)

#define CORVANE_FIELDS_VstParameterInfo(F)                                                                        \
    F(uint64_t, index) F(std::string, name) F(float, value3) F(float, value4) F(float, value5)                    \
    F(std::string, label) F(float, value7)
CORVANE_WIRE_RECORD(VstParameterInfo)

#define CORVANE_FIELDS_ChannelConfigInfo(F)                                                                       \
    F(uint64_t, unitId) F(bool, flag2) F(bool, flag3) F(bool, flag4) F(bool, flag5) F(bool, flag6)                \
    F(int32_t, value7) F(int32_t, speechGain) F(int32_t, value9) F(int32_t, musicGain)
CORVANE_WIRE_RECORD(ChannelConfigInfo)

#define CORVANE_FIELDS_VideoSourcePosition(F) F(std::string, path) F(double, seconds)
CORVANE_WIRE_RECORD(VideoSourcePosition)

#define CORVANE_FIELDS_PlaybackSnapshot(F)                                                                        \
    F(bool, isPlaying) F(bool, isPaused) F(double, positionSeconds) F(double, value4)                             \
    F(std::optional<uint64_t>, value5) F(std::optional<uint64_t>, currentUnitIndex)                               \
    F(std::optional<VideoSourcePosition>, videoSourcePosition)
CORVANE_WIRE_RECORD(PlaybackSnapshot)

#define CORVANE_FIELDS_AudioMetadata(F)                                                                           \
    F(uint32_t, sampleRate) F(uint16_t, channels) F(std::string, codec) F(uint16_t, bitsPerSample)                \
    F(std::optional<double>, durationSeconds)
CORVANE_WIRE_RECORD(AudioMetadata)

#define CORVANE_FIELDS_AudioJobProgress(F) F(uint64_t, done) F(uint64_t, total)
CORVANE_WIRE_RECORD(AudioJobProgress)

#define CORVANE_FIELDS_ChannelStatsInfo(F) F(float, value1) F(float, value2) F(float, value3)
CORVANE_WIRE_RECORD(ChannelStatsInfo)

#define CORVANE_FIELDS_ChannelActivityInfo(F)                                                                     \
    F(uint16_t, channels) F(uint64_t, frames) F(std::vector<ChannelStatsInfo>, stats)                             \
    F(std::optional<uint32_t>, liveChannel) F(std::optional<uint32_t>, value5) F(std::string, layout)             \
    F(std::string, summary)
CORVANE_WIRE_RECORD(ChannelActivityInfo)

#define CORVANE_FIELDS_AuthoringResult(F) F(uint32_t, clipCount)
CORVANE_WIRE_RECORD(AuthoringResult)

#define CORVANE_FIELDS_NormalizedExportSource(F)                                                                  \
    F(std::string, path) F(double, durationSeconds) F(uint32_t, sampleRate) F(uint16_t, channels)                 \
    F(uint16_t, bitDepth) F(double, value6) F(double, value7) F(double, value8) F(double, value9)                  \
    F(double, value10)
CORVANE_WIRE_RECORD(NormalizedExportSource)

#define CORVANE_FIELDS_CutListExportResult(F)                                                                     \
    F(std::string, path) F(uint32_t, clipCount) F(uint32_t, generatedAudioGapCount) F(double, value4)
CORVANE_WIRE_RECORD(CutListExportResult)

#define CORVANE_FIELDS_StemWindow(F) F(double, startSecs) F(double, endSecs)
CORVANE_WIRE_RECORD(StemWindow)

#define CORVANE_FIELDS_StemCacheStatus(F)                                                                         \
    F(StemCacheState, state) F(double, filledSecs) F(double, totalSecs) F(uint64_t, epoch)                        \
    F(std::optional<StemWindow>, window) F(std::optional<std::string>, blockedReason)
CORVANE_WIRE_RECORD(StemCacheStatus)

#define CORVANE_FIELDS_StorageVolumeUsage(F) F(uint64_t, freeBytes) F(uint64_t, totalBytes)
CORVANE_WIRE_RECORD(StorageVolumeUsage)

#define CORVANE_FIELDS_AudioOutputDeviceInfo(F) F(std::string, name) F(bool, isSystemDefault)
CORVANE_WIRE_RECORD(AudioOutputDeviceInfo)

#define CORVANE_FIELDS_AudioOutputStatusInfo(F)                                                                   \
    F(std::vector<AudioOutputDeviceInfo>, devices) F(std::optional<std::string>, currentDevice)                   \
    F(std::optional<std::string>, systemDevice) F(bool, followSystem) F(std::optional<std::string>, selectedDevice) \
    F(bool, flag6) F(bool, flag7) F(float, level)
CORVANE_WIRE_RECORD(AudioOutputStatusInfo)

#define CORVANE_FIELDS_AudioOutputLevelEntry(F) F(std::string, deviceId) F(float, level)
CORVANE_WIRE_RECORD(AudioOutputLevelEntry)

// ---- tuples that the operation table uses ---------------------------------

using CommitEditResult = std::tuple<double, std::optional<uint64_t>>;           // (f64, Option<u64>)
using GroupCommitResult = std::tuple<double, bool, std::optional<uint64_t>>;    // (f64, bool, Option<u64>)
using TimeSpan = std::tuple<double, double>;                                    // (f64, f64)
using DuplicateResult = std::tuple<uint64_t, double>;                           // (u64, f64)
using FallbackResult = std::tuple<std::optional<uint64_t>, double>;             // (Option<u64>, f64)
using ProgressPair = std::tuple<uint64_t, uint64_t>;                            // (u64, u64)
using PlaybackFlags = std::tuple<bool, bool>;                                   // (isPlaying, isPaused)
using ClipRangeMs = std::optional<std::tuple<uint64_t, uint64_t>>;              // Option<(u64, u64)>
using ReloadImportResult = std::tuple<std::vector<SavedFile>, std::optional<DetectorRunResult>>;
using ImportRecordingResult = std::tuple<HandleResult, std::vector<SavedFile>>;

} // namespace corvane::engine

// Every record above, for code that handles each of them alike.
#define CORVANE_WIRE_RECORDS(X)                                                                                   \
    X(ApiMusicBoundary) X(ApiSpeakerGroup) X(ApiSpeakerGroupsChange) X(ApiSpeakerSpan) X(ApiMusicRange)                     \
    X(ApiTimelineSegment) X(VeskUnitInfo) X(ApiEdit) X(ApiUnitState) X(GroupInfo) X(TtsPreviewStateDto)            \
    X(CommitInfo) X(HistoryEntryFfi) X(HistoryJournalFfi) X(RecalibrationBounds) X(RecalibrationOutcome)          \
    X(SavedFile) X(DetectorRunResult) X(ApiWaveformBucket) X(ApiBackgroundClip) X(ApiBackgroundNoiseClip)         \
    X(ApiSeparatedMusicClip) X(ApiBreathOccurrence) X(ApiSpeakerAmplitude) X(ApiSpeakerLevelSuggestion)           \
    X(ApiAutoLevelReport) X(ApiLoudnessEdit) X(ApiAutoMixResult) X(ApiNoiseReport) X(ApiSpatialParams)            \
    X(EffectsStateDto) X(VstHostInfo) X(VstParameterInfo) X(ChannelConfigInfo) X(VideoSourcePosition)             \
    X(PlaybackSnapshot) X(AudioMetadata) X(AudioJobProgress) X(ChannelStatsInfo) X(ChannelActivityInfo)           \
    X(AuthoringResult) X(NormalizedExportSource) X(CutListExportResult) X(StemWindow) X(StemCacheStatus)          \
    X(StorageVolumeUsage) X(AudioOutputDeviceInfo) X(AudioOutputStatusInfo) X(AudioOutputLevelEntry)
