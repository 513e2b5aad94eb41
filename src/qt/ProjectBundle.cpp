#include "ProjectBundle.h"

#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "MasterBus.h"
#include "MidiReader.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "SafeFile.h"
#include "TonkEngine.h"
#include "TonkEngineRender.h"
#include "TonkTypes.h"
#include "Transport.h"
#include "WaveFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
const char* const kBundleSuffix = ".tonkbundle";
const char* const kIdeasKey = "bundle_ideas";
const char* const kProjectFileName = "project.tonk";

// A path as the file system has it, and back.
std::string bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromBytes(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The media folder beside a project file is named after the file (a bundle's is "project - Audio and
// MIDI", after its project.tonk).
QString mediaFolderName(const QString& projectFile)
{
    return QString("%1 - Audio and MIDI").arg(QFileInfo(projectFile).completeBaseName());
}

// Every idea in order, each under its folder name: the export's names for ideas with loops, and names
// that clash with none of those for the ideas without, whose folders stay empty.
struct SavedIdea
{
    Idea* idea;
    std::string folder;
    // Shared ownership keeps these loops alive from the render through the size check to the JSON.
    std::vector<std::shared_ptr<Loop>> loops;
};

// What a save writes, caught on the GUI thread: the project file's text, the ideas' folders (with the
// loops' copies in place of the song's loops) and the copies to render, so the writing needs nothing of
// the engine and runs on a thread of its own.
struct SavedSong
{
    std::string json;
    std::vector<SavedIdea> ideas;
    std::vector<std::string> names;
    std::unique_ptr<ExportSnapshot> snapshot;
};

std::vector<SavedIdea> savedIdeas(IdeaCollection* collection)
{
    std::vector<Idea*> all;
    {
        std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
        all.assign(collection->begin(), collection->end());
    }
    std::vector<std::pair<Idea*, std::string>> exported = exportedIdeas(collection);
    std::vector<std::string> names;
    for (const auto& [idea, fileName] : exported)
        names.push_back(idea->name());
    std::vector<Idea*> empty;
    for (Idea* idea : all)
        if (idea->loops().empty())
        {
            empty.push_back(idea);
            names.push_back(idea->name());
        }
    // Each base depends only on the names before it, so the first ones are the export's own.
    const std::vector<std::string> bases = exportFileNames(names);
    std::vector<SavedIdea> result;
    size_t nextEmpty = exported.size();
    for (Idea* idea : all)
    {
        auto found =
            std::find_if(exported.begin(), exported.end(), [idea](const auto& e) { return e.first == idea; });
        if (found != exported.end())
            result.push_back({idea, found->second, idea->loops()});
        else
            result.push_back({idea, bases[nextEmpty++], {}});
    }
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
        const QString folder = media + "/" + fromBytes(saved.folder);
        if (saved.loops.empty())
        {
            if (!QFileInfo(folder).isDir())
                return folder;
            continue;
        }
        int64_t longest = 0;
        for (size_t i = 0; i < saved.loops.size(); ++i)
        {
            const int64_t frames =
                std::min<int64_t>(static_cast<uint32_t>(saved.loops[i]->numFrames()), INT32_MAX);
            longest = std::max(longest, frames);
            const QString loop = folder + "/loop" + QString::number(i) + ".wav";
            if (!hasSize(loop, wavSize(frames)))
                return loop;
        }
        if (!hasSize(folder + ".wav", wavSize(longest)))
            return folder + ".wav";
        std::vector<TimedMidiEventList> tracks;
        MidiReader reader;
        const QString midi = folder + ".mid";
        const bool read = reader.open(bytes(midi)) == 0 && reader.read(tracks) == 0;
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
        entry["folder"] = saved.folder;
        entry["name"] = validUtf8(saved.idea->name());
        entry["mute"] = saved.idea->isMuted();
        entry["active"] = saved.idea == active;
        Json::Value mutes(Json::arrayValue);
        for (bool mute : loopMutes(saved.idea, saved.idea == active, saved.loops))
            mutes.append(mute);
        entry["loop_mutes"] = mutes;
        Json::Value beats(Json::arrayValue);
        Json::Value modes(Json::arrayValue);
        Json::Value names(Json::arrayValue);
        for (const std::shared_ptr<Loop>& loop : saved.loops)
        {
            beats.append(loop->numBeats());
            modes.append(loop->playMode());
            names.append(loop->name());
        }
        entry["loop_beats"] = beats;
        entry["loop_play_modes"] = modes;
        entry["loop_names"] = names;
        list.append(entry);
    }
    root[kIdeasKey] = list;
    return root;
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
    const Json::Value& mutes = entry["loop_mutes"];
    if (mutes.isArray())
    {
        std::vector<std::shared_ptr<Loop>> loops = idea->loops();
        for (Json::ArrayIndex i = 0; i < mutes.size() && i < loops.size(); ++i)
            if (mutes[i].isBool())
                loops[i]->setMute(mutes[i].asBool(), true);
        idea->saveLoopStates();
    }
    std::vector<std::shared_ptr<Loop>> loops = idea->loops();
    const Json::Value& beats = entry["loop_beats"];
    if (beats.isArray())
        for (Json::ArrayIndex i = 0; i < beats.size() && i < loops.size(); ++i)
            if (beats[i].isInt() && beats[i].asInt() > 0)
                loops[i]->setNumBeats(beats[i].asInt());
    const Json::Value& modes = entry["loop_play_modes"];
    if (modes.isArray())
        for (Json::ArrayIndex i = 0; i < modes.size() && i < loops.size(); ++i)
            if (modes[i].isInt() && (modes[i].asInt() == Loop::Repeat || modes[i].asInt() == Loop::PlayOnce))
                loops[i]->setPlayMode(modes[i].asInt());
    const Json::Value& names = entry["loop_names"];
    if (names.isArray())
        for (Json::ArrayIndex i = 0; i < names.size() && i < loops.size(); ++i)
            if (names[i].isString())
                loops[i]->setName(names[i].asString());
}

// What a loop of a bundle without beat counts spans at the song's tempo: whole beats, at least one.
void deriveBeats(Idea* idea, double bpm)
{
    const double framesPerBeat = TONK_SAMPLE_RATE * 60.0 / bpm;
    for (const std::shared_ptr<Loop>& loop : idea->loops())
    {
        const int64_t frames = loop->numFrames();
        if (frames > 0)
            loop->setNumBeats(static_cast<int>(std::clamp<double>(
                std::floor(static_cast<double>(frames) / framesPerBeat + 0.5), 1.0, 1 << 20)));
    }
}

// A folder of the song that is really there: not a link, and named so that it can be found again.
bool liesInSong(const QString& folder)
{
    if (isPlainFolder(bytes(folder)))
        return true;
    qDebug() << "Skipped" << folder << ": not a folder that lies in the song";
    return false;
}

Idea* lastIdea(IdeaCollection* collection)
{
    // The emptiness check and back() share one lock, so the last element cannot go away between
    // them.
    std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
    return collection->empty() ? nullptr : collection->back();
}

// The idea folders of media as the listing has them, by the bytes of their names, which need not be
// UTF-8 (a folder made on a system of another encoding).
std::vector<std::string> ideaFolders(const std::string& media)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(media, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        // What an interrupted export left behind is no idea.
        if (!isReplacementTempName(name) && it->is_directory(ec))
            names.push_back(name);
    }
    return names;
}

