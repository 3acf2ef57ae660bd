/*
 * Parses the simulator's command line into option fields. parse() walks argv, handles the
 * value-less flags itself, splits "--name=value" or takes the next argument as the value, and
 * hands each pair to setOption, which dispatches to a validator for that option. Every refusal
 * goes through bad(), which stores the message in error_ and returns false, so a BAD outcome
 * carries its reason. Checks that involve two options run after all arguments, so their order does
 * not matter.
 */
#include "sim/SimulatorOptions.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utils/Time.h"

// Defaults used when the matching option is not given.
const char* const SimulatorOptions::DEFAULT_TIME_ZONE = "US/Pacific";
const char* const SimulatorOptions::DEFAULT_MONITOR_HOST = "127.0.0.1";
const char* const SimulatorOptions::DEFAULT_INTERNET_PROBE = "http://127.0.0.1:9/";
const char* const SimulatorOptions::DEFAULT_ETH0_ADDRESS = "192.168.1.50";

namespace {

// Options that take a value; every one of them does but --help and
// --safe-outputs, --modbus-debug.
const char* const VALUE_OPTIONS[] = {"root",           "start", "tz",        "speed",       "duration",     "plant",
                                     "scenario",       "trace", "http-port", "modbus-port", "monitor-host", "tank",
                                     "status-interval", "modbus-rtu-device", "monitor-port", "display-device",
                                     "internet-probe",  "eth0-address",      "wlan0-address", "mqtt-host",
                                     "mqtt-port"};

// Linear search of VALUE_OPTIONS. A new option that takes a value needs an entry there and a
// branch in setOption, because a listed name with no branch falls through to the --tank handling.
bool takesValue(const std::string& name) {
  for (const char* option : VALUE_OPTIONS) {
    if (name == option) return true;
  }
  return false;
}

// A plain decimal number, all of the text, finite.
bool parseNumber(const std::string& text, double* number) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars does not accept a leading '+', so it is skipped here. A '-' is left to from_chars,
  // so negatives parse and callers refuse them by range.
  if (first != last && *first == '+') ++first;
  auto result = std::from_chars(first, last, *number);
  // Example: "1e3" gives 1000; "12abc" fails because parsing stops before the end; "+" alone fails
  // because nothing is left after the skip; "inf" fails isfinite.
  return first != last && result.ec == std::errc() && result.ptr == last && std::isfinite(*number);
}

// Every one of the count characters starting at from must be an ASCII digit; running past the end
// counts as a non-digit.
bool isDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int numberAt(const std::string& text, std::size_t from, std::size_t count) {
  // Called only on spans isDigits has checked, so stoi gets plain digits, and at most four of them
  // fit an int.
  return std::stoi(text.substr(from, count));
}

}  // namespace

SimulatorOptions::Outcome SimulatorOptions::parse(int argc, const char* const argv[]) {
  // Later repetitions of an option overwrite earlier values.
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Returns at once, so arguments after it are not checked.
    if (argument == "--help" || argument == "-h") {
      return Outcome::HELP;
    }
    // The flags take no value and accept no "=" form: "--console=1" is split, and "console" is
    // then refused as an unknown option.
    if (argument == "--console") {
      console_ = true;
      continue;
    }
    if (argument == "--safe-outputs") {
      safeOutputs_ = true;
      continue;
    }
    if (argument == "--modbus-debug") {
      modbusDebug_ = true;
      continue;
    }
    // Anything not starting with "--", including single-dash forms other than -h, is refused, and
    // so is "--" alone.
    if (argument.compare(0, 2, "--") != 0 || argument.size() == 2) {
      bad("unexpected argument \"" + argument + "\" (options start with --; see --help)");
      return Outcome::BAD;
    }
    std::string name = argument.substr(2);
    std::string value;
    std::size_t equals = name.find('=');
    // Only the first '=' splits: "--root=a=b" gives name "root" and value "a=b", while "--root="
    // gives an empty value that setOption refuses.
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
    }
    // An unknown name is refused before any value is taken, so it does not swallow the next
    // argument.
    if (!takesValue(name)) {
      bad("unknown option --" + name + " (see --help)");
      return Outcome::BAD;
    }
    // Without '=', the next argument is the value even if it starts with "--": "--root --help"
    // sets the root to "--help".
    if (equals == std::string::npos) {
      if (i + 1 >= argc) {
        bad("--" + name + " needs a value");
        return Outcome::BAD;
      }
      value = argv[++i];
    }
    // setOption has already recorded its reason through bad(); the failure is only passed on here.
    if (!setOption(name, value)) {
      return Outcome::BAD;
    }
  }
  // Both Modbus links at once are refused. This runs after the loop, so either order of the two
  // options is caught.
  if (modbusPort_ != 0 && !modbusRtuDevice_.empty()) {
    bad("--modbus-port and --modbus-rtu-device: the controller serves Modbus on one link only");
    return Outcome::BAD;
  }
  if (safeOutputs_ && rootDirectory_.empty()) {
    bad("--safe-outputs needs the --root of the board whose outputs it makes safe");
    return Outcome::BAD;
  }
  return Outcome::RUN;
}

