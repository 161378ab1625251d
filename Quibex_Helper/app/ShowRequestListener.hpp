#pragma once
// The running helper's side of a show request: a local socket in the helper's folder; every
// connection that sends "show" brings the window to the front. Main thread (Qt's event loop).

#include <QObject>
#include <filesystem>
#include <functional>

class QLocalServer;

namespace quibex {

class ShowRequestListener : public QObject {
    Q_OBJECT
public:
    // Listens at `socket`, replacing a socket file left by a helper that died (the caller holds the
    // instance lock, so no live helper owns it). Listening may fail; the helper then runs without it.
    ShowRequestListener(const std::filesystem::path& socket, std::function<void()> show, QObject* parent = nullptr);
    ~ShowRequestListener() override;

    bool isListening() const;

private:
    QLocalServer* m_server;
    std::function<void()> m_show;
};

} // namespace quibex
