#pragma once
// Private runtime and settings folders for a window test: the single-instance socket and the
// settings are the run's own. Made before the QApplication, kept for the whole run.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class PrivateHome {
public:
    PrivateHome() {
        const QString runtime = home_.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
    }

private:
    QTemporaryDir home_;
};
