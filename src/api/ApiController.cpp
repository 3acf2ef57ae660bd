#include "src/api/ApiController.h"

#include <sys/stat.h>

#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/SystemRoot.h"
#include "src/api/PrometheusMetrics.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/settings/LoginSettings.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/Settings.h"
#include "utils/Time.h"
#include "web/HttpError.h"
#include "web/Session.h"
#include "web/Sessions.h"

using Mongoose::HttpError;
using Mongoose::Request;
using Mongoose::StreamResponse;

const char* const ApiController::LOGGED_IN = "loggedIn";

namespace {

const char* const UPLOAD_DIRECTORY = "/var/www/data/";

// Runs a facade call that may refuse its document, answering 400 then.
template <typename Call>
auto refusedAs400(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::invalid_argument& refusal) {
    throw HttpError(400, refusal.what());
  }
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing about the password.
bool sameText(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ (expected.empty() ? 0 : expected[i % expected.size()]));
  }
  return difference == 0;
}

// A non-negative whole number of seconds the calendar can show.
bool isEpochTime(const Json::Value& value) {
  if (!value.isUInt64() || value.asUInt64() > static_cast<Json::UInt64>(std::numeric_limits<time_t>::max())) {
    return false;
  }
  time_t seconds = static_cast<time_t>(value.asUInt64());
  struct tm fields {};
  return ::gmtime_r(&seconds, &fields) != nullptr;
}

}  // namespace

ApiController::ApiController(Zephyrix* application) : WebController(GC_DIVISOR), application_(application) {}

void ApiController::setup() {
  using Handler = Mongoose::RequestHandler<ApiController, StreamResponse>;
  registerRoute("GET", "/api/settings/", new Handler(this, &ApiController::apiGetSettings));
  registerRoute("GET", "/api/status/system/", new Handler(this, &ApiController::apiGetSystem));
  registerRoute("GET", "/api/status/network/", new Handler(this, &ApiController::apiGetNetwork));
  registerRoute("GET", "/api/chart/system/", new Handler(this, &ApiController::apiGetSystemChart));
  registerRoute("GET", "/api/chart/energy/", new Handler(this, &ApiController::apiGetEnergyChart));
  registerRoute("GET", "/api/status/mqtt/", new Handler(this, &ApiController::apiGetMqttStatus));
  registerRoute("GET", "/metrics", new Handler(this, &ApiController::apiGetMetrics));
  registerRoute("POST", "/api/settings/", new Handler(this, &ApiController::apiPostSettings));
  registerRoute("POST", "/api/settings/system/", new Handler(this, &ApiController::apiPostSystem));
  registerRoute("POST", "/api/settings/network/", new Handler(this, &ApiController::apiPostNetwork));
  registerRoute("POST", "/api/override/", new Handler(this, &ApiController::apiPostOverride));
  registerRoute("POST", "/api/datetime/", new Handler(this, &ApiController::apiPostDatetime));
  registerRoute("POST", "/api/uploadfirmware/", new Handler(this, &ApiController::apiPostFirmware));
  registerRoute("POST", "/api/upgradefirmware/", new Handler(this, &ApiController::apiUpgradeFirmware));
  registerRoute("POST", "/api/login/", new Handler(this, &ApiController::apiPostLogin));
  registerRoute("POST", "/api/logout/", new Handler(this, &ApiController::apiPostLogout));
}

void ApiController::printUrl(const Request& request) { std::cout << request.getUrl() << std::endl; }

void ApiController::answer(StreamResponse& response, int code, const std::string& reason) {
  response.setCode(code);
  response.setHeader("Content-Type", "text/plain");
  response << reason << "\n";
}

Json::Value ApiController::parseObject(Request& request) {
  std::string body = request.getData();
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw HttpError(400, "Empty request body: a JSON object is needed");
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &document, &errors)) {
    std::string reason = errors.substr(0, errors.find('\n'));
    throw HttpError(400, "Invalid JSON: " + reason);
  }
  if (!document.isObject()) {
    throw HttpError(400, "Invalid JSON: the document must be an object");
  }
  return document;
}

bool ApiController::isLoggedIn(Request& request) {
  std::shared_ptr<Mongoose::Session> session = request.getSession();
  return session != nullptr && session->hasValue(LOGGED_IN);
}

bool ApiController::requireLogin(Request& request, StreamResponse& response) {
  if (isLoggedIn(request)) return true;
  answer(response, 401, "Login required");
  return false;
}

