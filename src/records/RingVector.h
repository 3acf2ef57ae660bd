#ifndef ZEPHYRIX_RINGVECTOR_H
#define ZEPHYRIX_RINGVECTOR_H

#include <json/json.h>

#include <iostream>
#include <vector>

// A fixed-capacity ring: once full, each add overwrites the oldest element.
// Read oldest first. Not guarded: its owner keeps it under its own lock.
template <typename T>
class RingVector {
 public:
  explicit RingVector(unsigned maxSize) : buffer_(maxSize, T{}), maxSize_(maxSize) {}

  void add(const T& x) {
    if (maxSize_ == 0) {
      return;
    }
    buffer_[endIdx_] = x;
    endIdx_ = (endIdx_ + 1) % maxSize_;
    if (size_ < maxSize_) {
      ++size_;
    } else {
      // The oldest element was overwritten. Kept below the capacity, so the
      // position never wraps around the unsigned range.
      startIdx_ = (startIdx_ + 1) % maxSize_;
    }
  }

  // Element i counted from the oldest (i = 0); an index past the newest
  // counts round again. T{} from an empty ring.
  T read(unsigned i) const {
    if (size_ == 0) {
      std::cerr << "Error: can't read from empty buffer." << std::endl;
      return T{};
    }
    return buffer_[(startIdx_ + i) % size_];
  }

  unsigned getSize() const { return size_; }
  unsigned size() const { return size_; }
  unsigned getMaxSize() const { return maxSize_; }

  // The elements as a JSON array of numbers, oldest first.
  Json::Value getJsonObject() {
    jsonObject_ = Json::Value(Json::arrayValue);
    for (unsigned i = 0; i < size_; ++i) {
      jsonObject_[i] = read(i);
    }
    return jsonObject_;
  }

 private:
  std::vector<T> buffer_;
  unsigned maxSize_;
  unsigned size_ = 0;
  unsigned startIdx_ = 0;
  unsigned endIdx_ = 0;
  Json::Value jsonObject_{Json::arrayValue};
};

#endif
