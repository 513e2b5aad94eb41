/*
 * Builds small instrument libraries on disk and checks how the collection scans, indexes, filters
 * and reports them. Descriptors are written as protobuf files into group folders, the collection
 * reads the tree when it is constructed, and the tests query it by series, tag and id or through
 * JSON messages. Audio inputs come from a fake manager and form a separate list that can be
 * rebuilt at any time. One test runs on the default library instead of a temporary one, and the
 * last one covers the metadata of a single group.
 */
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "NativeInterfaces.h"
#include "ResourcePath.h"
#include "tonkinstrument.pb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
typedef std::vector<std::string> Names;

namespace
{
// Stands in for the audio hardware: a test sets the device names, and asked counts how often they
// were requested.
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> names;
    int asked = 0;
    std::vector<std::string> getInputDeviceNames() override
    {
        ++asked;
        return names;
    }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// Writes one instrument folder. A null series leaves the field unset, which is different from
// naming one. The assertion at the end returns only from this helper, so a caller carries on after
// a failure.
void writeDescriptor(const std::string& folder, int id, const std::string& name, const char* series,
                     std::vector<std::string> tags, int type = 0)
{
    fs::create_directories(folder);
    Brindle::TonkInstrument d;
    d.set_name(name);
    d.set_id(id);
    d.set_description(name + " description");
    d.set_instrument_type(static_cast<Brindle::TonkInstrument::InstrumentType>(type));
    if (series)
        d.set_series(series);
    for (const auto& t : tags)
        d.add_tag(t);
    std::ofstream out(folder + "/instrument.quill", std::ios::binary);
    ASSERT_TRUE(d.SerializeToOstream(&out));
}

// A small library: two groups of instruments, a folder without a descriptor, a stray file, a
// library instrument that claims the audio-input series, one that repeats another's id, and the
// input-devices group.
class Library : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString() + "/instruments";
        writeDescriptor(root + "/00_keys/classic", 1, "Classic", "Keys", {"piano", "warm", "bright"});
        // The tag is given twice on purpose; the instrument must still be listed once under it.
        writeDescriptor(root + "/00_keys/electric", 2, "Electric", "Keys", {"warm", "warm"});
        // No series at all, so the collection has to file it under "Other"; type 3 is looked for
        // again in the JSON.
        writeDescriptor(root + "/10_bass/sub", 10, "Sub", nullptr, {"bass"}, 3);
        writeDescriptor(root + "/10_bass/dup", 3, "Dup", "Bass", {});
        // Repeats the id of Electric, which is listed first.
        writeDescriptor(root + "/10_bass/twin", 2, "Twin", "Twins", {"twin"});
        // Has no descriptor, so the scan must report it and go on.
        fs::create_directories(root + "/10_bass/nodesc");
        writeDescriptor(root + "/20_misc/lookalike", 77, "Lookalike", InstrumentCollection::INPUT_SERIES,
                        {"odd"});
        // These folders hold only a logo. The presence of their group is what makes the
        // constructor ask for the input devices.
        for (const char* logo : {"microphone", "soundflower", "lineinput"})
        {
            fs::create_directories(root + "/50_inputdevices/" + logo);
            std::ofstream(root + "/50_inputdevices/" + logo + "/logo.png") << "png";
        }
        // The stray file lies beside the group folders, and the scan must survive meeting it.
        std::ofstream(root + "/readme.txt") << "not a group";
        manager.names = {"Built-in Microphone - Ch. 1/2", "Line In - Ch. 1/2"};
    }

    static std::vector<std::string> names(const std::vector<Instrument*>& list)
    {
        std::vector<std::string> n;
        for (const Instrument* i : list)
            n.push_back(i->name());
        return n;
    }

    // Reads the names from the JSON, so it gives what the current filter lets through, in the
    // order a page would receive them.
    static std::vector<std::string> shown(const InstrumentCollection& c)
    {
        Json::Value root;
        c.toJson(root);
        std::vector<std::string> n;
        for (const auto& i : root["instrument_collection"]["instruments"])
            n.push_back(i["name"].asString());
        return n;
    }

    // Deletes the whole tree when the fixture goes.
    QTemporaryDir tmp;
    std::string root;
    // The collections keep using this pointer on each refresh. They are local to the test bodies
    // and so are destroyed before the fixture.
    FakeAudioManager manager;
};

} // namespace

