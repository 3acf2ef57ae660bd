/*
 * Issues random session identifiers and keeps each session with its client address and its place
 * in a list ordered by use. Each map entry holds its list iterator, so a lookup moves it to the
 * front and a drop unlinks it without a search. The public methods take the mutex, and create and
 * drop run under a caller that already holds it.
 */
#include "web/Sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "web/Request.h"
#include "web/Response.h"

namespace Mongoose {

const char* const Sessions::ID_ALPHABET = "abcdeghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

namespace {
const int ALPHABET_SIZE = 60;
// The largest multiple of 60 in a byte: bytes from here up would favour the
// first characters, so they are drawn again.
const int UNBIASED_LIMIT = 240;
}  // namespace

Sessions::Sessions(const std::string& key) : key(key) {}

std::string Sessions::newId() {
  std::string id;
  unsigned char bytes[64];
  while (static_cast<int>(id.size()) < ID_LENGTH) {
    // A short read or an interrupted call only adds another round, and each accepted byte yields
    // one character: byte 61 gives index 61 % 60 = 1.
    ssize_t count = ::getrandom(bytes, sizeof bytes, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for session identifiers");
    }
    for (ssize_t i = 0; i < count && static_cast<int>(id.size()) < ID_LENGTH; ++i) {
      if (bytes[i] < UNBIASED_LIMIT) id += ID_ALPHABET[bytes[i] % ALPHABET_SIZE];
    }
  }
  return id;
}

std::shared_ptr<Session> Sessions::create(const std::string& address, Response& response) {
  std::string id;
  do {
    id = newId();
  } while (sessions.count(id) != 0);
  // The address's least recently used sessions make room first.
  std::size_t ofAddress = 0;
  for (auto use = useOrder_.begin(); use != useOrder_.end();) {
    auto next = std::next(use);
    auto entry = sessions.find(*use);
    // The list runs newest first, so an address's first three sessions are kept and the fourth and
    // later are dropped, leaving room for the new one: with five, those counted 4 and 5 go.
    if (entry->second.address == address && ++ofAddress >= MAX_SESSIONS_PER_ADDRESS) drop(entry);
    use = next;
  }
  useOrder_.push_front(id);
  auto session = std::make_shared<Session>();
  sessions[id] = Entry{session, useOrder_.begin(), address};
  while (sessions.size() > MAX_SESSIONS) {
    drop(sessions.find(useOrder_.back()));
  }
  response.setCookie(key, id);
  return session;
}

void Sessions::drop(std::map<std::string, Entry>::iterator entry) {
  useOrder_.erase(entry->second.use);
  sessions.erase(entry);
}

std::shared_ptr<Session> Sessions::find(Request& request) {
  std::string id = request.getCookie(key, "");
  MutexHold hold(mutex);
  auto found = sessions.find(id);
  if (found == sessions.end()) return nullptr;
  // splice moves the node without invalidating it, so the iterator stored in the entry stays
  // valid.
  useOrder_.splice(useOrder_.begin(), useOrder_, found->second.use);
  return found->second.session;
}

std::shared_ptr<Session> Sessions::renew(Request& request, Response& response) {
  std::string id = request.getCookie(key, "");
  MutexHold hold(mutex);
  auto found = sessions.find(id);
  if (found != sessions.end()) {
    drop(found);
  }
  return create(request.getRemoteAddress(), response);
}

void Sessions::end(Request& request, Response& response) {
  std::string id = request.getCookie(key, "");
  {
    MutexHold hold(mutex);
    auto found = sessions.find(id);
    if (found != sessions.end()) drop(found);
  }
  // The cookie is cleared even when no known session was presented.
  response.clearCookie(key);
}

void Sessions::garbageCollect(int oldAge) {
  MutexHold hold(mutex);
  for (auto entry = sessions.begin(); entry != sessions.end();) {
    auto next = std::next(entry);
    if (entry->second.session->getAge() > oldAge) {
      drop(entry);
    }
    entry = next;
  }
}

std::size_t Sessions::size() {
  MutexHold hold(mutex);
  return sessions.size();
}

}  // namespace Mongoose
