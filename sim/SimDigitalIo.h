#ifndef ZEPHYRIX_SIM_SIMDIGITALIO_H
#define ZEPHYRIX_SIM_SIMDIGITALIO_H

class SimBoard;

// The contacts and outputs of the simulated board in the controller's own
// terms: close a zone thermostat, set the ZCOM or Option 2 jumper, press S1;
// see whether a relay is closed and at what speed a pump runs. A closed
// contact or a pressed button pulls its line low, as on the board.
class SimDigitalIo {
 public:
  explicit SimDigitalIo(SimBoard& board);

  // Opens every thermostat and option contact and releases S1: a board with
  // nothing connected to its contact terminals.
  void releaseAllContacts();

  // zone 0 ... 3 is Z1 ... Z4; false outside that range.
  bool setThermostatClosed(int zone, bool closed);
  void setZcomSelected(bool closed);
  void setOption2Closed(bool closed);
  void setButtonS1Pressed(bool pressed);

  // relay 0 ... 2 is relay 1 ... 3; false outside that range or when the
  // line cannot be read.
  bool isRelayClosed(int relay) const;
  // pump 0 is the collector pump, 1 the storage pump: the share of the PWM
  // period the pump is driven, in percent; -1 for another pump or when the
  // output files cannot be read.
  double getPumpSpeedInPercent(int pump) const;

 private:
  SimBoard& board_;
};

#endif
