#ifndef MONGOOSE_SESSIONS_H
#define MONGOOSE_SESSIONS_H

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "web/Mutex.h"
#include "web/Session.h"

namespace Mongoose {

class Request;
class Response;

// The logged-in sessions, keyed by the identifier in the session cookie.
// A session is created only by a login (renew), never by a plain request, so
// no number of anonymous requests can push a logged-in installer out.
// Identifiers come from the kernel's random source, and only identifiers this
// server issued are accepted. At most MAX_SESSIONS_PER_ADDRESS are kept for
// one client address and MAX_SESSIONS in all; the least recently used goes
// first. Sessions are shared pointers, so a worker still holding one that
// another worker drops keeps a valid object.
class Sessions {
 public:
  static constexpr std::size_t MAX_SESSIONS = 1000;
  static constexpr std::size_t MAX_SESSIONS_PER_ADDRESS = 4;
  static constexpr int ID_LENGTH = 30;
  static const char* const ID_ALPHABET;  // 60 characters, no f and no o

  explicit Sessions(const std::string& key = "sessid");

  // The request's session, or null when it presents none this server knows.
  std::shared_ptr<Session> find(Request& request);
  // Drops the request's session and starts a new one for its address under a
  // fresh identifier (a login must not keep an identifier that was known
  // before), with its Set-cookie on the response.
  std::shared_ptr<Session> renew(Request& request, Response& response);
  // Drops the request's session and tells the client to forget its cookie.
  void end(Request& request, Response& response);
  // Drops every session whose last request is more than oldAge seconds ago.
  void garbageCollect(int oldAge);
  std::size_t size();

  // 30 characters of the alphabet, drawn from getrandom without bias.
  static std::string newId();

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::list<std::string>::iterator use;  // position in useOrder_
    std::string address;
  };

  // Under mutex.
  std::shared_ptr<Session> create(const std::string& address, Response& response);
  void drop(std::map<std::string, Entry>::iterator entry);

  std::map<std::string, Entry> sessions;
  std::list<std::string> useOrder_;  // most recently used first
  std::string key;
  Mutex mutex;
};

}  // namespace Mongoose

#endif
