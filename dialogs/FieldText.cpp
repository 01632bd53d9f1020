#include "FieldText.h"

QString ShownText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string CutOnCharacter(std::string bytes, std::size_t maxBytes) {
    if (bytes.size() <= maxBytes)
        return bytes;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the character that crosses
    // the limit.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    bytes.resize(cut);
    return bytes;
}

std::string TakenText(const QString& text, std::size_t maxBytes) {
    const QByteArray utf8 = text.toUtf8();
    return CutOnCharacter(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                          maxBytes);
}
