#pragma once

// The virtual transport of an editing session: where playback stands on the
// edit's timeline. It keeps an anchor (a position at a moment of the steady
// clock) and a speed; while it runs, the position moves on from the anchor.
// Times are seconds; the caller gives the clock's reading and the length of
// the timeline, which the document owns. Not locked: the model holds its
// own lock around it.

namespace corvane::engine::model {

class Transport {
public:
    // Where playback stands at `now` on a timeline `total` seconds long,
    // within the timeline; `ended` is set once a running transport has
    // reached the end.
    double position(double now, double total, bool *ended = nullptr) const;
    bool isPlaying() const { return m_playing; }
    bool isPaused() const { return m_paused; }
    // Moving: playing and not paused.
    bool isRunning() const { return m_playing && !m_paused; }
    double speed() const { return m_speed; }

    // Plays from where it stands, from the start once at the end.
    void play(double now, double total);
    // Holds where it stands; a playing transport becomes paused.
    void pause(double now, double total);
    void stop(double now, double total);
    // `position` is clamped to the timeline.
    void seek(double now, double position, double total);
    // Goes on from where it stands at the new speed.
    void setSpeed(double now, double total, double speed);
    // Rests at the end after running out.
    void endAt(double now, double total);

private:
    void anchorHere(double now, double total);

    bool m_playing = false;
    bool m_paused = false;
    double m_anchorPos = 0;
    double m_anchorTime = 0;
    double m_speed = 1;
};

} // namespace corvane::engine::model