// Loads the idea folder name of media; the idea is called by the folder's name, read as UTF-8.
Idea* loadIdeaFolder(IdeaCollection* collection, const std::string& media, const std::string& name)
{
    collection->loadIdea(media + "/" + name, name);
    Idea* idea = lastIdea(collection);
    if (idea && idea->name() == name && validUtf8(name) != name)
        idea->setName(validUtf8(name));
    return idea;
}

void loadIdeas(TonkEngine* engine, const QString& mediaPath, const Json::Value& savedList)
{
    IdeaCollection* collection = engine->getIdeaCollection();
    // Only what really lies in the song is read: a media or idea folder that is a link may lead anywhere
    // (and the next save would copy what it found there into the song).
    const QFileInfo mediaInfo(mediaPath);
    if (!mediaInfo.exists() && !mediaInfo.isSymLink())
        return;
    if (!liesInSong(mediaPath))
        return;
    const std::string media = bytes(mediaPath);
    std::vector<std::string> listed = ideaFolders(media);
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                [&media](const std::string& name)
                                { return !isPlainFolder(media + "/" + name); }),
                 listed.end());
    auto isListed = [&](const std::string& name)
    { return std::find(listed.begin(), listed.end(), name) != listed.end(); };
    const double bpm = engine->getProject()->bpm();
    std::set<std::string> loaded;
    int activeId = 0;
    // First the ideas in the order they were saved in, then any other folder as the listing has it.
    if (savedList.isArray())
    {
        for (const Json::Value& entry : savedList)
        {
            if (!entry.isObject() || !entry["folder"].isString())
                continue;
            const std::string name = entry["folder"].asString();
            if (!isPlainComponent(QString::fromStdString(name)) || loaded.count(name) || !isListed(name))
                continue;
            loaded.insert(name);
            Idea* idea = loadIdeaFolder(collection, media, name);
            if (!idea)
                continue;
            deriveBeats(idea, bpm);
            applySavedState(idea, entry);
            if (entry["active"].isBool() && entry["active"].asBool())
                activeId = idea->m_iId;
        }
    }
    for (const std::string& name : listed)
        if (!loaded.count(name))
        {
            if (Idea* idea = loadIdeaFolder(collection, media, name))
                deriveBeats(idea, bpm);
        }
    if (activeId != 0)
        collection->setActiveIdea(activeId);
}
} // namespace

