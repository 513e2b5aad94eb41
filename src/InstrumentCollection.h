// The catalogue of the instrument library, indexed by id, series and tag, with the computer's audio
// inputs as instruments of the series "Audio Input Devices". Its instruments only carry descriptor
// data; none of them ever plays.
#pragma once

#include <cstddef>

#include <json/json.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Instrument;
class NativeAudioManagerInterface;

class InstrumentCollection
{
public:
    static constexpr const char* INPUT_SERIES = "Audio Input Devices";
    // Audio inputs take the ids 500 to 599.
    static constexpr size_t MAX_INPUT_INSTRUMENTS = 100;

    // Scans resourcePath() + "instruments". audioManager may be null.
    explicit InstrumentCollection(NativeAudioManagerInterface* audioManager);
    // Scans another library folder.
    InstrumentCollection(NativeAudioManagerInterface* audioManager, const std::string& libraryRoot);
    ~InstrumentCollection();
    InstrumentCollection(const InstrumentCollection&) = delete;
    InstrumentCollection& operator=(const InstrumentCollection&) = delete;

    // The folder of that id, or an empty string.
    std::string folderForId(int id) const;
    // New input names from the audio manager (when there is one), then new input instruments.
    void refreshInputDevices();

    void toJson(Json::Value& root) const;
    // Applies "tag_filter" or "series_filter"; true when one was given.
    bool handleMessage(Json::Value message);

    const std::string& tagFilter() const { return m_tagFilter; }
    const std::string& seriesFilter() const { return m_seriesFilter; }
    const std::vector<std::string>& inputNames() const { return m_inputNames; }
    std::vector<Instrument*> inputInstruments() const;
    // Library instruments (inputs not included) of a series or tag; empty when unknown.
    const std::vector<Instrument*>& seriesInstruments(const std::string& series) const;
    const std::vector<Instrument*>& tagInstruments(const std::string& tag) const;
    // Series names in byte order, the input series included once the inputs were built.
    std::vector<std::string> seriesNames() const;
    std::vector<std::string> tagNames() const;

private:
    void scanLibrary(const std::string& root);
    void scanGroup(const std::string& groupPath);
    void readInstrumentFolder(const std::string& folder);
    void rebuildInputInstruments();
    // The instruments the page sees for a series: the library's, then the inputs for the input series.
    std::vector<Instrument*> instrumentsOfSeries(const std::string& series) const;

    std::map<int, std::string> m_foldersById;
    std::vector<std::string> m_inputNames;
    std::map<std::string, std::vector<Instrument*>> m_instrumentsBySeries;
    std::map<std::string, std::vector<Instrument*>> m_instrumentsByTag;
    std::string m_tagFilter;
    std::string m_seriesFilter;
    NativeAudioManagerInterface* m_pAudioManager;

    // Owned. Library instruments live as long as the collection; the inputs are kept apart, so that
    // rebuilding them can never delete a library instrument that happens to share their series.
    std::vector<std::unique_ptr<Instrument>> m_libraryInstruments;
    std::vector<std::unique_ptr<Instrument>> m_inputInstruments;
    bool m_bInputsBuilt = false;
};

// One group folder as the page presents it: its name, logo and four colours from "group.dat" (one
// value per line), and the instruments given to it.
class InstrumentGroup
{
public:
    explicit InstrumentGroup(const std::string& folder);
    ~InstrumentGroup();
    InstrumentGroup(const InstrumentGroup&) = delete;
    InstrumentGroup& operator=(const InstrumentGroup&) = delete;

    // Takes ownership.
    void addInstrument(Instrument* instrument);
    void toJson(Json::Value& root) const;

    std::vector<std::unique_ptr<Instrument>> instruments;
    std::string name;
    std::string logo;
    std::string colour_header;
    std::string colour_header_border;
    std::string colour_instrument;
    std::string colour_instrument_border;
};
