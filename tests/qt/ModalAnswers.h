// Answers the program's modal dialogs from a test: each step waits until a dialog of its kind is the
// active modal widget, looks at it and answers it. Steps run in order.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalAnswers
{
public:
    ModalAnswers()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { step(); });
    }

    // A message box answered with one of its standard buttons; its texts are kept in seen().
    ModalAnswers& messageBox(QMessageBox::StandardButton button)
    {
        return add(
            [this, button](QWidget* widget)
            {
                QMessageBox* box = qobject_cast<QMessageBox*>(widget);
                if (!box)
                    return false;
                m_seen << box->text() + " | " + box->informativeText();
                m_defaults << box->standardButton(box->defaultButton());
                box->button(button)->click();
                return true;
            });
    }

    // A file dialog answered with a path, or cancelled when the path is empty.
    ModalAnswers& fileDialog(const QString& path)
    {
        return add(
            [this, path](QWidget* widget)
            {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog)
                    return false;
                m_seen << dialog->windowTitle();
                if (path.isEmpty())
                    dialog->reject();
                else
                {
                    // As a user types it: selectFile leaves the name field alone once it has the focus.
                    dialog->setDirectory(QFileInfo(path).absolutePath());
                    dialog->selectFile(path);
                    if (QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                        name->setText(path);
                    static_cast<QDialog*>(dialog)->accept();
                }
                return true;
            });
    }

    // Any other modal dialog, handed to the test.
    ModalAnswers& dialog(std::function<bool(QWidget*)> answer) { return add(std::move(answer)); }

    bool done() const { return m_steps.empty() && m_unexpected.isEmpty(); }
    const QStringList& unexpected() const { return m_unexpected; }
    const QStringList& seen() const { return m_seen; }
    // The default button of each message box answered.
    const QList<QMessageBox::StandardButton>& defaults() const { return m_defaults; }

private:
    ModalAnswers& add(std::function<bool(QWidget*)> answer)
    {
        m_steps.push_back(std::move(answer));
        m_timer.start();
        return *this;
    }

    void step()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_steps.empty() || !modal || !modal->isVisible())
            return;
        if (m_steps.front()(modal))
        {
            m_steps.pop_front();
            m_iMismatches = 0;
        }
        else if (++m_iMismatches > 400)
        {
            // A dialog nobody expected (or one in the wrong order) is closed, so the test fails
            // instead of hanging.
            m_unexpected << modal->metaObject()->className();
            m_iMismatches = 0;
            modal->close();
        }
        if (m_steps.empty())
            m_timer.stop();
    }

    QTimer m_timer;
    std::deque<std::function<bool(QWidget*)>> m_steps;
    QStringList m_seen;
    QStringList m_unexpected;
    int m_iMismatches = 0;
    QList<QMessageBox::StandardButton> m_defaults;
};
