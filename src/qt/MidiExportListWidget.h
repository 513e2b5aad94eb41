// The tiles of the MIDI export dialog, one per idea; dragging a tile hands its MIDI file to another
// application.
#pragma once

#include <QListWidget>
#include <QString>

class QMimeData;

class MidiExportListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit MidiExportListWidget(QWidget* parent = nullptr);

    // The item data role holding a tile's file name, without folder and extension.
    static constexpr int FILE_NAME_ROLE = Qt::UserRole;

    void setExportDir(QString dir);
    // 1: the URL and the Windows "FileName" format; 0: the URL alone.
    void setDragMode(int mode);
    int dragMode() const { return m_iDragMode; }

    // The absolute path of the item's MIDI file; empty for an item without one.
    QString filePathOf(const QListWidgetItem* item) const;
    // The data a drag of the item carries (the caller owns it), or null for an item without a file.
    QMimeData* dragData(const QListWidgetItem* item) const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;

private:
    QString m_exportDir;
    int m_iDragMode = 0;
};