bool ApiController::isTimeZoneName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      if (!std::isalnum(c) && c != '_' && c != '-' && c != '+') return false;
    }
    start = end + 1;
  }
  struct stat status {};
  std::string path = Time::TIMEZONE_BASE_PATH + name;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void ApiController::apiGetSettings(Request& request, StreamResponse& response) {
  printUrl(request);
  Json::Value settings = application_->getFacade()->getSettingsHandler();
  if (!isLoggedIn(request) && settings.isMember("loginSettings") && settings["loginSettings"].isObject()) {
    settings["loginSettings"]["loginPassword"] = "";
  }
  response << settings << "\n";
}

void ApiController::apiGetSystem(Request&, StreamResponse& response) {
  response << application_->getFacade()->getSystemStatusHandler() << "\n";
}

void ApiController::apiGetNetwork(Request& request, StreamResponse& response) {
  printUrl(request);
  response << application_->getFacade()->getNetworkStatusHandler() << "\n";
}

void ApiController::apiGetSystemChart(Request& request, StreamResponse& response) {
  printUrl(request);
  response << application_->getFacade()->getSystemChartDataHandler() << "\n";
}

void ApiController::apiGetEnergyChart(Request& request, StreamResponse& response) {
  printUrl(request);
  response << application_->getFacade()->getEnergyChartDataHandler() << "\n";
}

void ApiController::apiGetMqttStatus(Request&, StreamResponse& response) {
  response.setHeader("Content-Type", "application/json");
  response << application_->getFacade()->getMqttStatusHandler() << "\n";
}

void ApiController::apiGetMetrics(Request&, StreamResponse& response) {
  response.setHeader("Content-Type", PrometheusMetrics::CONTENT_TYPE);
  response << application_->getFacade()->getMetricsHandler(getRequestCount());
}

void ApiController::apiPostSettings(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  response << refusedAs400([&] { return application_->getFacade()->saveSettingsHandler(document); }) << "\n";
}

void ApiController::apiPostSystem(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  response << application_->getFacade()->saveSystemTypeHandler(document) << "\n";
}

void ApiController::apiPostNetwork(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  std::string reason = NetworkSettings::validate(document);
  if (!reason.empty()) {
    throw HttpError(400, reason);
  }
  response << refusedAs400([&] { return application_->getFacade()->saveNetworkSettingsHandler(document); }) << "\n";
}

void ApiController::apiPostOverride(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  response << refusedAs400([&] { return application_->getFacade()->postOverrideHandler(document); }) << "\n";
}

void ApiController::apiPostDatetime(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  if (document.isMember("timezone") &&
      (!document["timezone"].isString() || !isTimeZoneName(document["timezone"].asString()))) {
    throw HttpError(400, "timezone must name a zone of " + Time::TIMEZONE_BASE_PATH + " (e.g. US/Pacific)");
  }
  if (document.isMember("newTime") && !isEpochTime(document["newTime"])) {
    throw HttpError(400, "newTime must be a whole number of seconds since 1970");
  }
  response << application_->getFacade()->saveDatetimeHandler(document) << "\n";
}

void ApiController::apiPostFirmware(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  std::string directory = BlackLib::systemPath(UPLOAD_DIRECTORY);
  request.handleUploads(directory);
  for (Mongoose::UploadFile& file : request.uploadFiles) {
    file.saveTo(directory);
    response << "Uploaded file: " << file.getName() << "\n";
  }
}

void ApiController::apiUpgradeFirmware(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  response << (application_->getFacade()->upgradeFirmwareHandler() ? "Upgrade succeeded" : "Upgrade failed") << "\n";
}

void ApiController::apiPostLogin(Request& request, StreamResponse& response) {
  printUrl(request);
  const std::string address = request.getRemoteAddress();
  long long wait = loginThrottle_.lockoutSecondsLeft(address, LoginThrottle::TimePoint::clock::now());
  if (wait > 0) {
    response.setHeader("Retry-After", std::to_string(wait));
    answer(response, 429, "Too many wrong passwords: try again in " + std::to_string(wait) + " s");
    return;
  }
  Json::Value document = parseObject(request);
  const Json::Value& password = document["password"];
  if (!password.isString()) {
    throw HttpError(400, "password must be text");
  }
  if (!sameText(password.asString(), application_->getSettings()->getLoginSettings()->getLoginPassword())) {
    loginThrottle_.recordWrong(address, LoginThrottle::TimePoint::clock::now());
    answer(response, 401, "Wrong password");
    return;
  }
  loginThrottle_.recordRight(address);
  std::shared_ptr<Mongoose::Session> session = sessions->renew(request, response);
  session->setValue(LOGGED_IN, "1");
  request.setSession(session);
  response << Json::Value() << "\n";
}

void ApiController::apiPostLogout(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  request.setSession(sessions->renew(request, response));
  response << Json::Value() << "\n";
}
