#pragma once
// The media player the queue plays through: only the operations the
// scheduler relies on.

#include <QString>

enum class TPlayerMode {
    Closed,   // nothing open
    Stopped,  // open, not playing (also after the music ran out)
    Playing,
    Paused,
};

class TMediaPlayer {
public:
    virtual ~TMediaPlayer() = default;
    // Names the file the next Open uses; changes nothing that is open.
    virtual void SetFileName(const QString& fileName) = 0;
    virtual TPlayerMode Mode() const = 0;
    // Closes whatever is open, then opens the named file. Raises EAppError
    // with a readable text when the file cannot be opened.
    virtual void Open() = 0;
    // Plays the open media from its current position.
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Closes the open media; nothing when nothing is open.
    virtual void Close() = 0;
    // Length of the open media in milliseconds.
    virtual qint64 Length() const = 0;
    // Music that will be opened soon: a player may open and decode it ahead,
    // without touching what is open now, so that it starts at once. A file
    // that cannot be opened is left for Open to report.
    virtual void Prepare(const QString& fileName) { (void)fileName; }
};
