/*
 * Forwards the program's device calls to one shared Scenario, which holds the place in the script,
 * the elapsed ticks, the queued keys and the display state. The program pulls the script along: a
 * status read with nothing left to give, or a key wait with an empty queue, carries out run
 * directives until it can be answered. Ticks pass in elapse_ticks, which also calls the installed
 * periodic event. The end of the script, the program's own exit and a key wait that meets a sample
 * all lead to finish, which ends the process.
 */
#include "app/scenario/scenario.h"

#include <cstdlib>
#include <utility>

#include "app/scenario/transcript.h"
#include "console/periodic_event.h"
#include "console/runtime_errors.h"
#include "program/measurement_flow.h"

namespace kestuvan {
namespace {

constexpr std::uint64_t HUNDREDTHS_PER_DAY = 24ULL * 3600ULL * 100ULL;
// hundredths = ticks * TICK_HUNDREDTHS_NUMERATOR / TIMER_INPUT_HZ.
constexpr std::uint64_t TICK_HUNDREDTHS_NUMERATOR = 100 * TIMER_COUNTS_PER_TICK;

bool check_hook(void* context) { return static_cast<Scenario*>(context)->on_check_point(); }

}  // namespace

std::uint8_t ScenarioSensor::read_status_port() {
  return scenario_.simulated ? scenario_.next_simulated_sample() : scenario_.next_sample();
}

bool ScenarioDisplay::enter_graphics_mode(const ScreenGrid& grid) {
  // A refusal leaves graphics_grid null, so dumps go on showing the start display.
  if (scenario_.script.display_unavailable) {
    return false;
  }
  // Only the address is kept: dump reads the cells as they are at that moment, so the grid has to
  // live until restore_start_mode.
  scenario_.graphics_grid = &grid;
  return true;
}

void ScenarioDisplay::restore_start_mode() {
  // Setting the start mode again clears it.
  scenario_.graphics_grid = nullptr;
  clear_start_display(scenario_.start_display);
}

void ScenarioDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  write_start_display(scenario_.start_display, bytes);
}

void ScenarioDisplay::beep() { scenario_.beep(); }

bool ScenarioKeyboard::poll(PcKey& key) {
  if (scenario_.type_ahead.empty()) {
    return false;
  }
  key = scenario_.type_ahead.front();
  scenario_.type_ahead.pop_front();
  return true;
}

PcKey ScenarioKeyboard::wait() { return scenario_.wait_for_key(); }

std::size_t ScenarioKeyboard::waiting() { return scenario_.type_ahead.size(); }

void ScenarioKeyboard::flush() { scenario_.type_ahead.clear(); }

bool ScenarioSystemConsole::input_is_console() { return !scenario_.script.stdin_redirected; }

bool ScenarioSystemConsole::output_is_console() { return !scenario_.script.stdout_redirected; }

int ScenarioSystemConsole::read_input_byte(InputWait /*wait*/) {
  // A file: every byte is there at once, and past the last one is the end of the file.
  const std::string& input = scenario_.script.input;
  if (!scenario_.script.stdin_redirected || scenario_.input_next >= input.size()) {
    return END_OF_INPUT;
  }
  // The cast keeps bytes from 0x80 up positive: 0xFF is returned as 255 and not as a negative
  // number where char is signed.
  return static_cast<std::uint8_t>(input[scenario_.input_next++]);
}

void ScenarioSystemConsole::write_output(std::span<const std::uint8_t> bytes) {
  // Held back from the transcript so that the two do not mix; finish prints it at the end if
  // standard output is redirected.
  scenario_.kept_stdout.append(bytes.begin(), bytes.end());
}

void ScenarioSystemConsole::exit_process(int code) { scenario_.program_ended(code); }

