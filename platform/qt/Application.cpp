// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Application.h"

#include "platform/core/Text.h"

#include <QCloseEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

Application::BoxHook& CurrentBoxHook() {
    static Application::BoxHook hook;
    return hook;
}

const char* const UnknownError = "Unbekannter Fehler";

struct Hook {
    std::function<void()> handler;
    const void* owner = nullptr;
};

} // namespace

struct Application::Impl {
    std::string title;
    QPointer<QWidget> mainForm;
    Hook onMinimize;
    Hook onRestore;
    bool minimized = false;
    bool terminated = false;
    QTranslator qtTexts;
};

namespace {
// Before the application object exists: Qt's own event dispatcher instead of GLib's. GLib's
// wakes its loop through an eventfd whenever a socket notifier is switched on or off, several
// times per mailbox checked. GTK's native dialogs need GLib's loop, so Qt's own dialogs serve.
int& PrepareEventLoop(int& argc) {
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    return argc;
}

// While the application object connects to the display, Qt's messages are held back: when the
// connection fails (no DISPLAY, no X server), Qt's fatal error would abort with several
// English lines; one German line and status 1 say it instead. Once connected, the held
// messages go out as they came.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
struct StartGuard {
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
    std::string program = "kuvertix";
};
StartGuard* startGuard = nullptr;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            std::fprintf(stderr, "%s: keine grafische Anzeige: DISPLAY ist nicht gesetzt\n",
                         startGuard->program.c_str());
        else
            std::fprintf(stderr, "%s: keine Verbindung zur grafischen Anzeige \"%s\"\n",
                         startGuard->program.c_str(), display.constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    startGuard->held.push_back({type, context.category ? context.category : "", text});
}

int& GuardStart(int& argc, char** argv) {
    startGuard = new StartGuard;
    if (argc > 0 && argv[0] && *argv[0]) {
        const std::string path = argv[0];
        startGuard->program = path.substr(path.find_last_of('/') + 1);
    }
    startGuard->previous = qInstallMessageHandler(&HoldStartMessage);
    return argc;
}

void EndStartGuard() {
    StartGuard* guard = std::exchange(startGuard, nullptr);
    qInstallMessageHandler(guard->previous);
    for (const HeldMessage& message : guard->held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    delete guard;
}
} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(GuardStart(PrepareEventLoop(argc), argv), argv), d(new Impl) {
    EndStartGuard();
    // The program lives in the notification area: closing its last window must not end it.
    setQuitOnLastWindowClosed(false);
    std::string path = applicationFilePath().toStdString();
    if (path.empty() && argc > 0 && argv[0])
        path = argv[0];
    d->title = TitleFromProgramPath(path);
    LoadGermanQtTexts();
}

void Application::LoadGermanQtTexts() {
    // The interface is German whatever the locale: Qt's own texts (file dialog, a text box's
    // menu) and its formats (dates and sizes in the file dialog) too.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (d->qtTexts.load(QStringLiteral("qtbase_de"), folder)) {
        installTranslator(&d->qtTexts);
        return;
    }
    // Not fatal: Qt's own texts stay English.
    std::fprintf(stderr,
                 "%s: die deutschen Texte von Qt fehlen: %s/qtbase_de.qm "
                 "(Debian: Paket qt6-translations-l10n)\n",
                 d->title.c_str(), qPrintable(folder));
}

Application::~Application() {
    delete d;
}

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

std::string Application::TitleFromProgramPath(const std::string& path) {
#ifdef _WIN32
    const auto slash = path.find_last_of("\\/:");
#else
    const auto slash = path.find_last_of('/');
#endif
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (text.isEmpty())
        return {};
    // The first character may be a surrogate pair: keep it whole.
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return (text.left(first) + text.mid(first).toLower()).toStdString();
}

std::string Application::Title() const {
    return d->title;
}

void Application::SetTitle(const std::string& title) {
    d->title = title;
}

QIcon Application::Icon() const {
    return windowIcon();
}

void Application::SetIcon(const QIcon& icon) {
    setWindowIcon(icon);
}

QWidget* Application::MainForm() const {
    return d->mainForm.data();
}

void Application::SetMainForm(QWidget* form) {
    d->mainForm = form;
}

void Application::SetOnMinimize(std::function<void()> handler, const void* owner) {
    d->onMinimize = {std::move(handler), owner};
}

void Application::SetOnRestore(std::function<void()> handler, const void* owner) {
    d->onRestore = {std::move(handler), owner};
}

void Application::ReleaseHooks(const void* owner) {
    if (d->onMinimize.owner == owner)
        d->onMinimize = {};
    if (d->onRestore.owner == owner)
        d->onRestore = {};
}

void Application::Minimize() {
    if (d->minimized)
        return;
    d->minimized = true;
    if (QWidget* form = d->mainForm; form && form->isVisible())
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
    // Copy: the handler may replace itself.
    if (auto handler = d->onMinimize.handler)
        Dispatch(handler);
}

void Application::Restore() {
    if (!d->minimized)
        return;
    d->minimized = false;
    if (QWidget* form = d->mainForm)
        form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    if (auto handler = d->onRestore.handler)
        Dispatch(handler);
}

bool Application::Minimized() const {
    return d->minimized;
}

int Application::Run() {
    if (QWidget* form = d->mainForm; form && !d->terminated) {
        if (form->windowState() & Qt::WindowMinimized)
            Minimize();
        else
            form->show();
    }
    // A Terminate() before the loop runs (or while the start shows a box) ends it at once.
    const int status = d->terminated ? 0 : exec();
    d->terminated = false;
    return status;
}

void Application::Terminate() {
    d->terminated = true;
    // exit() only reaches loops that run; Run() checks the flag for the case before exec().
    QCoreApplication::exit(0);
}

bool Application::Terminated() const {
    return d->terminated;
}

namespace {

// Shows a box modally and returns the role of the button that closed it.
QAbstractButton* ExecBox(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return box.clickedButton();
}

std::optional<int> askHook(Application::BoxKind kind, const std::string& caption,
                           const std::string& text) {
    if (!CurrentBoxHook())
        return std::nullopt;
    Application::BoxHook hook = CurrentBoxHook();
    return hook(Application::BoxRequest{kind, caption, text});
}

QString ToQString(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const char* const ConfirmCaption = "Bestätigung";

} // namespace

// A box with the application's title and one "OK" (also the Escape answer).
void Application::ShowOkBox(BoxKind kind, const std::string& text) {
    if (askHook(kind, d->title, text))
        return;
    const auto icon = kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, ToQString(d->title), ToQString(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    ExecBox(box);
}

void Application::MessageBox(const std::string& text) {
    ShowOkBox(BoxKind::Message, text);
}

bool Application::Confirm(const std::string& text) {
    if (auto answer = askHook(BoxKind::Confirm, ConfirmCaption, text))
        return *answer == QMessageBox::Yes;
    QMessageBox box(QMessageBox::Question, ToQString(ConfirmCaption), ToQString(text));
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no); // Escape and the close box answer "&Nein"
    return ExecBox(box) == yes;
}

bool Application::ConfirmOkCancel(const std::string& text) {
    if (auto answer = askHook(BoxKind::ConfirmOkCancel, ConfirmCaption, text))
        return *answer == QMessageBox::Ok;
    QMessageBox box(QMessageBox::Question, ToQString(ConfirmCaption), ToQString(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    return ExecBox(box) == ok;
}

void Application::ShowException(const std::exception& e) {
    ShowErrorText(e.what());
}

void Application::ShowErrorText(const std::string& message) {
    ShowOkBox(BoxKind::Error, ErrorBoxText(message));
}

std::string Application::ErrorBoxText(const std::string& message) {
    return WithFullStop(message);
}

void Application::SetBoxHook(BoxHook hook) {
    CurrentBoxHook() = std::move(hook);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        const QEvent::Type type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (d->mainForm && receiver == d->mainForm.data()) {
            QWidget* form = d->mainForm;
            if (type == QEvent::Close && event->isAccepted()) {
                Terminate();
            } else if (type == QEvent::WindowStateChange) {
                // The user minimised the visible main window: the application minimises.
                const bool nowMinimized = form->windowState() & Qt::WindowMinimized;
                if (nowMinimized && !d->minimized && form->isVisible())
                    Minimize();
                else if (!nowMinimized && d->minimized && form->isVisible())
                    Restore();
            }
        }
        return result;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowErrorText(UnknownError);
    }
    return false;
}

void Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application* app = Application::instance())
            app->ShowException(e);
    } catch (...) {
        if (Application* app = Application::instance())
            app->ShowErrorText(UnknownError);
    }
}

namespace {

class AppBoxes final : public Boxes {
public:
    void MessageBox(const std::string& text) override { Application::instance()->MessageBox(text); }
    bool Confirm(const std::string& text) override {
        return Application::instance()->Confirm(text);
    }
    bool ConfirmOkCancel(const std::string& text) override {
        return Application::instance()->ConfirmOkCancel(text);
    }
    void ShowErrorText(const std::string& message) override {
        Application::instance()->ShowErrorText(message);
    }
};

} // namespace

Boxes& ApplicationBoxes() {
    static AppBoxes boxes;
    return boxes;
}
