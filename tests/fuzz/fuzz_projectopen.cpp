// Opening a received song through the real open code into a whole engine. An input is the project
// file's text, then up to eight files of the media folder, each introduced by a line "\n@@ <path>"
// (one or two plain name components, such as "Take/loop0.wav" or "Take.mid"). A path ending in "|fifo"
// makes a FIFO there and one ending in "|link" a symbolic link to a file outside the song, so the checks
// on what lies in the song are driven too. Every input starts from a bundle folder made afresh.
#include "NativeInterfaces.h"
#include "ProjectBundle.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "Transport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
class SilentBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override {}
    void postToJs(std::string) override {}
};

class FuzzAudioManager : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {"Microphone"}; }
    void setInputDevice(int) override {}
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_projectopen";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        qInstallMessageHandler(quiet);
        facade = new TonkEngineFacade(&audioManager);
        engine = facade->m_pEngine;
        engine->setJsBridge(&bridge);
        buffer.resize(512 * 2);
        root = dir.path().toStdString();
        bundle = root + "/Song.tonkbundle";
        media = bundle + "/project - Audio and MIDI";
        outside = root + "/outside.wav";
        write(outside, "RIFF....WAVEfmt ");
    }

    static void write(const std::string& path, const std::string& bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    // Only names that stay inside the media folder: the fuzzer must not write elsewhere.
    static bool plainName(const std::string& name)
    {
        return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos &&
               name.size() < 100;
    }

    void addFile(std::string path, const std::string& content)
    {
        enum Kind { File, Fifo, Link } kind = File;
        if (path.size() > 5 && path.compare(path.size() - 5, 5, "|fifo") == 0)
            kind = Fifo;
        else if (path.size() > 5 && path.compare(path.size() - 5, 5, "|link") == 0)
            kind = Link;
        if (kind != File)
            path.resize(path.size() - 5);
        const size_t slash = path.find('/');
        const std::string first = path.substr(0, slash);
        const std::string second = slash == std::string::npos ? std::string() : path.substr(slash + 1);
        if (!plainName(first) || (slash != std::string::npos && (!plainName(second) || second.find('/') != std::string::npos)))
            return;
        std::error_code ec;
        if (!second.empty())
            fs::create_directories(media + "/" + first, ec);
        const std::string target = media + "/" + path;
        if (fs::exists(fs::symlink_status(target, ec)))
            return;
        if (kind == Fifo)
            ::mkfifo(target.c_str(), 0644);
        else if (kind == Link)
            fs::create_symlink(content.empty() ? outside : root, target, ec);
        else
            write(target, content);
    }

    QCoreApplication* app;
    QTemporaryDir dir;
    FuzzAudioManager audioManager;
    SilentBridge bridge;
    TonkEngineFacade* facade;
    TonkEngine* engine;
    std::vector<float> buffer;
    std::string root, bundle, media, outside;
};

Harness& harness()
{
    static Harness h;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The engine logs every step, to both of the C and C++ streams; the fuzzer reports on stderr.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = harness();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::error_code ec;
    fs::remove_all(h.bundle, ec);
    fs::create_directories(h.media, ec);

    const std::string separator = "\n@@ ";
    size_t end = input.find(separator);
    Harness::write(h.bundle + "/project.tonk", input.substr(0, end));
    for (int n = 0; n < 8 && end != std::string::npos; ++n)
    {
        const size_t nameStart = end + separator.size();
        const size_t nameEnd = input.find('\n', nameStart);
        if (nameEnd == std::string::npos)
            break;
        end = input.find(separator, nameEnd + 1);
        h.addFile(input.substr(nameStart, nameEnd - nameStart),
                  input.substr(nameEnd + 1, end == std::string::npos ? std::string::npos : end - nameEnd - 1));
    }

    ProjectBundle::open(h.engine, QFile::decodeName(QByteArray::fromStdString(h.bundle)));
    // A buffer of audio with whatever was opened playing.
    h.engine->getTransport()->setPlaying(true, false);
    h.engine->process(h.buffer.data(), 512);
    h.engine->getTransport()->setPlaying(false, false);
    return 0;
}
