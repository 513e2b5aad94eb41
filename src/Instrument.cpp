/*
 * Plays one instrument at a time on interleaved stereo: a sample pack, a synth engine, a SoundFont
 * through FluidSynth, or a live audio input. A load reads the descriptor, clears the ready flags,
 * prepares the player for its type and raises a flag again when that player can sound; sample
 * packs and SoundFonts get there later through a callback. The audio path picks its branch by the
 * atomic instrument type, and players are created on first use and kept until destruction.
 * Pointers and flags are stored with release so that another thread acquiring them sees finished
 * objects. Progress and input level go out as JSON text through the bridge.
 */
#include "Instrument.h"

#include "InstrumentDescriptor.h"
#include "MarbleSynthEngine.h"
#include "MidiMessage.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "RecordingBuffer.h"
#include "ResourcePath.h"
#include "SafeFile.h"
#include "Sampler.h"
#include "TonkTypes.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
const char* const kLoadingStarted = "{ \"instrument\" : { \"loading\" : 1 } }";
const char* const kLoadingFinished = "{ \"instrument\" : { \"loading\" : 0 } }";
} // namespace

// Only an instance built for live input owns a recording buffer. Without one processBlock returns
// at once, so the audio passes through unchanged.
Instrument::Instrument(bool liveInput) : m_pRecordingBuffer(liveInput ? new RecordingBuffer : nullptr) {}

// The order matters: the SoundFont thread uses the FluidSynth instance and this object, so it is
// joined before anything is freed. The FluidSynth settings go after the synth, which refers to
// them for as long as it lives.
Instrument::~Instrument()
{
    waitForSoundFontLoad();
    // The sampler waits for its load threads, whose callbacks still reach this instrument.
    delete m_pSampler.load();
    delete m_pSynth.load();
    tonkAlignedFree(m_pLeftScratch);
    tonkAlignedFree(m_pRightScratch);
    if (fluid_synth_t* synth = m_pFluidSynth.load())
        delete_fluid_synth(synth);
    if (m_pFluidSettings)
        delete_fluid_settings(m_pFluidSettings);
    delete m_pRecordingBuffer;
}

// Passing null turns messages off, as each sender tests the pointer it has loaded. The bridge is
// not owned here and must outlive its use by the loading and audio threads.
void Instrument::setJsBridge(NativeJsBridge* bridge)
{
    m_pJsBridge.store(bridge, std::memory_order_release);
}

void Instrument::post(const char* text) const
{
    if (NativeJsBridge* bridge = m_pJsBridge.load(std::memory_order_acquire))
        bridge->postToJs(text);
}

// Lowers both ready flags and issues the number of the new load in one step under the lock. A
// sample-pack callback holding an older number then finds that it has been overtaken.
unsigned Instrument::beginLoad()
{
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_bReady.store(false, std::memory_order_release);
    m_bSamplerReady.store(false, std::memory_order_release);
    return ++m_iLoadGeneration;
}

// Joining a thread that never started or was already joined would throw, hence the test. The load
// callback must not call this, since it runs on the very thread being joined.
void Instrument::waitForSoundFontLoad()
{
    if (m_loadThread.joinable())
        m_loadThread.join();
}

// A SoundFont load cannot be cut short, so it is waited for; only the sampler is told to stop.
void Instrument::stopLoading()
{
    waitForSoundFontLoad();
    if (Sampler* sampler = m_pSampler.load())
        sampler->stopLoading();
}

