// Stand-in for the scrambling and the key until the real ones land.
#include "Funktionen.h"

std::string Kodieren(std::string text, std::string key) {
    if (key.empty())
        key = "x";
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
    return text;
}
std::string Kontenschluessel() {
    return "0a1b2c3d4e5f6g7h8i9jk";
}
