// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/IconImage.h"

#include "platform/core/Exception.h"

#include <QFile>
#include <QImageReader>

void IconImage::LoadFromFile(const std::string& fileName) {
    const QString name = QString::fromStdString(fileName);
    QIcon loaded;
    QImageReader reader(name, "ico");
    // An icon file is read as one: probing the content would load every image plugin Qt has.
    reader.setAutoDetectImageFormat(false);
    if (QFile::exists(name) && reader.canRead()) {
        // An .ico holds several sizes: keep every one, so the tray can pick the sharpest.
        do {
            const QImage image = reader.read();
            if (!image.isNull())
                loaded.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
    }
    if (loaded.isNull()) {
        icon_ = QIcon();
        throw EFOpenError(FormatMessage("Datei %s kann nicht geöffnet werden", {fileName}));
    }
    icon_ = loaded;
}
