#ifndef ZEPHYRIX_APICONTROLLER_H
#define ZEPHYRIX_APICONTROLLER_H

#include <json/json.h>

#include <string>

#include "src/api/LoginThrottle.h"
#include "web/StreamResponse.h"
#include "web/WebController.h"

class Zephyrix;

// The REST API of the controller. GET routes are open (a wall panel shows the
// status without a login); every POST route but the login needs a session
// that logged in with the password of the login settings.
class ApiController : public Mongoose::WebController {
 public:
  static constexpr int GC_DIVISOR = 100;
  // The session value that marks a logged-in session.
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

  // A zone of the zone database: a relative name of letters, digits, "_",
  // "-", "+" and "/" (no "." or ".." part) that names a file under it.
  static bool isTimeZoneName(const std::string& name);

 private:
  // The body as a JSON object; HttpError 400 with the reason otherwise.
  static Json::Value parseObject(Mongoose::Request& request);
  static bool isLoggedIn(Mongoose::Request& request);
  // False after answering 401 when the session has not logged in.
  static bool requireLogin(Mongoose::Request& request, Mongoose::StreamResponse& response);
  static void answer(Mongoose::StreamResponse& response, int code, const std::string& reason);
  static void printUrl(const Mongoose::Request& request);

  Zephyrix* application_;
  LoginThrottle loginThrottle_;
};

#endif
