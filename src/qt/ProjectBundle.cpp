/*
 * Turns a running engine's project into files and back. Saving lists the ideas, lets the engine
 * render WAV and MIDI into a work folder, checks the result against that list, adds the JSON,
 * flushes it all and only then swaps it with the old version by renames. Opening parses the JSON,
 * hands the tempo and settings to the engine and loads the idea folders, using the saved list for
 * order, names and mutes. Both directions derive the media folder's path with the same function,
 * so a change to that naming affects existing projects too.
 */
#include "ProjectBundle.h"

#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "MasterBus.h"
#include "MidiReader.h"
#include "NativeFiles.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "TonkEngine.h"
#include "TonkEngineRender.h"
#include "WaveFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <json/json.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace
{
const char* const kBundleSuffix = ".tonkbundle";
const char* const kIdeasKey = "bundle_ideas";

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// What the export writes: the ideas with loops, in order, each under its file name.
struct SavedIdea
{
    Idea* idea;
    std::string folder;
    // Shared ownership keeps these loops alive from the render through the size check to the JSON.
    std::vector<std::shared_ptr<Loop>> loops;
};

std::vector<SavedIdea> savedIdeas(IdeaCollection* collection)
{
    std::vector<SavedIdea> result;
    for (const auto& [idea, fileName] : exportedIdeas(collection))
        result.push_back({idea, fileName, idea->loops()});
    return result;
}

// The mute state each loop returns to when its idea is active.
std::vector<bool> loopMutes(Idea* idea, bool active, const std::vector<std::shared_ptr<Loop>>& loops)
{
    std::vector<bool> saved = idea->loopStates();
    std::vector<bool> mutes;
    // The active idea's loops carry their current mute themselves, while another idea's come from
    // its saved states. A loop beyond the saved list falls back to its own flag: saved {true} with
    // two unmuted loops gives {true, false}.
    for (size_t i = 0; i < loops.size(); ++i)
        mutes.push_back(!active && i < saved.size() ? saved[i] : loops[i]->isMuted());
    return mutes;
}

// Expected size of a 16-bit stereo file: the writer's own header size plus 2 channels times 2
// bytes, or 4 bytes, per frame. 1000 frames make 4000 bytes after the header.
qint64 wavSize(int64_t frames)
{
    WaveHeaderWriter header(2, 44100, 16, static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX)));
    return header.headerSize() + frames * 4;
}

bool hasSize(const QString& path, qint64 size)
{
    QFileInfo info(path);
    return info.isFile() && info.size() == size;
}

// The export logs what it could not write and goes on; a save must know, so it checks every file.
QString missingPiece(const QString& media, const std::vector<SavedIdea>& ideas)
{
    for (const SavedIdea& saved : ideas)
    {
        const QString folder = media + "/" + QString::fromStdString(saved.folder);
        int64_t longest = 0;
        for (size_t i = 0; i < saved.loops.size(); ++i)
        {
            // Going through uint32_t leaves no negative count, and the cap keeps it within
            // int32_t: 3000000000 frames are checked as 2147483647.
            const int64_t frames =
                std::min<int64_t>(static_cast<uint32_t>(saved.loops[i]->numFrames()), INT32_MAX);
            longest = std::max(longest, frames);
            const QString loop = folder + "/loop" + QString::number(i) + ".wav";
            if (!hasSize(loop, wavSize(frames)))
                return loop;
        }
        // The idea's own WAV beside the folder has to be as long as its longest loop: loops of
        // 1000 and 4000 frames call for 4000 frames.
        if (!hasSize(folder + ".wav", wavSize(longest)))
            return folder + ".wav";
        // The MIDI file is read back instead of measured, and has to yield one track for each
        // loop.
        std::vector<TimedMidiEventList> tracks;
        MidiReader reader;
        const QString midi = folder + ".mid";
        const bool read = reader.open(QFile::encodeName(midi).toStdString()) == 0 && reader.read(tracks) == 0;
        reader.close();
        if (!read || tracks.size() != saved.loops.size())
            return midi;
    }
    return QString();
}

Json::Value projectJson(TonkEngine* engine, const std::vector<SavedIdea>& ideas)
{
    Json::Value root(Json::objectValue);
    root["project"] = engine->getProject()->toJson()["project"];
    engine->getMasterBus()->toJson(root);
    Idea* active = engine->getIdeaCollection()->activeIdea();
    Json::Value list(Json::arrayValue);
    for (const SavedIdea& saved : ideas)
    {
        Json::Value entry(Json::objectValue);
        // Loading matches entries to media folders by this name, so it must equal the folder name
        // the export used.
        entry["folder"] = saved.folder;
        entry["name"] = saved.idea->name();
        entry["mute"] = saved.idea->isMuted();
        entry["active"] = saved.idea == active;
        Json::Value mutes(Json::arrayValue);
        for (bool mute : loopMutes(saved.idea, saved.idea == active, saved.loops))
            mutes.append(mute);
        entry["loop_mutes"] = mutes;
        list.append(entry);
    }
    root[kIdeasKey] = list;
    return root;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers, so a full count from write proves nothing yet; the flush and the error check
    // after close catch a late failure such as a full disk.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return ok && file.error() == QFile::NoError;
}

