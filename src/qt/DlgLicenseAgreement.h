// The agreement text shown at start-up until the user agrees once (setting "eula" = "agreed").
// Refusing ends the program.
#pragma once

#include "ui_DlgLicenseAgreement.h"

#include <QDialog>
#include <QString>

class DlgLicenseAgreement : public QDialog, private Ui_DlgLicenseAgreement
{
    Q_OBJECT

public:
    // Reads <resource folder>/doc/LICENSE.
    explicit DlgLicenseAgreement(QWidget* parent);

    // Whether the text file could be opened; without it the dialog is not shown.
    bool licenseLoaded() const { return m_bLicenseLoaded; }
    QString licenseText() const { return m_licenseText; }

public slots:
    // I Agree: "eula" becomes "agreed", saved with the other settings at exit.
    void accept() override;
    // Cancel, Escape and the close box: the process ends at once with status 0, nothing saved.
    void reject() override;

private:
    QString m_licenseText;
    bool m_bLicenseLoaded = false;
};
