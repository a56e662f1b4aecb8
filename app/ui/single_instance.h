#pragma once
// The single-instance rule: the first instance listens on a local socket in the user's runtime
// folder (mode 0700); a later launch connects to it and either hands over the file it was given or
// is refused. A socket left behind by a crash answers no connection and is replaced. A path goes
// over the socket as the bytes the file system knows it by, so a name that is no UTF-8 arrives intact.
#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace kestrin::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        kPrimary,     // this process is the instance; files handed over arrive as fileReceived
        kHandedOver,  // another instance runs and took the file
        kRefused,     // another instance runs and no file was given
        kFailed,      // no socket could be made: start-up ends silently
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // <runtime folder>/kestrin-instance.
    static QString SocketPath();

    // The longest line taken from a later launch: a path (PATH_MAX with its NUL) and its line end.
    static constexpr qint64 kMaxLine = 4096;

    // Becomes the instance, or hands `file` (an absolute path, may be empty) to the running one.
    Outcome Claim(const QByteArray& file);

signals:
    // A path handed over, as bytes.
    void fileReceived(const QByteArray& path);

private:
    void Accept();
    void ReadLines(QLocalSocket* socket);

    QLocalServer server_;
};

}  // namespace kestrin::ui
