// The energy file and the checkpoint of the open interval, as a power cut or
// a broken medium may leave them. An energy file that loads re-saves to a
// file that loads to the same history; one that does not load leaves the
// history empty and is kept aside, never lost. A checkpoint adds a believable
// amount of energy to the open interval, or nothing.
#include <cmath>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "src/records/Energy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string directory = Fuzz::file("/var/lib/zephyrix");
  const std::string energyFile = Fuzz::file(Energy::saveFileName_);
  const std::string checkpointFile = Fuzz::file(Energy::checkpointFileName_);
  std::filesystem::create_directories(directory);
  Fuzz::clearDirectory(directory);

  Fuzz::Input input(data, size);
  const bool checkpoint = input.byte() & 1;
  const std::string content = input.rest();

  if (checkpoint) {
    Energy energy;
    Fuzz::writeFile(checkpointFile, content);
    const float before = energy.getIntervalEnergyInBtu();
    const float added = energy.recoverCheckpoint();
    FUZZ_CHECK(std::isfinite(added) && added >= 0 && added <= Energy::MAX_CHECKPOINT_BTU, std::to_string(added));
    FUZZ_CHECK(energy.getIntervalEnergyInBtu() == before + added, "the interval does not hold what was recovered");
    return 0;
  }

  Energy fresh;
  Energy energy;
  Fuzz::writeFile(energyFile, content);
  if (energy.loadFromFile() != 0) {
    FUZZ_CHECK(Fuzz::difference(energy.getJsonObject(), fresh.getJsonObject()).empty(),
               "a refused file changed the history");
    // Kept aside byte for byte under another name.
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      kept = kept || (entry.path() != energyFile && Fuzz::readFile(entry.path()) == content);
    }
    FUZZ_CHECK(kept && !Fuzz::exists(energyFile), "a refused energy file was not kept aside");
    return 0;
  }

  const Json::Value loaded = energy.getJsonObject();
  FUZZ_CHECK(std::isfinite(energy.getLifetimeEnergy()), Fuzz::compact(loaded));
  for (float total : energy.getMonthlyAndLifetimeEnergy(12)) FUZZ_CHECK(std::isfinite(total), Fuzz::compact(loaded));

  FUZZ_CHECK(energy.writeToFile() == 0, "cannot write the energy file");
  Energy reloaded;
  FUZZ_CHECK(reloaded.loadFromFile() == 0, "a written energy file does not load");
  const std::string change = Fuzz::difference(loaded, reloaded.getJsonObject());
  FUZZ_CHECK(change.empty(), "the history changed through a save and a load at " + change);
  return 0;
}
