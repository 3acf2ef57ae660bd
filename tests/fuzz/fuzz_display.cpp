// The display's serial line: frames cut the same however the bytes arrive,
// and every frame body answered as the panel expects. A refused settings
// (@UO) or override (@V) form changes nothing; an accepted settings form is
// on the medium, as the running settings hold it.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "src/app/Zephyrix.h"
#include "src/links/DisplayFrameReader.h"
#include "src/links/DisplayThread.h"
#include "src/settings/Settings.h"

namespace {

// Everything a form may change: the settings, the override and the outputs.
std::string controllerState(Zephyrix* app) {
  return Fuzz::compact(app->getSettings()->getJsonObject()) + "|" + Fuzz::outputs(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Zephyrix* app = Fuzz::application();
  DisplayThread* display = app->getDisplayThread();
  const std::string settingsFile = Fuzz::file(Settings::saveFileName_);

  Fuzz::Input input(data, size);
  const std::size_t step = input.byte() % 16 + 1;
  const std::string stream = input.rest();

  // Whole, and in pieces of `step` bytes.
  DisplayFrameReader whole;
  std::vector<std::string> bodies;
  int dropped = whole.feed(stream.data(), stream.size(), &bodies);
  DisplayFrameReader pieces;
  std::vector<std::string> pieceBodies;
  int pieceDropped = 0;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    pieceDropped += pieces.feed(stream.data() + at, std::min(step, stream.size() - at), &pieceBodies);
  }
  FUZZ_CHECK(bodies == pieceBodies && dropped == pieceDropped, "frames depend on how the bytes arrive");

  for (const std::string& body : bodies) {
    FUZZ_CHECK(body.size() <= DisplayFrameReader::MAX_BODY_BYTES, "an over-long body");
    FUZZ_CHECK(body.find('!') == std::string::npos, "a body holds the end of its frame");

    // Only the forms change anything; the rest are checked for framing.
    const bool form = body.compare(0, 2, "UO") == 0 || body.compare(0, 1, "V") == 0;
    const std::string before = form ? controllerState(app) : "";
    const std::string fileBefore = form ? Fuzz::readFile(settingsFile) : "";
    const std::string reply = display->buildReply(body);

    // "" or one frame the panel can cut out of the line.
    if (!reply.empty()) {
      FUZZ_CHECK(reply.size() >= 2 && reply.front() == '@' && reply.back() == '!', reply);
      FUZZ_CHECK(reply.find_first_of("@!", 1) == reply.size() - 1, "a reply with a frame mark inside: " + reply);
    }
    if (!form) continue;
    if (reply != "@Updated!") {
      FUZZ_CHECK(before == controllerState(app), "refused form " + body + " changed the controller");
      FUZZ_CHECK(Fuzz::readFile(settingsFile) == fileBefore, "refused form " + body + " changed the file");
    } else if (body[0] == 'U') {
      Json::Value saved;
      FUZZ_CHECK(Fuzz::parseJson(Fuzz::readFile(settingsFile), &saved), "saved settings do not parse");
      const Json::Value running = app->getSettings()->getJsonObject();
      FUZZ_CHECK(Fuzz::difference(saved, running).empty(), "the file differs from the running settings at " + Fuzz::difference(saved, running));
    }
  }
  return 0;
}
