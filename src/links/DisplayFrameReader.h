#ifndef ZEPHYRIX_DISPLAYFRAMEREADER_H
#define ZEPHYRIX_DISPLAYFRAMEREADER_H

#include <cstddef>
#include <string>
#include <vector>

// Cuts the display's byte stream into frame bodies: a frame is "@", a body
// and "!". Bytes before an "@" are skipped. A body that grows past
// MAX_BODY_BYTES without its "!" is noise (a line fault, a panel gone wild):
// it is dropped and reading starts again at the next "@", so memory never
// grows with it.
class DisplayFrameReader {
 public:
  static const std::size_t MAX_BODY_BYTES = 256;

  // Appends the bodies the bytes complete to `bodies`; returns how many
  // over-long frames these bytes dropped.
  int feed(const char* bytes, std::size_t count, std::vector<std::string>* bodies);

  // Forgets a partial frame (the line was lost).
  void reset();

 private:
  bool inFrame_ = false;
  std::string body_;
};

#endif
