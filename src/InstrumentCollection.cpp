/*
 * Builds the instrument catalogue by walking a library folder two levels deep, groups and then
 * instruments, and answers lookups by id, series and tag from it. The walk runs only in the
 * constructor; each folder whose descriptor can be read becomes one owned Instrument, and the
 * series and tag lists hold plain pointers to it. Audio inputs live in a separate list that can be
 * rebuilt later, so code that wants them must ask for them or go through instrumentsOfSeries().
 * Messages from the page set a tag or series filter, and toJson() then sends the names plus the
 * instruments that filter selects. InstrumentGroup, at the end, is independent of the catalogue
 * and owns the instruments handed to it.
 */
#include "InstrumentCollection.h"

#include "Instrument.h"
#include "NativeInterfaces.h"
#include "ResourcePath.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "tonkinstrument.pb.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{
// Entry names of a folder in byte order, so the catalogue is the same on every machine. False when
// the path cannot be opened as a folder.
bool listFolder(const std::string& path, std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads report a missing or unreadable folder, or a plain file, through ec
    // instead of throwing, so a stray file among the groups is just passed over.
    fs::directory_iterator it(path, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        // An error part way ends the walk but keeps the names read so far, and the result is still
        // true.
        if (ec)
            break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return true;
}

// Returned by reference for unknown names, so a lookup needs neither a temporary nor a new entry
// in the maps.
const std::vector<Instrument*> kNoInstruments;
} // namespace

InstrumentCollection::InstrumentCollection(NativeAudioManagerInterface* audioManager)
    : InstrumentCollection(audioManager, std::string(resourcePath()) + "instruments")
{
}

InstrumentCollection::InstrumentCollection(NativeAudioManagerInterface* audioManager,
                                           const std::string& libraryRoot)
    : m_pAudioManager(audioManager)
{
    // The names must be there before the scan, because scanGroup() may build the input instruments
    // from them.
    if (m_pAudioManager)
        m_inputNames = m_pAudioManager->getInputDeviceNames();
    scanLibrary(libraryRoot);
}

// Defined here, where Instrument is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
InstrumentCollection::~InstrumentCollection() = default;

std::vector<Instrument*> InstrumentCollection::inputInstruments() const
{
    std::vector<Instrument*> list;
    for (const auto& i : m_inputInstruments)
        list.push_back(i.get());
    return list;
}

void InstrumentCollection::scanLibrary(const std::string& root)
{
    std::vector<std::string> groups;
    if (!listFolder(root, groups))
        return;
    for (const std::string& g : groups)
        scanGroup(root + "/" + g);
}

void InstrumentCollection::scanGroup(const std::string& groupPath)
{
    std::cout << "Reading instrument group directory: " << groupPath << std::endl;
    std::vector<std::string> entries;
    if (!listFolder(groupPath, entries))
        return;
    for (const std::string& e : entries)
        readInstrumentFolder(groupPath + "/" + e);
    // The library decides whether inputs are offered at start: without a readable group folder
    // whose path ends like this, they first appear on refreshInputDevices().
    if (endsWith(groupPath, "inputdevices"))
        rebuildInputInstruments();
}

// The instrument stays owned by the local pointer until it has passed both checks, so each early
// return deletes it and leaves the indexes untouched.
void InstrumentCollection::readInstrumentFolder(const std::string& folder)
{
    std::cout << "Reading instrument directory: " << folder << std::endl;
    auto owned = std::make_unique<Instrument>(false);
    Brindle::TonkInstrument message;
    if (!owned->readDescriptor(folder, message))
        return;
    // Ids pick instruments: a later folder with a taken id would silently replace the first one.
    if (auto taken = m_foldersById.find(owned->id()); taken != m_foldersById.end())
    {
        std::cout << "Skipped instrument " << folder << ": its id " << owned->id() << " is already "
                  << taken->second << std::endl;
        return;
    }
    // Taken before the move, which leaves owned null. The object itself stays put when the vector
    // grows, so the pointer is good for the indexes.
    Instrument* instrument = owned.get();
    m_libraryInstruments.push_back(std::move(owned));
    std::cout << "Added instrument to collection: " << instrument->name() << std::endl;
    m_foldersById[instrument->id()] = folder;
    m_instrumentsBySeries[instrument->series()].push_back(instrument);
    for (const std::string& tag : instrument->tags())
    {
        // Looking at the last entry is enough, since instruments are entered one at a time. With
        // the tags "a", "b", "a", the third pass finds this instrument already at the end of list
        // "a" and adds nothing.
        std::vector<Instrument*>& list = m_instrumentsByTag[tag];
        // A tag named twice in one descriptor lists the instrument once.
        if (list.empty() || list.back() != instrument)
            list.push_back(instrument);
    }
}

