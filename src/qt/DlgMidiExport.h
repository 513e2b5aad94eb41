// The two-step dialog that hands the ideas' MIDI files to one music application (DAW): launch it when
// its program was found, then drag one tile per idea into it.
#pragma once

#include "ui_DlgMidiExport.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>

class TonkEngine;
class TonkEngineFacade;

class DlgMidiExport : public QDialog, public Ui_DlgMidiExport
{
    Q_OBJECT
public:
    // exportDir holds one MIDI file per idea, named as the engine's export names them.
    DlgMidiExport(QWidget* parent, TonkEngineFacade* engine, int dawIndex, QString exportDir);
    ~DlgMidiExport() override;

    // What the dialog shows for a DAW index, and how its drags offer the file.
    struct Daw
    {
        QString name;
        QString dropTarget;
        int dragMode;
    };
    static Daw daw(int dawIndex);

    // Starts a program that runs on by itself; true when it started.
    using ProgramLauncher = std::function<bool(const QString& program)>;
    // Replaces how launch() starts programs (tests); returns the launcher it replaced.
    static ProgramLauncher setProgramLauncher(ProgramLauncher launcher);

    // Writes every idea's MIDI file into a new folder documentsDir/"Moodloom/MIDI Export/<time stamp>"
    // and returns that folder; empty when the folder could not be made.
    static QString writeMidiFiles(TonkEngine* engine, const QString& documentsDir, const QDateTime& when);
    // The Instant Export menu: the files into the user's documents folder, then this dialog for the DAW
    // index, modal over parent.
    static void instantExport(QWidget* parent, TonkEngineFacade* engine, int dawIndex);

public slots:
    void accept() override;
    void reject() override;
    void launch();

private:
    TonkEngineFacade* m_pEngine;
    int m_iDawIndex;
};
