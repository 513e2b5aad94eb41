// The project on disk. A path ending in ".tonkbundle" is a bundle folder holding the project file
// "project.tonk"; any other path is the project file itself. Beside the project file lies its media
// folder "<base name> - Audio and MIDI": one folder of loop WAVs per idea, and the idea's MIDI file
// "<folder>.mid" next to it. The project file is JSON with "project" (tempo), "master_bus" (preset)
// and "bundle_ideas" (the ideas' order, names and mute states, which the folders cannot hold).
#pragma once

#include <QString>

class TonkEngine;

class ProjectBundle
{
public:
    // The test is case-sensitive: "Song.TONKBUNDLE" is a plain file.
    static bool isBundle(const QString& path);
    static QString projectFile(const QString& path);
    static QString mediaFolder(const QString& projectFile);

    // Clears the engine's project, then reads the tempo, the project and master bus settings and the
    // ideas, and tells the page. A file that is missing, does not parse or holds no usable tempo
    // gives 120 bpm; the media folder is read in every case.
    static void open(TonkEngine* engine, const QString& path);

    // Writes the whole project to path. The new version is built in a hidden folder beside it, flushed
    // and then swapped in, so a save that fails or is interrupted leaves the previous version readable.
    // 0 when saved; otherwise non-zero and *error says why.
    static int save(TonkEngine* engine, const QString& path, QString* error);

    static constexpr double DEFAULT_BPM = 120.0;
};
