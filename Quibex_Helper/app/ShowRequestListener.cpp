#include "app/ShowRequestListener.hpp"

#include "system/host/ShowRequest.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <string_view>

namespace quibex {
namespace {

void hangUp(QLocalSocket* connection) {
    connection->abort();
    connection->deleteLater();
}

} // namespace

ShowRequestListener::ShowRequestListener(const std::filesystem::path& socket, Show show, QObject* parent,
                                         std::chrono::milliseconds idleLimit, int mostConnections)
    : QObject(parent), m_server(new QLocalServer(this)), m_show(std::move(show)), m_idleLimit(idleLimit),
      m_mostConnections(mostConnections) {
    const QString name = QString::fromStdString(socket.string());
    QLocalServer::removeServer(name);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(name);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection())
            take(connection);
    });
}

void ShowRequestListener::take(QLocalSocket* connection) {
    if (static_cast<int>(m_open.size()) >= m_mostConnections) {
        QLocalSocket* oldest = m_open.front();
        m_open.pop_front();
        hangUp(oldest);
    }
    m_open.push_back(connection);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QObject::destroyed, this, [this, connection] { std::erase(m_open, connection); });
    // Whatever the sender does, the connection ends within the idle limit.
    QTimer::singleShot(m_idleLimit, connection, [connection] { hangUp(connection); });
    // Only whole request lines count; anything else is dropped with the connection, and a line
    // without an end is held only up to the longest request. The lines of a request come in one
    // write: what has arrived once the first line is whole is the request.
    connection->setReadBufferSize(ShowRequest::longestRequest);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        if (!connection->canReadLine()) {
            if (connection->bytesAvailable() >= ShowRequest::longestRequest)
                connection->abort();
            return;
        }
        const QByteArray text = connection->read(ShowRequest::longestRequest);
        const auto request = ShowRequest::readRequest(std::string_view(text.constData(), text.size()));
        if (request && m_show)
            m_show(request->activationToken);
        connection->disconnectFromServer();
    });
}

ShowRequestListener::~ShowRequestListener() {
    m_server->close();
}

bool ShowRequestListener::isListening() const {
    return m_server->isListening();
}

} // namespace quibex