// Copies the descriptor into the members. If reading fails, the flags stay down while name, type
// and gain keep their earlier values.
bool Instrument::readDescriptor(const std::string& folder, Brindle::TonkInstrument& message)
{
    m_bReady.store(false, std::memory_order_release);
    m_bSamplerReady.store(false, std::memory_order_release);
    if (!InstrumentDescriptor::readInstrumentFile(folder, message))
    {
        std::cout << "Failed to open Tonk Instrument: " << folder << std::endl;
        return false;
    }
    std::cout << "Loaded Tonk Instrument Descriptor: " << folder << std::endl;
    m_name = message.name();
    m_description = message.description();
    m_iId = message.id();
    // Stored after the flags were lowered: a thread that acquires the new type also sees the
    // lowered flags, not those left by the previous player.
    m_iInstrumentType.store(message.instrument_type(), std::memory_order_release);
    m_iControlType = message.control_type();
    m_logo = "../../" + folder + "/" + message.artwork().logo();
    float gain = message.gain();
    if (!std::isfinite(gain) || gain < 0.0f || gain > MAX_GAIN)
    {
        // A damaged gain would put NaN or noise into the whole mix.
        std::cout << "Ignoring instrument gain " << gain << " of " << folder << std::endl;
        // NaN, either infinity and negative values such as -0.5 become 1; a finite value above
        // MAX_GAIN becomes MAX_GAIN.
        gain = std::isfinite(gain) && gain > MAX_GAIN ? MAX_GAIN : 1.0f;
    }
    m_fGain.store(gain, std::memory_order_relaxed);
    m_series = message.series();
    // Tags belong to the descriptor just read, not to earlier loads into this object.
    m_tags.assign(message.tag().begin(), message.tag().end());
    return true;
}

bool Instrument::loadFromDirectory(const std::string& folder)
{
    // A type without a player is refused before anything changes, so what plays keeps playing.
    Brindle::TonkInstrument peek;
    // If this first read fails, control falls through to readDescriptor, which reports the
    // failure.
    if (InstrumentDescriptor::readInstrumentFile(folder, peek) && !hasPlayer(peek.instrument_type()))
    {
        std::cout << "Error: Instrument type not implemented yet: " << peek.instrument_type() << std::endl;
        return false;
    }
    Brindle::TonkInstrument message;
    if (!readDescriptor(folder, message))
        return false;
    return loadPlayer(message, folder);
}

bool Instrument::hasPlayer(int type)
{
    return type == Sampled || type == Synth || type == SoundFont;
}

// True means the load has begun. The synth is ready on return, while the other two types raise
// their flag later from a callback.
bool Instrument::loadPlayer(const Brindle::TonkInstrument& message, const std::string& folder)
{
    if (!hasPlayer(message.instrument_type()))
    {
        // An audio input is chosen by its index (loadInputDevice), never from a descriptor.
        std::cout << "Error: Instrument type not implemented yet: " << message.instrument_type() << std::endl;
        return false;
    }
    // A SoundFont load still running finishes first, so it is never unloaded or reported around.
    waitForSoundFontLoad();
    // Must follow the wait: the SoundFont thread ends by raising m_bReady, which would undo the
    // clearing done here.
    const unsigned generation = beginLoad();
    post(kLoadingStarted);

    // A failed load leaves -1 and no load leaves 0, so only a positive id names a font to unload.
    // Its voices are silenced first.
    if (fluid_synth_t* fluid = fluidSynth(); fluid && m_iSoundFontId.load() > 0)
    {
        fluid_synth_all_notes_off(fluid, 0);
        fluid_synth_all_sounds_off(fluid, 0);
        fluid_synth_sfunload(fluid, m_iSoundFontId.load(), 1);
    }
    m_iSoundFontId.store(0);

    switch (message.instrument_type())
    {
    case Brindle::TonkInstrument::Sampled:
    {
        Sampler* sampler = m_pSampler.load();
        if (!sampler)
        {
            sampler = new Sampler;
            m_pSampler.store(sampler, std::memory_order_release);
        }
        // The callback keeps its generation by value. If this load is number 7 and another begins
        // as 8, the comparison fails and neither the ready flag nor the finished message comes
        // from load 7.
        sampler->loadSamplePackAsync(folder + "/samplepack",
                                     [this, generation]
                                     {
                                         // Under the lock, so a load that begins now cannot be reported
                                         // ready by this one.
                                         std::lock_guard<std::mutex> lock(m_loadMutex);
                                         if (generation == m_iLoadGeneration)
                                             onSamplerLoaded();
                                     });
        return true;
    }
    case Brindle::TonkInstrument::Synth:
    {
        MarbleSynthEngine* synth = m_pSynth.load();
        if (!synth)
        {
            synth = new MarbleSynthEngine;
            synth->setSampleRate(TONK_SAMPLE_RATE);
            m_pSynth.store(synth, std::memory_order_release);
        }
        // Both buffers are allocated together, so testing the left one is enough. They must exist
        // before m_bReady is raised, because processBlock writes to them without a check.
        if (!m_pLeftScratch)
        {
            m_pLeftScratch = tonkAlignedAllocArray<float>(SCRATCH_FRAMES);
            m_pRightScratch = tonkAlignedAllocArray<float>(SCRATCH_FRAMES);
        }
        synth->allNotesOff();
        // The mask keeps the program within 0..255, so id 300 selects program 44.
        synth->selectProgram(static_cast<unsigned>(message.id() & 0xFF));
        m_bReady.store(true, std::memory_order_release);
        post(kLoadingFinished);
        return true;
    }
    case Brindle::TonkInstrument::SoundFont:
    {
        if (!m_pFluidSynth)
        {
            if (!m_pLeftScratch)
            {
                m_pLeftScratch = tonkAlignedAllocArray<float>(SCRATCH_FRAMES);
                m_pRightScratch = tonkAlignedAllocArray<float>(SCRATCH_FRAMES);
            }
            m_pFluidSettings = new_fluid_settings();
            m_pFluidSynth.store(new_fluid_synth(m_pFluidSettings), std::memory_order_release);
        }
        const int id = message.id();
        // Ids 4001 to 4999 share one SoundFont in the neighbouring library folder and differ only
        // by program: 4012 selects program 12. Other ids use program 0 of the file in their own
        // folder.
        if (id >= 4001 && id <= 4999)
            startSoundFontLoad(folder + "/../library", id - 4000, [this] { onSoundFontLoaded(); });
        else
            startSoundFontLoad(folder, 0, [this] { onSoundFontLoaded(); });
        return true;
    }
    default:
        return false;
    }
}

