#ifndef ZEPHYRIX_FIRMWAREUPGRADE_H
#define ZEPHYRIX_FIRMWAREUPGRADE_H

#include <string>

// The firmware upgrade of the board: an installer uploads a Debian package of
// this product to PACKAGE_FILE (a fixed slot outside the web server's
// document root) and asks for it to be installed.
//
// The upload is first moved out of the slot to a file of its own in
// PENDING_DIRECTORY, so that the file installed is the file checked, whatever
// is uploaded next. Nothing is started unless dpkg-deb reads it as a package
// named PRODUCT built for this controller's architecture, so a wrong upload
// cannot leave the board without its controller. The install runs in a
// transient systemd unit of its own (INSTALLER_PREFIX, then the package):
// the package restarts this service, and an install inside the service's
// cgroup would be killed with it; while one install runs, systemd-run
// refuses a second. The installer script records the outcome in
// OUTCOME_FILE; the next start of the controller reports it. Every attempt is
// appended to LOG_FILE. All paths are the board's, taken under the system
// root.
class FirmwareUpgrade {
 public:
  static const char* const PACKAGE_FILE;       // "/var/lib/zephyrix/upload/firmware.deb"
  static const char* const PENDING_DIRECTORY;  // "/var/lib/zephyrix"
  static const char* const LOG_FILE;           // "/var/lib/zephyrix/upgrade.log"
  static const char* const OUTCOME_FILE;       // "/var/lib/zephyrix/upgrade.outcome"
  static const char* const PRODUCT;            // "zephyrix"
  // The Debian architecture this controller was built for ("armhf" on the
  // board).
  static const char* const ARCHITECTURE;
  // The installer's shell command line but the package's path: the
  // package's installer script in a transient unit.
  static const char* const INSTALLER_PREFIX;

  // Takes the uploaded package, checks it and starts its install in the
  // background. 0 once the install is started (not finished), -1 when there
  // is no upload, the package is refused (and removed) or the installer
  // could not be started, with the reason in *refusal when given. One attempt
  // at a time.
  static int start(std::string* refusal = nullptr);

  // "" when the file is a package of PRODUCT for ARCHITECTURE, else why it is
  // not. *version gets the package's version when it is.
  static std::string checkPackage(const std::string& path, std::string* version);

  // At start-up: the outcome of the install that ran before this start, if
  // any, goes to standard output (the journal) and the upgrade log, once.
  static void reportLastOutcome();

 private:
  // Moves the upload to a new file in PENDING_DIRECTORY, whose board path
  // goes to *boardPath; "" or why it could not.
  static std::string takeUpload(std::string* boardPath);
  static void log(const std::string& message);
};

#endif