// The name comes from the project file and is appended to the media path, so a name that would not
// lead to an entry directly inside that folder is refused, such as "..", "a/b" or the empty name.
bool isPlainComponent(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Gives the idea just loaded the name and mute states it was saved with.
void applySavedState(Idea* idea, const Json::Value& entry)
{
    if (entry.isMember("name") && entry["name"].isString())
        idea->setName(entry["name"].asString());
    Json::Value mute(Json::objectValue);
    if (entry.isMember("mute") && entry["mute"].isBool())
    {
        mute["mute"] = entry["mute"];
        idea->handleMessage(mute);
    }
    // Indexing a const value gives null for a missing member, so an entry without this list leaves
    // the loops as they were loaded.
    const Json::Value& mutes = entry["loop_mutes"];
    if (mutes.isArray())
    {
        std::vector<std::shared_ptr<Loop>> loops = idea->loops();
        // The shorter list decides: five saved mutes for three loops set three.
        for (Json::ArrayIndex i = 0; i < mutes.size() && i < loops.size(); ++i)
            if (mutes[i].isBool())
                loops[i]->setMute(mutes[i].asBool(), true);
        idea->saveLoopStates();
    }
}

Idea* lastIdea(IdeaCollection* collection)
{
    // The emptiness check and back() share one lock, so the last element cannot go away between
    // them.
    std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
    return collection->empty() ? nullptr : collection->back();
}

void loadIdeas(TonkEngine* engine, const QString& media, const Json::Value& savedList)
{
    IdeaCollection* collection = engine->getIdeaCollection();
    QDir dir(media);
    const QStringList listed = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    QSet<QString> loaded;
    // 0 stands for no active idea. The id is only noted in the loop and applied once the folders
    // are loaded; should several entries be marked active, the last one wins.
    int activeId = 0;
    // First the ideas in the order they were saved in, then any other folder as the listing has it.
    if (savedList.isArray())
    {
        for (const Json::Value& entry : savedList)
        {
            if (!entry.isObject() || !entry["folder"].isString())
                continue;
            const QString name = QString::fromStdString(entry["folder"].asString());
            // Skips an entry whose folder is gone or was already taken by an earlier entry, so a
            // folder is loaded at most once.
            if (!isPlainComponent(name) || loaded.contains(name) || !listed.contains(name))
                continue;
            loaded.insert(name);
            collection->loadIdea(utf8(media + "/" + name), utf8(name));
            Idea* idea = lastIdea(collection);
            if (!idea)
                continue;
            applySavedState(idea, entry);
            if (entry["active"].isBool() && entry["active"].asBool())
                activeId = idea->m_iId;
        }
    }
    for (const QString& name : listed)
        if (!loaded.contains(name))
            collection->loadIdea(utf8(media + "/" + name), utf8(name));
    if (activeId != 0)
        collection->setActiveIdea(activeId);
}

// Clears the engine's dither for one save and puts it back however the save ends.
class UnditheredRender
{
public:
    explicit UnditheredRender(TonkEngine* engine) : m_pEngine(engine), m_bDither(engine->renderDither())
    {
        engine->setRenderDither(false);
    }
    ~UnditheredRender() { m_pEngine->setRenderDither(m_bDither); }

private:
    TonkEngine* m_pEngine;
    bool m_bDither;
};
} // namespace

bool ProjectBundle::isBundle(const QString& path)
{
    return path.endsWith(kBundleSuffix, Qt::CaseSensitive);
}

QString ProjectBundle::projectFile(const QString& path)
{
    return isBundle(path) ? path + "/project.tonk" : path;
}

// Uses the file name up to its last dot: /m/Song.v2.tonk gives "/m/Song.v2 - Audio and MIDI", and
// the project file of /m/Song.tonkbundle gives "/m/Song.tonkbundle/project - Audio and MIDI".
QString ProjectBundle::mediaFolder(const QString& projectFile)
{
    QFileInfo info(projectFile);
    return info.absolutePath() + "/" + QString("%1 - Audio and MIDI").arg(info.completeBaseName());
}