// Deletes the previous input instruments, so pointers obtained earlier from inputInstruments() or
// for the input series must not be used afterwards.
void InstrumentCollection::rebuildInputInstruments()
{
    m_inputInstruments.clear();
    // Audio inputs are instruments 500 to 599: one past those could not be chosen.
    if (m_inputNames.size() > MAX_INPUT_INSTRUMENTS)
        printf("Only the first %zu of %zu audio inputs are instruments\n", MAX_INPUT_INSTRUMENTS,
               m_inputNames.size());
    for (size_t i = 0; i < m_inputNames.size() && i < MAX_INPUT_INSTRUMENTS; ++i)
    {
        // The position in the name list becomes the device index. With 120 names, indexes 0 to 99
        // get an instrument, while m_inputNames keeps all 120.
        auto instrument = std::make_unique<Instrument>(false);
        instrument->setupInputDevice(static_cast<int>(i), m_inputNames[i]);
        m_inputInstruments.push_back(std::move(instrument));
    }
    m_bInputsBuilt = true;
}

void InstrumentCollection::refreshInputDevices()
{
    // Without an audio manager the old names stay, and the instruments are rebuilt from them.
    if (m_pAudioManager)
        m_inputNames = m_pAudioManager->getInputDeviceNames();
    rebuildInputInstruments();
}

std::string InstrumentCollection::folderForId(int id) const
{
    // Only library folders are entered in this map; input instruments are never looked up here.
    auto it = m_foldersById.find(id);
    return it == m_foldersById.end() ? std::string() : it->second;
}

// The reference stays valid as long as the collection, because the map is filled during
// construction and not changed later.
const std::vector<Instrument*>& InstrumentCollection::seriesInstruments(const std::string& series) const
{
    auto it = m_instrumentsBySeries.find(series);
    return it == m_instrumentsBySeries.end() ? kNoInstruments : it->second;
}

const std::vector<Instrument*>& InstrumentCollection::tagInstruments(const std::string& tag) const
{
    auto it = m_instrumentsByTag.find(tag);
    return it == m_instrumentsByTag.end() ? kNoInstruments : it->second;
}

std::vector<Instrument*> InstrumentCollection::instrumentsOfSeries(const std::string& series) const
{
    // Works on a copy, so that adding the inputs does not alter the index.
    std::vector<Instrument*> list = seriesInstruments(series);
    if (series == INPUT_SERIES)
        for (const auto& i : m_inputInstruments)
            list.push_back(i.get());
    return list;
}

std::vector<std::string> InstrumentCollection::seriesNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_instrumentsBySeries)
        names.push_back(entry.first);
    // The map yields its keys in byte order, which upper_bound needs and the insertion keeps:
    // between "Audio" and "Drums" the input series lands at position 1. It is left out here when a
    // library instrument already brought that series in.
    if (m_bInputsBuilt && !m_instrumentsBySeries.count(INPUT_SERIES))
        names.insert(std::upper_bound(names.begin(), names.end(), std::string(INPUT_SERIES)), INPUT_SERIES);
    return names;
}

std::vector<std::string> InstrumentCollection::tagNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_instrumentsByTag)
        names.push_back(entry.first);
    return names;
}

