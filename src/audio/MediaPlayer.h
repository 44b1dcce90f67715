#pragma once
// The media player the queue plays through: the engine's only view of it.
//
// Every call is a command that returns at once: the player opens, scans and
// decodes files and feeds the sound output on threads of its own, so the
// caller's thread never waits on a file or on the sound server. What cannot
// be known at once comes back later, on the caller's thread, through the
// listener:
//
//   Open + Play  ->  MusicStarted(length)  ->  MusicFinished()
//                \->  MusicFailed(reason)   (at any point after Open)
//
// - Open names the music of the last SetFileName. It never fails at the
//   call: a file that cannot be opened (missing, unreadable, no music, or
//   silent for 5 s: a FIFO, a hung network folder) ends in MusicFailed with
//   a reason in Chinese that names the file.
// - MusicStarted(lengthMs) comes once per Open, when Play has been called
//   and the music has reached the sound server. lengthMs is exact: the
//   music plays that long unless paused, faded or closed.
// - MusicFailed(reason) comes at most once per Open, instead of or after
//   MusicStarted: the file failed (also while playing, when it stops giving
//   data), or no sound output was reached at all (no sound server; music
//   that ran its course silently without any of it going out). After it
//   the player is closed.
// - MusicNotice(reason) may come once per Open, before MusicStarted: the
//   music plays on the machine's own output instead of a Snapcast server's
//   rooms (the server or every room of its stream was not reached).
// - MusicFinished() comes once the music has played to its end, or once a
//   FadeOut has reached silence. The player is then open and stopped.
// - Close ends the music (a short fade, not a click) and stops every event
//   of that music; music opened right after it starts without waiting.
// - Events of music already closed or replaced by a later Open are dropped.

#include <QString>

enum class TPlayerMode {
    Closed,   // nothing open
    Stopped,  // open, not playing (also after the music ran out)
    Playing,  // asked to play: sounding, or about to once opened
    Paused,
};

class TMediaPlayerListener {
public:
    virtual ~TMediaPlayerListener() = default;
    virtual void MusicStarted(qint64 lengthMs) = 0;
    virtual void MusicFinished() = 0;
    virtual void MusicFailed(const QString& reason) = 0;
    // The music plays, but not where it was meant to: a Snapcast server or
    // every room of its stream was not reached, so the machine's own output
    // plays it. reason says why, in Chinese, for the run log.
    virtual void MusicNotice(const QString& reason) { (void)reason; }
};

class TMediaPlayer {
public:
    virtual ~TMediaPlayer() = default;
    // Where the events go; null for nowhere.
    virtual void SetListener(TMediaPlayerListener* listener) = 0;
    // Names the file the next Open uses; changes nothing that is open.
    virtual void SetFileName(const QString& fileName) = 0;
    virtual TPlayerMode Mode() const = 0;
    // Closes whatever is open, then opens the named file.
    virtual void Open() = 0;
    // Plays the open media from its current position; resumes paused media.
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Closes the open media; nothing when nothing is open.
    virtual void Close() = 0;
    // A bell that must sound now: the open music is paused and set aside
    // (one set aside before is closed), and the player is closed as far as
    // Open, Close and the events go; the music set aside tells nothing.
    virtual void Hold() = 0;
    // Closes what is open and makes the music set aside the open one again,
    // as it was set aside (paused music: Resume plays it on from where it
    // stopped). Nothing set aside: only the close.
    virtual void Unhold() = 0;
    // Closes the music set aside.
    virtual void DropHeld() = 0;
    virtual bool HasHeld() const = 0;
    // Length of the open media in milliseconds: known at once for music
    // prepared ahead, else -1 until it is known (MusicStarted brings it);
    // 0 when nothing is open.
    virtual qint64 Length() const = 0;
    // Music due soon: the player opens it and decodes its first moments
    // ahead, without touching what plays, so that an Open of the same
    // unchanged file takes it over and Play sounds within milliseconds. Each
    // call prepares one decoder: call it once per bell (two bells of the same
    // file, or a bell of the file that plays now, each get their own). A
    // file that cannot be opened is left for Open to report.
    virtual void Prepare(const QString& fileName) = 0;
    // Ramps the playing music down to silence over ms, ending at the moment
    // the call was made plus ms, then stops it (MusicFinished follows).
    virtual void FadeOut(int ms) = 0;
    // How long before its second a bell is to start: an output heard later
    // than it is fed (a Snapcast server's rooms) holds every music back by
    // exactly this long, so the engine acts this much ahead of its clock. A
    // whole number of seconds; 0 for the machine's own outputs.
    virtual int LeadMs() const { return 0; }
};
