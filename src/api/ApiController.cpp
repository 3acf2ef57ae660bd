/*
 * Routes the controller's REST API to member handlers that mostly forward to the application's
 * facade. setup binds each method and path to a handler, and GET handlers stream a facade document
 * straight back. POST handlers pass requireLogin, then parseObject, then any route checks, before
 * answerFailures turns facade exceptions into HTTP codes. A login is stored in the session as the
 * passwordGeneration_ count in force at login, so raising that counter on a password change logs
 * out every older session at once. Password routes consult the per-address LoginThrottle before
 * checking the password and report the outcome to it afterwards.
 */
#include "src/api/ApiController.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/SystemRoot.h"
#include "src/api/PrometheusMetrics.h"
#include "src/app/FirmwareUpgrade.h"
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

// Key of the session value that isLoggedIn reads and logIn writes; the value is the decimal text
// of passwordGeneration_ at login, e.g. "0" before any password change.
const char* const ApiController::LOGGED_IN = "loggedIn";

namespace {

// Nesting the documents never need (they are about 4 deep) and the parser's
// stack always survives.
const int MAX_JSON_DEPTH = 16;
// A login document is one password.
const std::size_t MAX_LOGIN_BODY_SIZE = 1024;
// newTime: a clock the controller can run with.
const Json::UInt64 EARLIEST_NEW_TIME = 1577836800;  // 2020-01-01 00:00:00 UTC
const Json::UInt64 LATEST_NEW_TIME = 4133980799;    // 2100-12-31 23:59:59 UTC
// Passed to handleUploads and named in the 400 reply when no file arrives.
const char* const FIRMWARE_NAME = "firmware.deb";

// Runs a facade call that may refuse its document, answering 400 then, or
// fail to store it, answering 500 with the reason.
template <typename Call>
auto answerFailures(Call call) -> decltype(call()) {
  // The return type follows the call's own, so callers can stream the result directly; exceptions
  // of any other type propagate unchanged.
  try {
    return call();
  } catch (const std::invalid_argument& refusal) {
    throw HttpError(400, refusal.what());
  } catch (const std::runtime_error& failure) {
    throw HttpError(500, failure.what());
  }
}

// A non-negative whole number of seconds the calendar can show.
bool isEpochTime(const Json::Value& value) {
  // Checked against time_t's maximum first so the cast below cannot wrap; isUInt64 already refuses
  // negative, fractional and non-numeric values.
  if (!value.isUInt64() || value.asUInt64() > static_cast<Json::UInt64>(std::numeric_limits<time_t>::max())) {
    return false;
  }
  time_t seconds = static_cast<time_t>(value.asUInt64());
  struct tm fields {};
  // gmtime_r returns null when the year does not fit in struct tm, so a huge but representable
  // time_t still fails here.
  return ::gmtime_r(&seconds, &fields) != nullptr;
}

}  // namespace

// GC_DIVISOR goes to the WebController base; application_ is not deleted here and must outlive the
// controller.
ApiController::ApiController(Zephyrix* application) : WebController(GC_DIVISOR), application_(application) {}

// GET and POST of /api/settings/ go to different handlers; /metrics keeps Prometheus's usual
// scrape path without the /api prefix.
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
  registerRoute("POST", "/api/password/", new Handler(this, &ApiController::apiPostPassword));
  registerRoute("GET", "/api/session/", new Handler(this, &ApiController::apiGetSession));
}

// Most handlers log their URL; apiGetSystem, apiGetMqttStatus, apiGetMetrics and apiGetSession do
// not.
void ApiController::printUrl(const Request& request) { std::cout << request.getUrl() << std::endl; }

// Used where a handler returns instead of throwing HttpError, so what is written here is the whole
// answer.
void ApiController::answer(StreamResponse& response, int code, const std::string& reason) {
  response.setCode(code);
  response.setHeader("Content-Type", "text/plain");
  response << reason << "\n";
}

