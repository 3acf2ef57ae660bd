#ifndef BLACKLIB_BLACKDEFINITIONS_H
#define BLACKLIB_BLACKDEFINITIONS_H

// Names and fixed values shared by the board I/O classes. The enumerator
// values are stored and compared as integers, so they never change.

namespace BlackLib {

inline constexpr const char* DEFAULT_CAPE_MGR_NUMBER = "8";
inline constexpr const char* DEFAULT_OCP_NUMBER = "2";
inline constexpr const char* DEFAULT_HELPER_NUMBER = "14";
inline constexpr const char* DEFAULT_PWM_TEST_NUMBER = "15";
inline constexpr const char* DEFAULT_SPI0_PINMUX = "48030000";
inline constexpr const char* DEFAULT_SPI1_PINMUX = "481a0000";

inline constexpr const char* SEARCH_DIR_NOT_FOUND = "Not Found";
inline constexpr const char* PWM_TEST_NAME_NOT_FOUND = "PwmTestNameError";
inline constexpr const char* EQEP_DRIVER_NAME_NOT_FOUND = "EqepDriverNameError";
inline constexpr const char* GPIO_PIN_NOT_READY_STRING = "Gpio Pin Isn't Ready";
inline constexpr const char* FILE_COULD_NOT_OPEN_STRING = "File Couldn't Open";
inline constexpr const char* UART_READ_FAILED = "UartReadError";
inline constexpr const char* UART_WRITE_FAILED = "UartWriteError";

// Kernel GPIO numbers of the four 32-line banks.
// clang-format off
enum gpioName {
  GPIO_0 = 0, GPIO_1 = 1, GPIO_2 = 2, GPIO_3 = 3, GPIO_4 = 4, GPIO_5 = 5, GPIO_6 = 6, GPIO_7 = 7, GPIO_8 = 8,
  GPIO_9 = 9, GPIO_10 = 10, GPIO_11 = 11, GPIO_12 = 12, GPIO_13 = 13, GPIO_14 = 14, GPIO_15 = 15, GPIO_16 = 16,
  GPIO_17 = 17, GPIO_18 = 18, GPIO_19 = 19, GPIO_20 = 20, GPIO_21 = 21, GPIO_22 = 22, GPIO_23 = 23, GPIO_24 = 24,
  GPIO_25 = 25, GPIO_26 = 26, GPIO_27 = 27, GPIO_28 = 28, GPIO_29 = 29, GPIO_30 = 30, GPIO_31 = 31, GPIO_32 = 32,
  GPIO_33 = 33, GPIO_34 = 34, GPIO_35 = 35, GPIO_36 = 36, GPIO_37 = 37, GPIO_38 = 38, GPIO_39 = 39, GPIO_40 = 40,
  GPIO_41 = 41, GPIO_42 = 42, GPIO_43 = 43, GPIO_44 = 44, GPIO_45 = 45, GPIO_46 = 46, GPIO_47 = 47, GPIO_48 = 48,
  GPIO_49 = 49, GPIO_50 = 50, GPIO_51 = 51, GPIO_52 = 52, GPIO_53 = 53, GPIO_54 = 54, GPIO_55 = 55, GPIO_56 = 56,
  GPIO_57 = 57, GPIO_58 = 58, GPIO_59 = 59, GPIO_60 = 60, GPIO_61 = 61, GPIO_62 = 62, GPIO_63 = 63, GPIO_64 = 64,
  GPIO_65 = 65, GPIO_66 = 66, GPIO_67 = 67, GPIO_68 = 68, GPIO_69 = 69, GPIO_70 = 70, GPIO_71 = 71, GPIO_72 = 72,
  GPIO_73 = 73, GPIO_74 = 74, GPIO_75 = 75, GPIO_76 = 76, GPIO_77 = 77, GPIO_78 = 78, GPIO_79 = 79, GPIO_80 = 80,
  GPIO_81 = 81, GPIO_82 = 82, GPIO_83 = 83, GPIO_84 = 84, GPIO_85 = 85, GPIO_86 = 86, GPIO_87 = 87, GPIO_88 = 88,
  GPIO_89 = 89, GPIO_90 = 90, GPIO_91 = 91, GPIO_92 = 92, GPIO_93 = 93, GPIO_94 = 94, GPIO_95 = 95, GPIO_96 = 96,
  GPIO_97 = 97, GPIO_98 = 98, GPIO_99 = 99, GPIO_100 = 100, GPIO_101 = 101, GPIO_102 = 102, GPIO_103 = 103,
  GPIO_104 = 104, GPIO_105 = 105, GPIO_106 = 106, GPIO_107 = 107, GPIO_108 = 108, GPIO_109 = 109, GPIO_110 = 110,
  GPIO_111 = 111, GPIO_112 = 112, GPIO_113 = 113, GPIO_114 = 114, GPIO_115 = 115, GPIO_116 = 116, GPIO_117 = 117,
  GPIO_118 = 118, GPIO_119 = 119, GPIO_120 = 120, GPIO_121 = 121, GPIO_122 = 122, GPIO_123 = 123, GPIO_124 = 124,
  GPIO_125 = 125, GPIO_126 = 126, GPIO_127 = 127
};
// clang-format on

enum direction { input = 1, output = 2, bothDirection = 3 };

// SecureMode checks that a pin is exported and has its direction before every
// read or write; FastMode goes straight to the value file.
enum workingMode { SecureMode = 0, FastMode = 1 };

enum digitalValue { low = 0, high = 1 };

enum spiName { SPI0_0 = 0, SPI0_1 = 1, SPI1_0 = 2, SPI1_1 = 3 };

enum openMode { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2, Append = 4, Truncate = 8, NonBlock = 16 };

enum pwmName { P8_13 = 0, P8_19 = 1, P9_14 = 2, P9_16 = 3, P9_21 = 4, P9_22 = 5, P9_42 = 6 };

enum runValue { stop = 0, run = 1 };

// Sub-second units are powers of ten relative to one second; `second` is 1
// (not 0) for historical reasons and converts as one second all the same.
enum timeType { picosecond = -12, nanosecond = -9, microsecond = -6, millisecond = -3, second = 1 };

enum eqepName { EQEP0 = 0, EQEP1 = 1, EQEP2 = 2 };

enum uartName { UART1 = 1, UART2 = 2, UART4 = 4, UART5 = 5 };

}  // namespace BlackLib

#endif
