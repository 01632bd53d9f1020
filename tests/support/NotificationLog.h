// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log of the fake notification service (fake_notification_service.py): whether it owns its
// name, and the Notify calls it received, in order, as JSON objects; the icon a call sent.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

class NotificationLog {
public:
    explicit NotificationLog(QString path) : path_(std::move(path)) {}
    const QString& Path() const { return path_; }

    bool Ready() const { return Lines().contains("READY"); }
    QList<QJsonObject> Notifications() const {
        QList<QJsonObject> calls;
        for (const QByteArray& line : Lines())
            if (line.startsWith("NOTIFY "))
                calls << QJsonDocument::fromJson(line.mid(7)).object();
        return calls;
    }
    // The "image-data" hint of a call as a picture (null when it sent none).
    static QImage Image(const QJsonObject& call) {
        const QJsonObject data = call["image-data"].toObject();
        if (data.isEmpty() || data["channels"].toInt() != 4 || data["bits_per_sample"].toInt() != 8)
            return {};
        const QByteArray pixels = QByteArray::fromHex(data["pixels"].toString().toLatin1());
        const int width = data["width"].toInt(), height = data["height"].toInt(),
                  stride = data["rowstride"].toInt();
        if (pixels.size() < qsizetype(stride) * height)
            return {};
        QImage image(width, height, QImage::Format_RGBA8888);
        for (int y = 0; y < height; ++y)
            memcpy(image.scanLine(y), pixels.constData() + qsizetype(y) * stride,
                   size_t(width) * 4);
        return image;
    }

private:
    QList<QByteArray> Lines() const {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        for (QByteArray& l : lines)
            l = l.trimmed();
        return lines;
    }
    QString path_;
};
