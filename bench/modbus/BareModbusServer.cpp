// The floor of the Modbus benchmark: libmodbus answering 25 holding registers
// at 30001 on 127.0.0.1 with nothing behind them.
// Usage: modbus-bench-bare-server PORT
#include <modbus/modbus.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  modbus_t* context = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
  modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, 30001, 25, 0, 0);
  int listening = modbus_tcp_listen(context, 1);
  if (context == nullptr || map == nullptr || listening == -1) return 1;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    modbus_tcp_accept(context, &listening);
    for (int length; (length = modbus_receive(context, query)) != -1;) {
      if (length > 0) modbus_reply(context, query, length, map);
    }
    modbus_close(context);
  }
}
