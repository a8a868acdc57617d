/*
 * Turns a GPIO setting into a working sensor and then serves its samples. The constructor resolves
 * chip and line names, requests both lines with edge detection or without, and reads the starting
 * levels into the decoder; a failure on the way ends in a setup error with advice. Afterwards
 * read_status_port either reads the levels directly or moves events from the kernel queue through
 * the ring and the decoder, one status per call. In events mode the tick gate is asked before an
 * event is taken from the ring, which keeps ticks and edges in order of time.
 */
#include "platform/sensors/gpio_sensor.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/scripted_sensor.h"

namespace kestuvan {
namespace {

constexpr const char* CONSUMER = "kestuvan";
constexpr const char* WITHOUT_ROTOR = "or run without the rotor (KESTUVAN_SENSOR=simulated)";
constexpr std::uint64_t BOTH_LINES = 0b11;

std::string chip_text(const GpioSetting& setting) {
  return "GPIO chip " + quoted_setting(setting.chip);
}

std::string permission_help() {
  return std::string(
             "join the gpio group (sudo usermod -aG gpio $USER, then log in again), or give a "
             "group access with a udev rule (SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", "
             "GROUP=\"gpio\", MODE=\"0660\"), ") +
         WITHOUT_ROTOR;
}

// E.g. `"gpiochip0" "pinctrl-bcm2711", "gpiochip1" "raspberrypi-exp-gpio"`.
std::string chips_present(GpioCalls& calls) {
  std::string list;
  for (const std::string& path : calls.chip_paths()) {
    // A chip that cannot be opened or queried is still listed, by its name without a label.
    const OwnedFd fd(calls.open_chip(path));
    gpiochip_info info{};
    list += list.empty() ? "" : ", ";
    list += quoted_setting(std::string_view(path).substr(path.rfind('/') + 1));
    if (fd && calls.chip_info(fd.get(), info) == 0) {
      list += ' ';
      list += quoted_setting(info.label);
    }
  }
  return list.empty() ? "no /dev/gpiochip* on this machine" : "the chips here: " + list;
}

// The path the chip's name led to, when it is not the name itself.
std::string other_path(const GpioSetting& setting, const std::string& path) {
  std::string text;
  if (path != setting.chip) text.append(" ").append(quoted_setting(path));
  return text;
}

struct Chip {
  OwnedFd fd;
  gpiochip_info info{};
};

// A refused permission gets advice on group access; other failures list the chips present, since
// the name is then the likelier mistake.
Chip open_chip_at(const GpioSetting& setting, GpioCalls& calls, const std::string& path) {
  Chip chip;
  const int fd = calls.open_chip(path);
  if (fd < 0) {
    const int error = -fd;
    const std::string what = chip_text(setting) + ": cannot open" + other_path(setting, path);
    if (error == EACCES || error == EPERM) {
      throw_setup_error(what, error, permission_help());
    }
    throw_setup_error(what, error,
                      "name a chip as gpiochipN, a path or its label (" + chips_present(calls) +
                          "), " + WITHOUT_ROTOR);
  }
  chip.fd = OwnedFd(fd);
  const int info = calls.chip_info(chip.fd.get(), chip.info);
  if (info < 0) {
    // Reached by a path that opens but does not answer the GPIO query, such as /dev/null.
    throw_setup_error(chip_text(setting) + ":" + other_path(setting, path) + " is not a GPIO chip",
                      -info,
                      "name a chip as gpiochipN, a path or its label (" + chips_present(calls) +
                          "), " + WITHOUT_ROTOR);
  }
  return chip;
}

// A name with a slash is used as a path, and gpiochipN with up to nine digits becomes
// /dev/gpiochipN. Anything else is compared with the chips' labels, where the first match in the
// order of chip_paths wins and chips that cannot be opened are passed over. A label that itself
// looks like gpiochipN can therefore not be used to find its chip.
Chip find_chip(const GpioSetting& setting, GpioCalls& calls) {
  const std::string_view name = setting.chip;
  if (name.find('/') != std::string_view::npos) {
    return open_chip_at(setting, calls, setting.chip);
  }
  if (name.starts_with("gpiochip") && is_line_offset(name.substr(8))) {
    return open_chip_at(setting, calls, "/dev/" + setting.chip);
  }
  for (const std::string& path : calls.chip_paths()) {
    Chip chip;
    chip.fd = OwnedFd(calls.open_chip(path));
    if (chip.fd && calls.chip_info(chip.fd.get(), chip.info) == 0 &&
        std::strncmp(chip.info.label, setting.chip.c_str(), sizeof chip.info.label) == 0) {
      return chip;
    }
  }
  throw SetupError(chip_text(setting) + ": no chip has this name or label (" +
                   chips_present(calls) + "); name a chip as gpiochipN, a path or its label, " +
                   WITHOUT_ROTOR);
}

// Text of one to nine digits is taken as an offset, so a line whose name is such a number is not
// found by that name. Other text is compared with the line names from offset 0 upwards, and the
// first match wins.
std::uint32_t find_line(const GpioSetting& setting, GpioCalls& calls, const Chip& chip,
                        const std::string& line, const char* role) {
  const std::string what =
      chip_text(setting) + ", " + role + " line " + quoted_setting(line) + ": ";
  if (is_line_offset(line)) {
    // At most nine digits get here, so the value fits in 32 bits and stoul cannot throw.
    const auto offset = static_cast<std::uint32_t>(std::stoul(line));
    if (offset >= chip.info.lines) {
      throw SetupError(what + "the chip has " + std::to_string(chip.info.lines) +
                       " lines, offsets 0 to " + std::to_string(chip.info.lines - 1) +
                       "; name a line by its offset or its name (gpioinfo lists them)");
    }
    return offset;
  }
  for (std::uint32_t offset = 0; offset < chip.info.lines; ++offset) {
    gpio_v2_line_info info{};
    info.offset = offset;
    if (calls.line_info(chip.fd.get(), info) == 0 &&
        std::strncmp(info.name, line.c_str(), sizeof info.name) == 0) {
      return offset;
    }
  }
  throw SetupError(what + "the chip has no line of this name; name a line by its offset or its " +
                   "name (gpioinfo lists them)");
}

std::uint64_t request_flags(const GpioSetting& setting, GpioMode mode) {
  std::uint64_t flags = GPIO_V2_LINE_FLAG_INPUT;
  // The kernel applies this to edges as well as levels: a rising edge is then a change to active,
  // so the decoder and the polled read agree.
  if (setting.active_low) {
    flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  }
  switch (setting.bias) {
    case GpioBias::AsIs:
      break;
    case GpioBias::PullUp:
      flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
      break;
    case GpioBias::PullDown:
      flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
      break;
    case GpioBias::Disabled:
      flags |= GPIO_V2_LINE_FLAG_BIAS_DISABLED;
      break;
  }
  // Left out when polling, so that lines without edge detection can still be granted.
  if (mode == GpioMode::Events) {
    flags |= GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  }
  return flags;
}

gpio_v2_line_request line_request(const GpioSetting& setting, const std::uint32_t offsets[2],
                                  GpioMode mode) {
  gpio_v2_line_request request{};
  request.offsets[0] = offsets[0];
  request.offsets[1] = offsets[1];
  request.num_lines = 2;
  // The request starts zeroed and the last byte is not written, so the name stays terminated.
  std::strncpy(request.consumer, CONSUMER, sizeof request.consumer - 1);
  request.config.flags = request_flags(setting, mode);
  if (setting.debounce_microseconds > 0) {
    gpio_v2_line_config_attribute& debounce = request.config.attrs[0];
    debounce.attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
    debounce.attr.debounce_period_us = setting.debounce_microseconds;
    // The mask's bits stand for positions in request.offsets, not for offsets on the chip: bit 0
    // is the direction line, bit 1 the pulse line.
    debounce.mask = BOTH_LINES;
    request.config.num_attrs = 1;
  }
  if (mode == GpioMode::Events) {
    // The most the kernel grants; it keeps the newest events when even that overflows.
    request.event_buffer_size = GPIO_KERNEL_QUEUE;
  }
  request.fd = -1;
  return request;
}

// Refusals that another mode would meet as well.
bool refused_whatever_the_mode(int error) {
  return error == EBUSY || error == EACCES || error == EPERM || error == ENOMEM;
}

}  // namespace

GpioSensor::GpioSensor(const GpioSetting& setting, GpioCalls& calls) : calls_(calls) {
  const Chip chip = find_chip(setting, calls);
  const std::uint32_t offsets[2] = {
      find_line(setting, calls, chip, setting.direction, "direction"),
      find_line(setting, calls, chip, setting.pulse, "pulse"),
  };
  const std::string lines_text = chip_text(setting) + ", lines " + std::to_string(offsets[0]) +
                                 " (direction) and " + std::to_string(offsets[1]) + " (pulse)";
  // Compared as offsets because one line can be given in two ways, by its offset and by its name,
  // which differ as text.
  if (offsets[0] == offsets[1]) {
    throw SetupError(lines_text +
                     ": the direction line and the pulse line must be two different lines");
  }

  // Auto begins as Events and turns to Poll only after a refusal.
  mode_ = setting.mode == GpioMode::Poll ? GpioMode::Poll : GpioMode::Events;
  gpio_v2_line_request request = line_request(setting, offsets, mode_);
  int requested = calls.request_lines(chip.fd.get(), request);
  if (requested < 0 && setting.mode == GpioMode::Auto && !refused_whatever_the_mode(-requested)) {
    mode_ = GpioMode::Poll;
    fell_back_ = true;
    // Built anew, so that the edge flags and the event buffer size of the first attempt are gone.
    request = line_request(setting, offsets, mode_);
    requested = calls.request_lines(chip.fd.get(), request);
  }
  if (requested < 0) {
    const int error = -requested;
    const std::string what = lines_text + ": cannot request the lines";
    if (error == EBUSY) {
      std::string holder;
      // Names the holder of the first line reported in use; when the query fails or the line has
      // been freed meanwhile, the general text is used.
      for (const std::uint32_t offset : offsets) {
        gpio_v2_line_info info{};
        info.offset = offset;
        if (holder.empty() && calls.line_info(chip.fd.get(), info) == 0 &&
            (info.flags & GPIO_V2_LINE_FLAG_USED) != 0) {
          holder = "line " + std::to_string(offset) + " is in use by " +
                   quoted_setting(
                       std::string(info.consumer, strnlen(info.consumer, sizeof info.consumer))) +
                   ": ";
        }
      }
      throw_setup_error(what, error,
                        (holder.empty() ? std::string("a line is in use: ") : holder) +
                            "stop the program or driver that holds it, or choose other lines, " +
                            WITHOUT_ROTOR);
    }
    if (error == EACCES || error == EPERM) {
      throw_setup_error(what, error, permission_help());
    }
    // Only a setting that insists on events gets this advice.
    if (setting.mode == GpioMode::Events) {
      throw_setup_error(what + " with edge detection", error,
                        "this chip may not detect edges on these lines: use mode=poll, " +
                            std::string(WITHOUT_ROTOR));
    }
    throw_setup_error(what, error,
                      "check the options (bias and debounce need the chip's support), " +
                          std::string(WITHOUT_ROTOR));
  }
  // The lines have a descriptor of their own, so the chip's is not needed after the constructor.
  lines_ = OwnedFd(request.fd);

  // Events tell only of changes, so the decoder needs levels to start from. An edge between the
  // request and this read shows in the level and is queued as well; the decoder's `seen` flags
  // keep that first event from counting as a loss.
  gpio_v2_line_values values{};
  values.mask = BOTH_LINES;
  const int read = calls.get_values(lines_.get(), values);
  if (read < 0) {
    throw_setup_error(lines_text + ": cannot read the lines", -read, WITHOUT_ROTOR);
  }
  decoder_ = start_gpio_events(offsets[0], offsets[1], (values.bits & 0b01) != 0,
                               (values.bits & 0b10) != 0);
  // Without a gate, as in poll mode, tick_gate() gives null.
  if (mode_ == GpioMode::Events) {
    gate_ = std::make_unique<TickGate>();
  }
}

std::string GpioSensor::details() const {
  if (mode_ == GpioMode::Events) {
    return "events, kernel queue " + std::to_string(GPIO_KERNEL_QUEUE);
  }
  return fell_back_ ? "polled" : "";
}

// Turns an errno into a noted fault and the sample that stands for a failed read; it takes the
// positive value, so callers negate what the kernel calls gave.
std::uint8_t GpioSensor::failed(int error) {
  faults_.note(error, device_is_gone(error));
  return UNACCEPTED_SAMPLE;
}

std::uint8_t GpioSensor::read_status_port() {
  return mode_ == GpioMode::Events ? read_event() : read_polled();
}

std::uint8_t GpioSensor::read_polled() {
  gpio_v2_line_values values{};
  values.mask = BOTH_LINES;
  const int read = calls_.get_values(lines_.get(), values);
  if (read < 0) {
    return failed(-read);
  }
  return sensor_status((values.bits & 0b01) != 0, (values.bits & 0b10) != 0);
}

// A level read beside the queue could run ahead of edges still queued and show a change of
// direction that never happened, so with none queued the levels stay those of the last edge.
// Once the ring is empty the queue is read before a tick may go through, so that no edge
// before the tick's deadline waits in the kernel.
std::uint8_t GpioSensor::read_event() {
  bool waited = false;
  for (;;) {
    // An event with two recovered edges before it takes three calls to hand out; until then
    // neither the ring nor the gate is looked at.
    if (!gpio_event_waiting(decoder_)) {
      if (next_ == count_) {
        // Edges came with the last read, so more are on their way: they are let queue first,
        // unless a tick waits for the queue to be read.
        if (flowing_ && !waited && !gate_->holds_tick()) {
          const int failure = wait_for_edges(false);
          if (failure != 0) {
            return failed(failure);
          }
          waited = true;
        }
        const long taken = calls_.read_events(lines_.get(), ring_.data(), ring_.size());
        // An empty queue or an interrupted read is no fault and counts as zero events.
        if (taken < 0 && taken != -EAGAIN && taken != -EINTR) {
          return failed(static_cast<int>(-taken));
        }
        // The read overwrote the ring from its start, which loses nothing because every event in
        // it had been taken.
        next_ = 0;
        count_ = taken > 0 ? static_cast<std::size_t>(taken) : 0;
        flowing_ = count_ > 0;
      }
      const std::int64_t next_edge =
          next_ < count_ ? static_cast<std::int64_t>(ring_[next_].timestamp_ns) : NO_QUEUED_EDGE;
      // A tick due before the next edge ends the pass with the levels unchanged, so the edge stays
      // in the ring for a later call.
      if (gate_->let_through_before(next_edge)) {
        edge_time_ = NO_EDGE_TIME;
        return decoder_.status;
      }
      if (next_ == count_) {
        // One wait per pass is the limit, so a pass without edges ends after about 60 ms at most
        // (GPIO_WAIT_NS + GPIO_COLLECT_NS), plus any scheduling delay.
        if (waited) {
          edge_time_ = NO_EDGE_TIME;
          return decoder_.status;
        }
        const int failure = wait_for_edges(true);
        if (failure != 0) {
          return failed(failure);
        }
        waited = true;
        // Goes back to read the queue, since the wait itself takes no events.
        continue;
      }
      begin_gpio_event(decoder_, ring_[next_++]);
      // An event from neither line is not held by the decoder, so the next one is tried.
      if (!gpio_event_waiting(decoder_)) {
        continue;
      }
    }
    const std::uint8_t status = next_gpio_status(decoder_, edge_time_);
    // The decoder belongs to the pass; this copy is what known_losses reads from another thread.
    losses_.store(decoder_.losses, std::memory_order_relaxed);
    return status;
  }
}

// The collection is cut short by a tick raised meanwhile, so that the edges before its deadline
// are handed out and the tick goes through at once.
int GpioSensor::wait_for_edges(bool for_the_first) {
  const int wake_fd = gate_->wake_fd();
  int ready = for_the_first ? calls_.wait_for_events(lines_.get(), wake_fd, GPIO_WAIT_NS)
                            : GPIO_LINES_READY;
  // An exact comparison: if the wake-up is ready too, the value is 3 and the collection is
  // skipped.
  if (ready == GPIO_LINES_READY) {
    ready = calls_.wait_for_wake(wake_fd, GPIO_COLLECT_NS);
  }
  if (ready < 0) {
    // A signal ends the wait like a timeout, and the caller reads the queue again.
    return ready == -EINTR ? 0 : -ready;
  }
  if ((ready & GPIO_WAKE_READY) != 0) {
    // Left pending, the wake-up would cut the following waits short.
    gate_->clear_wake();
  }
  return 0;
}

}  // namespace kestuvan
