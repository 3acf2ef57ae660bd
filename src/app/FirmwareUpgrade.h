#ifndef ZEPHYRIX_FIRMWAREUPGRADE_H
#define ZEPHYRIX_FIRMWAREUPGRADE_H

#include <json/json.h>

#include <string>

// The firmware upgrade of the board: an installer uploads a Debian package of
// this product to PACKAGE_FILE (a fixed slot outside the web server's
// document root) and asks for it to be installed, or asks to go
// back to the previous package kept on the board.
//
// The upload is first moved to a file of its own in PENDING_DIRECTORY, so
// that the file installed is the file checked, whatever is uploaded next.
// Nothing is started unless the package carries a valid signature of the
// product's release key (debsig-verify, with the policy and keyring our own
// package installs), is named PRODUCT, is built for this controller's
// architecture and is newer than the running version; a roll-back asked for
// explicitly installs the newest kept package older than the running one.
// So a stranger's package never runs as root and a wrong upload cannot leave
// the board without its controller.
//
// The install runs in a transient systemd unit of its own (INSTALLER_PREFIX,
// then the package): the package restarts this service, and an install
// inside the service's cgroup would be killed with it; while one install
// runs, systemd-run refuses a second. The installer script checks the
// dependencies first, waits for the new controller to report ready and
// reinstalls the kept package when it does not; it records the outcome in
// OUTCOME_FILE, which the next start of the controller reports and moves to
// LAST_UPGRADE_FILE, the outcome the status shows. A refusal here is recorded
// there at once. Every attempt is appended to LOG_FILE. All paths are the
// board's, taken under the system root.
class FirmwareUpgrade {
 public:
  static const char* const UPLOAD_DIRECTORY;   // "/var/lib/zephyrix/upload/"
  static const char* const PACKAGE_FILE;       // UPLOAD_DIRECTORY "firmware.deb"
  static const char* const PENDING_DIRECTORY;  // "/var/lib/zephyrix"
  static const char* const KEPT_DIRECTORY;     // "/var/lib/zephyrix/firmware"
  static const char* const LOG_FILE;           // "/var/lib/zephyrix/upgrade.log"
  static const char* const OUTCOME_FILE;       // "/var/lib/zephyrix/upgrade.outcome"
  static const char* const LAST_UPGRADE_FILE;  // "/var/lib/zephyrix/last-upgrade"
  static const char* const PRODUCT;            // "zephyrix"
  // The Debian architecture this controller was built for ("armhf" on the
  // board).
  static const char* const ARCHITECTURE;
  // The installer's shell command line but its arguments: the package's
  // installer script in a transient unit.
  static const char* const INSTALLER_PREFIX;
  // Outcome files larger than this are not read.
  static const std::size_t MAX_OUTCOME_SIZE = 4096;

  enum class Request { UPGRADE, ROLL_BACK };

  // UPGRADE takes the uploaded package, ROLL_BACK the kept previous one;
  // checks it and starts its install in the background. 0 once the install
  // is started (not finished), -1 when there is no package, it is refused
  // (and an upload removed) or the installer could not be started. One
  // attempt at a time. The reason of a refusal goes to *refusal when given.
  static int start(Request request = Request::UPGRADE, std::string* refusal = nullptr);

  // "" when the file carries a valid signature of the release key, else why
  // not (the verifier's own line).
  static std::string checkSignature(const std::string& path);
  // "" when the file is a package of PRODUCT for ARCHITECTURE, else why it is
  // not. *version gets the package's version when it is.
  static std::string checkPackage(const std::string& path, std::string* version);
  // Whether Debian version a sorts after version b (dpkg's own comparison).
  static bool isNewer(const std::string& a, const std::string& b);

  // At start-up: the outcome of the install that ran before this start, if
  // any, goes to standard output (the journal) and the upgrade log, once,
  // and becomes the last upgrade's outcome, which is returned (null when
  // there was none).
  static Json::Value reportLastOutcome();

  // For the status: the last upgrade's "version", "time", "result"
  // ("succeeded", "refused", "rolled back", "failed", "repaired") and
  // "reason"; null when there was none.
  static Json::Value getLastUpgrade();
  // The version a roll-back would install, "" when no older package is kept.
  static std::string getRollbackVersion();

 private:
  // Moves the upload (or copies the kept package) to a new file in
  // PENDING_DIRECTORY, whose board path goes to *boardPath; "" or why not.
  static std::string takePackage(const std::string& source, bool move, std::string* boardPath);
  // The board path of the kept package a roll-back installs, "" when none.
  static std::string rollbackPackage(std::string* version);
  static void recordRefusal(const std::string& version, const std::string& reason);
  static void log(const std::string& message);
};

#endif
