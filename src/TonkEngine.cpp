#include "TonkEngine.h"

#include "DrumLoopCollection.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Keyboard.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "MidiMessage.h"
#include "MixKernels.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Project.h"
#include "ResourcePath.h"
#include "Transport.h"

#include <algorithm>
#include <cstring>

TonkEngine::TonkEngine(NativeAudioManagerInterface* audioManager) : m_pAudioManager(audioManager)
{
    m_pInstrumentBuffer = tonkAlignedAllocArray<SAMPLE>(INSTRUMENT_BUFFER_SIZE / sizeof(SAMPLE));
    std::memset(m_pInstrumentBuffer, 0, INSTRUMENT_BUFFER_SIZE);

    m_pInstrument = new Instrument();
    m_pInstrument->loadFromDirectory(std::string(resourcePath()) + "/instruments/00_essentials/classic");
    m_pInstrumentCollection = new InstrumentCollection(m_pAudioManager);
    m_pDrumLoopCollection = new DrumLoopCollection();
    m_pLoopRecorder = new LoopRecorder();
    m_pLoopPool = new LoopPool();
    m_pFreestyleTempoDetector = new FreestyleTempoDetector();
    m_pFreestyleRecorder = new FreestyleRecorder(m_pLoopPool, m_pFreestyleTempoDetector);
    m_pProject = new Project();
    m_pIdeaCollection = new IdeaCollection(m_pLoopPool, m_pProject);
    m_pTransport = Transport::instance();
    m_pMetronome = new Metronome();
    m_pMasterBus = new MasterBus();
    m_pKeyboard = new Keyboard(this);

    m_fDrumLoopBpm = 120.0f;
    m_fDrumLoopBeats = 16.0f;
    m_pJsBridge = nullptr;
    m_pAudioDevice = nullptr;

    LoopRecorder* loopRecorder = m_pLoopRecorder;
    m_pTransport->setStartRecordCallback([loopRecorder] { loopRecorder->setRecording(true); });
    // A note played right after a jump is stamped at the new place, not where the last buffer stood.
    m_pTransport->setJumpCallback([loopRecorder](int64_t frames) { loopRecorder->setNotePosition(frames); });
}

TonkEngine::~TonkEngine()
{
    // The engine lives for the whole process; only the buffer it allocated itself is released.
    tonkAlignedFree(m_pInstrumentBuffer);
}

void TonkEngine::stopLoading()
{
    m_pInstrument->stopLoading();
}

void TonkEngine::process(float* out, unsigned int numFrames)
{
    while (numFrames > 0)
    {
        const unsigned int n = std::min(numFrames, MAX_FRAMES_PER_PASS);
        processPass(out, n);
        out += n * TONK_FRAMESIZE;
        numFrames -= n;
    }
}

void TonkEngine::processPass(float* out, unsigned int numFrames)
{
    std::memset(out, 0, sizeof(float) * numFrames * TONK_FRAMESIZE);

    // The tape plays this buffer from where the transport stood at its start, as the ideas and the click
    // do; notes played from now on sound from the next buffer, where the tape will then stand.
    const int64_t start = m_pTransport->position();
    m_pTransport->process(out, numFrames);

    m_pLoopRecorder->setPlayPosition(start);
    m_pLoopRecorder->setNotePosition(m_pTransport->position());
    // The ideas and the click also take this buffer's start before they play, so they follow a jump at
    // once; while the tempo detector plays a take, they follow that take.
    int64_t position = start;
    int64_t detectorPosition = 0;
    if (m_pFreestyleTempoDetector->activeLoopPosition(detectorPosition))
        position = detectorPosition;

    std::memset(m_pInstrumentBuffer, 0, sizeof(SAMPLE) * numFrames * TONK_FRAMESIZE);
    m_pInstrument->process(m_pInstrumentBuffer, numFrames);

    if (m_pTransport->isPlaying())
    {
        // An armed take records nothing, not even the stop ramp, until the first note starts it; a
        // render records nothing into the take.
        if (m_pTransport->syncRecord() != 1 && !m_bRendering.load(std::memory_order_relaxed))
            m_pLoopRecorder->record(m_pInstrumentBuffer, numFrames);
        m_pLoopRecorder->process(out, numFrames);
        m_pFreestyleRecorder->record(m_pInstrumentBuffer, numFrames);
        m_pFreestyleRecorder->process(out, numFrames);
        m_pFreestyleTempoDetector->process(out, numFrames);
        m_pIdeaCollection->setPosition(position);
        m_pIdeaCollection->process(out, numFrames);
        m_pMetronome->setPosition(position);
        m_pMetronome->process(out, numFrames);
    }

    m_pTransport->postProcess(out, static_cast<int>(numFrames));

    // The live instrument is never faded by the transport and sounds while it is stopped.
    mixAdd(out, m_pInstrumentBuffer, static_cast<int64_t>(numFrames) * TONK_FRAMESIZE);

    m_pMasterBus->process(out, numFrames);

    m_pTransport->clearBufferStamp();
}

void TonkEngine::noteOn(int note, int velocity)
{
    (void)velocity;
    m_pInstrument->noteOn(note);
    // The transport first: an armed take's first note moves it to the take's start, where the loop
    // recorder then stamps the note.
    m_pTransport->noteOn(note);
    m_pLoopRecorder->midiNoteOn(note);
    m_pFreestyleRecorder->noteOn(note);
}

void TonkEngine::noteOff(int note)
{
    m_pInstrument->noteOff(note);
    m_pLoopRecorder->midiNoteOff(note);
    m_pFreestyleRecorder->midiNoteOff(note);
}

void TonkEngine::midiMessage(MidiMessage& message)
{
    m_pInstrument->controlChange(message);
    if (m_pTransport->syncRecord() != 1)
        m_pLoopRecorder->midiMessage(message);
    m_pFreestyleRecorder->midiMessage(message);
}

void TonkEngine::setJsBridge(NativeJsBridge* bridge)
{
    m_pJsBridge = bridge;
    m_pFreestyleTempoDetector->setJsBridge(bridge);
    m_pInstrument->setJsBridge(bridge);
    m_pFreestyleRecorder->setJsBridge(bridge);
    m_pKeyboard->setJsBridge(bridge);
    m_pTransport->setJsBridge(bridge);
}
