#ifndef ZEPHYRIX_TESTS_HTTPEXCHANGE_H
#define ZEPHYRIX_TESTS_HTTPEXCHANGE_H

#include <string>

// Sends a request written by hand to 127.0.0.1:port and returns every byte
// the server sends until it closes the connection ("" if it cannot connect).
std::string httpExchange(int port, const std::string& request);
// The same from another loopback address (e.g. "127.0.0.2"), as a second
// client machine would.
std::string httpExchangeFrom(const std::string& source, int port, const std::string& request);

// The body of a wire response (after the first empty line).
std::string httpBody(const std::string& wire);

#endif