// Each branch validates and stores one option. A false return always comes with error_ set.
bool SimulatorOptions::setOption(const std::string& name, const std::string& value) {
  if (name == "root") {
    // Any non-empty text is kept; whether the directory exists is not checked here.
    if (value.empty()) return bad("--root needs a directory");
    rootDirectory_ = value;
    return true;
  }
  if (name == "start") return parseStart(value);
  if (name == "tz") return parseTimeZone(value);
  if (name == "speed") return parseSpeed(value);
  // duration must be above 0, while status-interval may be 0, which the help text says turns
  // status lines off.
  if (name == "duration") return parsePositiveSeconds(name, value, false, &durationInSeconds_);
  if (name == "status-interval") return parsePositiveSeconds(name, value, true, &statusIntervalInSeconds_);
  if (name == "plant") {
    if (value == "sunny") {
      plant_ = Plant::SUNNY;
    } else if (value == "manual") {
      plant_ = Plant::MANUAL;
    } else {
      return bad("--plant must be sunny or manual, not \"" + value + "\"");
    }
    return true;
  }
  if (name == "scenario" || name == "trace") {
    if (value.empty()) return bad("--" + name + " needs a file name");
    (name == "scenario" ? scenarioPath_ : tracePath_) = value;
    return true;
  }
  if (name == "http-port") return parsePort(name, value, &httpPort_);
  if (name == "modbus-port") return parsePort(name, value, &modbusPort_);
  if (name == "modbus-rtu-device") {
    if (value.empty()) return bad("--modbus-rtu-device needs a device path");
    modbusRtuDevice_ = value;
    return true;
  }
  if (name == "monitor-host") {
    if (value.empty()) return bad("--monitor-host needs a host name or address");
    monitorHost_ = value;
    return true;
  }
  if (name == "monitor-port") {
    // The uploader always runs (it closes the energy intervals): no port 0.
    if (!parsePort(name, value, &monitorPort_)) return false;
    // parsePort accepts 0, so 0 is refused here. monitorPort_ already holds it by then, but
    // parse() returns BAD anyway.
    if (monitorPort_ == 0) return bad("--monitor-port must be a port number from 1 to 65535, not \"0\"");
    return true;
  }
  // The comparison is on exact text: "LOCALHOST" or any other 127.x address is refused.
  if (name == "mqtt-host") {
    // Loopback names only: no run sends a packet off the machine.
    if (value != "127.0.0.1" && value != "localhost" && value != "::1") {
      return bad("--mqtt-host must be a broker on this machine (127.0.0.1, localhost or ::1), not \"" + value + "\"");
    }
    mqttHost_ = value;
    return true;
  }
  if (name == "mqtt-port") {
    if (!parsePort(name, value, &mqttPort_)) return false;
    // Like the monitor port, 0 passes parsePort and is refused afterwards.
    if (mqttPort_ == 0) return bad("--mqtt-port must be a port number from 1 to 65535, not \"0\"");
    return true;
  }
  if (name == "display-device") {
    if (value.empty()) return bad("--display-device needs a device path");
    displayDevice_ = value;
    return true;
  }
  if (name == "internet-probe") {
    if (value.empty()) return bad("--internet-probe needs a URL");
    internetProbe_ = value;
    return true;
  }
  if (name == "eth0-address") return parseInterfaceAddress(name, value, &eth0Address_);
  if (name == "wlan0-address") return parseInterfaceAddress(name, value, &wlan0Address_);
  // "tank"
  double temperature;
  // Only tank reaches this point, the one listed option without a branch above. Both bounds are
  // exclusive: 32 and 212 are refused, 33 and 211.9 are accepted.
  if (!parseNumber(value, &temperature) || temperature <= 32.0 || temperature >= 212.0) {
    return bad("--tank must be a water temperature in F above 32 and below 212, not \"" + value + "\"");
  }
  tankTemperatureInF_ = temperature;
  return true;
}

