#!/usr/bin/env python3
"""Prints the figures of one run of scripts/bench.sh: each measured value
beside its baseline measured in the same run, their ratio, the goal and
whether it is met, with the machine's load when the benchmark ran.

    scripts/bench_report.py RESULTS_DIR

RESULTS_DIR holds, per benchmark binary, <binary>.json (Google Benchmark's
JSON output) or <binary>.txt (what the binary printed), and <binary>.load
(/proc/loadavg before and after its run). A figure whose benchmark did not
run, or whose output lacks it, is listed as not measured.
"""
import json
import math
import os
import re
import sys

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


class Figure:
    """A measured value: its central value (median or p50) and min-max."""

    def __init__(self, mid, lo=None, hi=None, unit="ms"):
        self.mid, self.lo, self.hi, self.unit = mid, lo if lo is not None else mid, hi if hi is not None else mid, unit

    def scaled(self, k):
        return Figure(self.mid * k, self.lo * k, self.hi * k, self.unit)

    def text(self):
        if self.lo == self.hi:
            return f"{fmt(self.mid)} {self.unit}"
        return f"{fmt(self.mid)} {self.unit} ({fmt(self.lo)}–{fmt(self.hi)})"


def fmt(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "nan"
    a = abs(v)
    return f"{v:.3f}" if a < 1 else f"{v:.2f}" if a < 10 else f"{v:.1f}" if a < 1000 else f"{v:.0f}"


class Results:
    def __init__(self, folder):
        self.folder = folder
        self._json, self._text = {}, {}

    def gbench(self, binary):
        if binary not in self._json:
            path = os.path.join(self.folder, binary + ".json")
            try:
                with open(path) as f:
                    self._json[binary] = json.load(f).get("benchmarks", [])
            except (OSError, ValueError):
                self._json[binary] = None
        return self._json[binary]

    def text(self, binary):
        if binary not in self._text:
            try:
                with open(os.path.join(self.folder, binary + ".txt"), errors="replace") as f:
                    self._text[binary] = f.read()
            except OSError:
                self._text[binary] = None
        return self._text[binary]

    def ran(self, binary):
        return os.path.exists(os.path.join(self.folder, binary + ".load"))

    def load(self, binary):
        try:
            with open(os.path.join(self.folder, binary + ".load")) as f:
                values = [line.split()[0] for line in f if line.strip()]
            return "→".join(values)
        except (OSError, IndexError):
            return ""


def gb(binary, name, field="real_time", unit="ms", scale=1.0):
    """A Google Benchmark entry: its time in `unit` (or a counter as it is),
    median and min-max over the repetitions."""

    def read(results):
        entries = results.gbench(binary)
        if not entries:
            return None
        # The name as registered; Google Benchmark may append "/iterations:3",
        # "/min_time:2.000", "/real_time" and the like.
        pattern = re.compile(name + r"(/[a-z_]+:[^/]*|/real_time|/manual_time)*")
        runs = [e for e in entries if e.get("run_type", "iteration") == "iteration" and pattern.fullmatch(e["name"])
                and not e.get("error_occurred")]
        values = []
        for e in runs:
            if field not in e:
                continue
            v = float(e[field])
            if field in ("real_time", "cpu_time"):
                v *= UNIT_MS[e.get("time_unit", "ns")] / UNIT_MS[unit] if unit in UNIT_MS else 1.0
            if not math.isnan(v):
                values.append(v * scale)
        if not values:
            return None
        values.sort()
        return Figure(values[len(values) // 2], values[0], values[-1], unit)

    return read


def txt(binary, pattern, unit="ms", scale=1.0, mid=1, lo=None, hi=None):
    """A figure printed by a binary: the regex's groups for the central value
    and, when given, its min and max."""

    def read(results):
        out = results.text(binary)
        if out is None:
            return None
        m = re.search(pattern, out, re.M)
        if not m:
            return None
        val = lambda g: float(m.group(g)) * scale if g else None
        return Figure(val(mid), val(lo), val(hi), unit)

    return read


def ratio_of(src, num, den, unit="×"):
    """A figure made of two figures of one output (num / den)."""

    def read(results):
        a, b = num(results), den(results)
        if not a or not b or not b.mid:
            return None
        return Figure(a.mid / b.mid, unit=unit)

    return read


P50_MIN_MAX = r"p50\s+([\d.]+) \w+ \(min\s+([\d.]+), max\s+([\d.]+)\)"

# Each figure: (name, binary, value, baseline or None, goal or None, what the
# baseline is). A goal is ("value", limit) or ("ratio", limit): met when the
# value (or value / baseline) is at most the limit.
FIGURES = [
    # engine_bridge
    ("Decode of the real 25k-word reply", "bench_engine_bridge",
     gb("bench_engine_bridge", "BM_DecodeSpeakerGroups25k", unit="us"),
     gb("bench_engine_bridge", "BM_MemcpySpeakerGroupBytes25k", unit="us"), ("ratio", 8.0), "memcpy of its bytes"),
    ("Async round trip through the engine", "bench_engine_bridge",
     gb("bench_engine_bridge", "BM_AsyncRoundTrip", unit="us"),
     gb("bench_engine_bridge", "BM_QueuedThreadRoundTrip", unit="us"), None, "queued hop to a thread and back"),
    # engine_model
    ("Transcript write at 25k words (getSpeakerGroups)", "bench_engine_model",
     gb("bench_engine_model", "BM_WriteSpeakerGroups/25000"),
     gb("bench_engine_model", "BM_WriteSpeakerGroups/1000", scale=25.0), ("value", 1.0),
     "the 1k-word write × 25 (flat per word: ratio 1)"),
    ("Import (open) of a two-hour WAV", "bench_engine_model",
     gb("bench_engine_model", "BM_OpenTwoHourSource", field="best_s", unit="s"),
     gb("bench_engine_model", "BM_OpenTwoHourSource", field="sox_s", unit="s"), ("ratio", 1.2), "sox in.wav -n"),
    ("Export of one edited hour to WAV at -16 LUFS", "bench_engine_model",
     gb("bench_engine_model", "BM_ExportOneHourWav", field="best_s", unit="s"),
     gb("bench_engine_model", "BM_ExportOneHourWav", field="sox_s", unit="s"), ("ratio", 3.0), "sox trim and gain"),
    *[(f"  its {stage}", "bench_engine_model",
       gb("bench_engine_model", "BM_ExportOneHourWav", field=field, unit="s"), None, None, "seconds at work, overlapping")
      for stage, field in (("render", "render_s"), ("measurement", "measure_s"), ("limiting", "limit_s"),
                           ("writing", "write_s"))],
    ("Export of one edited hour to MP3 at 192 kbit/s", "bench_engine_model",
     gb("bench_engine_model", "BM_ExportOneHourMp3", field="best_s", unit="s"),
     gb("bench_engine_model", "BM_ExportOneHourMp3", field="baseline_s", unit="s"), ("ratio", 1.2),
     "the WAV export + lame on it"),
    *[(f"  its {stage}", "bench_engine_model",
       gb("bench_engine_model", "BM_ExportOneHourMp3", field=field, unit="s"), None, None, "seconds at work, overlapping")
      for stage, field in (("render", "render_s"), ("measurement (decoding included)", "measure_s"),
                           ("limiting", "limit_s"), ("encoding and writing", "write_s"))],
    # editing_session
    ("Whole transcript read through the binding, 25k", "bench_editing_session",
     gb("bench_editing_session", "BM_ReadTranscript25kWords"),
     gb("bench_editing_session", "BM_ReadTotalDuration"), ("value", 5.0),
     "a read with a small answer"),
    ("Session refresh at 25k words", "bench_editing_session",
     gb("bench_editing_session", "BM_Refresh25kWordsConcurrentReads"),
     gb("bench_editing_session", "BM_Refresh25kWordsSequentialReads"), ("value", 5.0),
     "the same reads one after the other"),
    ("Delete at 25k words to the refreshed state", "bench_editing_session",
     gb("bench_editing_session", "BM_Delete25kWordsActionToRefreshedState"),
     gb("bench_editing_session", "BM_Refresh25kWordsConcurrentReads"), None,
     "a refresh alone"),
    ("Open (import) of 25k words over three hours", "bench_editing_session",
     gb("bench_editing_session", "BM_OpenImport25kWordsThreeHours", unit="s"), None, None, ""),
    # cold start (new)
    ("Cold start to the home window, 1,000 podcasts", "bench_cold_start",
     txt("bench_cold_start", r"start to the home window with the podcasts\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     txt("bench_cold_start", r"baseline: start to a hello-world window's frame\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     ("ratio", 1.6), "Qt hello-world window"),
    ("Cold start to the first window", "bench_cold_start",
     txt("bench_cold_start", r"start to the application's first frame\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     txt("bench_cold_start", r"baseline: start to a hello-world window's frame\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     ("ratio", 1.3), "Qt hello-world window"),
    ("Resident memory at the first window", "bench_cold_start",
     txt("bench_cold_start", r"resident memory at the first frame\s*: " + P50_MIN_MAX, unit="MiB", mid=1, lo=2, hi=3),
     txt("bench_cold_start", r"baseline: resident memory of the hello world\s*: " + P50_MIN_MAX, unit="MiB", mid=1,
         lo=2, hi=3), ("ratio", 1.4), "Qt hello-world window"),
    # editor open (new)
    ("Open of 3 h / 30k words to the first paragraph", "bench_editor_open",
     txt("bench_editor_open", r"open again \(from its project\) to the first paragraph\s*: " + P50_MIN_MAX, mid=1,
         lo=2, hi=3),
     txt("bench_editor_open", r"baseline: the same words in a QPlainTextEdit\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     ("value", 500.0), "the same words in a QPlainTextEdit"),
    ("First open (import) of 3 h / 30k words", "bench_editor_open",
     txt("bench_editor_open", r"first open \(imported\) to the first painted paragraph\s*: " + P50_MIN_MAX, mid=1,
         lo=2, hi=3),
     txt("bench_editor_open", r"baseline: the same words in a QPlainTextEdit\s*: " + P50_MIN_MAX, mid=1, lo=2, hi=3),
     ("value", 500.0), "the same words in a QPlainTextEdit"),
    ("First open of 3 h / 30k words until the waveform", "bench_editor_open",
     txt("bench_editor_open", r"first open \(imported\) until the waveform is drawn\s*: " + P50_MIN_MAX, mid=1,
         lo=2, hi=3), None, None, ""),
    ("Open of 3 h / 30k words until the screen is ready", "bench_editor_open",
     txt("bench_editor_open", r"of the later opens: until the page's screen is ready\s*: " + P50_MIN_MAX, mid=1, lo=2,
         hi=3), None, None, ""),
    ("Engine's scan of the 3 h audio, no peaks kept", "bench_editor_open",
     txt("bench_editor_open", r"the engine's scan of the same audio alone \(its peaks, when none are kept\): ([\d.]+) ms"),
     None, None, ""),
    ("Engine's open of the 3 h audio, peaks kept", "bench_editor_open",
     txt("bench_editor_open", r"the engine's open of the same audio alone \(its peaks kept from an earlier open\): ([\d.]+) ms"),
     None, None, ""),
    ("Resident memory, 3 h recording open, no audio", "bench_editor_open",
     txt("bench_editor_open", r"apart from the audio file's pages: ([\d.]+) MiB", unit="MB", scale=1.048576),
     txt("bench_editor_open", r"before the first open ([\d.]+) MiB", unit="MB", scale=1.048576), ("value", 400.0),
     "the same process before the open"),
    # home window
    ("Home page with its query, 10k podcasts, open", "bench_home_page",
     txt("bench_home_page", r"home page with its query\s+open p50\s+([\d.]+) ms \(min\s+([\d.]+), max\s+([\d.]+)\)",
         mid=1, lo=2, hi=3),
     txt("bench_home_page", r"baseline: query into a QListView over a model\s+open p50\s+([\d.]+) ms \(min\s+([\d.]+), "
                            r"max\s+([\d.]+)\)", mid=1, lo=2, hi=3), None, "the query into a stock QListView"),
    ("Home page scroll frame p95", "bench_home_page",
     txt("bench_home_page", r"home page with its query.*frame p50\s+[\d.]+\s+p95\s+([\d.]+)"),
     txt("bench_home_page", r"baseline: query into a QListView.*frame p50\s+[\d.]+\s+p95\s+([\d.]+)"), None,
     "stock QListView"),
    ("Podcast list, 10k, empty to first frame", "bench_home_window",
     txt("bench_home_window", r"PodcastList \(cards in view only\)\s+\d+\s+open\s+([\d.]+) ms"),
     txt("bench_home_window", r"baseline: QListView over a model\s+\d+\s+open\s+([\d.]+) ms"), None,
     "stock QListView"),
    # library
    ("Remote change to the 10k list, p95 past the window", "bench_library_list",
     txt("bench_library_list", r"podcasts holder, after the 250 ms window\s*: p50 [\d.]+ ms, p95 ([\d.]+) ms"),
     txt("bench_library_list", r"baseline, plain watch, after the window\s*: p50 [\d.]+ ms, p95 ([\d.]+) ms"),
     ("value", 50.0), "a plain throttled watch"),
    ("Bursts of two changes, p95 past the first window", "bench_library_list",
     txt("bench_library_list", r"podcasts holder, after the first window\s*: p50 [\d.]+ ms, p95 ([\d.]+) ms"),
     txt("bench_library_list", r"baseline, plain watch, after the first window\s*: p50 [\d.]+ ms, p95 ([\d.]+) ms"),
     ("value", 50.0), "a plain throttled watch"),
    ("Full search over 1,000 podcasts, p95", "bench_library_holders",
     txt("bench_library_holders", r"full search\s*: p50 [\d.]+ ms, p95 ([\d.]+) ms"),
     txt("bench_library_holders", r"LIKE scan baseline, 1 round: p50 [\d.]+ ms, p95 ([\d.]+) ms"), None,
     "a LIKE scan of the transcripts"),
    ("Checkpoint of 10k rows applied (search index)", "bench_sync",
     gb("bench_sync", "applyCheckpoint/with_search_index"),
     gb("bench_sync", "plainInsert/plain_table_with_search_index"), None,
     "plain SQLite inserts with the same index"),
    # transfer
    ("Media transfer 1 GiB up and down", "bench_media_transfer",
     txt("bench_media_transfer", r"client: upload [\d.]+ s, download [\d.]+ s, total ([\d.]+) s", unit="s"),
     txt("bench_media_transfer", r"curl:\s+PUT [\d.]+ s, GET [\d.]+ s, total ([\d.]+) s", unit="s"), ("ratio", 1.2),
     "curl PUT and GET"),
    ("Media transfer client peak memory above idle", "bench_media_transfer",
     txt("bench_media_transfer", r"client peak memory above idle: ([\d.]+) MiB", unit="MiB"), None, ("value", 64.0),
     ""),
    ("Disk: 1 GiB written and synced (transfer floor)", "bench_media_transfer",
     txt("bench_media_transfer", r"disk: the object written and synced ([\d.]+) s", unit="s"), None, None, ""),
    ("Transfer 1 GiB, upload by the app's client", "bench_cloud_transfer",
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="client_upload_s", unit="s"),
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="plain_upload_s", unit="s"), ("ratio", 1.2),
     "plain HTTP PUT"),
    ("Transfer 1 GiB, download by the app's client", "bench_cloud_transfer",
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="client_download_s", unit="s"),
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="plain_download_s", unit="s"), ("ratio", 1.2),
     "plain HTTP GET"),
    # The same two against a plain server and GET as durable as the double and
    # the client's download (synced before the answer, synced file): no goal,
    # the like-for-like view of the two above.
    ("Transfer 1 GiB, upload by the app's client, same durability", "bench_cloud_transfer",
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="client_upload_s", unit="s"),
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="durable_plain_upload_s", unit="s"), None,
     "plain PUT synced"),
    ("Transfer 1 GiB, download by the app's client, same durability", "bench_cloud_transfer",
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="client_download_s", unit="s"),
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="durable_plain_download_s", unit="s"), None,
     "plain GET synced"),
    ("Disk: 1 GiB written and synced (floor of both)", "bench_cloud_transfer",
     gb("bench_cloud_transfer", "BM_Transfer/1024/3", field="disk_write_sync_s", unit="s"), None, None, ""),
    ("Cloud double peak memory under the soak", "bench_cloud_soak",
     txt("bench_cloud_soak", r"peak resident memory of the double: ([\d.]+) MiB", unit="MiB"),
     txt("bench_cloud_soak", r"double started: (\d+) KiB resident", unit="MiB", scale=1 / 1024), ("value", 200.0),
     "the double at its start"),
    # editor views
    ("Timeline scroll frame, 3 h at full zoom", "bench_timeline",
     gb("bench_timeline", "BM_ScrollFrameAtFullZoom"), gb("bench_timeline", "BM_PaintStillFrame"), None,
     "painting an unmoved frame"),
    ("Timeline zoom step", "bench_timeline", gb("bench_timeline", "BM_ZoomStep"),
     gb("bench_timeline", "BM_PaintStillFrame"), None, "painting an unmoved frame"),
    ("Paragraph paint, 300 words and 20 edits", "bench_transcript_paragraph",
     gb("bench_transcript_paragraph", "BM_PaintParagraph300Words20Edits", unit="us"),
     gb("bench_transcript_paragraph", "BM_BaselineBareLayoutDraw", unit="us"), None, "the bare layout drawn"),
    ("View changes diff, 30k words, scattered edits", "bench_transcript_view",
     gb("bench_transcript_view", "BM_DiffScatteredEdits"), gb("bench_transcript_view", "BM_PlainCopyOfWords"), None,
     "a plain copy of the words"),
    ("View changes diff, 1,024-word gap", "bench_transcript_view", gb("bench_transcript_view", "BM_DiffWorstGap"),
     gb("bench_transcript_view", "BM_PlainCopyOfWords"), None, "a plain copy of the words"),
    ("Correct All scan, 30k words", "bench_transcript_view", gb("bench_transcript_view", "BM_CorrectAllScan"),
     gb("bench_transcript_view", "BM_PlainCopyOfWords"), None, "a plain copy of the words"),
    ("Transcript scroll frame, 30k words (mean)", "bench_transcript_viewer",
     gb("bench_transcript_viewer", "BM_ScrollFrameTranscript", field="frame_ms"),
     gb("bench_transcript_viewer", "BM_ScrollFrameBaselinePlainText", field="frame_ms"), None,
     "a QPlainTextEdit scrolled the same way"),
    ("Transcript worst scroll frame, 30k words", "bench_transcript_viewer",
     gb("bench_transcript_viewer", "BM_ScrollFrameTranscript", field="worst_ms"),
     gb("bench_transcript_viewer", "BM_ScrollFrameBaselinePlainText", field="worst_ms"), None,
     "a QPlainTextEdit scrolled the same way"),
    ("Transcript viewer open to first paint, 30k", "bench_transcript_viewer",
     gb("bench_transcript_viewer", "BM_OpenToFirstPaint"), None, None, ""),
    ("Delete at 30k words until the repaint", "bench_transcript_delete",
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="key_ms"),
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="baseline_ms"), ("ratio", 1.1),
     "the same delete's reload and paint alone, in turns"),
    ("Delete at 30k words until the repaint (one frame)", "bench_transcript_delete",
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="key_ms"), None, ("value", 16.0), ""),
    ("  its UI thread's CPU time", "bench_transcript_delete",
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="key_cpu_ms"),
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="baseline_cpu_ms"), None,
     "the reload and paint's"),
    ("  its CPU time, every thread", "bench_transcript_delete",
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="key_process_cpu_ms"),
     gb("bench_transcript_delete", "BM_DeleteKeyBesideItsReload", field="baseline_process_cpu_ms"), None,
     "the reload and paint's"),
    ("  the key alone, against a refresh that changes nothing", "bench_transcript_delete",
     gb("bench_transcript_delete", "BM_DeleteKeyToRepaint"),
     gb("bench_transcript_delete", "BM_ReloadToRepaintBaseline"), None, "a reload and paint of no change"),
    ("  the viewer's part, over a session in memory", "bench_transcript_delete_viewer",
     gb("bench_transcript_delete_viewer", "BM_DeleteKeyToRepaint"),
     gb("bench_transcript_delete_viewer", "BM_ReloadToRepaintBaseline"), None, "its reload and paint alone"),
    ("Click on a word to its repaint, 30k words, p95 (real window)", "bench_transcript_click",
     txt("bench_transcript_click", r"until the frame that shows it played: p50 [\d.]+ ms \(min ([\d.]+), max ([\d.]+)\)"
                                   r" p95 ([\d.]+) ms", mid=3, lo=1, hi=2), None, ("value", 16.0), ""),
    ("Click on a word to its paragraph's first repaint, p95", "bench_transcript_click",
     txt("bench_transcript_click", r"first frame that repaints its paragraph: p50 [\d.]+ ms \(min ([\d.]+), "
                                   r"max ([\d.]+)\) p95 ([\d.]+) ms", mid=3, lo=1, hi=2), None, None, ""),
]