void ProjectBundle::open(TonkEngine* engine, const QString& path)
{
    const QString file = projectFile(path);
    QFile input(file);
    // If this fails, readAll yields no bytes, the parse fails and the default tempo is set below.
    input.open(QIODevice::ReadOnly);
    engine->clearProject();
    const QByteArray text = input.readAll();
    input.close();

    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const bool parsed = reader->parse(text.constData(), text.constData() + text.size(), &root, &errors);

    // Only a tempo the engine accepts reaches it; anything else in a project file means 120.
    bool tempoFailed = !parsed || !root.isObject();
    if (!tempoFailed && root.isMember("project"))
    {
        const Json::Value& project = root["project"];
        const bool usable = project.isObject() && project.isMember("bpm") && project["bpm"].isNumeric() &&
                            TonkEngine::isValidTempo(project["bpm"].asDouble());
        // A bpm that is missing, is text or is refused by isValidTempo leads to the default below;
        // the project object is still handed on.
        if (usable)
            engine->setTempo(static_cast<float>(project["bpm"].asDouble()));
        else
            tempoFailed = true;
        if (project.isObject())
            engine->getProject()->handleMessage(root);
    }
    if (root.isObject() && root.isMember("master_bus"))
        engine->getMasterBus()->handleMessage(root);
    if (tempoFailed)
    {
        engine->setTempo(static_cast<float>(DEFAULT_BPM));
        qDebug() << "Failed to find tempo in project file, defaulting to 120 bpm.";
    }

    // Without a parsed object the saved list is null, and loadIdeas takes the folders in listing
    // order.
    loadIdeas(engine, mediaFolder(file), root.isObject() ? root[kIdeasKey] : Json::Value());

    // Sent last, so the page hears of the load once tempo, settings and ideas have been handled.
    if (NativeJsBridge* bridge = engine->getJsBridge())
    {
        Json::Value message;
        message["idea_collection"]["just_loaded"] = "true";
        bridge->sendToJs(Json::StyledWriter().write(message));
    }
}

int ProjectBundle::save(TonkEngine* engine, const QString& path, QString* error)
{
    auto fail = [&](const QString& why)
    {
        qDebug() << "Saving" << path << "failed:" << why;
        if (error)
            *error = why;
        return 1;
    };
    if (path.isEmpty())
        return fail("No file name was given.");
    const bool bundle = isBundle(path);
    const QFileInfo target(path);
    const QString parent = target.absolutePath();
    if (!QFileInfo(parent).isDir())
        return fail(QString("The folder %1 does not exist.").arg(parent));
    if (bundle && target.exists() && !target.isDir())
        return fail(QString("%1 is not a project bundle.").arg(path));
    if (!bundle && target.isDir())
        return fail(QString("%1 is a folder.").arg(path));

    // The work folder sits in the target's own parent because rename cannot cross file systems.
    // Once it exists, every failure return below removes it first.
    const QString work = makeTemporaryFolder(parent, target.fileName() + ".saving");
    if (work.isEmpty())
        return fail(QString("Cannot create a folder in %1.").arg(parent));
    auto cleanUp = [&]() { QDir(work).removeRecursively(); };

    // In the work folder the new version has the layout it will have in place.
    const QString newProjectFile = bundle ? work + "/project.tonk" : work + "/" + target.fileName();
    const QString newMedia = mediaFolder(newProjectFile);
    if (!QDir().mkdir(newMedia))
    {
        cleanUp();
        return fail(QString("Cannot create %1.").arg(newMedia));
    }

    // Listed before the export, so that the check and the JSON below work from the same ideas and
    // loops.
    const std::vector<SavedIdea> ideas = savedIdeas(engine->getIdeaCollection());
    bool written;
    {
        // The inner block ends the guard as soon as the render is done, so the dither setting is
        // restored before the MIDI step.
        UnditheredRender undithered(engine);
        written = engine->renderIdeasToWav(utf8(newMedia));
    }
    // The call stands before &&, so MIDI is written even after a failed render; either failure
    // makes the save fail.
    written = engine->writeIdeasToMidi(utf8(newMedia)) && written;
    const QString missing = written ? missingPiece(newMedia, ideas) : QString("the audio and MIDI files");
    if (!missing.isEmpty())
    {
        cleanUp();
        return fail(QString("Could not write %1.").arg(QFileInfo(missing).fileName()));
    }
    const QByteArray json = QByteArray::fromStdString(Json::StyledWriter().write(projectJson(engine, ideas)));
    // The flush has to come before the swap: otherwise a crash could leave the new names in place
    // with their contents not yet on disk.
    if (!writeFile(newProjectFile, json) || !syncTree(work))
    {
        cleanUp();
        return fail("Could not write the project file.");
    }

    // Swap in: the previous version stays whole until the new one is in place.
    const bool replacing = target.exists();
    bool swapped;
    // A bundle is one folder, so project file and media change places together. After an exchange
    // the work path holds the old bundle; after a plain rename it no longer exists.
    if (bundle)
        swapped = replacing ? exchangePaths(work, path) : renameReplacing(work, path);
    else
    {
        const QString media = mediaFolder(path);
        const bool hadMedia = QFileInfo::exists(media);
        // An exchange leaves the old media under newMedia, so repeating the same call below undoes
        // it.
        swapped = hadMedia ? exchangePaths(newMedia, media) : renameReplacing(newMedia, media);
        // The project file goes last: until then the old one still opens. Should it fail, the old
        // media go back in place beside it.
        if (swapped && !renameReplacing(newProjectFile, path))
        {
            swapped = false;
            if (hadMedia)
                exchangePaths(newMedia, media);
            else
                renameReplacing(media, newMedia);
        }
    }
    // Renames are changes to folder entries, so the parent is flushed to make them durable too.
    syncPath(parent);
    if (!swapped)
    {
        cleanUp();
        return fail(QString("Could not replace %1.").arg(path));
    }
    // What is left in the work folder is the previous version.
    if (QFileInfo::exists(work))
        cleanUp();
    return 0;
}
