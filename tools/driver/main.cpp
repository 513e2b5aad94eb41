// moodloom-driver: runs the engine without a window. Reads a script (a file or standard input) line by
// line; lines starting with '!' are driver commands, every other non-empty line is a JSON API message.
// Writes one protocol line per event to standard output, each starting with '@'.
#include "Instrument.h"
#include "Keyboard.h"
#include "LeakCheckedExit.h"
#include "NativeInterfaces.h"
#include "PcmConverter.h"
#include "Platform.h"
#include "RecordingBuffer.h"
#include "ResourcePath.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "WaveFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Upper bound of a block. The render buffer in main and the conversion array in WavRecorder::write
// are both sized from it at two floats or samples per frame, so no caller may pass more frames
// than this.
constexpr unsigned int kBlockFrames = 512;

// The text as one JSON string literal on one line. Bytes above 0x7F pass through unchanged.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a UTF-8 byte above 0x7F would be negative, pass
    // the c < 0x20 test and be escaped instead of copied.
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
            {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

// The kind is written bare and must need no escaping. A line break inside the text is escaped by
// quoted, so one event stays one line however long the message is.
void protocolLine(const std::string& kind, const std::string& text)
{
    std::string line = "@" + kind + " " + quoted(text) + "\n";
    // Whatever the engine logged is out first, then the whole line in one write.
    fflush(stdout);
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

// The page: sends are written at once; posts from any thread wait for the main thread, in order.
class PrintingBridge : public NativeJsBridge
{
public:
    // Written on the calling thread without queueing, so a send can come out ahead of messages
    // that were posted earlier and still wait for deliverPosted.
    void sendToJs(std::string message) override { protocolLine("push", message); }
    void postToJs(std::string message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(message));
    }
    // main calls this before it reads each script line and once after the loop. What is posted
    // during a long process or wait command therefore appears only when that command is over.
    void deliverPosted()
    {
        std::deque<std::string> posted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The queue is taken in one swap and printed after the lock is released, so threads
            // that post are not held up by output. A message posted during the printing waits for
            // the next call.
            posted.swap(m_posted);
        }
        for (const std::string& message : posted)
            protocolLine("push", message);
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_posted;
};

// Stands in for real audio devices: it reports the names given with --inputs and merely remembers
// which index was chosen, opening nothing.
class HeadlessAudioManager : public NativeAudioManagerInterface
{
public:
    explicit HeadlessAudioManager(std::vector<std::string> names) : m_names(std::move(names)) {}
    std::vector<std::string> getInputDeviceNames() override { return m_names; }
    void setInputDevice(int index) override { m_iInputDevice = index; }

private:
    std::vector<std::string> m_names;
};

// The rendered output as a 16-bit WAV. Its header is rewritten every second of audio and at the end,
// so a run that is killed still leaves a valid file; it ends at the format's 4 GiB limit.
class WavRecorder
{
public:
    static constexpr int64_t HEADER_INTERVAL_FRAMES = 44100;

    // The header written here declares zero frames and reserves the first 44 bytes, so samples
    // start right behind it. If opening fails, the file pointer stays null and write and close do
    // nothing.
    bool open(const std::string& path, int64_t maxFrames)
    {
        m_path = path;
        // The caller's limit can only lower the format's own limit, never raise it.
        m_iMaxFrames = std::min(maxFrames, WaveHeaderWriter::maxFrames(2, 16));
        // Plain write mode, not append: in append mode each write goes to the end of the file, and
        // the header could not be rewritten in place.
        m_pFile = fopen(path.c_str(), "wb");
        if (!m_pFile)
            return false;
        writeHeader();
        return true;
    }
    // Takes interleaved stereo, at most kBlockFrames frames per call. Without an open file, or
    // after the limit closed it, the call is ignored, so main can call it for each block
    // unconditionally.
    void write(const float* samples, unsigned int frames)
    {
        if (!m_pFile)
            return;
        // With a limit of 1000 and 512 frames written, the next block of 512 is cut to 488. The
        // count then equals the limit and the file is closed below.
        if (m_iFrames + frames > m_iMaxFrames)
        {
            frames = static_cast<unsigned int>(m_iMaxFrames - m_iFrames);
            fprintf(stderr, "Recording reached the 4 GiB limit of the WAV format; %s ends at %lld frames.\n",
                    m_path.c_str(), static_cast<long long>(m_iMaxFrames));
        }
        int16_t out[kBlockFrames * 2];
        TriangularDither dither;
        convertFloatToInt16(samples, out, static_cast<int>(frames * 2), dither);
        fwrite(out, sizeof(int16_t) * 2, frames, m_pFile);
        m_iFrames += frames;
        if (m_iFrames >= m_iMaxFrames)
            close();
        else if (m_iFrames - m_iHeaderFrames >= HEADER_INTERVAL_FRAMES)
            writeHeader();
        else
            fflush(m_pFile); // a killed run loses no processed frame
    }
    // May be called repeatedly: write calls it at the limit and main calls it again at the end,
    // where the null pointer makes it a no-op.
    void close()
    {
        if (!m_pFile)
            return;
        writeHeader();
        fclose(m_pFile);
        m_pFile = nullptr;
    }

private:
    // The sizes of what is written so far, and everything out of the process's buffers.
    void writeHeader()
    {
        WaveHeaderWriter header(2, 44100, 16, m_iFrames);
        char bytes[WaveHeaderWriter::HEADER_SIZE];
        int n = header.read(bytes, sizeof(bytes));
        // Samples go out before the header that counts them, so the sizes on disk do not run ahead
        // of the data.
        fflush(m_pFile);
        fseek(m_pFile, 0, SEEK_SET);
        fwrite(bytes, 1, static_cast<size_t>(n), m_pFile);
        // Back to the end, or the next block would overwrite the audio from byte 44 on.
        fseek(m_pFile, 0, SEEK_END);
        fflush(m_pFile);
        m_iHeaderFrames = m_iFrames;
    }

    std::string m_path;
    FILE* m_pFile = nullptr;
    int64_t m_iFrames = 0;
    // Frame count declared by the header last written; the distance to m_iFrames decides when the
    // next one is due.
    int64_t m_iHeaderFrames = 0;
    int64_t m_iMaxFrames = 0;
};

// Frames of a WAV file handed to the instrument's input, in order; silence once it ends.
class InputFeed
{
public:
    // The samples are copied into the vector and the reader's array is released at once. On
    // failure there is nothing to release, because the reader sets its output to null.
    bool load(const std::string& path)
    {
        float* samples = nullptr;
        int numSamples = 0;
        if (readWaveFile(path, &samples, &numSamples) != 0)
            return false;
        m_samples.assign(samples, samples + numSamples);
        tonkAlignedFree(samples);
        return true;
    }
    // Tells whether a file with samples was loaded, not whether some are left: it stays true after
    // the last frame.
    bool active() const { return !m_samples.empty(); }
    // The position counts floats, while n and the buffer's write count frames. A file of 600
    // frames gives 512, then 88, then nothing, with the position going 0, 1024, 1200.
    void feed(RecordingBuffer* buffer, unsigned int frames)
    {
        size_t available = (m_samples.size() - m_iPos) / 2;
        size_t n = std::min<size_t>(frames, available);
        if (n > 0 && buffer)
            buffer->write(m_samples.data() + m_iPos, static_cast<int64_t>(n));
        // Advances even when there is no buffer to write to, so the input stays in step with the
        // audio processed.
        m_iPos += 2 * n;
    }

private:
    std::vector<float> m_samples;
    size_t m_iPos = 0;
};

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // Trailing blanks leave start equal to i, and no empty word is added.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The rest of the line after the command word, blanks at both ends removed (paths may hold blanks).
std::string argumentText(const std::string& line)
{
    // Works on the whole line, including the '!': "!render  my song.wav " gives "my song.wav". A
    // line without an argument gives an empty string.
    size_t i = line.find_first_of(" \t");
    if (i == std::string::npos)
        return "";
    size_t start = line.find_first_not_of(" \t", i);
    if (start == std::string::npos)
        return "";
    size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

// Succeeds only if the whole text is one number in range: "12ab", "0x" and an overflowing value
// are refused. The value may be overwritten even on failure, so use it only after true.
bool parseNumber(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // Decimal, or hexadecimal after "0x" (Qt key codes are often written so).
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The base is given explicitly, so a leading zero does not mean octal: "010" is ten, while
    // "0x41" is 65.
    value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && end && *end == '\0';
}

// Resident size and the heap held and free; with trim, the resident size once the free heap went back.
std::string memoryReport(bool trim)
{
    const TonkMemoryReading memory = tonkMemoryReading(trim);
    std::string text = "rss_kb=" + std::to_string(memory.residentKilobytes) +
                       " heap_in_use=" + std::to_string(memory.heapInUseBytes) +
                       " heap_free=" + std::to_string(memory.heapFreeBytes);
    if (trim)
        text += " rss_after_trim_kb=" + std::to_string(memory.residentAfterTrimKilobytes);
    return text;
}

void usage()
{
    fprintf(stderr, "usage: moodloom-driver [--inputs NAME,NAME,...] [--out FILE.wav] [--out-max-frames N]\n"
                    "                       [--input-wav FILE.wav] [--resources DIR] [SCRIPT]\n");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    std::vector<std::string> inputs;
    std::string outPath, inputWavPath, resourceDir, scriptPath;
    int64_t outMaxFrames = WaveHeaderWriter::maxFrames(2, 16);
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i, so the loop does not see
        // it again. It ends the process itself when the value is missing, as a lambda cannot
        // return from main.
        auto value = [&](std::string& target)
        {
            if (i + 1 >= argc)
            {
                usage();
                exit(2);
            }
            target = argv[++i];
        };
        if (arg == "--inputs")
        {
            std::string list;
            value(list);
            size_t start = 0;
            // Empty names are dropped: "a,,b" gives a and b. The <= lets a trailing comma end in
            // an empty, skipped name.
            while (start <= list.size())
            {
                size_t comma = list.find(',', start);
                std::string name =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!name.empty())
                    inputs.push_back(name);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        else if (arg == "--out")
            value(outPath);
        else if (arg == "--out-max-frames")
        {
            std::string text;
            value(text);
            long long n = 0;
            if (!parseNumber(text, n) || n < 0)
            {
                usage();
                return 2;
            }
            outMaxFrames = n;
        }
        else if (arg == "--input-wav")
            value(inputWavPath);
        else if (arg == "--resources")
            value(resourceDir);
        else if (arg == "--help" || arg == "-h")
        {
            usage();
            return 0;
        }
        else if (!arg.empty() && arg[0] == '-' && arg != "-")
        {
            usage();
            return 2;
        }
        else
            scriptPath = arg;
    }

    // Done before the facade is constructed, so the path is already in place when the engine
    // starts up.
    if (!resourceDir.empty())
        setResourcePath(resourceDir);

    // Declared outside the branch because script may point to it for the whole run.
    std::ifstream scriptFile;
    std::istream* script = &std::cin;
    if (!scriptPath.empty() && scriptPath != "-")
    {
        scriptFile.open(scriptPath);
        if (!scriptFile)
        {
            fprintf(stderr, "Cannot read script %s\n", scriptPath.c_str());
            return 1;
        }
        script = &scriptFile;
    }

    InputFeed feed;
    if (!inputWavPath.empty() && !feed.load(inputWavPath))
    {
        fprintf(stderr, "Cannot read input WAV %s\n", inputWavPath.c_str());
        return 1;
    }
    WavRecorder recorder;
    if (!outPath.empty() && !recorder.open(outPath, outMaxFrames))
    {
        fprintf(stderr, "Cannot write %s\n", outPath.c_str());
        return 1;
    }

    HeadlessAudioManager audioManager(inputs);
    TonkEngineFacade facade(&audioManager);
    TonkEngine* engine = facade.m_pEngine;
    TonkJsonApi* api = facade.m_pJsonApi;
    PrintingBridge bridge;
    // The engine keeps a pointer to a local. From here main leaves only through exitCheckingLeaks,
    // which runs no destructors, so the bridge stays valid for threads that still post.
    engine->setJsBridge(&bridge);

    float* buffer = tonkAlignedAllocArray<float>(kBlockFrames * 2);
    std::string line;
    while (true)
    {
        // At the top of the loop, so that the continue statements below cannot skip it.
        bridge.deliverPosted();
        if (!std::getline(*script, line))
            break;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // Only the first character decides: a line with a blank before the '!' goes to the API as
        // a message.
        if (line[0] != '!')
        {
            api->handleMessage(line);
            // Pushes sent while the message was handled are already out, so they precede its
            // reply; posted ones follow it.
            protocolLine("reply", api->returnValue());
            continue;
        }

        // A lone "!" and lines such as "!# note" are skipped as comments.
        std::vector<std::string> words = splitWords(line.substr(1));
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string& command = words[0];
        long long number = 0;
        if (command == "quit")
            break;
        else if (command == "process" && words.size() == 2 && parseNumber(words[1], number) && number >= 0)
        {
            while (number > 0)
            {
                // A count of 1000 runs as blocks of 512 and 488; zero is accepted and runs none.
                unsigned int frames = static_cast<unsigned int>(std::min<long long>(number, kBlockFrames));
                // Input goes in before process, so the block is there when the engine renders the
                // same stretch of time.
                if (feed.active())
                    feed.feed(engine->getInstrument()->recordingBuffer(), frames);
                engine->process(buffer, frames);
                recorder.write(buffer, frames);
                number -= frames;
            }
        }
        else if (command == "wait" && words.size() == 2 && parseNumber(words[1], number) && number >= 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(number));
        }
        else if (command == "key" && (words.size() == 3 || words.size() == 4) &&
                 (words[1] == "press" || words[1] == "release") && parseNumber(words[2], number) &&
                 (words.size() == 3 || words[3] == "autorepeat"))
        {
            bool autoRepeat = words.size() == 4;
            if (words[1] == "press")
                engine->getKeyboard()->keyPress(static_cast<int>(number), autoRepeat);
            else
                engine->getKeyboard()->keyRelease(static_cast<int>(number), autoRepeat);
        }
        else if (command == "render" && words.size() >= 2)
        {
            engine->renderToWavFile(argumentText(line));
        }
        else if (command == "export" && words.size() >= 2)
        {
            std::string dir = argumentText(line);
            std::error_code error;
            // The error_code overload does not throw, so a directory that cannot be created does
            // not end the run here.
            std::filesystem::create_directories(dir, error);
            engine->renderIdeasToWav(dir);
            engine->writeIdeasToMidi(dir);
        }
        else if (command == "memory" && (words.size() == 1 || (words.size() == 2 && words[1] == "trim")))
        {
            protocolLine("memory", memoryReport(words.size() == 2));
        }
        else
        {
            // Known commands with wrong arguments, such as "!process -5", also end here; the
            // script goes on.
            fprintf(stderr, "Unknown driver command: %s\n", line.c_str());
        }
    }
    // Catches posts left when quit broke out of the loop before the next delivery.
    bridge.deliverPosted();
    // Needed explicitly: the recorder has no destructor that closes the file, and the final header
    // would otherwise lack the frames since the last rewrite.
    recorder.close();
    tonkAlignedFree(buffer);
    fflush(stdout);
    // The engine lives until the process ends, as in the desktop program; its loading threads end here.
    engine->stopLoading();
    exitCheckingLeaks(0);
}