bool ProjectBundle::isBundle(const QString& path)
{
    return path.endsWith(kBundleSuffix, Qt::CaseSensitive);
}

QString ProjectBundle::projectFile(const QString& path)
{
    return isBundle(path) ? path + "/" + kProjectFileName : path;
}

QString ProjectBundle::mediaFolder(const QString& projectFile)
{
    QFileInfo info(projectFile);
    return info.absolutePath() + "/" + mediaFolderName(projectFile);
}

QString ProjectBundle::existingTarget(const QString& path)
{
    if (isBundle(path))
        return QFileInfo::exists(path) ? path : QString();
    if (QFileInfo::exists(path))
        return path;
    const QString media = mediaFolder(path);
    return QFileInfo::exists(media) ? media : QString();
}

bool ProjectBundle::read(const QString& path, Json::Value* root, QString* why)
{
    auto refuse = [&](const QString& reason)
    {
        qDebug() << "Not opening" << path << ":" << reason;
        if (why)
            *why = reason;
        return false;
    };
    // A save that was cut off is finished, or its leftovers removed, before anything is read.
    tidy(path);
    const QString file = projectFile(path);
    const QFileInfo info(file);
    if (isBundle(path) && QFileInfo(path).isDir() && !info.exists())
        return refuse(QObject::tr("The song folder holds no project file (project.tonk)."));
    if (!info.exists())
        return refuse(QObject::tr("There is no such file."));
    // A bundle's project file must lie in the bundle; a plain project file is wherever the user chose.
    const bool inBundle = isBundle(path);
    if (inBundle && info.isSymLink())
    {
        qDebug() << "Skipped" << file << ": a symbolic link";
        return refuse(QObject::tr("Its project file is a link to somewhere else, not a file in the song."));
    }
    std::FILE* input = inBundle ? openPlainFile(bytes(file)) : openRegularFile(bytes(file));
    if (!input)
    {
        if (!isRegularFile(bytes(file)))
            return refuse(info.isDir() ? QObject::tr("It is a folder, not a song.")
                                       : QObject::tr("It is not a regular file."));
        return refuse(
            QObject::tr("It cannot be read (%1).").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    QByteArray text;
    char buffer[65536];
    size_t got;
    bool tooLarge = false;
    while ((got = std::fread(buffer, 1, sizeof(buffer), input)) > 0)
    {
        text.append(buffer, static_cast<int>(got));
        if (text.size() > MAX_PROJECT_FILE_BYTES)
        {
            tooLarge = true;
            break;
        }
    }
    const bool readFailed = std::ferror(input) != 0;
    std::fclose(input);
    if (tooLarge)
        return refuse(QObject::tr("It is too large to be a song."));
    if (readFailed)
        return refuse(QObject::tr("It cannot be read."));

    Json::Value parsedRoot;
    std::string errors;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed;
    try
    {
        parsed = reader->parse(text.constData(), text.constData() + text.size(), &parsedRoot, &errors);
    }
    catch (const std::exception&)
    {
        parsed = false; // nested deeper than the reader goes
    }
    if (!parsed)
        return refuse(QObject::tr("It is not a song: its text is not JSON."));
    if (!parsedRoot.isObject())
        return refuse(QObject::tr("It is not a song: its JSON holds no object."));
    if (root)
        *root = parsedRoot;
    return true;
}

void ProjectBundle::load(TonkEngine* engine, const QString& path, const Json::Value& root)
{
    const QString file = projectFile(path);
    engine->clearProject();

    // Only a tempo the engine accepts reaches it; anything else in a project file means 120.
    bool tempoFailed = !root.isObject();
    if (!tempoFailed && root.isMember("project"))
    {
        const Json::Value& project = root["project"];
        const bool usable = project.isObject() && project.isMember("bpm") && project["bpm"].isNumeric() &&
                            TonkEngine::isValidTempo(project["bpm"].asDouble());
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

    loadIdeas(engine, mediaFolder(file), root.isObject() ? root[kIdeasKey] : Json::Value());

    if (NativeJsBridge* bridge = engine->getJsBridge())
    {
        Json::Value message;
        message["idea_collection"]["just_loaded"] = "true";
        bridge->sendToJs(Json::StyledWriter().write(message));
    }
}

bool ProjectBundle::open(TonkEngine* engine, const QString& path, QString* why)
{
    Json::Value root;
    if (!read(path, &root, why))
        return false;
    load(engine, path, root);
    return true;
}

namespace
{
// Writes one version of the project into projectFile's folder (a build folder): the media folder media
// (made here), then the project file. An empty text when all of it was written and checked. Any thread.
QString writeProject(const SavedSong& song, const QString& media, std::FILE* projectFile)
{
    // Nothing is rendered for a project file that could not be created.
    if (!projectFile)
        return QObject::tr("Could not write the project file.");
    if (!QDir().mkpath(media))
        return QObject::tr("Cannot create %1.").arg(media);
    const std::vector<SavedIdea>& ideas = song.ideas;
    for (size_t i = 0; i < ideas.size(); ++i)
        if (ideas[i].loops.empty() && !QDir().mkdir(media + "/" + fromBytes(ideas[i].folder)))
            return QObject::tr("Cannot create a folder for the idea %1.")
                .arg(QString::fromStdString(song.names[i]));
    // Undithered, so a loop read from a saved project is written back bit for bit.
    const std::string mediaBytes = bytes(media);
    bool written = TonkEngine::renderIdeasToWav(mediaBytes, *song.snapshot, false);
    written = TonkEngine::writeIdeasToMidi(mediaBytes, *song.snapshot) && written;
    const QString missing = written ? missingPiece(media, ideas) : QObject::tr("the audio and MIDI files");
    if (!missing.isEmpty())
        return QObject::tr("Could not write %1.").arg(QFileInfo(missing).fileName());
    const std::string& json = song.json;
    if (std::fwrite(json.data(), 1, json.size(), projectFile) != json.size() ||
        std::fflush(projectFile) != 0)
        return QObject::tr("Could not write the project file.");
    return QString();
}

// The song as a save writes it, caught in one go on the GUI thread; the loops' audio is copied later,
// by the writing thread.
// Whether the snapshot holds exactly the song's exported ideas, their folders and their loops.
bool caughtWhole(const std::vector<SavedIdea>& ideas, const ExportSnapshot& snapshot)
{
    const std::vector<std::pair<Idea*, std::string>>& copies = snapshot.ideas();
    size_t next = 0;
    for (const SavedIdea& saved : ideas)
    {
        if (saved.loops.empty())
            continue;
        if (next == copies.size() || copies[next].second != saved.folder)
            return false;
        std::vector<std::shared_ptr<Loop>> expected;
        for (const std::shared_ptr<Loop>& loop : saved.loops)
            expected.push_back(snapshot.copyOf(loop.get()));
        if (copies[next].first->loops() != expected)
            return false;
        ++next;
    }
    return next == copies.size();
}

// The audio thread waits for the collection's lock, so the snapshot makes its copies before this takes
// it. Should the song's ideas or loops change in between, it is caught again, at last wholly under it.
SavedSong catchSong(TonkEngine* engine)
{
    IdeaCollection* collection = engine->getIdeaCollection();
    for (int attempt = 0;; ++attempt)
    {
        std::unique_lock<std::recursive_mutex> lock(collection->m_mutex, std::defer_lock);
        const bool underLock = attempt >= 3;
        if (underLock)
            lock.lock();
        SavedSong song;
        song.snapshot = std::make_unique<ExportSnapshot>(collection, engine->getTransport()->bpm());
        if (!underLock)
            lock.lock();
        song.ideas = savedIdeas(collection);
        if (!underLock && !caughtWhole(song.ideas, *song.snapshot))
            continue;
        // The loops' state in the project file is the copies' own, so it matches the audio saved.
        for (SavedIdea& saved : song.ideas)
            for (std::shared_ptr<Loop>& loop : saved.loops)
                loop = song.snapshot->copyOf(loop.get());
        song.json = Json::StyledWriter().write(projectJson(engine, song.ideas));
        for (SavedIdea& saved : song.ideas)
        {
            song.names.push_back(saved.idea->name());
            saved.idea = nullptr; // the song may change or go while the save runs
        }
        return song;
    }
}

// Runs work on a thread of its own while the GUI thread's events go on, and returns its result.
int runBesideEventLoop(const std::function<int()>& work)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return work();
    QEventLoop loop;
    int result = 1;
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            result = work();
            done.store(true);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
    while (!done.load())
        loop.exec();
    worker.join();
    return result;
}

std::atomic<bool> g_bSaving{false};
} // namespace

namespace
{
// The new project file of a plain project travels inside its new media folder until both are in
// place: a media folder that still holds it was swapped in by a save that was cut off before the file
// took its place (the temporary prefix keeps it from being taken for an idea).
const char* const kPendingProjectFile = ".moodloom-tmp-pending.tonk";

bool hasSuffix(const std::string& name, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// Whether an entry of the media folder oldMedia (relative to it) is the save's: idea folders, their
// loop files, and each idea's mix and notes beside its folder. Anything else someone put there is kept.
bool isSavedMediaEntry(const std::string& oldMedia, const std::string& entry, EntryKind kind)
{
    const size_t slash = entry.find('/');
    if (slash == std::string::npos)
    {
        if (kind == EntryKind::Folder)
            return true;
        if (kind != EntryKind::File || !(hasSuffix(entry, ".wav") || hasSuffix(entry, ".mid")))
            return false;
        const std::string base = entry.substr(0, entry.size() - 4);
        struct stat st;
        return ::lstat((oldMedia + "/" + base).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return kind == EntryKind::File && entry.find('/', slash + 1) == std::string::npos &&
           isLoopFileName(entry.substr(slash + 1));
}

// A path that is a symbolic link is saved where it leads: the real folder is replaced, the link stays.
// Empty when it leads nowhere.
QString resolvedFolder(const QString& path)
{
    if (!QFileInfo(path).isSymLink())
        return path;
    return QFileInfo(path).canonicalFilePath();
}

// Finishes a plain project's save that was cut off between its two renames, so the project file and
// the media folder beside it are of one version again.
void finishInterruptedSave(const QString& projectFile)
{
    const QString media = resolvedFolder(ProjectBundle::mediaFolder(projectFile));
    if (media.isEmpty())
        return;
    const std::string pending = bytes(media) + "/" + kPendingProjectFile;
    struct stat st;
    if (::lstat(pending.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A save running now (here or in another process) holds its new media folder locked until its
    // own last rename; taking the file from it would make that rename fail and put the old media back.
    if (isHeldLocked(bytes(media)))
    {
        qDebug() << "Left the pending project file of" << projectFile << "to the save still running";
        return;
    }
    if (std::rename(pending.c_str(), bytes(projectFile).c_str()) == 0)
        qDebug() << "Finished the interrupted save of" << projectFile;
    else
        qDebug() << "Could not finish the interrupted save of" << projectFile << ":" << std::strerror(errno);
}
} // namespace

void ProjectBundle::tidy(const QString& path)
{
    if (isBundle(path))
    {
        const QString bundle = resolvedFolder(path);
        if (!bundle.isEmpty())
            removeLeftoversOf(bytes(bundle));
        return;
    }
    finishInterruptedSave(path);
    removeLeftoversOf(bytes(path));
    const QString media = resolvedFolder(mediaFolder(path));
    if (!media.isEmpty())
        removeLeftoversOf(bytes(media));
}

namespace
{
// Builds the new version of chosenPath from what was caught and swaps it in. Any thread.
int saveSong(const SavedSong& song, const QString& chosenPath, QString* error)
{
    auto fail = [&](const QString& why)
    {
        qDebug() << "Saving" << chosenPath << "failed:" << why;
        if (error)
            *error = why;
        return 1;
    };
    if (chosenPath.isEmpty())
        return fail(QObject::tr("No file name was given."));
    const bool bundle = ProjectBundle::isBundle(chosenPath);
    // Resolved once: everything below works on the real folder.
    const QString path = bundle ? resolvedFolder(chosenPath) : chosenPath;
    if (path.isEmpty())
        return fail(QObject::tr("%1 is a link to a folder that is not there.").arg(chosenPath));
    const QFileInfo target(path);
    const QString parent = target.absolutePath();
    if (!QFileInfo(parent).isDir())
        return fail(QObject::tr("The folder %1 does not exist.").arg(parent));
    if (bundle && target.exists() && !target.isDir())
        return fail(QObject::tr("%1 is not a song folder.").arg(chosenPath));
    if (!bundle && target.isDir())
        return fail(QObject::tr("%1 is a folder.").arg(chosenPath));
    // What killed saves left beside it goes first (and a cut-off save of a plain project is finished).
    ProjectBundle::tidy(path);
    if (!song.snapshot->copyAudio())
        return fail(QObject::tr("There is not enough memory to save the song."));
    auto notKept = [&](const ReplacingFolder& folder)
    {
        return folder.notKept().empty()
                   ? QObject::tr("Could not replace %1.").arg(chosenPath)
                   : QObject::tr("%1 holds %2, which is not part of the song and cannot be kept beside it.")
                         .arg(chosenPath, fromBytes(folder.notKept()));
    };

    if (bundle)
    {
        // The whole bundle is built beside the old one and swapped in; what else the user keeps in it
        // is carried over.
        const std::string real = bytes(path);
        const std::string media = bytes(mediaFolderName(kProjectFileName));
        ReplacingFolder folder(real,
                               [real, media](const std::string& entry, EntryKind kind)
                               {
                                   if (entry == kProjectFileName)
                                       return kind == EntryKind::File;
                                   if (entry == media)
                                       return kind == EntryKind::Folder;
                                   return entry.rfind(media + "/", 0) == 0 &&
                                          isSavedMediaEntry(real + "/" + media,
                                                            entry.substr(media.size() + 1), kind);
                               });
        if (!folder.isOpen())
            return fail(QObject::tr("Cannot create a folder in %1.").arg(parent));
        const QString projectFile = fromBytes(folder.buildPath()) + "/" + kProjectFileName;
        std::FILE* out = std::fopen(bytes(projectFile).c_str(), "wb");
        const QString why = writeProject(song, ProjectBundle::mediaFolder(projectFile), out);
        const bool closed = !out || std::fclose(out) == 0;
        if (!why.isEmpty())
            return fail(why);
        if (!closed || !folder.commit())
            return fail(notKept(folder));
        return 0;
    }

    // A plain project file: its media folder is swapped in with the new project file inside it, which
    // then takes its place. Until then the old file still opens with the old media; after the swap an
    // open finishes the save (finishInterruptedSave). Should the last rename fail, the old media go back.
    const QString media = resolvedFolder(ProjectBundle::mediaFolder(path));
    if (media.isEmpty())
        return fail(QObject::tr("%1 is a link to a folder that is not there.").arg(ProjectBundle::mediaFolder(path)));
    const std::string realMedia = bytes(media);
    ReplacingFolder folder(realMedia, [realMedia](const std::string& entry, EntryKind kind)
                           { return isSavedMediaEntry(realMedia, entry, kind); });
    if (!folder.isOpen())
        return fail(QFileInfo(media).exists() ? QObject::tr("%1 is not a folder.").arg(media)
                                              : QObject::tr("Cannot create a folder in %1.").arg(parent));
    const std::string build = folder.buildPath();
    const std::string pending = build + "/" + kPendingProjectFile;
    ReplacingFile file(pending);
    if (!file.file())
        return fail(QObject::tr("Cannot create a file in %1.").arg(parent));
    const QString why = writeProject(song, fromBytes(build), file.file());
    if (!why.isEmpty())
        return fail(why);
    if (!file.commit())
        return fail(QObject::tr("Could not write the project file."));
    if (!folder.commit())
        return fail(notKept(folder));
    if (std::rename((realMedia + "/" + kPendingProjectFile).c_str(), bytes(path).c_str()) != 0)
    {
        folder.revert();
        return fail(QObject::tr("Could not replace %1.").arg(chosenPath));
    }
    syncFolder(bytes(parent));
    return 0;
}
} // namespace

int ProjectBundle::save(TonkEngine* engine, const QString& path, QString* error)
{
    if (g_bSaving.exchange(true))
    {
        qDebug() << "Saving" << path << "refused: another save is still running.";
        if (error)
            *error = QObject::tr("Another save is still running.");
        return 1;
    }
    struct SavingFlag
    {
        ~SavingFlag() { g_bSaving.store(false); }
    } savingFlag;
    // The song is caught here; rendering and writing it runs beside the event loop, so the window keeps
    // answering and the audio device, never closed, keeps playing.
    const SavedSong song = catchSong(engine);
    return runBesideEventLoop([&] { return saveSong(song, path, error); });
}

bool ProjectBundle::isSaving()
{
    return g_bSaving.load();
}
