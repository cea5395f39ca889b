// A window manager on the tests' X display for the whole test process, so that windows are placed,
// stacked and focused as on a desktop (a bare X server gives no window the focus of its own).
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace {

class TWindowManager : public ::testing::Environment {
public:
    void SetUp() override {
        const QString Program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (Program.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            return; // the tests then run on the bare display
        // The manager runs its start-up command once it manages the screen; with another manager already
        // there it leaves at once, and that one serves.
        const QString Ready = Folder.filePath(QStringLiteral("ready"));
        Manager = std::make_unique<QProcess>();
        // Its output goes nowhere: a manager left behind by a crashed test must not hold the test runner's
        // pipes open (the runner would wait for them until its time limit).
        Manager->setStandardOutputFile(QProcess::nullDevice());
        Manager->setStandardErrorFile(QProcess::nullDevice());
        Manager->start(Program, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                 QStringLiteral("touch ") + Ready});
        for (int Waited = 0; Waited < 20000 && !QFileInfo::exists(Ready); Waited += 50) {
            if (Manager->state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
    }
    void TearDown() override {
        if (!Manager)
            return;
        Manager->terminate();
        if (!Manager->waitForFinished(5000))
            Manager->kill();
        Manager.reset();
    }

private:
    QTemporaryDir Folder;
    std::unique_ptr<QProcess> Manager;
};

[[maybe_unused]] const ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TWindowManager);

} // namespace
