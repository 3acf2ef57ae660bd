/*
 * Tests DisplayFrameReader, which cuts a stream that may arrive in chunks into frame bodies, each
 * starting at "@" and ending at "!". feed appends the bodies it completes and returns how many
 * frames it dropped. Cases cover noise before a frame, an empty body, an "@" inside a body, the
 * MAX_BODY_BYTES limit and recovery after an over-long frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/links/DisplayFrameReader.h"

namespace {

struct Case {
  std::vector<std::string> chunks;  // as the port delivers them
  std::vector<std::string> bodies;
  int dropped;
};

TEST(DisplayFrameReaderTest, CutsTheStreamIntoBodies) {
  // A body of exactly MAX_BODY_BYTES is kept; one byte more drops the frame, counted once however
  // far it runs.
  const std::string longBody(DisplayFrameReader::MAX_BODY_BYTES, 'x');
  const std::string tooLong(DisplayFrameReader::MAX_BODY_BYTES + 1, 'x');
  for (const Case& c : std::vector<Case>{
           {{"xx@S!"}, {"S"}, 0},
           {{"@S", "!@", "P!"}, {"S", "P"}, 0},
           {{"@!"}, {""}, 0},
           {{"noise!", "@H!"}, {"H"}, 0},
           {{"@UO18,5,abc!@V0!"}, {"UO18,5,abc", "V0"}, 0},
           // An "@" inside a frame is part of its body.
           {{"@S@P!"}, {"S@P"}, 0},
           {{"@" + longBody + "!"}, {longBody}, 0},
           // Over-long: dropped, then the next "@" starts a frame again; the
           // "!" of the dropped frame ends nothing.
           {{"@" + tooLong, "!@S!"}, {"S"}, 1},
           {{"@" + tooLong + "@E!"}, {"E"}, 1},
           {{"@" + tooLong + tooLong + tooLong, "@T!"}, {"T"}, 1},
       }) {
    DisplayFrameReader reader;
    std::vector<std::string> bodies;
    int dropped = 0;
    for (const std::string& chunk : c.chunks) {
      dropped += reader.feed(chunk.data(), chunk.size(), &bodies);
    }
    // The first 20 bytes of the first chunk name the failing case.
    EXPECT_EQ(c.bodies, bodies) << c.chunks.front().substr(0, 20);
    EXPECT_EQ(c.dropped, dropped) << c.chunks.front().substr(0, 20);
  }
}

TEST(DisplayFrameReaderTest, ResetForgetsAPartialFrame) {
  DisplayFrameReader reader;
  std::vector<std::string> bodies;
  reader.feed("@UO18,5", 7, &bodies);
  // The partial "@UO18,5" is discarded, so ",50!" is noise and only "S" is produced.
  reader.reset();
  reader.feed(",50!@S!", 7, &bodies);
  EXPECT_EQ(std::vector<std::string>{"S"}, bodies);
}

}  // namespace
