// The whole program in a test process: a TonkApp built from a command line, as main builds it. Tests
// that use it have their own main, since TonkApp is the process's QApplication.
#pragma once

#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "TonkApp.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

// An idea of one loop of frames of steady audio, added to engine's song.
inline void addIdea(TonkEngine* engine, const std::string& name, int64_t frames)
{
    Idea* idea = new Idea(engine->getLoopPool());
    idea->setName(name);
    std::vector<float> audio(static_cast<size_t>(frames) * 2, 0.25f);
    std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
    loop->setAudio(audio.data(), frames, 0);
    idea->addLoop(loop);
    engine->getIdeaCollection()->addIdea(idea);
}

// The program still answers the page.
inline bool answers(TonkApp* app)
{
    TonkJsonApi* api = app->facade()->m_pJsonApi;
    api->handleMessage("getTransport");
    return api->returnValue().find("\"transport\"") != std::string::npos;
}

// The text of the message about a device problem while it shows; empty when none shows.
inline QString problemText(TonkApp* app)
{
    QMessageBox* box = app->deviceProblemMessage();
    return box != nullptr && box->isVisible() ? box->text() : QString();
}

// Arguments as main gets them; they must outlive the application.
class Program
{
public:
    explicit Program(QStringList arguments) : m_arguments(std::move(arguments))
    {
        m_arguments.prepend("moodloom");
        for (const QString& argument : m_arguments)
            m_bytes.push_back(argument.toLocal8Bit());
        for (QByteArray& bytes : m_bytes)
            m_argv.push_back(bytes.data());
        m_argv.push_back(nullptr);
        m_argc = static_cast<int>(m_bytes.size());
        app = std::make_unique<TonkApp>(m_argc, m_argv.data());
    }
    ~Program() { app.reset(); }

    std::unique_ptr<TonkApp> app;

private:
    QStringList m_arguments;
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_argv;
    int m_argc = 0;
};

// The main of these tests: every test runs in a process of its own, since the offscreen platform does
// not survive building the application again and again (a later one can crash painting text). With a
// filter given (as a single test or a death test's child is run), the tests run here as usual.
inline int runEachTestInItsOwnProcess(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(filter) != "*")
        return RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::vector<std::string> names;
    for (int i = 0; i < unit.total_test_suite_count(); ++i)
    {
        const ::testing::TestSuite* suite = unit.GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j)
            names.push_back(std::string(suite->name()) + "." + suite->GetTestInfo(j)->name());
    }
    std::vector<std::string> failed;
    for (const std::string& name : names)
    {
        std::string filter = "--gtest_filter=" + name;
        char* childArgv[] = {argv[0], filter.data(), nullptr};
        std::fflush(stdout);
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, childArgv, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed.push_back(name);
    }
    std::printf("%zu tests, each in its own process; %zu failed\n", names.size(), failed.size());
    for (const std::string& name : failed)
        std::printf("FAILED: %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