bool SimulatorOptions::parseStart(const std::string& value) {
  // YYYY-MM-DD HH:MM:SS
  const std::string form = "--start must be \"YYYY-MM-DD HH:MM:SS\" (local time), not \"" + value + "\"";
  // The shape is checked before any number is read: 19 characters, digits at fixed positions, and
  // '-', '-', ' ', ':', ':' at offsets 4, 7, 10, 13 and 16.
  if (value.size() != 19 || !isDigits(value, 0, 4) || value[4] != '-' || !isDigits(value, 5, 2) || value[7] != '-' ||
      !isDigits(value, 8, 2) || value[10] != ' ' || !isDigits(value, 11, 2) || value[13] != ':' ||
      !isDigits(value, 14, 2) || value[16] != ':' || !isDigits(value, 17, 2)) {
    return bad(form);
  }
  struct tm fields {};
  // struct tm counts years from 1900 and months from 0.
  fields.tm_year = numberAt(value, 0, 4) - 1900;
  fields.tm_mon = numberAt(value, 5, 2) - 1;
  fields.tm_mday = numberAt(value, 8, 2);
  fields.tm_hour = numberAt(value, 11, 2);
  fields.tm_min = numberAt(value, 14, 2);
  fields.tm_sec = numberAt(value, 17, 2);
  // The calendar check: a day the month lacks, an hour 24 or a year the
  // board's clock cannot hold are refused.
  struct tm check = fields;
  // The check runs on a copy, so start_ keeps the fields exactly as parsed whatever the call does
  // to its argument.
  if (Time::mkgmtime(&check) == -1) {
    return bad("--start \"" + value + "\" is not a date and time the board's clock can hold");
  }
  // -1 leaves daylight saving to be decided when the local time is converted in the simulated
  // zone.
  fields.tm_isdst = -1;
  start_ = fields;
  hasStart_ = true;
  return true;
}

bool SimulatorOptions::parseTimeZone(const std::string& value) {
  // Refuses an empty name, an absolute path and any name containing "..", then requires a regular
  // file below TIMEZONE_BASE_PATH; a directory such as "US" fails S_ISREG.
  bool plainName = !value.empty() && value.front() != '/' && value.find("..") == std::string::npos;
  struct stat status {};
  std::string path = Time::TIMEZONE_BASE_PATH + value;
  if (!plainName || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return bad("--tz \"" + value + "\" is not a zone of " + Time::TIMEZONE_BASE_PATH + " (e.g. US/Pacific)");
  }
  timeZone_ = value;
  return true;
}

bool SimulatorOptions::parseSpeed(const std::string& value) {
  // "max" leaves speed_ as it was, and a later numeric --speed clears maxSpeed_ again.
  if (value == "max") {
    maxSpeed_ = true;
    return true;
  }
  double speed;
  // Any positive finite factor passes, so 0.5 runs at half speed; 0, negatives and "inf" are
  // refused.
  if (!parseNumber(value, &speed) || speed <= 0.0) {
    return bad("--speed must be a number above 0 or \"max\", not \"" + value + "\"");
  }
  maxSpeed_ = false;
  speed_ = speed;
  return true;
}

bool SimulatorOptions::parsePort(const std::string& name, const std::string& value, int* port) {
  int number = -1;
  const char* last = value.data() + value.size();
  // from_chars for int takes a leading '-' but not '+', so "+80" is refused and "-1" fails the
  // range check.
  auto result = std::from_chars(value.data(), last, number);
  // An empty value is checked explicitly.
  if (value.empty() || result.ec != std::errc() || result.ptr != last || number < 0 || number > 65535) {
    return bad("--" + name + " must be a port number from 0 (off) to 65535, not \"" + value + "\"");
  }
  *port = number;
  return true;
}

bool SimulatorOptions::parseInterfaceAddress(const std::string& name, const std::string& value,
                                             std::string* address) {
  // "none" clears the address, which the help text gives as wlan0's default.
  if (value == "none") {
    address->clear();
    return true;
  }
  struct in_addr parsed {};
  if (::inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
    return bad("--" + name + " must be a dotted IPv4 address or \"none\", not \"" + value + "\"");
  }
  *address = value;
  return true;
}

bool SimulatorOptions::parsePositiveSeconds(const std::string& name, const std::string& value, bool zeroAllowed,
                                            double* seconds) {
  double number;
  // Negatives always fail, and zero fails unless zeroAllowed; fractions such as 0.5 pass.
  if (!parseNumber(value, &number) || number < 0.0 || (number == 0.0 && !zeroAllowed)) {
    return bad("--" + name + " must be a number of simulated seconds " + (zeroAllowed ? "(0 or more)" : "above 0") +
               ", not \"" + value + "\"");
  }
  *seconds = number;
  return true;
}