TimeOfDay ScenarioClock::time_of_day() {
  // Converts all ticks since the clock was set in one go, multiplying before dividing, so that
  // rounding does not add up tick by tick. The remainder wraps at midnight: 8639999 plus 5
  // hundredths gives 4, which is 00:00:00.04.
  const std::uint64_t elapsed =
      scenario_.ticks_since_clock * TICK_HUNDREDTHS_NUMERATOR / TIMER_INPUT_HZ;
  const std::uint64_t now = (scenario_.clock_hundredths + elapsed) % HUNDREDTHS_PER_DAY;
  return TimeOfDay{static_cast<int>(now / 360000), static_cast<int>(now / 6000 % 60),
                   static_cast<int>(now / 100 % 60), static_cast<int>(now % 100)};
}

double ScenarioClock::monotonic_seconds() {
  // Counts from ticks_total, which a clock directive leaves alone, so setting the time of day
  // cannot move this clock back.
  return static_cast<double>(scenario_.ticks_total) * TIMER_TICK_SECONDS;
}

TimeOfDay ScenarioReadClock::time_of_day() { return scenario_.clock.time_of_day(); }

double ScenarioReadClock::monotonic_seconds() {
  // With 3 ticks gone and 500 of 1000 reads used, this gives 3.5 ticks. A full 1000 reads gives
  // the same time as the start of the next tick, so the clock does not step back when elapse_ticks
  // clears reads_in_tick.
  return (static_cast<double>(scenario_.ticks_total) +
          static_cast<double>(scenario_.reads_in_tick) /
              static_cast<double>(SIMULATED_READS_PER_TICK)) *
         TIMER_TICK_SECONDS;
}

void ScenarioTickSource::install(PeriodicEvent& event) { scenario_.ticked_event = &event; }

void ScenarioTickSource::remove() { scenario_.ticked_event = nullptr; }

// The script member is declared before clock_hundredths and so is filled first; the start time has
// to come from it, since the parameter has already been moved from.
Scenario::Scenario(Script given, std::FILE* out, const std::optional<SimulatedRotor>& rotor)
    : script(std::move(given)), transcript(out), clock_hundredths(script.start_hundredths) {
  console.event.check_hook = check_hook;
  console.event.check_hook_context = this;
  if (rotor) {
    simulated = std::make_unique<SimulatedSensor>(*rotor, read_clock);
  }
}

void Scenario::run() {
  start_services(console);
  run_measurement(console);
}

std::uint8_t Scenario::next_sample() {
  // Directives after a sample wait until its reads are used up. After "sample 5 x3" three reads
  // return 5, and the fourth carries out what follows, up to the next sample.
  while (samples_left == 0) {
    if (next_directive == script.run.size()) {
      dump();
      print("--- end of script\n");
      finish();
    }
    carry_out(script.run[next_directive++]);
  }
  --samples_left;
  return sample_value;
}

// The rotor has its reads of one tick; when they are used up, the directives up to the next
// tick are carried out, and a `tick N` gives its ticks one at a time with reads between them.
std::uint8_t Scenario::next_simulated_sample() {
  while (reads_in_tick == SIMULATED_READS_PER_TICK) {
    if (ticks_to_come > 0) {
      --ticks_to_come;
      elapse_ticks(1);
      break;
    }
    if (next_directive == script.run.size()) {
      dump();
      print("--- end of script\n");
      finish();
    }
    const Directive& directive = script.run[next_directive++];
    if (directive.kind == DirectiveKind::Tick) {
      // Only noted here; the loop then elapses one tick at each return to it. "tick 3" thus gives
      // three ticks with 1000 reads after each before the next directive is taken.
      ticks_to_come = directive.count;
    } else {
      carry_out(directive);
    }
  }
  const std::uint8_t sample = simulated->read_status_port();
  // Counted after the read, so the reads of a tick stand at shares 0 to 999 thousandths of it.
  ++reads_in_tick;
  return sample;
}

