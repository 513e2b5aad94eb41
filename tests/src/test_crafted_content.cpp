// Hostile content through the real loaders: an instrument folder loaded by Instrument (its sample pack on
// the sampler's loading thread, its SoundFont on the SoundFont thread), an idea folder loaded by the idea
// collection and a library scanned by the instrument collection. Each crafted file gives a log line,
// loads nothing, and the loader goes on working. CI runs this under AddressSanitizer too.
#include "CraftedFiles.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "InstrumentFixtures.h"
#include "Loop.h"
#include "LoopPool.h"
#include "Project.h"
#include "Sampler.h"
#include "TestFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Loading runs on other threads, so loadFromDirectory returning true doesn't mean it has finished.
// The tests wait for this message before they look at the log or play a note.
const std::string kDone = "{ \"instrument\" : { \"loading\" : 0 } }";

// The members are public because the case table's lambdas are not part of the class and call its
// helpers through a reference.
class CraftedContentTest : public ::testing::Test
{
public:
    // Takes a name relative to the temporary folder and returns the full path. mkpath creates
    // missing parents and accepts a folder that already exists, so nested names work in one call.
    std::string folder(const std::string& name)
    {
        const std::string path = m_dir.path().toStdString() + "/" + name;
        QDir().mkpath(QString::fromStdString(path));
        return path;
    }
    void descriptor(const std::string& f, int type, int id)
    {
        Brindle::TonkInstrument d;
        d.set_name("Crafted " + std::to_string(id));
        d.set_id(id);
        d.set_instrument_type(static_cast<Brindle::TonkInstrument::InstrumentType>(type));
        fixtures::writeDescriptor(f, d);
    }
    // Renders in blocks of up to 512 frames, the last one shorter: 44,100 frames are 86 full
    // blocks and one of 68. The buffer starts at zero, so what it holds afterwards comes from the
    // instrument.
    static std::vector<float> render(Instrument& instrument, int frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
        for (int pos = 0; pos < frames; pos += 512)
            instrument.process(out.data() + 2 * pos, std::min(512, frames - pos));
        return out;
    }
    // Keys all over the keyboard struck at once: the level that comes out.
    static double level(Instrument& instrument)
    {
        // Strikes the ten keys 0, 13, 26 up to 117. The level is measured while they are held; the
        // extra second after the note-offs drains the tails so that they don't leak into a later
        // measurement.
        for (int k = 0; k < 128; k += 13)
            instrument.noteOn(k);
        const double r = fixtures::rms(render(instrument, 4096), 0, 4096);
        for (int k = 0; k < 128; k += 13)
            instrument.noteOff(k);
        render(instrument, 44100); // releases end
        return r;
    }

    QTemporaryDir m_dir;
    // As a fixture member it outlives the Instrument objects in the test bodies, which are given a
    // pointer to it.
    fakes::RecordingBridge m_bridge;
};

struct InstrumentCase
{
    const char* name;
    // Fills the instrument folder (descriptor included).
    std::function<void(CraftedContentTest&, const std::string&)> make;
    // Searched for as a part of the captured output, so the fixed piece of a message is enough and
    // the changing path can be left out.
    const char* logLine;
};
} // namespace

