#pragma once
// Which sensor the program reads, chosen by a setting (the environment variable
// KESTUVAN_SENSOR): SOURCE[:OPTIONS], one of the sources of sensor_sources():
//   parport[:DEVICE]     the ppdev driver, default /dev/parport0 (also the empty setting)
//   ioport[:ADDRESS]     raw port I/O, x86 only, default 0x379; root is given up after ioperm
//   simulated[:OPTIONS]  a rotor without hardware; OPTIONS comma separated, each optional:
//                        rpm=R (turns per minute, default 30), marks=N (pulse-line changes per
//                        turn, default 12), reverse=S (seconds between reversals, 0 never,
//                        default 7), noise=F (share of unaccepted samples, default 0)
//   scripted:V,V,...     the given samples in order (decimal or 0xHH), then the last for ever;
//                        a last item `cycle` starts again from the first, `then=V` gives V;
//                        an item fail=EIO (ENODEV, ENXIO, EAGAIN, EBUSY) is a failed read
//   gpio:CHIP:DIRECTION,PULSE[,OPTIONS]
//                        two GPIO lines (offsets or names) of a chip (gpiochipN, a path or
//                        its label); OPTIONS: active-low, bias=pull-up|pull-down|disabled,
//                        debounce=MICROSECONDS, mode=poll|events (default events where the
//                        chip detects edges)
//   serial:DEVICE:DIRECTION,PULSE[,power=dtr|rts|dtr+rts]
//                        two modem inputs of a serial port (cts, dsr, dcd, ri, `!` inverted)
//   sigrok:DRIVER[@CONN]:DIRECTION,PULSE[,rate=HZ]
//                        two channels of a logic analyzer through libsigrok (fx2lafw, demo, ...),
//                        rate default 1 MHz, with k or M; @CONN picks one of several devices
//   recording:PATH[:DIRECTION,PULSE]
//                        two channels of a recorded waveform, a sigrok session file (.sr) or a
//                        value change dump (.vcd); default D1,D0, or the file's first two

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "console/devices.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/ioport_sensor.h"
#include "platform/sensors/parport_sensor.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/serial_sensor.h"
#include "platform/sensors/sigrok_setting.h"
#include "platform/sensors/simulated_sensor.h"

namespace kestuvan {

inline constexpr const char* SENSOR_VARIABLE = "KESTUVAN_SENSOR";

using SensorSetting = std::variant<ParportSetting, IoPortSetting, SimulatedSetting, ScriptedSetting,
                                   GpioSetting, SerialSetting, SigrokSetting, RecordingSetting>;

// One source of samples: a new source is one entry of sensor_sources() and one file.
struct SensorSource {
  std::string_view name;
  std::string_view usage;  // e.g. "parport[:DEVICE]", for --help; the grammar is in the manual
  // The part after "NAME:" (empty without it); SettingProblem when it is wrong.
  SensorSetting (*parse)(std::string_view options);
  std::string (*describe)(const SensorSetting& setting);
  // SetupError when the device cannot be opened.
  std::unique_ptr<SensorPort> (*open)(const SensorSetting& setting, Clock& clock);
};

std::span<const SensorSource> sensor_sources();

// The sources' usages for the help: "parport[:DEVICE] (the default), ioport[:ADDRESS], ... or
// serial:...".
std::string sensor_usages();

// SetupError for a setting that is not one of the above, one line naming the setting, `origin`
// (where it came from, "--sensor" or KESTUVAN_SENSOR), the item that is wrong and what that
// item accepts.
SensorSetting parse_sensor_setting(std::string_view setting,
                                   std::string_view origin = SENSOR_VARIABLE);

// SetupError for a bad setting or a device that cannot be opened.
std::unique_ptr<SensorPort> open_sensor(std::string_view setting, Clock& clock,
                                        std::string_view origin = SENSOR_VARIABLE);

// Short text for a title bar, e.g. "parallel port /dev/parport0".
std::string sensor_description(std::string_view setting);
// The same with what the opened source adds, e.g. "GPIO gpiochip0 direction 17, pulse 27,
// events, kernel queue 1024".
std::string opened_sensor_description(std::string_view setting, SensorPort& sensor);

class TickGate;
// The gate the ticks must go through for this source to wait; nullptr when it does not wait.
TickGate* sensor_tick_gate(SensorPort& sensor);

class Playback;
// The recording that is the program's clock; nullptr for a source on the machine's clock.
Playback* sensor_playback(SensorPort& sensor);

}  // namespace kestuvan