// Runs the callback on the load thread, or on the caller's thread if there is no synth. The wait
// comes first because assigning to a std::thread that is still joinable terminates the process.
void Instrument::startSoundFontLoad(const std::string& folder, int program, std::function<void()> callback)
{
    waitForSoundFontLoad();
    m_soundFontFile = folder + "/module.dat";
    m_iSoundFontProgram = program;
    fluid_synth_t* synth = fluidSynth();
    if (!synth)
    {
        if (callback)
            callback();
        return;
    }
    // The path is captured as a copy, so the thread does not depend on the member string.
    m_loadThread = std::thread(
        [this, synth, program, file = m_soundFontFile, callback = std::move(callback)]
        {
            // FluidSynth would wait for ever on a FIFO named like the SoundFont.
            const int id = isRegularFile(file) ? fluid_synth_sfload(synth, file.c_str(), 1) : -1;
            // A failed load is stored too, as -1, which the next loadPlayer will not try to
            // unload.
            m_iSoundFontId.store(id, std::memory_order_release);
            // The program is chosen after the font is loaded, since FluidSynth looks up the preset
            // among the loaded fonts.
            fluid_synth_program_change(synth, 0, program);
            // Group -1 addresses all effect groups at once.
            fluid_synth_reverb_on(synth, -1, 1);
            fluid_synth_set_reverb_group_roomsize(synth, -1, static_cast<double>(0.6f));
            fluid_synth_set_reverb_group_damp(synth, -1, 0.0);
            fluid_synth_set_reverb_group_width(synth, -1, 0.5);
            fluid_synth_set_reverb_group_level(synth, -1, static_cast<double>(0.9f));
            // Last, so the instrument is reported ready only with program and reverb in place. It
            // also runs after a failed load, which closes the loading message either way.
            if (callback)
                callback();
        });
}

// Called with m_loadMutex held, so it must not take that lock or call beginLoad.
void Instrument::onSamplerLoaded()
{
    m_bSamplerReady.store(true, std::memory_order_release);
    post(kLoadingFinished);
}

