// The MIDI input with the real engine and the real PortMidi, which lists no devices on this machine.
#include "HostFixtures.h"
#include "Instrument.h"
#include "MidiInputHandler.h"
#include "MidiThread.h"
#include "ProductFolders.h"
#include "TestFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using hosttest::LogCapture;

// The engine is shared between tests, so a note left sounding or a changed setting would carry
// over into the next one.
TonkEngine* engine()
{
    return fakes::sharedFacade().facade->m_pEngine;
}

fakes::RecordingBridge& bridge()
{
    return fakes::sharedFacade().bridge;
}

// Renders the given number of frames and returns the highest absolute sample. The buffer holds two
// samples a frame, 8192 for 4096 frames. Each call moves the engine on, so calling it repeatedly
// lets a note die away.
float loudest(unsigned int frames)
{
    std::vector<float> buffer(2 * frames);
    engine()->process(buffer.data(), frames);
    float peak = 0.0f;
    for (float s : buffer)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

class MidiThreadTest : public hosttest::SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The bridge is shared as well; posts from an earlier test would break the exact
        // comparison of posts below.
        bridge().clear();
    }
};

TEST_F(MidiThreadTest, WithoutADeviceTheThreadRunsAndStops)
{
    for (const char* setting : {"", "None", "5. Unplugged"})
    {
        SCOPED_TRACE(setting);
        Settings::setValue("MidiDevice", setting);
        MidiThread* thread = new MidiThread(engine());
        EXPECT_TRUE(thread->isRunning());
        // Checked without waiting: the attempt to open the device must be over when the
        // constructor returns.
        EXPECT_FALSE(thread->handler()->isOpen());
        EXPECT_TRUE(LogCapture::contains("No MIDI input device") ||
                    LogCapture::contains("MIDI input is off"));
        delete thread; // joins
        EXPECT_TRUE(LogCapture::contains("Terminating PortMidi..."));
    }
    // The engine keeps working without MIDI.
    EXPECT_TRUE(std::isfinite(loudest(512)));
}

TEST_F(MidiThreadTest, NotesReachTheEngineAndThePage)
{
    Instrument* instrument = engine()->getInstrument();
    ASSERT_TRUE(hosttest::waitFor([&] { return instrument->isSamplerReady(); }));
    // Silence first, so the note is what is heard.
    ASSERT_TRUE(hosttest::waitFor([] { return loudest(4096) == 0.0f; }));

    MidiInputHandler handler(engine()); // takes the engine's bridge
    const PmEvent on{static_cast<PmMessage>(0x90 | (60 << 8) | (100 << 16)), 0};
    handler.handleEvents(&on, 1);
    EXPECT_GT(loudest(4096), 0.001f);
    const PmEvent off{static_cast<PmMessage>(0x80 | (60 << 8)), 0};
    handler.handleEvents(&off, 1);
    // The default instrument's load reports its end from its own thread just after it is ready, so that
    // report may come only now.
    std::vector<std::string> posted = bridge().posted();
    posted.erase(std::remove(posted.begin(), posted.end(), "{ \"instrument\" : { \"loading\" : 0 } }"),
                 posted.end());
    EXPECT_EQ(posted, (std::vector<std::string>{"{ \"keyboard\" : { \"note_on\" : \"60\" } }",
                                                "{ \"keyboard\" : { \"note_off\" : \"60\" } }"}));
    EXPECT_TRUE(hosttest::waitFor([] { return loudest(4096) == 0.0f; }));
}
} // namespace
