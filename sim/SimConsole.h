#ifndef ZEPHYRIX_SIM_SIMCONSOLE_H
#define ZEPHYRIX_SIM_SIMCONSOLE_H

#include <string>

// Keeps the terminal for the simulator's own lines (the sandbox, the web
// address, status lines, warnings) while the controller's console, which at
// high speed is hundreds of lines a second, goes to a log file. The
// controller writes to standard output and error as on the board; the
// simulator writes through here. Every line is one write, so lines from
// several threads do not mix.
class SimConsole {
 public:
  // Moves standard output and error to the file (appended to), keeping the
  // terminal for line() and warning(). "" on success, else the reason (the
  // console then stays on the terminal).
  static std::string moveControllerConsoleTo(const std::string& path);
  // A line of the simulator's own on the terminal's output or error.
  static void line(const std::string& text);
  static void warning(const std::string& text);

 private:
  static void writeLine(int fd, const std::string& text);
  static int outFd_;
  static int errFd_;
};

#endif
