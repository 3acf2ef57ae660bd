#ifndef MONGOOSE_REQUEST_H
#define MONGOOSE_REQUEST_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/UploadFile.h"

struct mg_connection;

namespace Mongoose {

class Response;
class Session;

// One HTTP request while it is dispatched. The body is read from the
// connection only when a handler asks for it, with a cap: a JSON body through
// getData(), an upload streamed to a file through handleUploads(). The whole
// body must arrive within BODY_DEADLINE of the request's start: a client that
// trickles it is answered 408.
class Request {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Fills up to `size` bytes; returns the count, 0 at the end, < 0 on error.
  using BodyReader = std::function<long(char* buffer, std::size_t size)>;

  static constexpr std::size_t MAX_BODY_SIZE = 64 << 10;   // JSON documents
  static constexpr std::size_t MAX_UPLOAD_SIZE = 64 << 20;  // firmware packages
  static constexpr std::chrono::seconds BODY_DEADLINE{10};

  // A request arriving on a CivetWeb connection.
  explicit Request(mg_connection* connection);
  // A request built in memory (tests, tools): no connection to answer on.
  Request(const std::string& method, const std::string& url, const Headers& headers, const std::string& body,
          const std::string& remoteAddress = "127.0.0.1");

  std::string getUrl() const { return url; }
  std::string getMethod() const { return method; }
  // The whole body; HttpError 413 when it is larger than maxSize (checked
  // against the declared length before reading), 400 when it breaks off.
  // The first call sets the cap; later ones return the same body.
  std::string getData(std::size_t maxSize = MAX_BODY_SIZE);
  std::string getRemoteAddress() const { return remoteAddress_; }
  mg_connection* getConnection() const { return connection; }

  // Streams the first part of a multipart/form-data body into a temporary
  // file in spoolDirectory (created if missing) and appends it to
  // uploadFiles; further parts are read and dropped. A body that is not
  // multipart yields no file. HttpError 400 for a file name that is not a
  // plain name (after reducing it to its last path component), is not
  // onlyName when one is given, or a body that breaks off (all before any
  // byte is stored), 413 beyond maxSize, 500 when the file cannot be written.
  void handleUploads(const std::string& spoolDirectory, const std::string& onlyName = "",
                     std::size_t maxSize = MAX_UPLOAD_SIZE);
  std::vector<UploadFile> uploadFiles;

  // Sends the response's wire text on the connection.
  void writeResponse(Response* response);

  // The value of the first header of that name (any case); "" if absent.
  std::string getHeaderValue(const std::string& name) const;
  bool hasCookie(const std::string& name) const;
  std::string getCookie(const std::string& name, const std::string& fallback) const;

  // The last path component of a client's file name, or "" when it is not a
  // name to store a file under (empty, ".", "..", control characters or a
  // backslash).
  static std::string safeFileName(const std::string& clientName);

  // The client's session, once the controller has looked it up.
  std::shared_ptr<Session> getSession() const { return session_; }
  void setSession(const std::shared_ptr<Session>& session) { session_ = session; }

 private:
  bool findCookie(const std::string& name, std::string* value) const;
  // The body from the connection, at most limit + 1 bytes at a time.
  long readBody(char* buffer, std::size_t size);
  void checkDeclaredLength(std::size_t limit) const;

  std::string method;
  std::string url;
  std::string data;
  bool dataRead_ = false;
  mg_connection* connection = nullptr;
  Headers headers_;
  std::string remoteAddress_;
  long long contentLength_ = -1;  // -1: not declared
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  BodyReader reader_;
  std::shared_ptr<Session> session_;
};

}  // namespace Mongoose

#endif