Json::Value ApiController::parseObject(Request& request, std::size_t maxSize) {
  // Per the header, a body beyond maxSize ends in 413 before any check below runs.
  std::string body = request.getData(maxSize);
  // Whitespace-only counts as empty, e.g. "\r\n" gets this 400 rather than a parser error.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw HttpError(400, "Empty request body: a JSON object is needed");
  }
  if (!Mongoose::Utils::isValidUtf8(body)) {
    throw HttpError(400, "Request body is not valid UTF-8");
  }
  // JSON has no raw control characters but its whitespace; the parser would
  // take a NUL for the end of the body and leave what follows it unread, or
  // keep one inside a name.
  if (std::any_of(body.begin(), body.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r';
      })) {
    throw HttpError(400, "Invalid JSON: a control character outside an escape");
  }
  // Depth is measured on the raw text, so a deeply nested body is refused before the recursive
  // parser ever enters it.
  if (Mongoose::Utils::jsonNestingDepth(body) > MAX_JSON_DEPTH) {
    throw HttpError(400, "Invalid JSON: nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // failIfExtra refuses content after the object, e.g. {}{}; rejectDupKeys refuses {"a":1,"a":2}
  // instead of keeping one value.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &document, &errors)) {
    // Only the first line of the reader's report goes into the reply.
    std::string reason = errors.substr(0, errors.find('\n'));
    throw HttpError(400, "Invalid JSON: " + reason);
  }
  // Arrays, strings and numbers parse but are refused, so every handler can index the document by
  // name.
  if (!document.isObject()) {
    throw HttpError(400, "Invalid JSON: the document must be an object");
  }
  return document;
}

bool ApiController::isLoggedIn(Request& request) const {
  std::shared_ptr<Mongoose::Session> session = request.getSession();
  // A session counts only while its stored generation matches the current one, e.g. a login that
  // stored "0" stops counting once a password change makes the count 1.
  return session != nullptr && session->get(LOGGED_IN) == std::to_string(passwordGeneration_.load());
}

void ApiController::logIn(Request& request, StreamResponse& response) {
  std::shared_ptr<Mongoose::Session> session = sessions->renew(request, response);
  session->setValue(LOGGED_IN, std::to_string(passwordGeneration_.load()));
  // Making the renewed session the request's own lets later checks on this same request see the
  // login.
  request.setSession(session);
}

bool ApiController::requireLogin(Request& request, StreamResponse& response) {
  // The factory check comes before the session check, so even a logged-in session gets 403 until
  // the password is changed.
  if (application_->getSettings()->getLoginSettings()->isFactoryPassword()) {
    answer(response, 403, "Change the factory password first");
    return false;
  }
  if (isLoggedIn(request)) return true;
  answer(response, 401, "Login required");
  return false;
}

bool ApiController::checkPasswordOrAnswer(Request& request, StreamResponse& response, const Json::Value& password) {
  const std::string address = request.getRemoteAddress();
  if (!application_->getSettings()->getLoginSettings()->checkPassword(password.asString())) {
    // Only a wrong password counts; throttled runs first, so a locked-out address never reaches
    // this check.
    loginThrottle_.recordWrong(address, LoginThrottle::TimePoint::clock::now());
    answer(response, 401, "Wrong password");
    return false;
  }
  // A right password drops the address's whole record, including its run of lockouts.
  loginThrottle_.recordRight(address);
  return true;
}

bool ApiController::throttled(Request& request, StreamResponse& response) {
  long long wait = loginThrottle_.lockoutSecondsLeft(request.getRemoteAddress(), LoginThrottle::TimePoint::clock::now());
  // Zero means no record or a lockout that has already run out.
  if (wait <= 0) return false;
  // Retry-After carries the same whole seconds as the message, which the throttle rounds up.
  response.setHeader("Retry-After", std::to_string(wait));
  answer(response, 429, "Too many wrong passwords: try again in " + std::to_string(wait) + " s");
  return true;
}

