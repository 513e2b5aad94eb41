/*
 * Loads the agreement text when the dialog is built and turns the user's choice into a stored
 * consent or the end of the process.
 */
#include "DlgLicenseAgreement.h"

#include "ResourcePath.h"
#include "Settings.h"

#include <QDebug>
#include <QFile>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>

DlgLicenseAgreement::DlgLicenseAgreement(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    connect(pushButtonAgree, &QPushButton::clicked, this, &DlgLicenseAgreement::accept);
    connect(pushButtonCancel, &QPushButton::clicked, this, &DlgLicenseAgreement::reject);
    QFile file(QString::fromUtf8(resourcePath()) + "/doc/LICENSE");
    m_bLicenseLoaded = file.open(QIODevice::ReadOnly);
    if (!m_bLicenseLoaded)
        return;
    m_licenseText = QString::fromUtf8(file.readAll());
    // Qt guesses from the text whether it holds markup; plain text shown as HTML would lose its
    // line breaks.
    if (Qt::mightBeRichText(m_licenseText))
        textBrowser->setHtml(m_licenseText);
    else
        textBrowser->setPlainText(m_licenseText);
}

void DlgLicenseAgreement::accept()
{
    Settings::setValue("eula", "agreed");
    QDialog::accept();
}

void DlgLicenseAgreement::reject()
{
    qDebug() << "rejected";
    // _Exit need not flush the C streams, so output still buffered could be lost without these
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no shutdown sequence runs and no setting is written.
    std::_Exit(0);
}
