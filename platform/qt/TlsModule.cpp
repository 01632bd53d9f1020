// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/TlsModule.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <dlfcn.h>

namespace {

QByteArray ModuleFile() {
    const QByteArray chosen = qgetenv("KUVERTIX_TLS_MODULE");
    if (!chosen.isEmpty())
        return chosen;
    return QFile::encodeName(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/kuvertix-tls.so"));
}

// Why the module was not taken, on standard error once: the user sees the connection's
// reason ("TLS wird auf diesem System nicht unterstützt"), whoever installed it sees the file.
void Report(const QByteArray& file, const char* why) {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "kuvertix: TLS-Modul %s nicht geladen: %s\n", file.constData(), why);
}

TlsContext* Load() {
    const QByteArray file = ModuleFile();
    void* module = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        Report(file, error ? error : "dlopen");
        return nullptr;
    }
    TlsContext* context = nullptr;
    const auto entry = reinterpret_cast<TlsModuleEntry>(dlsym(module, KUVERTIX_TLS_ENTRY));
    if (!entry) {
        Report(file, "kein Einsprungpunkt " KUVERTIX_TLS_ENTRY);
    } else if (entry(TlsModuleInterface, &context) != TlsModuleInterface || !context) {
        Report(file, "Schnittstelle eines anderen Baus");
        context = nullptr;
    }
    if (!context)
        dlclose(module);
    // A loaded module stays for the program's life: its context is the program's.
    return context;
}

} // namespace

TlsContext* TlsModuleContext() {
    static TlsContext* context = nullptr;
    if (!context)
        context = Load();
    return context;
}
