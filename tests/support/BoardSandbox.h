#ifndef ZEPHYRIX_TESTS_BOARDSANDBOX_H
#define ZEPHYRIX_TESTS_BOARDSANDBOX_H

#include <string>

#include "sim/SimBoard.h"
#include "support/Sandbox.h"

// A simulated board in a fresh temporary directory, with the system root
// pointed at it for the object's life (restored to "" afterwards).
class BoardSandbox {
 public:
  BoardSandbox();
  ~BoardSandbox();
  BoardSandbox(const BoardSandbox&) = delete;
  BoardSandbox& operator=(const BoardSandbox&) = delete;

  SimBoard& board() { return board_; }
  // The sandbox file standing for an absolute path of the board.
  std::string file(const std::string& absolutePath) const { return board_.sandboxPath(absolutePath); }

 private:
  TempDirectory directory_;
  SimBoard board_;
};

#endif
