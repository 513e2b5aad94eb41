#include "MidiExportListWidget.h"

#include "TonkWinMimeData.h"

#include <QCursor>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>
#include <QtDebug>

// The tile and drag pictures live in the host library, so the program has to pull them in.
static void initPictures()
{
    Q_INIT_RESOURCE(pictures);
}

MidiExportListWidget::MidiExportListWidget(QWidget* parent) : QListWidget(parent)
{
    initPictures();
}

void MidiExportListWidget::setExportDir(QString dir)
{
    m_exportDir = std::move(dir);
}

void MidiExportListWidget::setDragMode(int mode)
{
    m_iDragMode = mode;
}

QString MidiExportListWidget::filePathOf(const QListWidgetItem* item) const
{
    if (!item)
        return QString();
    const QString name = item->data(FILE_NAME_ROLE).toString();
    if (name.isEmpty())
        return QString();
    return QFileInfo(m_exportDir + "/" + name + ".mid").absoluteFilePath();
}

QMimeData* MidiExportListWidget::dragData(const QListWidgetItem* item) const
{
    const QString path = filePathOf(item);
    if (path.isEmpty())
        return nullptr;
    // From the local path, so "#", "?" and "%" in a name stay part of it.
    const QUrl url = QUrl::fromLocalFile(path);
    qDebug() << QList<QUrl>{url};
    if (m_iDragMode == 1)
        return new TonkWinMimeData(url.toString(QUrl::FullyEncoded));
    QMimeData* data = new QMimeData;
    data->setUrls({url});
    return data;
}

void MidiExportListWidget::startDrag(Qt::DropActions)
{
    QMimeData* data = dragData(currentItem());
    if (!data)
        return;
    QDrag* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap picture(":/export_icon128.png");
    drag->setPixmap(picture);
    const QPoint p = mapFromGlobal(QCursor::pos());
    drag->setHotSpot(QPoint(p.x() - (width() / 2 - picture.width() / 2), p.y()));
    // The receiving application reads or copies the file; it stays where it is.
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void MidiExportListWidget::dragLeaveEvent(QDragLeaveEvent*)
{
    qDebug() << "Drag leave";
}