bool ApiController::isTimeZoneName(const std::string& name) {
  // A leading slash would make the appended path absolute.
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  // Letting start equal the size makes the loop visit the last part, after which start becomes
  // size + 1; e.g. "US/Pacific" yields "US", then "Pacific".
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // A doubled or trailing slash leaves an empty part, so "US//Pacific" is refused here.
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      // The byte is passed as unsigned char, as isalnum requires; its result also follows the C
      // locale in force.
      if (!std::isalnum(c) && c != '_' && c != '-' && c != '+') return false;
    }
    start = end + 1;
  }
  struct stat status {};
  std::string path = Time::TIMEZONE_BASE_PATH + name;
  // The name must reach an existing regular file, so a name that stops at a directory of the zone
  // base is refused.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void ApiController::apiGetSettings(Request& request, StreamResponse& response) {
  printUrl(request);
  response << application_->getFacade()->getSettingsHandler() << "\n";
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
  // The only GET here that sets a JSON Content-Type; the others keep the response's default.
  response << application_->getFacade()->getMqttStatusHandler() << "\n";
}

void ApiController::apiGetMetrics(Request&, StreamResponse& response) {
  response.setHeader("Content-Type", PrometheusMetrics::CONTENT_TYPE);
  // getRequestCount from the WebController base feeds the HTTP request counter; no newline is
  // added because each line of the page already ends in one.
  response << application_->getFacade()->getMetricsHandler(getRequestCount());
}

void ApiController::apiPostSettings(Request& request, StreamResponse& response) {
  printUrl(request);
  // requireLogin has already answered 401 or 403; the login check comes before the body is read,
  // so a client that is not logged in never gets a parse error.
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  // The lambda captures by reference and runs at once inside answerFailures, while document is
  // still alive.
  response << answerFailures([&] { return application_->getFacade()->saveSettingsHandler(document); }) << "\n";
}

void ApiController::apiPostSystem(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  response << answerFailures([&] { return application_->getFacade()->saveSystemTypeHandler(document); }) << "\n";
}

void ApiController::apiPostNetwork(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  // An empty reason means valid; otherwise its text is the 400 body, before the facade sees the
  // document.
  std::string reason = NetworkSettings::validate(document);
  if (!reason.empty()) {
    throw HttpError(400, reason);
  }
  response << answerFailures([&] { return application_->getFacade()->saveNetworkSettingsHandler(document); }) << "\n";
}

void ApiController::apiPostOverride(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  response << answerFailures([&] { return application_->getFacade()->postOverrideHandler(document); }) << "\n";
}

void ApiController::apiPostDatetime(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  Json::Value document = parseObject(request);
  // timezone is optional, but when present it must be a string naming a zone file, so 42 or
  // "../etc" get 400.
  if (document.isMember("timezone") &&
      (!document["timezone"].isString() || !isTimeZoneName(document["timezone"].asString()))) {
    throw HttpError(400, "timezone must name a zone of " + Time::TIMEZONE_BASE_PATH + " (e.g. US/Pacific)");
  }
  // isEpochTime is tested first, and the short-circuit keeps asUInt64 below from reaching a
  // negative, fractional or text newTime; both bounds are inclusive.
  if (document.isMember("newTime") &&
      (!isEpochTime(document["newTime"]) || document["newTime"].asUInt64() < EARLIEST_NEW_TIME ||
       document["newTime"].asUInt64() > LATEST_NEW_TIME)) {
    throw HttpError(400, "newTime must be a whole number of seconds since 1970 within the years 2020 to 2100");
  }
  response << answerFailures([&] { return application_->getFacade()->saveDatetimeHandler(document); }) << "\n";
}

void ApiController::apiPostFirmware(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  // One fixed slot outside the document root: nothing uploaded is ever
  // served, let alone run, and a new upload replaces the last.
  std::string directory = BlackLib::systemPath(FirmwareUpgrade::UPLOAD_DIRECTORY);
  std::error_code ignored;
  // Errors from creating the directory are dropped here; a directory that already exists is no
  // error.
  std::filesystem::create_directories(directory, ignored);
  // Quota and name are handed to handleUploads; uploadFiles stays empty when no file part arrived.
  request.handleUploads(directory, FIRMWARE_NAME, MAX_FIRMWARE_SIZE);
  if (request.uploadFiles.empty()) {
    throw HttpError(400, std::string("No file: upload ") + FIRMWARE_NAME + " as multipart/form-data");
  }
  for (Mongoose::UploadFile& file : request.uploadFiles) {
    // Each file is stored in the same slot directory and its name echoed back.
    file.saveTo(directory);
    response << "Uploaded file: " << file.getName() << "\n";
  }
}

