/*
 * Builds a request either from a CivetWeb connection or from strings in memory, and hides the
 * difference behind reader_, which both body readers call through readBody and its deadline.
 * getData collects the body into a capped string. handleUploads instead parses a multipart body as
 * a stream, keeping only a small buffer, and writes the first part's content to a temporary file.
 * Header and cookie lookups search the copied header list.
 */
#include "web/Request.h"

#include <civetweb.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "web/HttpError.h"
#include "web/Response.h"

namespace Mongoose {

namespace {

const std::size_t READ_CHUNK = 16384;
// Part headers and a preamble are a few hundred bytes from any browser.
const std::size_t MAX_PART_HEADER_SIZE = 16384;

// Lowercases byte by byte, so the length stays the same and positions found in the result also
// index the original text.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The boundary of a multipart/form-data content type, or "".
std::string multipartBoundary(const std::string& contentType) {
  std::string lower = lowerCase(contentType);
  // Only the media type at the front counts. For example, "multipart/form-data; boundary=----xY"
  // gives "----xY", cut from the original text so its case is kept.
  if (lower.compare(0, 19, "multipart/form-data") != 0) return "";
  std::size_t at = lower.find("boundary=");
  if (at == std::string::npos) return "";
  std::string boundary = contentType.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') {
    std::size_t close = boundary.find('"', 1);
    boundary = close == std::string::npos ? "" : boundary.substr(1, close - 1);
  } else {
    boundary = boundary.substr(0, boundary.find_first_of("; \t"));
  }
  return boundary;
}

// The filename parameter of a part's Content-Disposition header.
std::string partFileName(const std::string& partHeaders) {
  std::string lower = lowerCase(partHeaders);
  std::size_t at = 0;
  while ((at = lower.find("filename=", at)) != std::string::npos) {
    // A match counts only after ';', space or tab, which skips a longer parameter name ending in
    // filename=. For example, in `name="f"; filename="fw.bin"` the match after "; " is taken and
    // yields fw.bin.
    if (at > 0 && (lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t')) break;
    at += 9;
  }
  if (at == std::string::npos) return "";
  std::size_t start = at + 9;
  if (start < partHeaders.size() && partHeaders[start] == '"') {
    std::size_t close = partHeaders.find('"', start + 1);
    if (close == std::string::npos) return "";
    return partHeaders.substr(start + 1, close - start - 1);
  }
  std::size_t end = partHeaders.find_first_of(";\r\n", start);
  return partHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and any
// other error becomes a 500 naming the upload.
void writeAll(int descriptor, const char* bytes, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw HttpError(500, "Cannot store " + name + ": " + std::strerror(errno));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

Request::Request(mg_connection* connection) : connection(connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  method = info->request_method != nullptr ? info->request_method : "";
  url = info->local_uri != nullptr ? info->local_uri : "";
  for (int i = 0; i < info->num_headers; ++i) {
    headers_.emplace_back(info->http_headers[i].name, info->http_headers[i].value);
  }
  remoteAddress_ = info->remote_addr;
  contentLength_ = info->content_length;
  reader_ = [connection](char* buffer, std::size_t size) -> long { return mg_read(connection, buffer, size); };
}

Request::Request(const std::string& method, const std::string& url, const Headers& headers, const std::string& body,
                 const std::string& remoteAddress)
    : method(method), url(url), headers_(headers), remoteAddress_(remoteAddress) {
  contentLength_ = static_cast<long long>(body.size());
  // The read position lives behind a shared pointer, so the reader can advance it and every copy
  // of the reader shares it. For example, a 10-byte body read with size 16384 yields 10, then 0 at
  // the end.
  auto offset = std::make_shared<std::size_t>(0);
  reader_ = [body, offset](char* buffer, std::size_t size) -> long {
    std::size_t count = std::min(size, body.size() - *offset);
    std::memcpy(buffer, body.data() + *offset, count);
    *offset += count;
    return static_cast<long>(count);
  };
}

long Request::readBody(char* buffer, std::size_t size) {
  // Measured from construction and checked before every read, so a body that keeps arriving slowly
  // still fails once the total time passes.
  if (std::chrono::steady_clock::now() - start_ > BODY_DEADLINE) {
    throw HttpError(408, "Request body too slow: not complete within " + std::to_string(BODY_DEADLINE.count()) + " s");
  }
  return reader_(buffer, size);
}

void Request::checkDeclaredLength(std::size_t limit) const {
  if (contentLength_ > static_cast<long long>(limit)) {
    throw HttpError(413, "Request body larger than " + std::to_string(limit) + " bytes");
  }
}

std::string Request::getData(std::size_t maxSize) {
  // After a complete read, later calls return the stored body without reading or checking their
  // maxSize.
  if (dataRead_) return data;
  // Refuses an oversized declared length before any byte is read. The running check below still
  // applies, since the length may be undeclared (-1) or wrong.
  checkDeclaredLength(maxSize);
  char chunk[READ_CHUNK];
  for (;;) {
    long count = readBody(chunk, sizeof chunk);
    if (count < 0) throw HttpError(400, "Request body broke off");
    if (count == 0) break;
    data.append(chunk, static_cast<std::size_t>(count));
    if (data.size() > maxSize) {
      throw HttpError(413, "Request body larger than " + std::to_string(maxSize) + " bytes");
    }
  }
  dataRead_ = true;
  return data;
}

std::string Request::safeFileName(const std::string& clientName) {
  // Keeps what follows the last '/'. For example, "../../etc/fw.bin" becomes "fw.bin", while
  // "dir/" leaves an empty name and is refused.
  std::string name = clientName.substr(clientName.rfind('/') == std::string::npos ? 0 : clientName.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return "";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return "";
  }
  return name;
}

void Request::handleUploads(const std::string& spoolDirectory, const std::string& onlyName, std::size_t maxSize) {
  std::string boundary = multipartBoundary(getHeaderValue("Content-Type"));
  if (boundary.empty()) return;
  checkDeclaredLength(maxSize);

  std::string buffer;
  std::size_t total = 0;
  // Appends the next chunk of the body; false at its end.
  auto fill = [&]() -> bool {
    char chunk[READ_CHUNK];
    long count = readBody(chunk, sizeof chunk);
    if (count < 0) throw HttpError(400, "Upload broke off");
    if (count == 0) return false;
    total += static_cast<std::size_t>(count);
    if (total > maxSize) {
      throw HttpError(413, "Upload larger than " + std::to_string(maxSize) + " bytes");
    }
    buffer.append(chunk, static_cast<std::size_t>(count));
    return true;
  };

  const std::string delimiter = "--" + boundary;
  std::size_t at;
  // Skips the preamble. Past MAX_PART_HEADER_SIZE only the last delimiter-length bytes are kept,
  // so a delimiter split across two chunks is still found. A body that ends first yields no file.
  while ((at = buffer.find(delimiter)) == std::string::npos) {
    if (buffer.size() > MAX_PART_HEADER_SIZE) buffer.erase(0, buffer.size() - delimiter.size());
    if (!fill()) return;
  }
  buffer.erase(0, at + delimiter.size());
  while ((at = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > MAX_PART_HEADER_SIZE) throw HttpError(400, "Upload part headers too long");
    if (!fill()) {
      if (buffer.compare(0, 2, "--") == 0) return;  // a form without parts
      throw HttpError(400, "Upload broke off");
    }
  }
  std::string name = safeFileName(partFileName(buffer.substr(0, at)));
  buffer.erase(0, at + 4);
  if (name.empty()) throw HttpError(400, "Bad upload file name");
  if (!onlyName.empty() && name != onlyName) throw HttpError(400, "Only " + onlyName + " can be uploaded here");

  std::error_code ignored;
  std::filesystem::create_directories(spoolDirectory, ignored);
  std::string pattern = spoolDirectory + "/.upload-XXXXXX";
  // mkstemp replaces the XXXXXX in pattern in place, so pattern then holds the created file's
  // path.
  int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) throw HttpError(500, "Cannot store " + name + ": " + std::strerror(errno));
  UploadFile upload(name, pattern);  // removes the file on any failure below
  // Any exception from reading, writing or fsync closes the descriptor before it is rethrown.
  try {
    const std::string closing = "\r\n" + delimiter;
    // Writes all but the last closing.size() bytes, which may begin a closing delimiter split
    // across reads. For example, boundary "XyZ" gives the 7-byte closing "\r\n--XyZ", so a 20-byte
    // buffer without it writes 13 bytes and keeps 7.
    while ((at = buffer.find(closing)) == std::string::npos) {
      if (buffer.size() > closing.size()) {
        std::size_t safe = buffer.size() - closing.size();
        writeAll(descriptor, buffer.data(), safe, name);
        buffer.erase(0, safe);
      }
      if (!fill()) throw HttpError(400, "Upload broke off");
    }
    writeAll(descriptor, buffer.data(), at, name);
    if (::fsync(descriptor) != 0) throw HttpError(500, "Cannot store " + name + ": " + std::strerror(errno));
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  if (::close(descriptor) != 0) throw HttpError(500, "Cannot store " + name + ": " + std::strerror(errno));
  uploadFiles.push_back(upload);
  // Only the first part is taken; the rest of the body is read and dropped.
  while (fill()) buffer.clear();
}

void Request::writeResponse(Response* response) {
  std::string wire = response->getData();
  // A request built in memory has no connection, so nothing is sent.
  if (connection != nullptr) {
    mg_write(connection, wire.data(), wire.size());
  }
}

std::string Request::getHeaderValue(const std::string& name) const {
  for (const auto& header : headers_) {
    // strcasecmp ignores case, and the first match returns, so later values of a repeated header
    // are never seen.
    if (::strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return "";
}

bool Request::findCookie(const std::string& name, std::string* value) const {
  bool found = false;
  // Names match in any case because both sides are lowercased. The value is cut from the original
  // header at the same index, which keeps its case.
  std::string wanted = lowerCase(name) + "=";
  for (const auto& header : headers_) {
    // Only headers named exactly "Cookie" are searched, and a match in a later one replaces an
    // earlier value.
    if (header.first != "Cookie") continue;
    std::string lower = lowerCase(header.second);
    std::size_t at = 0;
    while ((at = lower.find(wanted, at)) != std::string::npos) {
      // Only a whole cookie name: "xsessid=" is not "sessid=".
      if (at == 0 || lower[at - 1] == ' ' || lower[at - 1] == ';') break;
      at += wanted.size();
    }
    if (at == std::string::npos) continue;
    // For example, in `a=1; sessid="xy"; b=2` the text after "sessid=" is cut at the space, loses
    // its ';' and then its quotes, giving xy.
    std::string text = header.second.substr(at + wanted.size());
    text = text.substr(0, text.find(' '));
    if (!text.empty() && text.back() == ';') text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    *value = text;
    found = true;
  }
  return found;
}

bool Request::hasCookie(const std::string& name) const {
  std::string ignored;
  return findCookie(name, &ignored);
}

std::string Request::getCookie(const std::string& name, const std::string& fallback) const {
  std::string value;
  // A cookie that is present but empty yields "", not the fallback.
  return findCookie(name, &value) ? value : fallback;
}

}  // namespace Mongoose
