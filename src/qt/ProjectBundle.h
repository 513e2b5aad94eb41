// The project on disk. A path ending in ".tonkbundle" is a bundle folder holding the project file
// "project.tonk"; any other path is the project file itself. Beside the project file lies its media
// folder "<base name> - Audio and MIDI": one folder of loop WAVs per idea, and the idea's MIDI file
// "<folder>.mid" next to it. The project file is JSON with "project" (tempo), "master_bus" (preset)
// and "bundle_ideas" (every idea in order with its name, which one is active, and its loops' mute
// states, beat counts and play modes, which the folders cannot hold). An idea without loops is an empty
// folder.
#pragma once

#include <QString>

#include <json/json.h>

class TonkEngine;

class ProjectBundle
{
public:
    // The test is case-sensitive: "Song.TONKBUNDLE" is a plain file.
    static bool isBundle(const QString& path);
    static QString projectFile(const QString& path);
    static QString mediaFolder(const QString& projectFile);

    // Reads the project file of path without touching the engine. False, and *why says it in a
    // sentence, when path does not open as a project: it is missing, not a regular file, too large, not
    // JSON, its JSON is not an object, or a bundle lacks its project file.
    static bool read(const QString& path, Json::Value* root, QString* why);
    // Clears the engine's project, then gives it what read() found: the tempo, the project and master
    // bus settings and the ideas of the media folder, and tells the page. A root whose "project" holds
    // no usable tempo gives 120 bpm.
    static void load(TonkEngine* engine, const QString& path, const Json::Value& root);
    // read() and, when it succeeds, load().
    static bool open(TonkEngine* engine, const QString& path, QString* why = nullptr);

    // Writes the whole project to path. The new version is built beside it, flushed and then swapped in
    // (ReplacingFolder, ReplacingFile), so a save that fails or is interrupted leaves the previous
    // version readable. A bundle that is a symbolic link is saved in the folder it leads to. Files that
    // are not the song's, in the bundle or the media folder, stay where they are.
    // 0 when saved; otherwise non-zero and *error says why.
    // The song is caught at once on the calling thread; rendering and writing it run on a thread of
    // their own while the GUI thread's event loop goes on (so the window keeps answering and the music
    // keeps playing), and save returns when they are done. One save at a time: another one started
    // meanwhile (from the events handled during a save) fails at once.
    static int save(TonkEngine* engine, const QString& path, QString* error);
    // A save is running.
    static bool isSaving();

    // Finishes a save of path that was cut off between its last two steps (a plain project file only)
    // and removes what killed saves of path left beside it. Save and read() do this first.
    static void tidy(const QString& path);

    // What a save to path would replace: the bundle, or for a plain project file the file itself or
    // else its media folder; empty when neither is there. A Save As asks before replacing it.
    static QString existingTarget(const QString& path);

    static constexpr double DEFAULT_BPM = 120.0;
    // A project file is small; anything larger is no project.
    static constexpr qint64 MAX_PROJECT_FILE_BYTES = 16 * 1024 * 1024;
};
