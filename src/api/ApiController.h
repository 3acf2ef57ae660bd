#ifndef ZEPHYRIX_APICONTROLLER_H
#define ZEPHYRIX_APICONTROLLER_H

#include <json/json.h>

#include <atomic>
#include <string>

#include "src/api/LoginThrottle.h"
#include "web/StreamResponse.h"
#include "web/WebController.h"

class Zephyrix;

// The REST API of the controller. GET routes are open (a wall panel shows the
// status without a login); every POST route but the login and the password
// change needs a session that logged in with the password in force. While
// that is the factory password, those routes answer 403: it only serves to
// set a real one.
class ApiController : public Mongoose::WebController {
 public:
  static constexpr int GC_DIVISOR = 100;
  // The upload quota of the firmware slot.
  static constexpr std::size_t MAX_FIRMWARE_SIZE = Mongoose::Request::MAX_UPLOAD_SIZE;
  // The session value that marks a logged-in session: the number of
  // password changes before the login, so that a change logs out every
  // session of the old password.
  static const char* const LOGGED_IN;

  explicit ApiController(Zephyrix* application);

  void setup() override;

  void apiGetSettings(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiGetSystem(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiGetNetwork(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiGetSystemChart(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiGetEnergyChart(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiGetMqttStatus(Mongoose::Request& request, Mongoose::StreamResponse& response);
  // Prometheus's scrape, open like the status.
  void apiGetMetrics(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostSettings(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostSystem(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostNetwork(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostOverride(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostDatetime(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostFirmware(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiUpgradeFirmware(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostLogin(Mongoose::Request& request, Mongoose::StreamResponse& response);
  void apiPostLogout(Mongoose::Request& request, Mongoose::StreamResponse& response);
  // {"password": current, "newPassword": new}; needs the current password
  // whether or not the session is logged in.
  void apiPostPassword(Mongoose::Request& request, Mongoose::StreamResponse& response);
  // {"loggedIn": .., "mustChangePassword": ..}: what the pages show first.
  void apiGetSession(Mongoose::Request& request, Mongoose::StreamResponse& response);

  // A zone of the zone database: a relative name of letters, digits, "_",
  // "-", "+" and "/" (no "." or ".." part) that names a file under it.
  static bool isTimeZoneName(const std::string& name);

  // The body as a JSON object; HttpError 400 with the reason otherwise, 413
  // beyond maxSize. Size, encoding and nesting are checked before parsing.
  static Json::Value parseObject(Mongoose::Request& request,
                                 std::size_t maxSize = Mongoose::Request::MAX_BODY_SIZE);

 private:
  bool isLoggedIn(Mongoose::Request& request) const;
  // A fresh session, logged in with the password in force.
  void logIn(Mongoose::Request& request, Mongoose::StreamResponse& response);
  // False after answering 403 while the factory password is in force, or
  // 401 when the session has not logged in.
  bool requireLogin(Mongoose::Request& request, Mongoose::StreamResponse& response);
  // False after answering 401 (and counting a wrong attempt of the address).
  bool checkPasswordOrAnswer(Mongoose::Request& request, Mongoose::StreamResponse& response,
                             const Json::Value& password);
  // True after answering 429 while the address is locked out.
  bool throttled(Mongoose::Request& request, Mongoose::StreamResponse& response);
  static void answer(Mongoose::StreamResponse& response, int code, const std::string& reason);
  static void printUrl(const Mongoose::Request& request);

  Zephyrix* application_;
  LoginThrottle loginThrottle_;
  std::atomic<unsigned long> passwordGeneration_{0};
};

#endif