void ApiController::apiUpgradeFirmware(Request& request, StreamResponse& response) {
  printUrl(request);
  if (!requireLogin(request, response)) return;
  // An empty body installs the upload; {"rollback": true} goes back to the
  // kept previous package, which an upgrade never does by itself.
  bool rollBack = false;
  // Whitespace-only counts as empty here too, so this route never gets parseObject's empty-body
  // 400.
  if (request.getData().find_first_not_of(" \t\r\n") != std::string::npos) {
    Json::Value document = parseObject(request);
    if (document.isMember("rollback") && !document["rollback"].isBool()) {
      throw HttpError(400, "rollback must be true or false");
    }
    // The default covers a missing key; the isBool check above refuses values such as "yes" or 1
    // that asBool would otherwise convert.
    rollBack = document.get("rollback", false).asBool();
  }
  std::string refusal = application_->getFacade()->upgradeFirmwareHandler(rollBack);
  if (!refusal.empty()) {
    // A non-empty string from the facade is its reason for refusing; 422 sets this apart from the
    // 400s for malformed input.
    throw HttpError(422, "Upgrade failed: " + refusal);
  }
  response << "Upgrade succeeded\n";
}

void ApiController::apiPostLogin(Request& request, StreamResponse& response) {
  printUrl(request);
  // The lockout is checked before the body is read, so a locked-out address gets 429 whatever it
  // sends.
  if (throttled(request, response)) return;
  Json::Value document = parseObject(request, MAX_LOGIN_BODY_SIZE);
  // A missing key yields null, which is refused below just as a number would be.
  const Json::Value& password = document["password"];
  if (!password.isString()) {
    throw HttpError(400, "password must be text");
  }
  if (!checkPasswordOrAnswer(request, response, password)) return;
  logIn(request, response);
  // The login stands even with the factory password; the reply tells the pages to change it, since
  // the other POST routes answer 403 until then.
  if (application_->getSettings()->getLoginSettings()->isFactoryPassword()) {
    Json::Value reply;
    reply["mustChangePassword"] = true;
    response << reply << "\n";
    return;
  }
  // A null Json::Value streams as null.
  response << Json::Value() << "\n";
}

void ApiController::apiPostPassword(Request& request, StreamResponse& response) {
  printUrl(request);
  // Throttled like the login because it checks a password too; no session is needed, since the
  // current password proves the caller.
  if (throttled(request, response)) return;
  Json::Value document = parseObject(request, MAX_LOGIN_BODY_SIZE);
  const Json::Value& password = document["password"];
  const Json::Value& newPassword = document["newPassword"];
  if (!password.isString() || !newPassword.isString()) {
    throw HttpError(400, "password (the current one) and newPassword must be text");
  }
  if (!checkPasswordOrAnswer(request, response, password)) return;
  // The new password's rules are checked only once the current password has passed, so a wrong
  // password always gets 401 first.
  std::string problem = LoginSettings::newPasswordProblem(newPassword.asString());
  if (!problem.empty()) {
    throw HttpError(400, problem);
  }
  try {
    application_->getFacade()->changePassword(newPassword.asString());
  } catch (const std::runtime_error& failure) {
    throw HttpError(500, failure.what());
  }
  // Every session logged in with the old password is logged out; this one
  // proved the password and stays in, under a fresh identifier.
  ++passwordGeneration_;
  // logIn reads the raised count, so this session matches the new generation.
  logIn(request, response);
  response << Json::Value() << "\n";
}

void ApiController::apiGetSession(Request& request, StreamResponse& response) {
  Json::Value state;
  // Worked out from the session, so a session from before a password change reports false.
  state["loggedIn"] = isLoggedIn(request);
  state["mustChangePassword"] = application_->getSettings()->getLoginSettings()->isFactoryPassword();
  response << state << "\n";
}

void ApiController::apiPostLogout(Request& request, StreamResponse& response) {
  printUrl(request);
  // Only a session that is still logged in may log out; one from an old password gets 401.
  if (!isLoggedIn(request)) {
    answer(response, 401, "Login required");
    return;
  }
  sessions->end(request, response);
  // Clearing the request's session keeps later code on this request from seeing the ended one.
  request.setSession(nullptr);
  response << Json::Value() << "\n";
}