// Always returns false so callers can write "return bad(...)". Only the latest message is kept.
bool SimulatorOptions::bad(const std::string& message) {
  error_ = message;
  return false;
}

std::string SimulatorOptions::usage() {
  // A raw string literal, printed exactly as written with its line breaks. Its option list should
  // match VALUE_OPTIONS and the flags parse() handles.
  return R"(Usage: zephyrix-sim [OPTION]...
Runs the Zephyrix controller application on a simulated board, with a
virtual clock and a simulated solar plant.

  --root DIR            sandbox root: the board's files, settings, energy file
                        and logs (default: a new temporary directory, printed
                        at start). A settings file DIR/etc/zephyrix/zephyrix.conf
                        or energy file DIR/var/lib/zephyrix/energy.json placed
                        there before the run is used; everything is left in
                        place after the run.
  --start "YYYY-MM-DD HH:MM:SS"
                        simulated local time at the start (default: now)
  --tz ZONE             time zone of the simulated board (default US/Pacific).
                        As on the board, a settings file switches it to the
                        zone the file names (US/Pacific when it names none)
                        when the controller loads it.
  --speed N             the virtual clock runs N times faster than real time
                        (default 1); "max" runs as fast as the machine allows
  --duration S          exit with status 0 after S simulated seconds
                        (default: run until interrupted)
  --plant sunny|manual  sunny (default): a clear day on two collectors and an
                        80 gal tank, switched by relay 1 and the collector pump;
                        manual: the inputs change only by the scenario
  --tank F              tank temperature at the start, sunny plant (default 80)
  --scenario FILE       steps that change the board's inputs over time; a
                        malformed line is refused at start (exit status 2)
  --trace FILE          one JSON object per line for every operation pass
  --status-interval S   a status line every S simulated seconds (default 600;
                        0: none)
  --http-port P         port of the web interface on 127.0.0.1 (default 9090),
                        serving ROOT/var/www with the source tree's www/ in it;
                        0 turns it off
  --modbus-port P       serve Modbus TCP on 127.0.0.1:P, as if the settings
                        asked for TCP (default 0: no Modbus TCP)
  --modbus-rtu-device PATH
                        link the board's RS-485 port /dev/ttyO2 to PATH (e.g.
                        one end of a socat pseudo-terminal pair) and serve
                        Modbus RTU on it, as if the settings asked for RTU.
                        Without either option Modbus is off, whatever the
                        settings ask.
  --modbus-debug        libmodbus's frame dump and the register lines of
                        every Modbus request on the controller's console
  --monitor-host HOST   monitoring server to upload to (default 127.0.0.1)
  --monitor-port P      its port (default 1, where nothing listens: the
                        records are built and logged, nothing is sent)
  --mqtt-host HOST      turn the MQTT client on against a broker on this
                        machine, whatever the settings say
  --mqtt-port P         the broker's port (default 1883)
  --display-device PATH the display's serial port /dev/ttyO1 of the board
                        becomes a link to PATH, e.g. one end of a socat pty
                        pair (default: no display port)
  --internet-probe URL  where the network status asks "is the internet
                        there?" (default http://127.0.0.1:9/, a closed port)
  --eth0-address A, --wlan0-address A
                        IPv4 address of the simulated wired / wireless
                        interface, or "none" (defaults 192.168.1.50, none)
  --console             the controller's console (its log lines and errors)
                        on this terminal among the simulator's own lines,
                        instead of in ROOT/zephyrix-console.log
  --safe-outputs        with --root: only open the relays and stop the pumps
                        of that board, as the service does once the controller
                        has ended, and exit 0
  --help                this text

Both "--name value" and "--name=value" work. Exit status: 0 at the end of
--duration, on an interrupt or when the controller reboots the board; 1 when
the sandbox cannot be set up; 2 for a bad option or scenario. SIGTERM and
SIGINT stop the controller as on the board: its workers end, the relays open,
the pumps stop and the open energy interval is saved.

Scenario file: one step per line, "TIME INPUT VALUE", TIME in simulated
seconds from the start, "#" starts a comment:
  T1 .. T7                  temperature in F, "open" (cut lead) or "short"
  VFS_FLOW, PULSE_FLOW      gpm, not negative
  PRESSURE                  psi
  PYRANOMETER3/4            W/m2, not negative
  MAIN_CT, TANK_CT          amperes, not negative
  Z1 .. Z4, ZCOM, OPTION2   "closed" or "open"
  S1                        "press" or "release"
On the sunny plant an input a step sets is held from then on: the plant no
longer drives it.
)";
}
