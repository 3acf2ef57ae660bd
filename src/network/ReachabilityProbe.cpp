/*
 * Tests whether the internet host and the monitoring server answer a body-less libcurl request
 * within the time-out. The internet URL and the server URL source sit under mutex_ and are read
 * afresh for each probe. Each request builds and frees its own curl handle, so probes can run in
 * parallel, and probeBoth runs the two at once. reportResult turns a libcurl code into true or
 * false and prints a line for it.
 */
#include "src/network/ReachabilityProbe.h"

#include <curl/curl.h>

#include <future>
#include <iostream>
#include <utility>

const char* const ReachabilityProbe::DEFAULT_INTERNET_PROBE_URL = "www.google.com";

namespace {

void initializeCurlOnce() {
  static std::once_flag initialized;
  // std::call_once runs the global libcurl setup exactly once, even when probes are built on
  // several threads; a failure is only printed.
  std::call_once(initialized, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) {
      std::cerr << "curl_global_init() returned error" << std::endl;
    }
  });
}

// Proxy name or host not resolved, or no connection to the host.
bool isUnreachable(int result) {
  return result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_RESOLVE_HOST ||
         result == CURLE_COULDNT_CONNECT;
}

}  // namespace

ReachabilityProbe::ReachabilityProbe() { initializeCurlOnce(); }

void ReachabilityProbe::setInternetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  internetUrl_ = url;
}

std::string ReachabilityProbe::getInternetUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return internetUrl_;
}

void ReachabilityProbe::setServerUrlSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  serverUrlSource_ = std::move(source);
}

// The source is copied under the lock and called outside it, so a slow source never holds up the
// setters. Without a source the URL is empty and the request for it fails.
std::string ReachabilityProbe::getServerUrl() const {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = serverUrlSource_;
  }
  return source ? source() : std::string();
}

int ReachabilityProbe::requestHeaders(const std::string& url) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    std::cerr << "curl_easy_init() call failed" << std::endl;
    return CURLE_FAILED_INIT;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // TIMEOUT_IN_SECONDS is a long, the type in which this option's variadic argument is read.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, TIMEOUT_IN_SECONDS);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  // Probes run on several threads at once: no signals for the name look-up
  // time-out.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Straight to the target: no proxy taken from the environment.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  CURLcode result = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return result;
}

bool ReachabilityProbe::reportResult(int result, const std::string& success, const std::string& unreachable) {
  // Each line in one write: the two probes of a report finish together.
  if (result == CURLE_OK) {
    std::cout << success + "\n" << std::flush;
    return true;
  }
  // Unreachable codes print a plain line on standard output. CURLE_AGAIN and CURLE_FAILED_INIT
  // print nothing here, and any other failure goes to standard error with libcurl's own text.
  if (isUnreachable(result)) {
    std::cout << unreachable + "\n" << std::flush;
  } else if (result != CURLE_AGAIN && result != CURLE_FAILED_INIT) {
    // (a handle that could not be made has been reported already)
    std::cerr << "Request failed:" + std::string(curl_easy_strerror(static_cast<CURLcode>(result))) + "\n"
              << std::flush;
  }
  return false;
}

bool ReachabilityProbe::isConnectedInternet() const {
  return reportResult(requestHeaders(getInternetUrl()), "Successful connection to Internet", "Not connect to Internet");
}

bool ReachabilityProbe::isConnectedServer() const {
  std::string url = getServerUrl();
  return reportResult(requestHeaders(url), "Successful connection to " + url, "Not connected to " + url);
}

ReachabilityProbe::Reachability ReachabilityProbe::probeBoth() const {
  // The server probe runs on its own thread while this thread probes the internet; get() joins it
  // before returning, so the captured this stays valid.
  std::future<bool> server = std::async(std::launch::async, [this] { return isConnectedServer(); });
  Reachability reachability;
  reachability.internet = isConnectedInternet();
  reachability.server = server.get();
  return reachability;
}
