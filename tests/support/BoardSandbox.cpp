/*
 * Builds the board in the temporary directory, which exists first because directory_ is declared
 * before board_. The system root points there until destruction resets it to an empty string.
 */
#include "support/BoardSandbox.h"

#include "platform/SystemRoot.h"

BoardSandbox::BoardSandbox() : board_(directory_.path()) { BlackLib::setSystemRoot(directory_.path()); }

BoardSandbox::~BoardSandbox() { BlackLib::setSystemRoot(""); }
