// Multipart uploads (the firmware and settings files): whatever the body and
// its content type, an upload is refused with 400 or 413, or stores exactly
// the bytes of the first part under a plain file name; no temporary file
// outlives the request. A well-formed form always stores its file's bytes.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "web/HttpError.h"
#include "web/Request.h"

namespace {

const std::size_t MAX_SIZE = 4096;

bool spoolIsEmpty(const std::string& spool) {
  std::error_code ignored;
  return std::filesystem::is_empty(spool, ignored) || !Fuzz::exists(spool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string spool = Fuzz::file("/var/spool/zephyrix-upload");
  Fuzz::clearDirectory(spool);

  Fuzz::Input input(data, size);
  const bool wellFormed = input.byte() & 1;
  std::string contentType = input.field();
  const std::string onlyName = input.field();
  std::string body;
  std::string fileName;
  std::string fileBytes;
  if (wellFormed) {
    // A browser's form around a file name and content from the input.
    fileName = input.field();
    fileBytes = input.rest();
    std::string boundary = "----zx";
    while ((fileName + fileBytes).find(boundary) != std::string::npos) boundary += "x";
    contentType = "multipart/form-data; boundary=" + boundary;
    body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + fileBytes + "\r\n--" + boundary + "--\r\n";
  } else {
    body = input.rest();
  }

  {
    Mongoose::Request request("POST", "/upload", {{"Content-Type", contentType}}, body);
    bool refused = false;
    try {
      request.handleUploads(spool, onlyName, MAX_SIZE);
    } catch (const Mongoose::HttpError& error) {
      FUZZ_CHECK(error.getCode() == 400 || error.getCode() == 413, std::to_string(error.getCode()) + error.what());
      refused = true;
    }
    FUZZ_CHECK(request.uploadFiles.size() <= 1, "more than one file taken");
    if (refused) FUZZ_CHECK(request.uploadFiles.empty(), "a refused upload kept a file");
    for (const Mongoose::UploadFile& upload : request.uploadFiles) {
      const std::string name = upload.getName();
      FUZZ_CHECK(!name.empty() && Mongoose::Request::safeFileName(name) == name, "stored as " + name);
      FUZZ_CHECK(onlyName.empty() || name == onlyName, name + " taken where only " + onlyName + " may be");
      const std::string stored = upload.getData();
      FUZZ_CHECK(stored.size() <= MAX_SIZE, "more stored than allowed");
      FUZZ_CHECK(body.find(stored + "\r\n--") != std::string::npos, "stored bytes that are not a part of the body");
    }
    if (wellFormed && body.size() <= MAX_SIZE) {
      const std::string safe = Mongoose::Request::safeFileName(fileName);
      // A quote or a line break ends the name early in the header itself.
      const bool plainName = !safe.empty() && fileName.find_first_of("\"\r\n") == std::string::npos;
      if (plainName && (onlyName.empty() || safe == onlyName)) {
        FUZZ_CHECK(!refused && request.uploadFiles.size() == 1, "a well-formed upload of " + safe + " refused");
        FUZZ_CHECK(request.uploadFiles[0].getName() == safe, request.uploadFiles[0].getName());
        FUZZ_CHECK(request.uploadFiles[0].getData() == fileBytes, "the stored file differs from the one sent");
      }
    }
  }
  FUZZ_CHECK(spoolIsEmpty(spool), "a temporary upload file outlived its request");
  return 0;
}
