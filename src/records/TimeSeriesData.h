#ifndef ZEPHYRIX_TIMESERIESDATA_H
#define ZEPHYRIX_TIMESERIESDATA_H

#include <json/json.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <type_traits>

#include "utils/Time.h"

// One dated value, kept in the energy records. Its JSON form is
// {"data": value, "time": epoch seconds}.
template <typename T>
class TimeSeriesData {
 public:
  TimeSeriesData() = default;
  TimeSeriesData(const Time& timeStamp, T data) : data_(data), timeStamp_(timeStamp) {}
  virtual ~TimeSeriesData() = default;
  TimeSeriesData(const TimeSeriesData&) = default;
  TimeSeriesData& operator=(const TimeSeriesData&) = default;

  T getData() const { return data_; }
  void setData(T data) { data_ = data; }
  const Time& getTimeStamp() const { return timeStamp_; }
  void setTimeStamp(const Time& timeStamp) { timeStamp_ = timeStamp; }

  Json::Value getAsJsonObject() const {
    Json::Value jsonObject(Json::objectValue);
    jsonObject["time"] = static_cast<Json::Int64>(timeStamp_.getEpochTime());
    jsonObject["data"] = data_;
    return jsonObject;
  }

  // Returns 0, or -1 (the object unchanged) when "time" or "data" is missing
  // or unusable: the time must be whole non-negative seconds that fit this
  // platform's time_t (32 bits on the board), the data a finite number.
  int loadFromJsonObject(Json::Value jsonObject) {
    const Json::Value& time = jsonObject.isObject() ? jsonObject["time"] : Json::Value::nullSingleton();
    if (!time.isUInt64() || time.asUInt64() > static_cast<Json::UInt64>(std::numeric_limits<time_t>::max())) {
      std::cerr << "Error loading time in " << __PRETTY_FUNCTION__ << std::endl;
      return -1;
    }
    const Json::Value& data = jsonObject["data"];
    T value;
    if (data.isInt64()) {
      value = static_cast<T>(data.asInt64());
    } else if (data.isNumeric() && std::isfinite(data.asDouble()) &&
               // 1e300 is finite, but not as a float.
               (!std::is_floating_point<T>::value ||
                std::fabs(data.asDouble()) <= static_cast<double>(std::numeric_limits<T>::max()))) {
      value = static_cast<T>(data.asDouble());
    } else {
      std::cerr << "Error: could not find data type when loading data in " << __PRETTY_FUNCTION__ << std::endl;
      return -1;
    }
    timeStamp_ = Time(static_cast<time_t>(time.asUInt64()));
    data_ = value;
    return 0;
  }

 private:
  T data_{};
  Time timeStamp_{static_cast<time_t>(0)};
};

#endif
