/*
 * Builds a list of drum loops from the names of the audio files in one folder, without opening the
 * audio. The constructors run scan, which gathers and sorts the names and keeps a DrumLoop for
 * each one that parses. After that the list does not change, and lookups and JSON output only read
 * it. The collection owns its loops, so pointers handed out last no longer than it does.
 */
#include "DrumLoopCollection.h"

#include "ResourcePath.h"
#include "SafeFile.h"
#include "StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace
{
// Leading digits as the C library reads them; 0 when there are none or the value does not fit.
int leadingInt(const std::string& word)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long v = std::strtol(word.c_str(), nullptr, 10);
    // Where long is wider than int, a value can pass strtol and still not fit; where both are the
    // same size, only ERANGE shows the overflow.
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return 0;
    return static_cast<int>(v);
}
} // namespace

DrumLoop::DrumLoop(const std::string& fileName, const std::string& folder) : file_name(fileName)
{
    // Drops a four-character extension such as ".wav"; a shorter name leaves an empty stem.
    std::string stem = fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4) : std::string();
    art = folder + "/" + stem + ".png";

    std::vector<std::string> pieces;
    tokenize(fileName, pieces, " ");
    // The pieces "120", "16", "Funky" and "Beat.wav" give bpm 120, beats 16 and the display name
    // "Funky Beat".
    if (pieces.size() >= 3)
    {
        bpm = leadingInt(pieces[0]);
        beats = leadingInt(pieces[1]);
        std::string name = pieces[2];
        for (size_t i = 3; i < pieces.size(); ++i)
            name += " " + pieces[i];
        display_name = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    }
    // leadingInt returns 0 for a word without leading digits, so such a name fails here as well.
    m_bValid = pieces.size() >= 3 && bpm > 0 && beats > 0;
    if (!m_bValid)
        std::cerr << "***\nError: Invalid drum loop name:" << fileName << "***" << std::endl;
}

void DrumLoop::toJson(Json::Value& object) const
{
    object["file_name"] = file_name;
    object["display_name"] = display_name;
    object["art"] = art;
    object["bpm"] = bpm;
    object["beats"] = beats;
}

DrumLoopCollection::DrumLoopCollection() : m_folder(std::string(resourcePath()) + "beats")
{
    scan();
}

DrumLoopCollection::DrumLoopCollection(const std::string& folder) : m_folder(folder)
{
    scan();
}

DrumLoopCollection::~DrumLoopCollection()
{
    for (DrumLoop* d : m_drumLoops)
        delete d;
}

void DrumLoopCollection::scan()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(m_folder, ec);
    // A folder that can't be opened leaves the collection empty but usable.
    if (ec)
    {
        std::cerr << "Couldn't open directory: " << m_folder << std::endl;
        return;
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        // A listing error ends the search, yet the names found so far are still sorted and loaded.
        if (ec)
            break;
        std::string name = it->path().filename().string();
        std::string path = m_folder + "/" + name;
        if ((endsWith(path, ".wav") || endsWith(path, ".ogg")) && isRegularFile(path))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
    {
        DrumLoop* d = new DrumLoop(name, m_folder);
        if (d->isValid())
            m_drumLoops.push_back(d);
        else
            delete d;
    }
}

const DrumLoop* DrumLoopCollection::at(int index) const
{
    if (index < 0 || index >= size())
        return nullptr;
    return m_drumLoops[index];
}

const DrumLoop* DrumLoopCollection::findByFileName(const std::string& fileName) const
{
    for (const DrumLoop* d : m_drumLoops)
        if (d->file_name == fileName)
            return d;
    return nullptr;
}

void DrumLoopCollection::toJson(Json::Value& root) const
{
    // Created as an array so that an empty collection is written as [] and not as null.
    Json::Value loops(Json::arrayValue);
    for (const DrumLoop* d : m_drumLoops)
    {
        Json::Value o(Json::objectValue);
        d->toJson(o);
        loops.append(o);
    }
    Json::Value c(Json::objectValue);
    c["drum_loops"] = loops;
    root["drum_loop_collection"] = c;
}