def verdict(goal, value, ratio):
    if not goal:
        return "—", "—"
    kind, limit = goal
    shown = f"≤ {fmt(limit)}×" if kind == "ratio" else f"≤ {fmt(limit)} {value.unit}"
    measured = ratio if kind == "ratio" else value.mid
    if measured is None or math.isnan(measured):
        return shown, "?"
    return shown, "PASS" if measured <= limit else "MISS"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    results = Results(sys.argv[1])
    rows = []
    for name, binary, value, baseline, goal, what in FIGURES:
        if not results.ran(binary):
            continue  # not run this time
        v = value(results)
        b = baseline(results) if baseline else None
        if v is None:
            rows.append((name, "not measured", "", "", verdict(goal, Figure(math.nan), None)[0],
                         "?" if goal else "", results.load(binary), what))
            continue
        r = v.mid / b.mid if b and b.mid else None
        shown, ok = verdict(goal, v, r)
        rows.append((name, v.text(), b.text() if b else "—", f"{fmt(r)}×" if r is not None else "—", shown, ok,
                     results.load(binary), what))
    header = ("figure", "measured (min–max)", "baseline, same run", "ratio", "goal", "", "load", "baseline is")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = lambda row: "  ".join(str(c).ljust(widths[i]) for i, c in enumerate(row)).rstrip()
    print(line(header))
    print(line(tuple("-" * w for w in widths)))
    for row in rows:
        print(line(row))
    misses = [row[0] for row in rows if row[5] in ("MISS", "?")]
    print(f"\n{len(rows)} figures; {sum(row[5] == 'PASS' for row in rows)} goals met, "
          f"{sum(row[5] == 'MISS' for row in rows)} missed, {sum(row[5] == '?' for row in rows)} not measured")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