TEST_F(Library, IndexesBySeriesTagAndId)
{
    InstrumentCollection c(&manager, root);
    EXPECT_EQ(manager.asked, 1);
    // Series come back sorted. "Twins" is missing because its one instrument was dropped for a
    // repeated id.
    EXPECT_EQ(c.seriesNames(), (Names{"Audio Input Devices", "Bass", "Keys", "Other"}));
    // Sorted too, with each tag once although "warm" was written three times.
    EXPECT_EQ(c.tagNames(), (Names{"bass", "bright", "odd", "piano", "warm"}));
    EXPECT_EQ(names(c.seriesInstruments("Keys")), (Names{"Classic", "Electric"}));
    EXPECT_EQ(names(c.seriesInstruments("Other")), (Names{"Sub"})); // no series in its descriptor
    EXPECT_EQ(names(c.tagInstruments("warm")), (Names{"Classic", "Electric"}));
    for (const char* tag : {"piano", "warm", "bright"})
        EXPECT_EQ(names(c.tagInstruments(tag)).front(), "Classic") << tag;
    EXPECT_TRUE(c.tagInstruments("nothing").empty());
    // Of two instruments with id 2, the one listed first keeps it; the other is not listed at all.
    EXPECT_EQ(c.folderForId(2), root + "/00_keys/electric");
    EXPECT_EQ(c.folderForId(3), root + "/10_bass/dup");
    EXPECT_TRUE(c.seriesInstruments("Twins").empty());
    EXPECT_TRUE(c.tagInstruments("twin").empty());
    EXPECT_EQ(c.folderForId(1), root + "/00_keys/classic");
    EXPECT_EQ(c.folderForId(10), root + "/10_bass/sub");
    EXPECT_EQ(c.folderForId(999), "");
    EXPECT_EQ(c.folderForId(500), ""); // inputs have no folder
}

