// The whole program in a test process: a TonkApp built from a command line, as main builds it. Tests
// that use it have their own main, since TonkApp is the process's QApplication.
#pragma once

#include "TonkApp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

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