// Needs no generation check: loadPlayer and loadInputDevice join the load thread before they begin
// a new load.
void Instrument::onSoundFontLoaded()
{
    m_bReady.store(true, std::memory_order_release);
    post(kLoadingFinished);
}

void Instrument::setupInputDevice(int index, const std::string& name)
{
    m_iInstrumentType.store(InputDevice, std::memory_order_release);
    m_iId = 500 + index;
    m_name = name;
    // Its own words: the description of the instrument it replaces would describe something else.
    m_description = "Plays and records what comes in on this audio input.";
    m_series = "Audio Input Devices";
    std::string logo;
    // The match is case-sensitive and the first hit wins; "USB Camera" gets the microphone logo.
    if (name.find("Microphone") != std::string::npos || name.find("Camera") != std::string::npos)
        logo = "/microphone/logo.png";
    else if (name.find("Soundflower") != std::string::npos)
        logo = "/soundflower/logo.png";
    else
        logo = "/lineinput/logo.png";
    m_logo = std::string("../../") + "/" + resourcePath() + "/instruments/50_inputdevices" + logo;
}

// Takes the public id, which is 500 plus the device index: id 502 becomes index 2 and is stored as
// 502 again.
void Instrument::loadInputDevice(int id, const std::string& name)
{
    waitForSoundFontLoad();
    beginLoad(); // a sample-pack load still running no longer reports
    setupInputDevice(id - 500, name);
    post(kLoadingStarted);
    post(kLoadingFinished);
}

// Cuts the request into blocks that fit the scratch buffers. Two and a half times SCRATCH_FRAMES
// gives two full blocks and a half one; zero frames does nothing.
void Instrument::process(float* buffer, unsigned int numFrames)
{
    while (numFrames > 0)
    {
        const unsigned block = std::min(numFrames, SCRATCH_FRAMES);
        processBlock(buffer, block);
        buffer += block * TONK_FRAMESIZE;
        numFrames -= block;
    }
}

// Frame i occupies samples 2i and 2i + 1, so frame 3 is read from 6 and 7. The caller must keep
// numFrames within SCRATCH_FRAMES.
void Instrument::splitToScratch(const float* buffer, unsigned numFrames)
{
    for (unsigned i = 0; i < numFrames; ++i)
    {
        m_pLeftScratch[i] = buffer[2 * i];
        m_pRightScratch[i] = buffer[2 * i + 1];
    }
}

void Instrument::mergeFromScratch(float* buffer, unsigned numFrames, float gain)
{
    for (unsigned i = 0; i < numFrames; ++i)
    {
        buffer[2 * i] = m_pLeftScratch[i] * gain;
        buffer[2 * i + 1] = m_pRightScratch[i] * gain;
    }
}

