/*
 * A two-state reader: outside a frame only '@' opens one; inside a frame, '!' emits the body and
 * any other byte, '@' included, is appended to it.
 */
#include "src/links/DisplayFrameReader.h"

int DisplayFrameReader::feed(const char* bytes, std::size_t count, std::vector<std::string>* bodies) {
  int dropped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char byte = bytes[i];
    if (!inFrame_) {
      inFrame_ = byte == '@';
      continue;
    }
    if (byte == '!') {
      bodies->push_back(body_);
      reset();
      continue;
    }
    if (body_.size() == MAX_BODY_BYTES) {
      ++dropped;
      reset();
      // The byte that overflows the body is not kept; if it is an '@', it opens the next frame at
      // once.
      inFrame_ = byte == '@';
      continue;
    }
    body_ += byte;
  }
  return dropped;
}

void DisplayFrameReader::reset() {
  inFrame_ = false;
  body_.clear();
}
