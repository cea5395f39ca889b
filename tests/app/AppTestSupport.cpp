// Helpers of the window tests, and a private config folder set before any settings are touched.
#include "AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdlib>
#include <string>

namespace {

// Points XDG_CONFIG_HOME and XDG_CACHE_HOME at a fresh temporary folder before main runs, so that no test
// touches the user's own settings or cache, and removes the folder at exit.
struct TPrivateConfigHome {
    std::string Path;
    TPrivateConfigHome() {
        char Template[] = "/tmp/cvs-app-tests-XXXXXX";
        if (const char* Made = mkdtemp(Template)) {
            Path = Made;
            setenv("XDG_CONFIG_HOME", Made, 1);
            setenv("XDG_CACHE_HOME", (Path + "/cache").c_str(), 1);
        } else {
            std::abort();
        }
    }
    ~TPrivateConfigHome() { QDir(QString::fromStdString(Path)).removeRecursively(); }
} PrivateConfigHome;

} // namespace

std::unique_ptr<QSettings> StoredSettings() {
    return std::make_unique<QSettings>(QString::fromLatin1(SettingsOrganization),
                                       QString::fromLatin1(SettingsApplication));
}

void ClearStoredSettings() {
    auto Settings = StoredSettings();
    Settings->clear();
    Settings->sync();
}

bool ShowsWholeText(const QLabel& Label) {
    if (Label.wordWrap())
        return Label.heightForWidth(Label.width()) <= Label.height();
    return Label.fontMetrics().horizontalAdvance(Label.text()) <= Label.contentsRect().width();
}

std::shared_ptr<void> WatchModalWindows(std::function<void(QWidget*)> Action) {
    auto* Timer = new QTimer;
    Timer->setInterval(5);
    QObject::connect(Timer, &QTimer::timeout, [Action = std::move(Action)] {
        if (QWidget* Modal = QApplication::activeModalWidget())
            Action(Modal);
    });
    Timer->start();
    return std::shared_ptr<void>(Timer, [](void* T) { delete static_cast<QTimer*>(T); });
}
