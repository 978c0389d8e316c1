#include "cloud/speech_recognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pocketsphinx.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace corvane::cloud {

namespace {

// The decoder's set-up touches process-wide state (its log file, the
// argument tables), so decoders are made and freed one at a time.
std::mutex &setupMutex()
{
    static std::mutex m;
    return m;
}

struct DecoderDeleter {
    void operator()(ps_decoder_t *ps) const
    {
        std::lock_guard lock(setupMutex());
        ps_free(ps);
    }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

std::runtime_error failure(const QString &why)
{
    return std::runtime_error(why.toStdString());
}

// A dictionary word as shown: "<s>", "<sil>", "[NOISE]" and "++GARBAGE++"
// are not words, and "the(2)" is a second pronunciation of "the".
QString wordText(const char *raw)
{
    QString w = QString::fromUtf8(raw);
    if (w.isEmpty() || w.startsWith(QLatin1Char('<')) || w.startsWith(QLatin1Char('[')) ||
        w.startsWith(QLatin1String("++")))
        return {};
    const int paren = w.indexOf(QLatin1Char('('));
    if (paren > 0 && w.endsWith(QLatin1Char(')')))
        w.truncate(paren);
    return w;
}

Decoder makeDecoder(const QString &modelDir, int *frameRate)
{
    const QDir dir(modelDir);
    const QByteArray hmm = QFile::encodeName(dir.filePath(QStringLiteral("en-us")));
    const QByteArray lm = QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin")));
    const QByteArray dict = QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")));
    for (const QByteArray &path : {hmm, lm, dict})
        if (!QFileInfo::exists(QFile::decodeName(path)))
            throw failure(QStringLiteral("speech model not found: %1").arg(QFile::decodeName(path)));

    std::lock_guard lock(setupMutex());
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config)
        throw failure(QStringLiteral("the speech recogniser refused its configuration"));
    *frameRate = cmd_ln_int32_r(config, "-frate");
    ps_decoder_t *ps = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!ps)
        throw failure(QStringLiteral("the speech recogniser could not load its model"));
    return Decoder(ps);
}

} // namespace

std::vector<RecognizedWord> recognizeSpeech(const QString &rawPath, const QString &modelDir,
                                            const std::atomic<bool> &cancelled)
{
    QFile in(rawPath);
    if (!in.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("cannot read %1").arg(rawPath));
    int frameRate = 100;
    Decoder ps = makeDecoder(modelDir, &frameRate);
    if (frameRate <= 0)
        frameRate = 100;

    std::vector<RecognizedWord> words;
    // Frame numbers count from the start of the audio across utterances.
    auto collect = [&] {
        for (ps_seg_t *seg = ps_seg_iter(ps.get()); seg; seg = ps_seg_next(seg)) {
            const QString text = wordText(ps_seg_word(seg));
            if (text.isEmpty())
                continue;
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            words.push_back({text, double(sf) / frameRate, double(ef + 1) / frameRate});
        }
    };

    // Utterances are cut where the recogniser's voice detector hears
    // silence, as a long recording is not decoded as one utterance. The
    // detector is asked after every read, so a read is kept well under the
    // 200 ms of speech after which it hears speech again: were silence and
    // new speech both heard within one read, the utterance would run on and
    // the decoder would number all of its frames from the new speech.
    if (ps_start_utt(ps.get()) < 0)
        throw failure(QStringLiteral("the speech recogniser did not start"));
    bool inUtterance = false;
    std::vector<int16_t> buffer(1024);
    for (;;) {
        if (cancelled)
            throw failure(QStringLiteral("cancelled"));
        const qint64 got = in.read(reinterpret_cast<char *>(buffer.data()), qint64(buffer.size() * sizeof(int16_t)));
        if (got < 0)
            throw failure(QStringLiteral("cannot read %1").arg(rawPath));
        const size_t samples = size_t(got) / sizeof(int16_t);
        if (samples == 0)
            break;
        ps_process_raw(ps.get(), buffer.data(), samples, FALSE, FALSE);
        const bool speech = ps_get_in_speech(ps.get());
        if (speech)
            inUtterance = true;
        else if (inUtterance) {
            ps_end_utt(ps.get());
            collect();
            ps_start_utt(ps.get());
            inUtterance = false;
        }
    }
    ps_end_utt(ps.get());
    if (inUtterance)
        collect();
    std::stable_sort(words.begin(), words.end(),
                     [](const RecognizedWord &a, const RecognizedWord &b) { return a.start < b.start; });
    return words;
}

} // namespace corvane::cloud
