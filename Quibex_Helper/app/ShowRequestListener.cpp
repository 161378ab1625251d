#include "app/ShowRequestListener.hpp"

#include "system/linux/ShowRequest.hpp"

#include <QLocalServer>
#include <QLocalSocket>

namespace quibex {

ShowRequestListener::ShowRequestListener(const std::filesystem::path& socket, std::function<void()> show,
                                         QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_show(std::move(show)) {
    const QString name = QString::fromStdString(socket.string());
    QLocalServer::removeServer(name);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(name);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            // Only a whole "show" line counts; anything else is dropped with the connection, and a
            // line without an end is held only up to the longest request.
            connection->setReadBufferSize(ShowRequest::longestLine);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
                if (!connection->canReadLine()) {
                    if (connection->bytesAvailable() >= ShowRequest::longestLine)
                        connection->abort();
                    return;
                }
                const QByteArray request = connection->readLine(ShowRequest::longestLine);
                if (request == "show\n" && m_show)
                    m_show();
                connection->disconnectFromServer();
            });
        }
    });
}

ShowRequestListener::~ShowRequestListener() {
    m_server->close();
}

bool ShowRequestListener::isListening() const {
    return m_server->isListening();
}

} // namespace quibex