PcKey Scenario::wait_for_key() {
  // Nothing reads the rotor while a key is awaited: the rest of a `tick N` elapses at once.
  elapse_ticks(std::exchange(ticks_to_come, 0));
  while (type_ahead.empty()) {
    if (next_directive == script.run.size()) {
      dump();
      print("--- end of script\n");
      finish();
    }
    const Directive& directive = script.run[next_directive];
    // Looked at before it is taken: no sample can be read while the program waits for a key, so
    // the run ends here and the transcript names the line.
    if (directive.kind == DirectiveKind::Sample) {
      print("--- waiting for a key at line " + std::to_string(directive.line) + "\n");
      dump();
      finish();
    }
    ++next_directive;
    carry_out(directive);
  }
  const PcKey key = type_ahead.front();
  type_ahead.pop_front();
  return key;
}

bool Scenario::on_check_point() {
  if (ticks_at_check.empty()) {
    return false;
  }
  ++checks_counted;
  // Several ticks may be due at the same check point; the multiset keeps duplicates and each gives
  // a tick of its own.
  while (!ticks_at_check.empty() && *ticks_at_check.begin() == checks_counted) {
    ticks_at_check.erase(ticks_at_check.begin());
    elapse_ticks(1);
  }
  // While a tick is still to come, every check point has to reach this hook.
  return !ticks_at_check.empty();
}

void Scenario::elapse_ticks(std::uint64_t count) {
  if (count == 0) {
    return;
  }
  // Time moves on even when no event is installed or counting; the early return below only skips
  // the calls to the event.
  reads_in_tick = 0;
  ticks_total += count;
  ticks_since_clock += count;
  if (ticked_event == nullptr || !ticked_event->counting.load(std::memory_order_relaxed)) {
    return;
  }
  for (std::uint64_t tick = 0; tick < count; ++tick) {
    on_timer_tick(*ticked_event);
  }
}

void Scenario::carry_out(const Directive& directive) {
  switch (directive.kind) {
    case DirectiveKind::Sample:
      sample_value = directive.value;
      samples_left = directive.count;
      break;
    case DirectiveKind::Tick:
      elapse_ticks(directive.count);
      break;
    case DirectiveKind::TickAtCheck:
      // Counted from the check points seen so far: with 10 counted, "tick-at-check 3" is stored as
      // 13. Check points are counted only while such a tick is pending.
      ticks_at_check.insert(checks_counted + directive.count);
      console.event.due.store(1, std::memory_order_release);
      break;
    case DirectiveKind::Keys:
      type_ahead.insert(type_ahead.end(), directive.keys.begin(), directive.keys.end());
      break;
    case DirectiveKind::Input:
      break;  // standard input holds the bytes of every input directive from the start
    case DirectiveKind::Clock:
      clock_hundredths = directive.hundredths;
      ticks_since_clock = 0;
      break;
    case DirectiveKind::Dump:
      dump();
      break;
  }
}

void Scenario::program_ended(int code) {
  print("--- exit " + std::to_string(code) + "\n");
  dump();
  finish();
}

void Scenario::beep() { print("--- beep\n"); }

void Scenario::dump() {
  if (graphics_grid == nullptr) {
    print(format_dump(start_display_picture(start_display)));
    return;
  }
  const ScreenState& state = console.screen.state;
  ScreenPicture picture{.mode = DisplayMode::Graphics,
                        .rows = SCREEN_ROWS,
                        .cursor_row = state.cursor_row,
                        .cursor_column = state.cursor_column,
                        .colour = state.current_colour,
                        .cells = {}};
  picture.cells.reserve(graphics_grid->cells.size());
  for (const auto& cell : graphics_grid->cells) {
    picture.cells.push_back(cell.load(std::memory_order_relaxed));
  }
  print(format_dump(picture));
}

void Scenario::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), transcript);
}

void Scenario::finish() {
  if (script.stdout_redirected) {
    print(format_kept_stdout(kept_stdout));
  }
  std::fflush(transcript);
  // Status 0 whatever code the program gave: that code is in the transcript's exit line. The flush
  // comes first so that the transcript is written out before the process ends.
  std::exit(0);
}

void run_scenario(Script script, std::FILE* transcript,
                  const std::optional<SimulatedRotor>& rotor) {
  // Never freed: the program ends the process from inside it.
  static Scenario* const scenario = new Scenario(std::move(script), transcript, rotor);
  scenario->run();
}

}  // namespace kestuvan
