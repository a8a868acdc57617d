/*
 * Checks the path from an option string to the status bytes a rotor sensor hands out, with a fake
 * chip in place of the kernel for nearly all of it. Text is parsed into a GpioSetting, a
 * GpioSensor built from it requests two lines through a GpioCalls object, and each
 * read_status_port call is one pass that returns one status. The decoder tests skip the sensor and
 * feed hand-made kernel events, so sequence gaps can be set exactly. The sensor tests change the
 * fake's levels, queue its edges or set its errors, then compare the statuses and the recorded
 * request. Levels and chip properties that matter at set-up have to be in place before the sensor
 * is constructed.
 */
#include "platform/sensors/gpio_sensor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_gpio_chip.h"
#include "platform/sensors/gpio_events.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/sensors/setting_items.h"
#include "setup_error_text.h"

namespace kestuvan {
namespace {

// The low three bits are set in each status, a high direction line adds 8 and a high pulse line
// adds 16: counter-clockwise with the pulse high is 7 + 8 + 16 = 31.
constexpr std::uint8_t CW_LOW = 7, CCW_LOW = 15, CW_HIGH = 23, CCW_HIGH = 31;

// Takes the setting without its "gpio:" prefix; parse_sensor_setting, used for the bad settings
// below, takes the whole text.
GpioSetting gpio(std::string_view options) { return parse_gpio_setting(options); }

// The sensor lives only inside the lambda, so the text can come only from its construction, never
// from a later read.
std::string setup_error(const GpioSetting& setting, GpioCalls& calls) {
  return setup_error_text_of([&] { GpioSensor sensor(setting, calls); });
}

// Makes exactly `count` passes, even when fewer edges are queued; the surplus passes show what an
// idle sensor returns.
std::vector<int> reads(SensorPort& sensor, int count) {
  std::vector<int> samples;
  for (int i = 0; i < count; ++i) samples.push_back(sensor.read_status_port());
  return samples;
}

TEST(GpioSetting, ChipLinesAndOptions) {
  const GpioSetting plain = gpio("gpiochip0:17,27");
  EXPECT_EQ(plain.chip, "gpiochip0");
  // Lines stay text after parsing, as "17" may be an offset and "DIR" a name; which line is meant
  // is settled when the sensor opens the chip.
  EXPECT_EQ(plain.direction, "17");
  EXPECT_EQ(plain.pulse, "27");
  EXPECT_FALSE(plain.active_low);
  EXPECT_EQ(plain.bias, GpioBias::AsIs);
  EXPECT_EQ(plain.debounce_microseconds, 0U);
  EXPECT_EQ(plain.mode, GpioMode::Auto);

  const GpioSetting full =
      gpio("/dev/gpiochip1:DIR,PULSE,active-low,bias=pull-up,debounce=500,mode=poll");
  EXPECT_EQ(full.chip, "/dev/gpiochip1");
  EXPECT_EQ(full.direction, "DIR");
  EXPECT_EQ(full.pulse, "PULSE");
  EXPECT_TRUE(full.active_low);
  EXPECT_EQ(full.bias, GpioBias::PullUp);
  EXPECT_EQ(full.debounce_microseconds, 500U);
  EXPECT_EQ(full.mode, GpioMode::Poll);
  EXPECT_EQ(gpio("c:1,2,bias=pull-down").bias, GpioBias::PullDown);
  EXPECT_EQ(gpio("c:1,2,bias=disabled").bias, GpioBias::Disabled);
  EXPECT_EQ(gpio("c:1,2,mode=events").mode, GpioMode::Events);
  // The description leaves out the bias and the debounce time, though both are set here.
  EXPECT_EQ(gpio_description(full),
            "GPIO /dev/gpiochip1 direction DIR, pulse PULSE, active-low, polled");
}

TEST(GpioSetting, BadSettingsNameTheProblem) {
  const struct {
    const char* setting;
    // Only a part of the message is compared, so the words around it may change without breaking
    // the case.
    const char* names;
  } cases[] = {
      {"gpio", "no lines: expected CHIP:DIRECTION,PULSE"},
      {"gpio:gpiochip0", "no lines: expected CHIP:DIRECTION,PULSE"},
      {"gpio::1,2", "no chip: expected gpiochipN"},
      {"gpio:gpiochip0:", "no direction line: expected a line offset or name"},
      {"gpio:gpiochip0:,27", "no direction line: expected a line offset or name"},
      {"gpio:gpiochip0:17", "no pulse line: expected a line offset or name"},
      {"gpio:gpiochip0:17,", "no pulse line: expected a line offset or name"},
      {"gpio:gpiochip0:17,17", "pulse line \"17\": expected a line other than the direction"},
      {"gpio:gpiochip0:1,2,bias=up", "bias \"up\": expected pull-up, pull-down or disabled"},
      {"gpio:gpiochip0:1,2,debounce=-1", "debounce \"-1\": expected microseconds"},
      {"gpio:gpiochip0:1,2,debounce=1000001", "debounce \"1000001\": expected microseconds"},
      {"gpio:gpiochip0:1,2,debounce=0x10", "debounce \"0x10\": expected microseconds"},
      {"gpio:gpiochip0:1,2,mode=irq", "mode \"irq\": expected poll or events"},
      {"gpio:gpiochip0:1,2,active-low=1", "option \"active-low=1\": expected active-low, "},
      {"gpio:gpiochip0:1,2,\x1b[2J", "option \"\\x1B[2J\": expected"},
  };
  for (const auto& c : cases) {
    const std::string text = setup_error_text_of([&] { parse_sensor_setting(c.setting); });
    EXPECT_NE(text.find(c.names), std::string::npos) << c.setting << ": " << text;
    // An escape byte in a setting has to appear as the visible characters \x1B; printed raw, the
    // last case's sequence would clear the terminal that shows the message.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
}

// Each event: offset, kind, seqno, line_seqno.
gpio_v2_line_event event(std::uint32_t offset, bool rising, std::uint32_t seqno,
                         std::uint32_t line_seqno) {
  // Zeroes the fields not set below, the timestamp among them, so the decoder tests carry no edge
  // times.
  gpio_v2_line_event e{};
  e.offset = offset;
  e.id = rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
  // seqno counts the events of both requested lines together, line_seqno those of this line alone.
  // Comparing the two gaps tells which line lost events: from 1/1 to 5/2 three events are missing
  // and none is of this line, so all three belong to the other.
  e.seqno = seqno;
  e.line_seqno = line_seqno;
  return e;
}

// Every status the decoder hands out for the events, the edges recovered from gaps included.
std::vector<int> decode(GpioEventDecoder& decoder, const std::vector<gpio_v2_line_event>& events) {
  std::vector<int> statuses;
  for (const auto& e : events) {
    begin_gpio_event(decoder, e);
    // The decoder writes the edge's time here; these cases compare statuses only.
    std::int64_t time = 0;
    while (gpio_event_waiting(decoder)) statuses.push_back(next_gpio_status(decoder, time));
    // Applies only until a first status exists: an event that yields nothing then shows the
    // starting levels, while a later one adds no entry.
    if (statuses.empty()) statuses.push_back(decoder.status);
  }
  return statuses;
}

TEST(GpioEvents, LevelsComeFromTheKindsAndGapsAreRecoveredWhereTheirOrderIsKnown) {
  // Neither number is 7, the offset that stands for a foreign line in the last case.
  constexpr std::uint32_t D = 4, P = 9;
  const struct {
    const char* what;
    std::vector<gpio_v2_line_event> events;
    std::vector<int> statuses;
    // Edges recovered with a known order are not losses. From P 1/1 to P 5/3 three events are
    // missing, one of the pulse and two of the direction; the pulse edge cannot be placed among
    // the others, so the count is 1.
    std::uint64_t losses;
  } cases[] = {
      {"edges in order",
       {event(P, true, 1, 1), event(P, false, 2, 2), event(D, true, 3, 1), event(P, true, 4, 3)},
       {CW_HIGH, CW_LOW, CCW_LOW, CCW_HIGH},
       0},
      {"a same-kind repeat: an edge pair too fast for the interrupt",
       {event(P, true, 1, 1), event(P, true, 2, 2)},
       {CW_HIGH, CW_HIGH},
       2},
      {"an overflow that dropped one pulse edge: recovered, in order",
       {event(P, true, 1, 1), event(P, true, 3, 3)},
       {CW_HIGH, CW_LOW, CW_HIGH},
       0},
      {"an overflow that dropped two pulse edges",
       {event(P, true, 1, 1), event(P, false, 4, 4)},
       {CW_HIGH, CW_LOW, CW_HIGH, CW_LOW},
       0},
      {"an overflow of direction edges only: recovered, seen from the pulse line",
       {event(P, true, 1, 1), event(P, false, 5, 2)},
       {CW_HIGH, CCW_HIGH, CW_HIGH, CCW_HIGH, CCW_LOW},
       0},
      {"the recovered direction edges are not counted again at the line's next event",
       {event(P, true, 1, 1), event(P, false, 3, 2), event(D, false, 4, 2)},
       {CW_HIGH, CCW_HIGH, CCW_LOW, CW_LOW},
       0},
      {"pulse edges dropped at the start", {event(P, false, 3, 3)}, {CW_LOW, CW_HIGH, CW_LOW}, 0},
      {"edges of both lines dropped: the pulse edges cannot be placed, the levels stay right",
       {event(P, true, 1, 1), event(P, true, 5, 3)},
       {CW_HIGH, CCW_HIGH, CW_HIGH, CW_LOW, CW_HIGH},
       1},
      {"the first event of a line after the start is not judged by its kind",
       {event(D, false, 1, 1), event(P, false, 2, 1)},
       {CW_HIGH, CW_LOW},
       0},
      {"an event of another line changes nothing", {event(7, true, 1, 1)}, {CW_HIGH}, 0},
  };
  for (const auto& c : cases) {
    // Starts with direction low and pulse high, which is CW_HIGH; a first rising pulse event
    // therefore repeats the starting status.
    GpioEventDecoder decoder = start_gpio_events(D, P, false, true);
    EXPECT_EQ(decode(decoder, c.events), c.statuses) << c.what;
    EXPECT_EQ(decoder.losses, c.losses) << c.what;
  }
}

TEST(GpioSensor, PollModeReadsBothLinesEveryPass) {
  FakeGpioCalls calls;
  GpioSensor sensor(gpio("gpiochip0:2,5,mode=poll"), calls);
  EXPECT_EQ(sensor.mode(), GpioMode::Poll);
  // Polling asks for no edge events, so a chip without edge detection can serve it.
  EXPECT_EQ(calls.last_request.config.flags & GPIO_V2_LINE_FLAG_EDGE_RISING, 0U);
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  calls.chips[0].lines[5].level = true;
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  calls.chips[0].lines[2].level = true;
  EXPECT_EQ(sensor.read_status_port(), CCW_HIGH);
  calls.chips[0].lines[5].level = false;
  EXPECT_EQ(sensor.read_status_port(), CCW_LOW);
  // A failed read must give the rejected sample, not the last good CCW_LOW.
  calls.read_error = EIO;
  EXPECT_EQ(sensor.read_status_port(), UNACCEPTED_SAMPLE);
}

TEST(GpioSensor, EventsModeGivesEveryEdgeInOrderOnePerPass) {
  FakeGpioCalls calls;
  // The setting names no mode, so Auto applies, and it picks events because the fake chip detects
  // edges.
  GpioSensor sensor(gpio("gpiochip0:2,5"), calls);
  EXPECT_EQ(sensor.mode(), GpioMode::Events);
  // Three edges faster than the passes: a poll would see only the last level.
  calls.edge(5, true);
  calls.edge(5, false);
  calls.edge(2, true);
  // Three edges fill three passes; the last two find the queue empty and repeat CCW_LOW.
  EXPECT_EQ(reads(sensor, 5), (std::vector<int>{CW_HIGH, CW_LOW, CCW_LOW, CCW_LOW, CCW_LOW}));
  EXPECT_EQ(sensor.known_losses(), 0U);
}

TEST(GpioSensor, EventsAreReadInBatchesIntoTheRing) {
  FakeGpioCalls calls;
  GpioSensor sensor(gpio("gpiochip0:2,5"), calls);
  // Ten edges more than the ring holds, so one read cannot take them all.
  const int edges = static_cast<int>(GPIO_EVENT_RING) + 10;
  for (int i = 0; i < edges; ++i) calls.edge(5, i % 2 == 0);
  int changes = 0;
  int previous = sensor.read_status_port();
  // The first edge raises the pulse from its low start, so it counts as a change although there is
  // no earlier sample to compare.
  ++changes;
  for (int i = 1; i < edges; ++i) {
    const int status = sensor.read_status_port();
    changes += status != previous ? 1 : 0;
    previous = status;
  }
  EXPECT_EQ(changes, edges);
  EXPECT_EQ(calls.event_reads, 2);  // a system call only when the ring is empty
}

TEST(GpioSensor, AnOverflowIsRecoveredAndAnUnseenEdgeIsALoss) {
  FakeGpioCalls calls;
  GpioSensor sensor(gpio("gpiochip0:2,5"), calls);
  calls.edge(5, true);
  // This event never reaches the sensor, yet the falling edge is recovered as CW_LOW between the
  // two highs, so nothing is counted as lost.
  calls.dropped_edge(5, false);
  calls.edge(5, true);
  EXPECT_EQ(reads(sensor, 3), (std::vector<int>{CW_HIGH, CW_LOW, CW_HIGH}));
  EXPECT_EQ(sensor.known_losses(), 0U);
  // Unlike the dropped edge above, this leaves no gap to recover from; only a second rising edge
  // in a row gives it away, which adds 2 to the losses.
  calls.unseen_change(5);  // low, and high again at the next edge
  calls.edge(5, true);
  EXPECT_EQ(reads(sensor, 1), (std::vector<int>{CW_HIGH}));
  EXPECT_EQ(sensor.known_losses(), 2U);
}

TEST(GpioSensor, WithNoEventQueuedThePassGetsTheLevelsOfTheLastEdge) {
  FakeGpioCalls calls;
  // Set before construction, since events mode takes its starting levels then and afterwards
  // follows the edges.
  calls.chips[0].lines[2].level = true;
  GpioSensor sensor(gpio("gpiochip0:2,5"), calls);
  EXPECT_EQ(sensor.read_status_port(), CCW_LOW);  // as read at the start
  calls.edge(5, true);
  EXPECT_EQ(reads(sensor, 3), (std::vector<int>{CCW_HIGH, CCW_HIGH, CCW_HIGH}));
  // With the queue empty the sensor would repeat CCW_HIGH; a read error must not be hidden behind
  // that.
  calls.read_error = EIO;
  EXPECT_EQ(sensor.read_status_port(), UNACCEPTED_SAMPLE);
}

TEST(GpioSensor, TheRequestCarriesTheOptions) {
  FakeGpioCalls calls;
  GpioSensor sensor(gpio("gpiochip0:2,5,active-low,bias=pull-up,debounce=250"), calls);
  const gpio_v2_line_request& request = calls.last_request;
  EXPECT_EQ(request.num_lines, 2U);
  EXPECT_EQ(request.offsets[0], 2U);
  EXPECT_EQ(request.offsets[1], 5U);
  EXPECT_STREQ(request.consumer, "kestuvan");
  // The two edge flags are there because Auto chose events; the rest follow from the options.
  const std::uint64_t wanted = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                               GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_EDGE_RISING |
                               GPIO_V2_LINE_FLAG_EDGE_FALLING;
  EXPECT_EQ(request.config.flags, wanted);
  ASSERT_EQ(request.config.num_attrs, 1U);
  EXPECT_EQ(request.config.attrs[0].attr.id, GPIO_V2_LINE_ATTR_ID_DEBOUNCE);
  EXPECT_EQ(request.config.attrs[0].attr.debounce_period_us, 250U);
  EXPECT_EQ(request.config.attrs[0].mask, 0b11U);
  // 64 * 16 = 1024 events, where the kernel's default for two lines would be 32.
  EXPECT_EQ(request.event_buffer_size, GPIO_V2_LINES_MAX * 16U);
}

TEST(GpioSensor, ChipsAndLinesByNameOrLabel) {
  FakeGpioCalls calls;
  calls.chips.push_back(FakeGpioChip{});
  calls.chips[1].path = "/dev/gpiochip1";
  calls.chips[1].label = "header";
  calls.chips[1].lines[3].name = "ROTOR_DIR";
  calls.chips[1].lines[6].name = "ROTOR_PULSE";
  GpioSensor sensor(gpio("header:ROTOR_DIR,ROTOR_PULSE"), calls);
  EXPECT_EQ(calls.last_request.offsets[0], 3U);
  // The direction takes slot 0 and the pulse slot 1, whatever their offsets on the chip.
  EXPECT_EQ(calls.last_request.offsets[1], 6U);
  // Puts the pulse name in the direction's place and mixes it with a plain offset: position in the
  // setting decides the role, not the line's name.
  GpioSensor by_path(gpio("/dev/gpiochip1:ROTOR_PULSE,1"), calls);
  EXPECT_EQ(calls.last_request.offsets[0], 6U);
}

TEST(GpioSensor, EdgeDetectionMissing) {
  FakeGpioCalls calls;
  calls.chips[0].detects_edges = false;
  GpioSensor automatic(gpio("gpiochip0:2,5"), calls);
  EXPECT_EQ(automatic.mode(), GpioMode::Poll);
  // An explicit mode=events is not quietly replaced by polling as Auto is; it fails and points to
  // mode=poll.
  const std::string text = setup_error(gpio("gpiochip0:2,5,mode=events"), calls);
  EXPECT_NE(text.find("edge detection"), std::string::npos) << text;
  EXPECT_NE(text.find("mode=poll"), std::string::npos) << text;
}

TEST(GpioSensor, SetUpFailuresNameTheChipTheLineAndWhatToDo) {
  FakeGpioCalls calls;
  calls.chips[0].lines[5].consumer = "gpio-keys";
  const std::string busy = setup_error(gpio("gpiochip0:2,5"), calls);
  for (const char* part : {"\"gpiochip0\"", "line 5 is in use by \"gpio-keys\"", "busy"}) {
    EXPECT_NE(busy.find(part), std::string::npos) << part << " in " << busy;
  }
  // Frees the line again, or the cases below could meet the busy error instead of their own.
  calls.chips[0].lines[5].consumer.clear();

  const struct {
    const char* setting;
    std::vector<const char*> parts;
  } cases[] = {
      {"gpiochip7:2,5", {"\"gpiochip7\"", "No such file", "\"gpiochip0\" \"fake-chip\""}},
      {"nolabel:2,5", {"\"nolabel\"", "no chip has this name or label", "gpiochip0"}},
      {"gpiochip0:2,8", {"pulse line \"8\"", "8 lines, offsets 0 to 7"}},
      {"gpiochip0:DIR,5", {"direction line \"DIR\"", "no line of this name", "gpioinfo"}},
  };
  for (const auto& c : cases) {
    const std::string text = setup_error(gpio(c.setting), calls);
    for (const char* part : c.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // The message must stay on one line, even where it lists the chips present.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }

  // Comes after the cases above because some of them need chip 0 to open.
  calls.chips[0].open_error = EACCES;
  const std::string denied = setup_error(gpio("gpiochip0:2,5"), calls);
  EXPECT_NE(denied.find("Permission denied"), std::string::npos) << denied;
  EXPECT_NE(denied.find("gpio group"), std::string::npos) << denied;
  EXPECT_NE(denied.find("udev rule"), std::string::npos) << denied;
}

TEST(GpioSensor, AFileThatIsNotAChipIsRefusedClearly) {
  // Uses the real system calls: /dev/null can be opened but does not answer as a GPIO chip, so the
  // refusal is tested without hardware.
  const std::string text = setup_error(gpio("/dev/null:0,1"), linux_gpio_calls());
  EXPECT_NE(text.find("GPIO chip \"/dev/null\": is not a GPIO chip"), std::string::npos) << text;
  EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestuvan
