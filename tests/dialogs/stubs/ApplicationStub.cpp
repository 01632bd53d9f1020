// Stand-in for the application object until the real one lands: title, main form, the boxes
// with their test hook, and the dispatch guard.
#include "Application.h"

#include <QMessageBox>

namespace {
Application::BoxHook boxHook;
std::optional<int> Ask(Application::BoxKind kind, const std::string& caption,
                       const std::string& text) {
    if (boxHook)
        return boxHook({kind, caption, text});
    return std::nullopt;
}
} // namespace

struct Application::Impl {
    std::string title = "Kuvertix";
    QWidget* mainForm = nullptr;
};

Application::Application(int& argc, char** argv) : QApplication(argc, argv), d(new Impl) {}
Application::~Application() {
    delete d;
}
Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}
std::string Application::Title() const {
    return d->title;
}
void Application::SetTitle(const std::string& title) {
    d->title = title;
}
QWidget* Application::MainForm() const {
    return d->mainForm;
}
void Application::SetMainForm(QWidget* form) {
    d->mainForm = form;
}
void Application::MessageBox(const std::string& text) {
    if (Ask(BoxKind::Message, d->title, text))
        return;
    QMessageBox::information(nullptr, QString::fromStdString(d->title),
                             QString::fromStdString(text));
}
bool Application::Confirm(const std::string& text) {
    if (auto a = Ask(BoxKind::Confirm, "Bestätigung", text))
        return *a == QMessageBox::Yes;
    return false;
}
bool Application::ConfirmOkCancel(const std::string& text) {
    if (auto a = Ask(BoxKind::ConfirmOkCancel, "Bestätigung", text))
        return *a == QMessageBox::Ok;
    return false;
}
void Application::ShowException(const std::exception& e) {
    Ask(BoxKind::Error, d->title, e.what());
}
void Application::SetBoxHook(BoxHook hook) {
    boxHook = std::move(hook);
}
bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        instance()->ShowException(e);
    }
    return false;
}
void Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Application::instance()->ShowException(e);
    }
}