TEST_F(Library, LogsTheScan)
{
    testing::internal::CaptureStdout();
    // With no audio manager the scan must still run through the input-devices group.
    InstrumentCollection c(nullptr, root);
    std::string out = testing::internal::GetCapturedStdout();
    // The stray readme.txt is logged like a group folder, because the line is printed before its
    // contents are looked at.
    for (std::string line : Names{"Reading instrument group directory: " + root + "/00_keys\n",
                                  "Reading instrument directory: " + root + "/00_keys/classic\n",
                                  "Added instrument to collection: Classic\n",
                                  "Failed to open Tonk Instrument: " + root + "/10_bass/nodesc\n",
                                  "Skipped instrument " + root + "/10_bass/twin: its id 2 is already " +
                                      root + "/00_keys/electric\n",
                                  "Reading instrument directory: " + root + "/50_inputdevices/microphone\n",
                                  "Reading instrument group directory: " + root + "/readme.txt\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The position in the log shows the scan order. Folders must be visited by name, since that
    // order decides which of two instruments with the same id is kept.
    EXPECT_LT(out.find("/00_keys/classic"), out.find("/00_keys/electric"));
    EXPECT_LT(out.find("/00_keys/"), out.find("/10_bass/"));
}

TEST_F(Library, AudioInputsAreInstrumentsOfTheirOwn)
{
    InstrumentCollection c(&manager, root);
    // Input ids count up from 500 in the order of the device names.
    std::vector<Instrument*> inputs = c.inputInstruments();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->id(), 500);
    EXPECT_EQ(inputs[1]->id(), 501);
    EXPECT_EQ(inputs[0]->name(), "Built-in Microphone - Ch. 1/2");
    EXPECT_EQ(inputs[1]->series(), InstrumentCollection::INPUT_SERIES);
    EXPECT_EQ(inputs[0]->instrumentType(), Instrument::InputDevice);

    Json::Value msg;
    msg["instrument_collection"]["series_filter"] = InstrumentCollection::INPUT_SERIES;
    EXPECT_TRUE(c.handleMessage(msg));
    // The filtered view joins both sources: library instruments of the series first, then the
    // inputs.
    EXPECT_EQ(shown(c), (Names{"Lookalike", "Built-in Microphone - Ch. 1/2", "Line In - Ch. 1/2"}));

    // Rebuilding the inputs leaves the library instrument of that series alone.
    manager.names.clear();
    // Refreshing twice with no devices must be harmless. With the request made by the constructor
    // that makes three.
    c.refreshInputDevices();
    c.refreshInputDevices();
    EXPECT_EQ(manager.asked, 3);
    EXPECT_TRUE(c.inputInstruments().empty());
    EXPECT_EQ(shown(c), (Names{"Lookalike"}));
    // The series stays listed although no inputs are left.
    EXPECT_EQ(c.seriesNames(), (Names{"Audio Input Devices", "Bass", "Keys", "Other"}));
    EXPECT_EQ(names(c.tagInstruments("odd")), (Names{"Lookalike"}));

    manager.names = {"A", "B", "C", "D"};
    c.refreshInputDevices();
    ASSERT_EQ(c.inputInstruments().size(), 4u);
    // Numbering starts again at 500 on each rebuild, so the fourth device is 503 whatever was
    // listed before.
    EXPECT_EQ(c.inputInstruments()[3]->id(), 503);
}

// The library's entries describe instruments and never play: none holds an input ring, while an
// instrument that plays has one.
TEST_F(Library, EntriesHoldNoInputRing)
{
    InstrumentCollection c(&manager, root);
    // The inputs are collected on their own because seriesInstruments does not return them.
    std::vector<Instrument*> entries = c.inputInstruments();
    for (const std::string& series : c.seriesNames())
        for (Instrument* i : c.seriesInstruments(series))
            entries.push_back(i);
    // Keeps the loop below from passing on an empty list: the fixture gives five library
    // instruments and two inputs.
    ASSERT_GE(entries.size(), 5u);
    for (Instrument* i : entries)
        EXPECT_EQ(i->recordingBuffer(), nullptr) << i->name();
    Instrument playing;
    EXPECT_NE(playing.recordingBuffer(), nullptr);
}

TEST_F(Library, InputSeriesAppearsOnceTheInputsAreBuilt)
{
    // No input-devices group: no input series until a refresh.
    fs::remove_all(root + "/50_inputdevices");
    // Lookalike lives here and claims the input series, so it would put that series in the list by
    // itself.
    fs::remove_all(root + "/20_misc");
    InstrumentCollection c(&manager, root);
    EXPECT_EQ(c.seriesNames(), (Names{"Bass", "Keys", "Other"}));
    EXPECT_TRUE(c.inputInstruments().empty());
    c.refreshInputDevices();
    EXPECT_EQ(c.seriesNames(), (Names{"Audio Input Devices", "Bass", "Keys", "Other"}));
    EXPECT_EQ(c.inputInstruments().size(), 2u);

    // Without an audio manager the input list stays empty, the series is still listed.
    InstrumentCollection none(nullptr, root);
    // The series comes from the input-devices group or from a refresh, not from having devices.
    none.refreshInputDevices();
    EXPECT_TRUE(none.inputInstruments().empty());
    EXPECT_EQ(none.seriesNames().front(), "Audio Input Devices");
}

TEST_F(Library, FiltersAndTheirJson)
{
    InstrumentCollection c(&manager, root);
    Json::Value root0;
    c.toJson(root0);
    const Json::Value& j = root0["instrument_collection"];
    // JsonCpp returns member names sorted, so this compares the set of keys and not the order of
    // writing.
    EXPECT_EQ(j.getMemberNames(), (Names{"instruments", "series", "series_filter", "tag_filter", "tags"}));
    EXPECT_EQ(j["tag_filter"].asString(), "");
    EXPECT_EQ(j["series_filter"].asString(), "");
    EXPECT_TRUE(j["instruments"].isArray());
    // With no filter set the list is empty; it does not fall back to the whole library.
    EXPECT_EQ(j["instruments"].size(), 0u);
    EXPECT_EQ(j["series"].size(), 4u);
    EXPECT_EQ(j["tags"][3].asString(), "piano");

    // The cases run in order on one collection, so each starts from the filters the one before
    // left. Setting one filter clears the other, and if both are given the series wins: tag "x"
    // with series "Bass" shows Dup. The five messages after that carry no usable string, return
    // false and leave "Bass" in place. An unknown series is still accepted and shows nothing, and
    // a wrongly typed tag does not spoil a valid series beside it.
    struct Case
    {
        const char* message;
        bool result;
        const char* tag;
        const char* series;
        Names shown;
    } cases[] = {
        {R"({"instrument_collection": {"tag_filter": "warm"}})", true, "warm", "", {"Classic", "Electric"}},
        {R"({"instrument_collection": {"tag_filter": "x", "series_filter": "Bass"}})",
         true,
         "",
         "Bass",
         {"Dup"}},
        {R"({"instrument_collection": {}})", false, "", "Bass", {"Dup"}},
        {R"({"instrument_collection": {"tag_filter": 3}})", false, "", "Bass", {"Dup"}},
        {R"({"instrument_collection": {"series_filter": ["Keys"]}})", false, "", "Bass", {"Dup"}},
        {R"({"instrument_collection": "Keys"})", false, "", "Bass", {"Dup"}},
        {R"({"other": {"series_filter": "Keys"}})", false, "", "Bass", {"Dup"}},
        {R"({"instrument_collection": {"series_filter": "Keys", "tag_filter": 1}})",
         true,
         "",
         "Keys",
         {"Classic", "Electric"}},
        {R"({"instrument_collection": {"series_filter": "Nope"}})", true, "", "Nope", {}},
        {R"({"instrument_collection": {"tag_filter": "bass"}})", true, "bass", "", {"Sub"}},
        {R"({"instrument_collection": {"tag_filter": ""}})", true, "", "", {}},
    };
    for (const auto& k : cases)
    {
        Json::Value msg;
        ASSERT_TRUE(Json::Reader().parse(k.message, msg));
        EXPECT_EQ(c.handleMessage(msg), k.result) << k.message;
        EXPECT_EQ(c.tagFilter(), k.tag) << k.message;
        EXPECT_EQ(c.seriesFilter(), k.series) << k.message;
        EXPECT_EQ(shown(c), k.shown) << k.message;
    }

    Json::Value msg;
    msg["instrument_collection"]["tag_filter"] = "bass";
    c.handleMessage(msg);
    Json::Value out;
    c.toJson(out);
    const Json::Value& sub = out["instrument_collection"]["instruments"][0];
    EXPECT_EQ(sub.getMemberNames(),
              (Names{"control_type", "description", "id", "instrument_type", "logo", "name", "series"}));
    EXPECT_EQ(sub["id"].asInt(), 10);
    // The replacement series also reaches the JSON, not just the index.
    EXPECT_EQ(sub["series"].asString(), "Other");
    EXPECT_EQ(sub["instrument_type"].asInt(), 3);
    // The path is put together from the folder alone; the fixture writes no logo there.
    EXPECT_EQ(sub["logo"].asString(), "../../" + root + "/10_bass/sub/logo.png");
}

TEST_F(Library, MissingLibraryIsEmpty)
{
    // A folder that does not exist must give an empty collection and not an exception.
    InstrumentCollection c(&manager, root + "/nothing-here");
    EXPECT_TRUE(c.seriesNames().empty());
    EXPECT_TRUE(c.tagNames().empty());
    EXPECT_EQ(c.folderForId(1), "");
    Json::Value out;
    c.toJson(out);
    EXPECT_EQ(out["instrument_collection"]["series"].size(), 0u);
}

TEST(GeneratedLibrary, IsCataloguedWithInputs)
{
    FakeAudioManager manager;
    manager.names = {"USB Camera - Ch. 1/2", "Line In - Ch. 1/2"};
    // No root is passed, so this reads the library at the default path, which must have been
    // generated before the test runs.
    InstrumentCollection c(&manager);
    const Names series = c.seriesNames();
    ASSERT_GE(series.size(), 3u);
    EXPECT_TRUE(std::is_sorted(series.begin(), series.end()));
    EXPECT_NE(std::find(series.begin(), series.end(), "Audio Input Devices"), series.end());
    EXPECT_FALSE(c.tagNames().empty());

    // Set by the loop when it meets an instrument of each kind, so the test does not depend on
    // their position.
    bool classic = false, soundFontLibrary = false;
    int listed = 0;
    for (const std::string& s : series)
        for (const Instrument* i : c.seriesInstruments(s))
        {
            ++listed;
            const std::string folder = c.folderForId(i->id());
            // This holds for every entry, even under "Audio Input Devices", because
            // seriesInstruments leaves out the inputs, which have no folder.
            ASSERT_FALSE(folder.empty()) << i->name();
            EXPECT_TRUE(fs::exists(folder + "/instrument.quill")) << folder;
            // The logo the page loads is the instrument folder's logo.png.
            EXPECT_EQ(i->logo(), "../../" + folder + "/logo.png");
            EXPECT_TRUE(fs::exists(folder + "/logo.png")) << folder;
            classic |= folder.ends_with("/00_essentials/classic");
            // Looks for at least one SoundFont instrument with an id from 4001 to 4999.
            soundFontLibrary |=
                i->instrumentType() == Instrument::SoundFont && i->id() > 4000 && i->id() < 5000;
        }
    EXPECT_TRUE(classic);
    EXPECT_TRUE(soundFontLibrary);
    EXPECT_GE(listed, 5);
    ASSERT_EQ(c.inputInstruments().size(), 2u);
    EXPECT_EQ(c.inputInstruments()[1]->id(), 501);
    // A device called "USB Camera" names none of the three logos, and it gets the microphone.
    EXPECT_NE(c.inputInstruments()[0]->logo().find("/microphone/logo.png"), std::string::npos);
}

TEST(InstrumentGroup, ReadsGroupMetadata)
{
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    // The first line ends in CR LF and the others in LF, so the reader must strip the carriage
    // return or the name would not match. Only three of the five lines are given.
    std::ofstream(dir + "/group.dat") << "Essentials\r\n#4678c8\n#32568f\n";
    testing::internal::CaptureStdout();
    InstrumentGroup g(dir);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading group metadata... " + dir + "/group.dat\n");
    EXPECT_EQ(g.name, "Essentials");
    EXPECT_EQ(g.logo, "../../" + dir + "/logo.png");
    EXPECT_EQ(g.colour_header, "#4678c8");
    EXPECT_EQ(g.colour_header_border, "#32568f");
    EXPECT_EQ(g.colour_instrument, ""); // missing lines leave their fields empty
    EXPECT_EQ(g.colour_instrument_border, "");

    writeDescriptor(dir + "/keys", 5, "Keys", "Keys", {});
    Instrument* i = new Instrument();
    Brindle::TonkInstrument message;
    // The descriptor is read before the instrument joins the group, so the group's JSON can show
    // its id.
    ASSERT_TRUE(i->readDescriptor(dir + "/keys", message));
    g.addInstrument(i);
    Json::Value root;
    g.toJson(root);
    const Json::Value& j = root["instrument_group"];
    EXPECT_EQ(j.getMemberNames(), (Names{"colour_header", "colour_header_border", "colour_instrument",
                                         "colour_instrument_border", "instruments", "logo", "name"}));
    ASSERT_EQ(j["instruments"].size(), 1u);
    EXPECT_EQ(j["instruments"][0]["id"].asInt(), 5);

    // Without group.dat the folder path is the name and the colours stay empty.
    InstrumentGroup bare(dir + "/keys");
    // This folder holds an instrument descriptor but no group.dat, and that must not matter to the
    // group.
    EXPECT_EQ(bare.name, dir + "/keys");
    EXPECT_EQ(bare.colour_header, "");
}
