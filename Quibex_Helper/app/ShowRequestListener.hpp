#pragma once
// The running helper's side of a show request: a local socket in the helper's folder; every
// connection that sends a show request (ShowRequest) brings the window to the front, with the
// activation token the request carried, if any. Main thread (Qt's event loop).

#include "system/host/ShowRequest.hpp"

#include <QObject>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace quibex {

class ShowRequestListener : public QObject {
    Q_OBJECT
public:
    // Listens at `socket`, replacing a socket file left by a helper that died (the caller holds the
    // instance lock, so no live helper owns it). Listening may fail; the helper then runs without it.
    // A connection without its line after `idleLimit` is closed, and so is the oldest one when a
    // connection beyond `mostConnections` arrives.
    using Show = std::function<void(std::optional<std::string> activationToken)>;

    ShowRequestListener(const std::filesystem::path& socket, Show show, QObject* parent = nullptr,
                        std::chrono::milliseconds idleLimit = ShowRequest::idleLimit,
                        int mostConnections = ShowRequest::mostConnections);
    ~ShowRequestListener() override;

    bool isListening() const;

private:
    void take(QLocalSocket* connection);

    QLocalServer* m_server;
    Show m_show;
    std::chrono::milliseconds m_idleLimit;
    int m_mostConnections;
    // The connections still open, oldest first.
    std::deque<QLocalSocket*> m_open;
};

} // namespace quibex