// The type is loaded once, so a change made during a block takes effect at the next. A player that
// is missing or not ready leaves the buffer as it came, without gain.
void Instrument::processBlock(float* buffer, unsigned int numFrames)
{
    const float gain = m_fGain.load(std::memory_order_relaxed);
    if (m_pRecordingBuffer == nullptr)
        return;
    switch (m_iInstrumentType.load(std::memory_order_acquire))
    {
    case Sampled:
        m_pRecordingBuffer->serviceClear();
        if (isSamplerReady())
        {
            if (Sampler* sampler = m_pSampler.load(std::memory_order_acquire))
                sampler->process(buffer, static_cast<int>(numFrames), gain);
        }
        break;
    case Synth:
    {
        m_pRecordingBuffer->serviceClear();
        MarbleSynthEngine* synth = m_pSynth.load(std::memory_order_acquire);
        if (!synth || !isReady())
            break;
        splitToScratch(buffer, numFrames);
        float* channels[2] = {m_pLeftScratch, m_pRightScratch};
        // The same two buffers serve as input and output, so the result replaces the split input.
        synth->render(channels, channels, static_cast<int>(numFrames));
        mergeFromScratch(buffer, numFrames, gain);
        break;
    }
    case SoundFont:
    {
        m_pRecordingBuffer->serviceClear();
        fluid_synth_t* fluid = fluidSynth();
        if (!fluid || !isReady())
            break;
        splitToScratch(buffer, numFrames);
        fluid_synth_write_float(fluid, static_cast<int>(numFrames), m_pLeftScratch, 0, 1, m_pRightScratch, 0,
                                1);
        mergeFromScratch(buffer, numFrames, gain);
        break;
    }
    case InputDevice:
        m_pRecordingBuffer->read(buffer, numFrames);
        if (NativeJsBridge* bridge = m_pJsBridge.load(std::memory_order_acquire);
            bridge && m_pRecordingBuffer->usecSinceLevelRead() > LEVEL_INTERVAL_USEC)
        {
            // Six significant digits, as a stream writes a float; no allocation on the audio thread.
            const int length =
                std::snprintf(m_levelText, sizeof(m_levelText), "{ \"input_vu_meter\" : { \"value\" : %g } }",
                              static_cast<double>(m_pRecordingBuffer->level()));
            // snprintf returns a negative value on error and the full wanted length on truncation.
            // Both are skipped, as a cut text would not be valid JSON.
            if (length > 0 && static_cast<size_t>(length) < sizeof(m_levelText))
            {
                // A locale with a decimal comma must not reach JSON; the text holds no other comma.
                std::replace(m_levelText, m_levelText + length, ',', '.');
                bridge->postToJs(m_levelText, static_cast<size_t>(length));
            }
        }
        break;
    default:
        break;
    }
}

// Notes outside the MIDI range 0..127 are dropped. No velocity is taken from the caller: the synth
// gets 64 and FluidSynth 127.
void Instrument::noteOn(int note)
{
    if (note < 0 || note > 127)
        return;
    switch (instrumentType())
    {
    case Sampled:
        if (isSamplerReady())
            if (Sampler* sampler = m_pSampler.load(std::memory_order_acquire))
                sampler->noteOn(note);
        break;
    case Synth:
        if (MarbleSynthEngine* synth = m_pSynth.load(std::memory_order_acquire))
            synth->noteOn(note, 64, 0);
        break;
    case SoundFont:
        if (fluid_synth_t* fluid = fluidSynth(); fluid && isReady())
            fluid_synth_noteon(fluid, 0, note, 127);
        break;
    default:
        break;
    }
}

// Applies the same range and readiness tests as noteOn, so a release arriving while a sampler or
// SoundFont is loading is dropped.
void Instrument::noteOff(int note)
{
    if (note < 0 || note > 127)
        return;
    switch (instrumentType())
    {
    case Sampled:
        if (isSamplerReady())
            if (Sampler* sampler = m_pSampler.load(std::memory_order_acquire))
                sampler->noteOff(note);
        break;
    case Synth:
        if (MarbleSynthEngine* synth = m_pSynth.load(std::memory_order_acquire))
            synth->noteOff(note, 0);
        break;
    case SoundFont:
        if (fluid_synth_t* fluid = fluidSynth(); fluid && isReady())
            fluid_synth_noteoff(fluid, 0, note);
        break;
    default:
        break;
    }
}

// Only controller 64, the MIDI sustain pedal, is passed on, and only to a ready SoundFont on
// channel 0, where its notes are played.
void Instrument::controlChange(const MidiMessage& message)
{
    fluid_synth_t* fluid = fluidSynth();
    if (instrumentType() != SoundFont || !isReady() || !fluid)
        return;
    if (message.isControlChange() && message.m_data1 == 64)
        fluid_synth_cc(fluid, 0, 64, message.m_data2);
}

// Replaces any "instrument" entry already in root. The strings are read without a lock, so this
// must not run alongside a load that rewrites them.
void Instrument::toJson(Json::Value& root) const
{
    Json::Value instrument(Json::objectValue);
    instrument["name"] = m_name;
    instrument["description"] = m_description;
    instrument["id"] = m_iId;
    instrument["series"] = m_series;
    instrument["logo"] = m_logo;
    instrument["instrument_type"] = instrumentType();
    instrument["control_type"] = m_iControlType;
    root["instrument"] = instrument;
}
