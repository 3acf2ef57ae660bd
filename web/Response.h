#ifndef MONGOOSE_RESPONSE_H
#define MONGOOSE_RESPONSE_H

#include <map>
#include <string>

namespace Mongoose {

// What a handler answers: a status code, headers (one value per name, sent in
// key order) and a body. getData() is the exact text sent on the wire.
class Response {
 public:
  Response() = default;
  virtual ~Response() = default;

  virtual bool hasHeader(const std::string& key);
  virtual void setHeader(const std::string& key, const std::string& value);
  // "HTTP/1.0 <code>\r\n", the headers with Content-Length added when no
  // handler set one, an empty line, the body.
  virtual std::string getData();
  virtual std::string getBody() = 0;
  // The session cookie: readable by no script and sent on no other site's
  // requests.
  virtual void setCookie(const std::string& key, const std::string& value);
  // Tells the client to drop the cookie.
  void clearCookie(const std::string& key);
  virtual void setCode(int code);

  int getCode() const { return code; }
  std::string getHeader(const std::string& key) const;

 protected:
  int code = 200;
  std::map<std::string, std::string> headers;
};

}  // namespace Mongoose

#endif
