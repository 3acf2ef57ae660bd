/*
 * Owns WebSocket objects keyed by connection, with a by-identifier index filled only when the
 * container is responsible; every public method takes the mutex, and removals go through
 * removeLocked, which updates both maps.
 */
#include "web/WebSockets.h"

namespace Mongoose {

WebSockets::WebSockets(bool responsible) : responsible(responsible) {}

void WebSockets::add(std::unique_ptr<WebSocket> websocket) {
  MutexHold hold(mutex);
  if (responsible) {
    websocket->setId(nextId++);
    websocketsById[websocket->getId()] = websocket.get();
  }
  mg_connection* connection = websocket->getConnection();
  // A socket already on this connection is removed first, its identifier with it, before the new
  // one replaces it.
  removeLocked(connection);
  websockets[connection] = std::move(websocket);
}

WebSocket* WebSockets::getWebSocket(mg_connection* connection) {
  MutexHold hold(mutex);
  auto found = websockets.find(connection);
  return found == websockets.end() ? nullptr : found->second.get();
}

void WebSockets::remove(mg_connection* connection) {
  MutexHold hold(mutex);
  removeLocked(connection);
}

void WebSockets::removeLocked(mg_connection* connection) {
  auto found = websockets.find(connection);
  if (found == websockets.end()) return;
  websocketsById.erase(found->second->getId());
  websockets.erase(found);
}

void WebSockets::cleanup() {
  MutexHold hold(mutex);
  for (auto entry = websockets.begin(); entry != websockets.end();) {
    // The next entry is taken first, as removing erases the current one.
    auto next = std::next(entry);
    if (entry->second->isClosed()) {
      removeLocked(entry->first);
    }
    entry = next;
  }
}

std::size_t WebSockets::size() {
  MutexHold hold(mutex);
  return websockets.size();
}

}  // namespace Mongoose