// Each case loads a crafted folder into a new Instrument, waits for the end of loading, then
// checks the log and the silence. The same Instrument then loads a plain folder and must sound,
// which shows that its loading threads survived the bad content.
TEST_F(CraftedContentTest, CraftedInstrumentFoldersLogLoadNothingAndTheNextLoadPlays)
{
    const crafted::Bytes ogg = crafted::validOgg(m_dir.path().toStdString() + "/scratch.ogg");
    // Builds a step that writes a valid descriptor and a pack with one zone over keys 0 to 127.
    // With the whole keyboard mapped, silence can't come from striking keys outside the zone. The
    // arguments are captured by value because the step runs long after this call returns.
    auto sampledWith = [](const std::string& file, int root)
    {
        return [file, root](CraftedContentTest& t, const std::string& f)
        {
            t.descriptor(f, Instrument::Sampled, 7);
            // folder() wants a relative name, so the temporary path and its slash are cut off the
            // full path first.
            fixtures::writePack(t.folder(f.substr(t.m_dir.path().size() + 1) + "/samplepack"),
                                {{0, 127, root, file}});
        };
    };
    // Writes into samplepack without creating it, so it has to run after a step that makes that
    // folder.
    auto put = [](const std::string& file, std::function<void(const std::string&)> write) {
        return [file, write](CraftedContentTest&, const std::string& f) { write(f + "/samplepack/" + file); };
    };
    // The comma operator runs a before b, which gives the order that put() depends on.
    auto both = [](auto a, auto b)
    { return [a, b](CraftedContentTest& t, const std::string& f) { a(t, f), b(t, f); }; };

    // The Ogg cases start from one valid file and change a single claim in it: 0x20000001 is
    // 536,870,913 comments, and 1 << 40 is about 1.1 trillion samples. The lambdas hold that file
    // by reference, which works because it is declared before the table and lives as long.
    const InstrumentCase cases[] = {
        {"ogg comment count",
         both(sampledWith("a.ogg", 60),
              put("a.ogg", [&](const std::string& p)
                  { crafted::writeBytes(p, crafted::withCommentCount(ogg, 0x20000001u)); })),
         "Failed to load "},
        {"huge granule claim",
         both(sampledWith("a.ogg", 60),
              put("a.ogg", [&](const std::string& p)
                  { crafted::writeBytes(p, crafted::withLastGranule(ogg, 1ull << 40)); })),
         "Refused Ogg Vorbis stream "},
        {"root key INT_MIN",
         both(sampledWith("a.wav", INT_MIN),
              put("a.wav", [](const std::string& p) { content::writeWav(p, fixtures::sine(440.0, 4410)); })),
         "root key -2147483648 is outside 0..127"},
        {"FIFO sample",
         both(sampledWith("a.wav", 60), put("a.wav", [](const std::string& p) { crafted::makeFifo(p); })),
         "not a regular file"},
        {"folder named like a sample",
         both(sampledWith("a.wav", 60),
              put("a.wav", [](const std::string& p) { QDir().mkpath(QString::fromStdString(p)); })),
         "not a regular file"},
        {"FIFO sample pack",
         [](CraftedContentTest& t, const std::string& f)
         {
             t.descriptor(f, Instrument::Sampled, 7);
             t.folder(f.substr(t.m_dir.path().size() + 1) + "/samplepack");
             // Here the pack itself is the FIFO. A plain open for reading would wait for a writer
             // that doesn't exist, and the done message would not arrive.
             crafted::makeFifo(f + "/samplepack/samplepack.tspk");
         },
         "Failed to open sample pack: "},
        {"FIFO SoundFont",
         [](CraftedContentTest& t, const std::string& f)
         {
             t.descriptor(f, Instrument::SoundFont, 4000);
             crafted::makeFifo(f + "/module.dat");
         },
         "not a regular file"},
    };

    // A plain instrument that plays, loaded after each crafted one.
    const std::string good = folder("good");
    descriptor(good, Instrument::Sampled, 1);
    content::writeWav(folder("good/samplepack") + "/tone.wav", fixtures::sine(440.0, 44100));
    fixtures::writePack(good + "/samplepack", {{0, 127, 60, "tone.wav"}});

    int n = 0;
    for (const InstrumentCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The counter gives each case a folder of its own, so no files are left over from the case
        // before.
        const std::string f = folder("crafted" + std::to_string(n++));
        c.make(*this, f);
        Instrument instrument;
        instrument.setJsBridge(&m_bridge);
        // The bridge is shared by all the loads. Without clearing it, the done message of an
        // earlier load would end the wait at once.
        m_bridge.clear();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(instrument.loadFromDirectory(f));
        // The result is kept and asserted only after the capture has ended; returning in between
        // would leave stdout captured for the tests that follow.
        const bool done = m_bridge.waitForPosted(kDone);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // Silence (a SoundFont player without a font leaves only a trace of reverb state).
        EXPECT_LT(level(instrument), 1e-6);

        m_bridge.clear();
        ASSERT_TRUE(instrument.loadFromDirectory(good));
        ASSERT_TRUE(m_bridge.waitForPosted(kDone));
        EXPECT_GT(level(instrument), 0.01);
    }
}

TEST_F(CraftedContentTest, AFifoDescriptorIsSkippedAndTheLibraryStillScans)
{
    const std::string root = folder("instruments");
    descriptor(folder("instruments/00_group/plain"), Instrument::Sampled, 1);
    folder("instruments/00_group/fifo");
    ASSERT_TRUE(crafted::makeFifo(root + "/00_group/fifo/instrument.quill"));
    ASSERT_TRUE(crafted::makeFifo(root + "/00_group/group.dat"));

    testing::internal::CaptureStdout();
    InstrumentCollection collection(nullptr, root);
    InstrumentGroup group(root + "/00_group");
    Instrument instrument;
    // Without a readable descriptor the load itself fails. In the test above the descriptors are
    // fine, so the load returns true and the trouble shows later, in the log.
    EXPECT_FALSE(instrument.loadFromDirectory(root + "/00_group/fifo"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Skipped " + root + "/00_group/fifo/instrument.quill: not a regular file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Skipped " + root + "/00_group/group.dat: not a regular file"), std::string::npos);
    EXPECT_EQ(collection.folderForId(1), root + "/00_group/plain");
    EXPECT_EQ(collection.seriesNames().size(), 1u); // the plain instrument's, "Other"
}

TEST_F(CraftedContentTest, AnIdeaFolderTakesOnlyItsRegularWavFiles)
{
    const std::string media = folder("media");
    const std::string idea = folder("media/Song");
    // The length of 1,000 frames identifies this loop at the end, where it must be the only one
    // loaded.
    content::writeWav(idea + "/loop1.wav", fixtures::constant(0.25f, 1000));
    ASSERT_TRUE(crafted::makeFifo(idea + "/loop0.wav"));
    folder("media/Song/x.wav");
    ASSERT_TRUE(crafted::makeFifo(media + "/Song.mid"));

    // Declared before the collection, which gets their addresses, so they are destroyed after it.
    LoopPool pool;
    Project project;
    IdeaCollection collection(&pool, &project);
    // Both streams are captured and joined, so the check doesn't depend on which of them a message
    // goes to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    collection.loadIdea(idea, "Song");
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // The MIDI file lies beside the idea folder, and its path is expected just as the loader logs
    // it, with the ".." still in it.
    for (const std::string& skipped : {idea + "/loop0.wav", idea + "/x.wav", idea + "/../Song.mid"})
        EXPECT_NE(log.find("Skipped " + skipped + ": not a regular file"), std::string::npos)
            << skipped << log;
    ASSERT_EQ(collection.numIdeas(), 1);
    std::vector<std::shared_ptr<Loop>> loops = collection.activeIdea()->loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->numFrames(), 1000);
}