// Each filter clears the other, so at most one is set. When a message carries both, the series
// wins because it is applied second. An empty string counts as given and leaves no filter at all.
bool InstrumentCollection::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("instrument_collection"))
        return false;
    const Json::Value& m = message["instrument_collection"];
    if (!m.isObject())
    {
        std::cout << "InstrumentCollection: \"instrument_collection\" is not an object, ignored" << std::endl;
        return false;
    }
    bool given = false;
    if (m.isMember("tag_filter"))
    {
        if (m["tag_filter"].isString())
        {
            m_tagFilter = m["tag_filter"].asString();
            m_seriesFilter.clear();
            given = true;
        }
        else
        {
            std::cout << "InstrumentCollection: \"tag_filter\" is not a string, ignored" << std::endl;
        }
    }
    if (m.isMember("series_filter"))
    {
        if (m["series_filter"].isString())
        {
            m_seriesFilter = m["series_filter"].asString();
            m_tagFilter.clear();
            given = true;
        }
        else
        {
            std::cout << "InstrumentCollection: \"series_filter\" is not a string, ignored" << std::endl;
        }
    }
    return given;
}

void InstrumentCollection::toJson(Json::Value& root) const
{
    Json::Value c(Json::objectValue);
    c["tag_filter"] = m_tagFilter;
    c["series_filter"] = m_seriesFilter;
    Json::Value tags(Json::arrayValue);
    for (const std::string& t : tagNames())
        tags.append(t);
    c["tags"] = tags;
    Json::Value series(Json::arrayValue);
    for (const std::string& s : seriesNames())
        series.append(s);
    c["series"] = series;

    // Without a filter the list stays empty and the page gets only the names. A tag selects
    // library instruments alone; a series can also bring in the audio inputs.
    std::vector<Instrument*> shown;
    if (!m_tagFilter.empty())
        shown = tagInstruments(m_tagFilter);
    else if (!m_seriesFilter.empty())
        shown = instrumentsOfSeries(m_seriesFilter);
    Json::Value instruments(Json::arrayValue);
    for (const Instrument* i : shown)
    {
        Json::Value o;
        i->toJson(o);
        // Only the inner object is passed on, so the page gets a flat array without an
        // "instrument" wrapper around each entry.
        instruments.append(o["instrument"]);
    }
    c["instruments"] = instruments;
    root["instrument_collection"] = c;
}

InstrumentGroup::InstrumentGroup(const std::string& folder)
{
    name = "Group";
    logo = "../../" + folder + "/logo.png";
    // The folder stands in as the name when group.dat is missing or cannot be opened.
    name = folder;
    const std::string file = folder + "/group.dat";
    if (!isRegularFile(file))
        return;
    std::ifstream in(file);
    if (!in)
        return;
    std::cout << "reading group metadata... " << file << std::endl;
    // The order here is the line order of group.dat: the name first, then the four colours.
    std::string* fields[] = {&name, &colour_header, &colour_header_border, &colour_instrument,
                             &colour_instrument_border};
    for (std::string* f : fields)
    {
        f->clear();
        // Files with Windows line ends leave a '\r' on each line, which would otherwise become
        // part of the name or colour. Lines missing at the end of a short file give empty fields;
        // for an empty file that includes the name.
        if (std::getline(in, *f) && !f->empty() && f->back() == '\r')
            f->pop_back();
    }
}

InstrumentGroup::~InstrumentGroup() = default;

// The pointer must come from new and have no other owner. One taken from an InstrumentCollection
// would be deleted twice. Null is ignored, as toJson() dereferences the entries without a check.
void InstrumentGroup::addInstrument(Instrument* instrument)
{
    if (instrument)
        instruments.emplace_back(instrument);
}

void InstrumentGroup::toJson(Json::Value& root) const
{
    Json::Value g(Json::objectValue);
    g["name"] = name;
    Json::Value list(Json::arrayValue);
    for (const auto& i : instruments)
    {
        Json::Value o;
        i->toJson(o);
        list.append(o["instrument"]);
    }
    g["instruments"] = list;
    g["logo"] = logo;
    g["colour_header"] = colour_header;
    g["colour_header_border"] = colour_header_border;
    g["colour_instrument"] = colour_instrument;
    g["colour_instrument_border"] = colour_instrument_border;
    root["instrument_group"] = g;
}
